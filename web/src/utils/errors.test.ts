import { afterEach, describe, expect, it } from "vitest";
import { errorText, matchKnownError } from "./errors";
import { setTranslator } from "./translate";

const texts: Record<string, string> = { "error.espeakMissing": "缺少 eSpeak-ng 音素库。" };

afterEach(() => setTranslator((key) => key));

describe("failure texts", () => {
  it.each([
    [{ code: "io_error", message: "IO 错误：x", detail: null }, "IO 错误：x"],
    ["command x missing required key y", "command x missing required key y"],
    [new Error("boom"), "boom"],
    [42, "42"],
  ])("%j reads %s", (error, text) => {
    expect(errorText(error)).toBe(text);
  });

  it.each([
    ["load: ESPEAK not found", { message: "缺少 eSpeak-ng 音素库。", code: "espeak_missing" }],
    ["Unknown Model ID qwen", null], // no text for the key in this language
    ["other failure", null],
    ["", null],
  ])("matches %s", (text, known) => {
    setTranslator((key) => texts[key] ?? key);
    expect(matchKnownError(text)).toEqual(known);
  });
});
