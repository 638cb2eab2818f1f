import { describe, expect, it } from "vitest";
import { historyEntry as entry } from "../test-fixtures";
import { filterHistory, formatLocalDateTime } from "./entries";

describe("history filter", () => {
  const items = [
    entry("a", { text: "Hello World", textDigest: "Hello…" }),
    entry("b", { family: "kokoro_tts", text: "goodbye", textDigest: "renamed WORLD" }),
    entry("c", { family: "kokoro_tts", text: "other", textDigest: "other" }),
  ];
  it.each<[string, string | null, string[]]>([
    ["", null, ["a", "b", "c"]],
    ["  world ", null, ["a", "b"]],
    ["WoRlD", "kokoro_tts", ["b"]],
    ["", "kokoro_tts", ["b", "c"]],
    ["", "Kokoro_TTS", []],
    ["hello", "kokoro_tts", []],
    ["   ", null, ["a", "b", "c"]],
    ["world\u0085", null, ["a", "b"]],
    ["\uFEFFworld", null, []],
  ])("keyword %j with family %s keeps %j", (keyword, family, ids) => {
    expect(filterHistory(items, keyword, family).map((e) => e.id)).toEqual(ids);
  });
});

describe("entry time", () => {
  it.each([
    ["2026-03-04T05:06:07Z", true],
    ["not a time", false],
    ["", false],
  ])("shows the time %j in local time, or unchanged", (text, readable) => {
    const shown = formatLocalDateTime(text);
    if (!readable) expect(shown).toBe(text);
    else {
      const d = new Date(text);
      const two = (n: number) => String(n).padStart(2, "0");
      expect(shown).toBe(
        `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ` +
          `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`,
      );
    }
  });
});
