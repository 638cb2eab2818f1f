import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { VoiceSelection } from "@/api/types";
import { setLocale, t } from "@/i18n";
import { setTranslator } from "@/utils/translate";
import { validateText, validateVoice } from "./checks";

beforeEach(() => {
  setLocale("zh-CN");
  setTranslator((key) => t(key));
});
afterEach(() => setTranslator((key) => key));

describe("text check", () => {
  it.each<[string, number | undefined, string | null]>([
    ["", 10, "empty_text"],
    ["   \n", 10, "empty_text"],
    ["a".repeat(10), 10, null],
    ["a".repeat(11), 10, "text_too_long"],
    [" ".repeat(4) + "a".repeat(7), 10, "text_too_long"],
    ["a".repeat(5000), undefined, null],
  ])("%j with max %s gives %s", (text, maxChars, issue) => {
    expect(validateText(text, maxChars === undefined ? ({} as never) : { maxChars })?.issue ?? null).toBe(issue);
  });

  it("names the limit in its message", () => {
    expect(validateText("abc", { maxChars: 2 })?.message).toBe(
      "已超出单段上限（2），请分段或启用长文本分段",
    );
  });
});

describe("voice check", () => {
  const all = { voiceModes: ["base", "preset", "reference", "design", "multispeaker"] as never[], refTextRequired: true };
  const sample = (path: string) => ({ path });
  it.each<[VoiceSelection, typeof all | { voiceModes: never[]; refTextRequired: boolean }, string | null, string]>([
    [{ kind: "design", description: "x" }, { voiceModes: ["preset"] as never[], refTextRequired: false }, "voice_mode_unsupported", "该引擎不支持当前音色来源，请改用其他模式或切换引擎"],
    [{ kind: "base" }, all, null, ""],
    [{ kind: "preset" }, all, "preset_required", "请选择预设音色"],
    [{ kind: "preset", presetId: "v" }, all, null, ""],
    [{ kind: "reference", refText: "x" }, all, "ref_audio_required", "请选择参考音频"],
    [{ kind: "reference", audioPath: "/a.wav", refText: "  " }, all, "ref_text_required", "Qwen 必须提供参考文本（可与参考音频同语言）"],
    [{ kind: "reference", audioPath: "/a.wav" }, { ...all, refTextRequired: false }, null, ""],
    [{ kind: "design", description: " " }, all, "design_desc_required", "请填写音色描述"],
    [{ kind: "multispeaker", samples: [1, 2, 3, 4].map((n) => sample(`/${n}`)).concat([sample(" ")]) }, all, null, ""],
    [{ kind: "multispeaker", samples: [1, 2, 3, 4, 5].map((n) => sample(`/${n}`)) }, all, "multispeaker_too_many", "多说话人最多支持 4 段参考音频"],
    [{ kind: "other" }, { voiceModes: ["other"] as never[], refTextRequired: false }, "voice_mode_unsupported", "未知的音色来源"],
  ])("%j gives %s", (voice, caps, issue, message) => {
    const failure = validateVoice(voice, caps, "Qwen");
    expect(failure?.issue ?? null).toBe(issue);
    expect(failure?.message ?? "").toBe(message);
  });

  it("names the current model without a family name", () => {
    expect(validateVoice({ kind: "reference", audioPath: "/a" }, { voiceModes: ["reference"], refTextRequired: true })?.message).toBe(
      "当前模型 必须提供参考文本（可与参考音频同语言）",
    );
  });
});
