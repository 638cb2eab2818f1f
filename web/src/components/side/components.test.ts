import { flushPromises, mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { NInputNumber } from "naive-ui";
import { installMockHost, type MockHost } from "@/api/mock";
import type { AdvancedField, Capabilities } from "@/api/types";
import { createAppI18n, t } from "@/i18n";
import { setTranslator } from "@/utils/translate";
import { useEngineStore } from "@/stores/engine";
import { useSettingsStore } from "@/stores/settings";
import { useSynthStore } from "@/stores/synth";
import { capabilities, qwen } from "@/stores/test-fixtures";
import ActionButtons from "./ActionButtons.vue";
import AdvancedParams from "./AdvancedParams.vue";
import { presetFollowingLanguage } from "./logic";

let host: MockHost;
let pinia: ReturnType<typeof createPinia>;
beforeEach(() => {
  pinia = createPinia();
  setActivePinia(pinia);
  host = installMockHost().on("config_set", ({ patch }) => patch);
  setTranslator((key) => t(key));
});
afterEach(() => setTranslator((key) => key));

const mountIn = (component: object) => mount(component, { global: { plugins: [pinia, createAppI18n()] } });

function withFamily(over: Partial<Capabilities> = {}, advanced: AdvancedField[] = []) {
  const engine = useEngineStore();
  engine.families = [{ ...qwen, capabilities: { ...capabilities, ...over }, advanced }];
  engine.currentFamily = "qwen3_tts";
  engine.currentModelId = "qwen-a";
  return engine;
}

describe("preset and language following", () => {
  const voices = [
    { id: "a", language: "zh" },
    { id: "b", language: "zh" },
    { id: "c", language: "en" },
  ];
  it.each<[string | null, string, string | null]>([
    ["b", "zh", "b"],
    ["b", "en", "c"],
    ["a", "ja", "a"],
    ["b", "ja", "a"],
    [null, "en", "c"],
    ["gone", "zh", "a"],
  ])("preset %s with language %s becomes %s", (current, language, next) => {
    expect(presetFollowingLanguage(voices, current, language)).toBe(next);
  });

  it("keeps a voice without a language and gives nothing without voices", () => {
    expect(presetFollowingLanguage([{ id: "x" }, { id: "y", language: "zh" }], "x", "en")).toBe("x");
    expect(presetFollowingLanguage([], "x", "en")).toBeNull();
  });
});

describe("expert options form", () => {
  const fields: AdvancedField[] = [
    { key: "options.cfg", type: "float", label: "CFG", default: 1, min: 0.1, max: 2 },
    { key: "options.top_k", type: "int", label: "Top K", default: null },
  ];

  it("clamps a typed number, offers restore and stores the default on restore", async () => {
    withFamily({}, fields);
    const view = mountIn(AdvancedParams);
    const inputs = view.findAllComponents(NInputNumber);
    inputs[0].vm.$emit("update:value", 5);
    await flushPromises();
    const settings = useSettingsStore();
    expect(settings.config.advanced.qwen3_tts).toEqual({ "options.cfg": 2 });
    const restore = view.findAll("button").filter((b) => b.text() === "恢复默认");
    expect(restore).toHaveLength(1);
    await restore[0].trigger("click");
    await flushPromises();
    expect(settings.config.advanced.qwen3_tts).toEqual({ "options.cfg": 1 });
    expect(view.findAll("button").filter((b) => b.text() === "恢复默认")).toHaveLength(0);
    inputs[1].vm.$emit("update:value", null);
    await flushPromises();
    expect(settings.config.advanced.qwen3_tts).toEqual({ "options.cfg": 1, "options.top_k": null });
    expect(host.names().filter((n) => n === "config_set").length).toBeGreaterThan(0);
  });
});

describe("action buttons", () => {
  it("blocks Generate with the first failing check and turns streaming off for a model without it", async () => {
    withFamily({ streaming: false });
    const settings = useSettingsStore();
    settings.patch({ streaming: true });
    const synth = useSynthStore();
    synth.voice = { kind: "reference" };
    synth.text = "hi";
    const view = mountIn(ActionButtons);
    await flushPromises();
    expect(view.get("[data-testid=blocking-reason]").text()).toBe("请选择参考音频");
    expect(view.get("[data-testid=generate]").attributes("disabled")).toBeDefined();
    expect(settings.config.streaming).toBe(false);
    expect(view.find("[data-testid=streaming-switch]").exists()).toBe(false);
  });
});
