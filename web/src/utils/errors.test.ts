import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { type ErrorReading, errorText, matchKnownError, normalizeError, type PageError } from "./errors";
import { setTranslator } from "./translate";

const texts: Record<string, string> = {
  "error.espeakMissing": "缺少 eSpeak-ng 音素库。",
  "error.modelNotRegistered": "推理服务还不认识这个模型",
  "engine.startFailed": "推理服务启动失败",
};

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
    [{ code: "io_error", message: "IO 错误：x" }, "[object Object]"],
    ["refused", "refused"],
    [new TypeError("network"), "network"],
    [undefined, "undefined"],
  ])("at the transport %j reads %s", (error, text) => {
    expect(errorText(error, { records: false })).toBe(text);
  });

  it.each([
    ["load: ESPEAK not found", { message: "缺少 eSpeak-ng 音素库。", code: "espeak_missing" }],
    ["Unknown Model ID qwen", null], // no text for the key in this language
    ["other failure", null],
    ["", null],
  ])("matches %s", (text, known) => {
    setTranslator((key) => (key === "error.espeakMissing" ? texts[key] : key));
    expect(matchKnownError(text)).toEqual(known);
  });
});

describe("error records", () => {
  beforeEach(() => setTranslator((key) => texts[key] ?? key));

  const engine = "engine.startFailed";
  const synth: ErrorReading = {
    fallbackKey: "synth.failed",
    needsMessage: true,
    ownCodeFirst: true,
    messageAsDetail: true,
  };

  it.each<[unknown, string | ErrorReading, PageError]>([
    // The engine store's reading: a fallback key alone.
    ["command engine_start missing required key x", engine, { message: "command engine_start missing required key x" }],
    ["HTTP 404: unknown model id foo", engine, { message: "推理服务还不认识这个模型" }],
    [
      { code: "engine_start_failed", message: "推理服务启动失败：exit 1", detail: null },
      engine,
      { message: "推理服务启动失败：exit 1", code: "engine_start_failed" },
    ],
    [
      { code: "http_error", message: "Unknown model ID foo", detail: "d" },
      engine,
      { message: "推理服务还不认识这个模型", code: "model_not_registered", detail: "d" },
    ],
    [{ code: 7, message: "", detail: "" }, engine, { message: "推理服务启动失败" }],
    [{ code: "", message: "" }, engine, { message: "推理服务启动失败", code: "" }],
    [{ message: null, detail: "trace" }, engine, { message: "推理服务启动失败", detail: "trace" }],
    [new Error("boom"), engine, { message: "boom" }],
    ["", engine, { message: "推理服务启动失败" }],
    [undefined, engine, { message: "推理服务启动失败" }],
    [42, engine, { message: "推理服务启动失败" }],
    // The synthesis store's reading: only a record with a message, its own code first.
    [
      { code: "http_error", message: "HTTP 500: eSpeak not found" },
      synth,
      { message: "缺少 eSpeak-ng 音素库。", code: "http_error", detail: "HTTP 500: eSpeak not found" },
    ],
    [
      { message: "unknown model id x" },
      synth,
      { message: "推理服务还不认识这个模型", code: "model_not_registered", detail: "unknown model id x" },
    ],
    [{ code: "", message: "unknown model id x", detail: "d" }, synth, { message: "推理服务还不认识这个模型", code: "model_not_registered", detail: "unknown model id x" }],
    [{ code: "io", message: "磁盘已满" }, synth, { message: "磁盘已满", code: "io", detail: "磁盘已满" }],
    [{ code: "io", message: "" }, synth, { message: "生成失败" }],
    [new Error("boom"), synth, { message: "boom", detail: "boom" }],
    ["plain text", synth, { message: "生成失败" }],
    [undefined, synth, { message: "生成失败" }],
  ])("%j read with %j becomes %j", (error, reading, record) => {
    expect(normalizeError(error, reading)).toEqual(record);
  });
});
