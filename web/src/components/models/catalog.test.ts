import { describe, expect, it } from "vitest";
import type { ModelCatalogEntry } from "@/api/types";
import {
  familyOptions,
  fuzzyMatch,
  languageListText,
  languageOptions,
  progressOf,
  sizeText,
  visibleEntries,
} from "./catalog";
import { languageLabel } from "@/utils/languages";

const entry = (over: Partial<ModelCatalogEntry> = {}): ModelCatalogEntry => ({
  packageId: "qwen3-tts-q8",
  family: "qwen3_tts",
  category: "tts",
  variant: "Qwen3 TTS",
  quant: "q8",
  name: "qwen",
  displayName: "Qwen3 TTS",
  description: "",
  status: "not-installed",
  specStatus: "",
  precision: "q8",
  isDefault: false,
  sizeGb: null,
  installedSizeGb: null,
  deps: [],
  languages: ["zh", "en"],
  tasks: [],
  tags: [],
  recommended: false,
  sources: null,
  download: null,
  files: [],
  targetDirectory: null,
  missingFiles: [],
  localPath: null,
  ...over,
});

it.each<[string, string, string]>([
  ["zh", "zh-CN", "中文"],
  ["EN-us", "en-US", "English"],
  ["Cantonese", "zh-CN", "粤语"],
  ["23 Languages", "en-US", "23 languages"],
  ["100+ language", "zh-CN", "100+ 种语言"],
  ["Klingon", "zh-CN", "Klingon"],
  ["  ", "zh-CN", ""],
])("language label of %j in %s is %j", (value, locale, label) => {
  expect(languageLabel(value, locale)).toBe(label);
});

describe("catalogue display", () => {
  it.each<[string[], string]>([
    [["zh", "en", "multilingual", "23 languages"], "中文 · 英语"],
    [["zh", "chinese", "auto", "nospeech"], "中文"],
    [[], "—"],
    [["en", "zh", "ja", "ko", "fr", "de", "es", "pt", "it", "ru"], "英语 · 中文 · 日语 · 韩语 · 法语 · 德语 · 西班牙语 · 葡萄牙语 +2"],
  ])("languages %j show %j", (languages, text) => {
    expect(languageListText(entry({ languages }), "zh-CN")).toBe(text);
  });

  it.each<[Partial<ModelCatalogEntry>, string]>([
    [{ sizeGb: 0.5 }, "512 MB"],
    [{ sizeGb: 1.25 }, "1.3 GB"],
    [{ sizeGb: 0 }, "—"],
    [{ sizeGb: null }, "—"],
    [{ sizeGb: 2, sizeBytes: 3 * 1024 * 1024 }, "3.0 MB"],
  ])("size of %j is %s", (over, text) => {
    expect(sizeText(entry(over))).toBe(text);
  });

  it.each<[string, boolean]>([
    ["", true],
    ["QWEN", true],
    ["q3tq8", true],
    ["newq", false],
    ["tts q", true],
    ["xyz", false],
  ])("search %j matches: %s", (search, matches) => {
    expect(fuzzyMatch(search, "qwen3-tts-q8 Qwen3 TTS")).toBe(matches);
  });

  it("filters speech entries by family, language label and search", () => {
    const catalog = [
      entry(),
      entry({ packageId: "kokoro-f16", family: "kokoro", displayName: "Kokoro", languages: ["en", "ja"] }),
      entry({ packageId: "mine", family: "imported", category: "imported" }),
    ];
    const ids = (family: string | null, language: string | null, search = "") =>
      visibleEntries(catalog, { family, language, search }, "en-US").map((e) => e.packageId);
    expect(ids(null, null)).toEqual(["qwen3-tts-q8", "kokoro-f16"]);
    expect(ids("kokoro", null)).toEqual(["kokoro-f16"]);
    expect(ids(null, "English")).toEqual(["qwen3-tts-q8", "kokoro-f16"]);
    expect(ids(null, "Japanese")).toEqual(["kokoro-f16"]);
    expect(ids(null, null, "KOKO")).toEqual(["kokoro-f16"]);
    expect(familyOptions(catalog, "en-US")).toEqual([
      { label: "Kokoro", value: "kokoro" },
      { label: "Qwen3 TTS", value: "qwen3_tts" },
    ]);
    expect(languageOptions(catalog, "en-US")).toEqual(["Chinese", "English", "Japanese"]);
  });

  it.each<[number, number, number, string]>([
    [512, 0, 0, "512 B · 0 B/s"],
    [50, 100, 1024, "50 B / 100 B · 1.0 KB/s"],
    [1000, 1000, 0, "1000 B / 1000 B · 0 B/s"],
  ])("progress %d of %d", (received, total, speed, text) => {
    const record = { packageId: "p", received, total, speed, status: "downloading" as const };
    const percent = total ? Math.min(99, Math.round((received / total) * 100)) : 0;
    expect(progressOf(record)).toEqual({ percent, text });
  });
});
