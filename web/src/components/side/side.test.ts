import { describe, expect, it } from "vitest";
import type { AdvancedField, Capabilities, ProsodyOptions } from "@/api/types";
import { capabilities } from "@/stores/test-fixtures";
import { ENUM_LABEL_COUNT, enumLabel, fieldLabel, HELP_KEY_COUNT, helpText, helpTextFor } from "./expertText";
import { languageLabel, languageSummary } from "@/utils/languages";
import {
  capabilityView,
  chooseEmotionSource,
  clampToField,
  differsFromDefault,
  emotionSourceOf,
  fieldStep,
  formatElapsed,
  highestSpeaker,
  matchesSearch,
  modelOptions,
  numberValue,
  presetVector,
  showsParams,
  shownValue,
  zeroVector,
} from "./logic";

const caps = (over: Partial<Capabilities>): Capabilities => ({ ...capabilities, ...over });

describe("capability-driven visibility", () => {
  it.each<[string, Capabilities | null, Record<string, string>]>([
    ["none", null, { speed: "hidden", style: "hidden", emotion: "hidden", streaming: "hidden", library: "hidden" }],
    ["text emotion", caps({ emotion: { mode: "text" }, speed: { supported: false } }), { speed: "hidden", style: "visible", emotion: "hidden", streaming: "visible", library: "visible" }],
    ["vector", caps({ emotion: { mode: "vector" }, streaming: false }), { speed: "visible", style: "hidden", emotion: "visible", streaming: "hidden", library: "visible" }],
    ["pending vector", caps({ emotion: { mode: "vector" }, pendingVerification: ["emotion.vector"], voiceModes: ["preset"] }), { speed: "visible", style: "hidden", emotion: "disabled", streaming: "visible", library: "hidden" }],
  ])("%s", (_name, c, want) => {
    const v = capabilityView(c);
    expect({
      speed: v.speedVisibility,
      style: v.stylePromptVisibility,
      emotion: v.emotionVectorVisibility,
      streaming: v.streamingVisibility,
      library: v.voiceLibraryVisibility,
    }).toEqual(want);
  });

  it("shows the parameter section only with something in it", () => {
    expect(showsParams(null)).toBe(false);
    expect(showsParams(caps({ languages: [], speed: { supported: false }, emotion: { mode: "none" } }))).toBe(false);
    expect(showsParams(caps({ languages: [], speed: { supported: false }, emotion: { mode: "vector" } }))).toBe(true);
    expect(capabilityView(caps({ voiceModes: ["reference"] })).canUseVoiceMode("preset")).toBe(false);
    expect(capabilityView(null).canUseVoiceMode("preset")).toBe(false);
  });
});

describe("model options", () => {
  it("puts downloaded models first and keeps the order within each group", () => {
    const models = ["a", "b", "c", "d"].map((id) => ({ id, name: id.toUpperCase(), family: "f", packageId: `p-${id}` }));
    const options = modelOptions(models, [
      { packageId: "p-c", status: "ready" },
      { packageId: "p-a", status: "ready" },
      { packageId: "p-b", status: "corrupted" },
    ]);
    expect(options.map((o) => `${o.value}:${o.ready}`)).toEqual(["a:true", "c:true", "b:false", "d:false"]);
  });

  it.each<[string, boolean]>([
    ["", true],
    ["  ", true],
    ["q3cv", true],
    ["CUSTOMVOICE", true],
    ["qwen3_tts", true],
    ["q3x", false],
  ])("search %j matches %s", (typed, hit) => {
    expect(matchesSearch({ label: "Qwen3 CustomVoice 1.7B", packageId: "qwen3-tts-cv", family: "qwen3_tts" }, typed)).toBe(hit);
  });
});

describe("language labels", () => {
  it.each<[string, string, string]>([
    ["zh", "en-US", "Chinese"],
    ["yue-HK", "en-US", "Cantonese"],
    ["EN", "en-US", "English"],
    ["zh", "zh-CN", "中文"],
    [" Japanese ", "zh-CN", "日语"],
    ["auto", "en-US", "Auto"],
    ["100+ languages", "en-US", "100+ languages"],
    ["100+ languages", "zh-CN", "100+ 种语言"],
    ["12 language", "zh-CN", "12 种语言"],
    ["pt_BR", "zh-CN", "葡萄牙语"],
    ["xx-YY", "en-US", "xx-YY"],
    ["", "en-US", ""],
  ])("%j in %s reads %j", (value, ui, label) => {
    expect(languageLabel(value, ui)).toBe(label);
  });

  it.each<[string[], string]>([
    [[], "—"],
    [["zh", "en"], "中文 · 英语"],
    [["zh", "en", "ja", "ko", "fr", "de", "es", "pt", "it"], "中文 · 英语 · 日语 · 韩语 · 法语 · 德语 · 西班牙语 · 葡萄牙语 +1"],
  ])("summary of %j", (list, text) => {
    expect(languageSummary(list, "zh-CN")).toBe(text);
  });
});

describe("emotion", () => {
  const base: ProsodyOptions = { speed: 1, stylePrompt: "", emotionVector: null, emotionStrength: null, emotionText: "", emotionFromText: false, emotionRandom: false };
  it.each<[Partial<ProsodyOptions>, string]>([
    [{}, "off"],
    [{ emotionVector: zeroVector() }, "vector"],
    [{ emotionVector: zeroVector(), emotionText: "x" }, "explicitText"],
    [{ emotionText: "  " }, "off"],
    [{ emotionText: "x", emotionFromText: true }, "fromText"],
    [{ emotionFromText: true, emotionRandom: true }, "random"],
  ])("%j shows %s", (over, source) => {
    expect(emotionSourceOf({ ...base, ...over })).toBe(source);
  });

  it("sets the fields of a source in one step", () => {
    const vector = chooseEmotionSource(base, "vector");
    expect(vector).toEqual({ emotionFromText: false, emotionRandom: false, emotionText: "", emotionVector: zeroVector(), emotionStrength: 1 });
    const joy = { ...base, emotionVector: presetVector("happy"), emotionStrength: 0.4 };
    expect(chooseEmotionSource(joy, "vector").emotionVector).toEqual(presetVector("happy"));
    expect(chooseEmotionSource(joy, "off")).toMatchObject({ emotionVector: null, emotionStrength: null });
    expect(chooseEmotionSource({ ...base, emotionText: "紧张" }, "random")).toMatchObject({ emotionText: "", emotionRandom: true, emotionStrength: 1 });
    expect(chooseEmotionSource({ ...base, emotionText: "紧张" }, "explicitText").emotionText).toBe("紧张");
    expect(Object.entries(presetVector("happy").values).filter(([, v]) => v > 0)).toEqual([["happy", 1]]);
  });
});

describe("expert options", () => {
  const field = (over: Partial<AdvancedField>): AdvancedField => ({ key: "options.x", type: "float", ...over });
  it.each<[Partial<AdvancedField>, number, number]>([
    [{ min: 0.1, max: 2 }, 5, 2],
    [{ min: 0.1, max: 2 }, 0, 0.1],
    [{ min: 0.1, max: 2 }, 1.3, 1.3],
    [{ max: 3 }, -9, -9],
    [{}, 1e9, 1e9],
  ])("%j clamps %d to %d", (limits, value, want) => {
    expect(clampToField(field(limits), value)).toBe(want);
  });

  it.each<[Partial<AdvancedField>, number]>([
    [{ type: "float" }, 0.05],
    [{ type: "int" }, 1],
    [{ type: "int", step: 8 }, 8],
  ])("%j steps by %d", (over, step) => {
    expect(fieldStep(field(over))).toBe(step);
  });

  it.each<[Partial<AdvancedField>, unknown, boolean]>([
    [{ default: null }, 5, false],
    [{ default: 1 }, "1", false],
    [{ default: 1 }, 1.5, true],
    [{ type: "bool", default: false }, 0, false],
    [{ type: "bool", default: false }, true, true],
    [{ type: "enum", default: "a" }, "b", true],
    [{ type: "string", default: "" }, null, false],
  ])("%j with %j differs: %s", (over, value, differs) => {
    expect(differsFromDefault(field(over), value)).toBe(differs);
  });

  it("shows the stored value, else the default, and numbers as numbers", () => {
    const f = field({ default: 0.7 });
    expect(shownValue({}, f)).toBe(0.7);
    expect(shownValue({ "options.x": 0.2 }, f)).toBe(0.2);
    expect(shownValue({ "options.x": null }, f)).toBe(0.7);
    expect(numberValue("1.5")).toBe(1.5);
    expect(numberValue("abc")).toBe(0);
  });

  it.each<[Partial<AdvancedField>, string, string]>([
    [{ key: "options.temperature", desc: "own" }, "zh-CN", "own"],
    [{ key: "options.temperature" }, "zh-CN", "采样温度。越高生成越随机、越多样；越低越确定、越保守。"],
    [{ key: "session.talker_graph_arena_mb" }, "zh-CN", "运行时计算图竞技场（内存池）大小，单位 MiB，用于复用计算图、降低重复分配开销。"],
    [{ key: "options.temperature", label: "Temperature" }, "en-US", "Temperature"],
    [{ key: "options.nothing" }, "zh-CN", "options.nothing"],
  ])("help of %j in %s", (over, ui, text) => {
    expect(helpText(field(over), ui)).toBe(text);
  });

  it.each<[Partial<AdvancedField>, string, string, string]>([
    [{ key: "options.guidance_scale", label: "CFG 强度", desc: "引导强度" }, "zh-CN", "CFG 强度", "引导强度"],
    [{ key: "options.guidance_scale", label: "CFG 强度", desc: "引导强度" }, "en-US", "Guidance scale", "引导强度"],
    [{ key: "options.guidance_scale", label: "CFG 强度" }, "en-US", "Guidance scale", "Guidance scale"],
    [{ key: "options.cfg_value", label: "CFG" }, "en-US", "CFG", "CFG"],
    [{ key: "session.mem_saver_mb" }, "en-US", "Mem saver MB", "session.mem_saver_mb"],
    [{ key: "options.x", label: "X", desc: "Own English help" }, "en-US", "X", "Own English help"],
  ])("label and help of %j in %s", (over, ui, label, help) => {
    expect(fieldLabel(field(over), ui)).toBe(label);
    expect(helpTextFor(field(over), ui)).toBe(help);
  });

  it("labels enum values in Chinese only", () => {
    expect([HELP_KEY_COUNT, ENUM_LABEL_COUNT]).toEqual([98, 54]);
    expect(enumLabel("zero_shot", "zh-CN")).toBe("零样本");
    expect(enumLabel("zero_shot", "en-US")).toBe("zero_shot");
    expect(enumLabel("other", "zh-CN")).toBe("other");
  });
});

describe("action buttons and speakers", () => {
  it.each<[number, string]>([
    [0, "0.0s"],
    [12_345, "12.3s"],
    [59_900, "59.9s"],
    [60_000, "1m00s"],
    [125_400, "2m05s"],
  ])("%i ms reads %s", (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });

  it.each<[string, number]>([
    ["Speaker 1: a\nSpeaker 3: b\nspeaker  2 : c", 3],
    ["no marks", 0],
    ["Speaker1: tight", 0],
  ])("%j names up to speaker %i", (text, n) => {
    expect(highestSpeaker(text)).toBe(n);
  });
});
