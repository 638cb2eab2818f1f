import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deferred, installMockHost, type MockHost } from "@/api/mock";
import type { SynthesisRequest, SynthesisResult, VoiceSelection } from "@/api/types";
import { setLocale, t } from "@/i18n";
import { setTranslator } from "@/utils/translate";
import { useEngineStore } from "./engine";
import { useModelsStore } from "./models";
import { useSettingsStore } from "./settings";
import {
  appendGenerations,
  type Generation,
  MAX_GENERATIONS,
  nextSeed,
  normalizeSynthError,
  requestOptions,
  runsStreamed,
  useSynthStore,
  validateText,
  validateVoice,
} from "./synth";
import { capabilities, qwen } from "./test-fixtures";

let host: MockHost;
beforeEach(() => {
  setActivePinia(createPinia());
  setLocale("zh-CN");
  setTranslator((key) => t(key));
  host = installMockHost();
});
afterEach(() => setTranslator((key) => key));

const result = (taskId: string, over: Partial<SynthesisResult> = {}): SynthesisResult => ({
  taskId,
  audioPath: `/h/${taskId}.wav`,
  audioSec: 1.5,
  sampleRate: 24000,
  durationMs: 900,
  rtf: 0.6,
  ...over,
});

/** A store whose model is resident and whose text and voice pass the checks. */
function readyStore(over: { candidates?: number; streaming?: boolean } = {}) {
  const engine = useEngineStore();
  engine.families = [qwen];
  engine.currentFamily = "qwen3_tts";
  engine.currentModelId = "qwen-a";
  engine.resident = "qwen-a";
  engine.engineState = "modelReady";
  const settings = useSettingsStore();
  settings.patch({ candidates: over.candidates ?? 1, streaming: over.streaming ?? false });
  host.on("models_catalog", () => []);
  const synth = useSynthStore();
  synth.text = "你好";
  synth.voice = { kind: "preset", presetId: "v1" };
  return synth;
}

const requests = () =>
  host.calls
    .filter((c) => c.cmd === "tts_synthesize" || c.cmd === "tts_synthesize_stream")
    .map((c) => c.args.request as SynthesisRequest);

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

describe("error records", () => {
  it.each<[unknown, object]>([
    [{ code: "http_error", message: "HTTP 500: eSpeak not found" }, { message: t("error.espeakMissing"), code: "http_error", detail: "HTTP 500: eSpeak not found" }],
    [{ message: "unknown model id x" }, { message: t("error.modelNotRegistered"), code: "model_not_registered", detail: "unknown model id x" }],
    [{ code: "io", message: "磁盘已满" }, { message: "磁盘已满", code: "io", detail: "磁盘已满" }],
    [{ code: "io", message: "" }, { message: "生成失败" }],
    ["plain text", { message: "生成失败" }],
    [undefined, { message: "生成失败" }],
  ])("%j", (error, record) => {
    expect(normalizeSynthError(error)).toEqual(record);
  });

  it("reads an error event through the known-error table", async () => {
    const synth = readyStore();
    synth.taskId = "t1";
    synth.applyState({ taskId: "t1", state: "error", durationMs: null, error: "ESPEAK missing" });
    expect(synth.lastError).toEqual({ message: t("error.espeakMissing"), code: "espeak_missing", detail: "ESPEAK missing" });
    synth.applyState({ taskId: "t1", state: "error", durationMs: null, error: null });
    expect(synth.lastError).toEqual({ message: "生成失败", code: "synthesis_error" });
  });
});

describe("seeds", () => {
  it.each<[number | null, number, number]>([
    [42, 0, 42],
    [42, 1, 7961],
    [42, 2, 15880],
    [9007199254740990, 1, 7918],
    [null, 1, 0.5e9 + 7919],
    [null, 2, 0.5e9 + 15838],
  ])("seed %s, candidate %i gives %i", (seed, index, want) => {
    expect(nextSeed(seed, index, () => 0.5)).toBe(want);
  });

  it("gives the candidates of a one-shot run their seeds; the first keeps null", async () => {
    const synth = readyStore({ candidates: 3 });
    let n = 0;
    host.on("tts_synthesize", () => result(`t${++n}`));
    synth.decode = { seed: 42 };
    await synth.synthesize();
    expect(requests().map((r) => r.decode.seed)).toEqual([42, 7961, 15880]);
    host.calls.length = 0;
    synth.decode = { seed: null };
    await synth.synthesize();
    const seeds = requests().map((r) => r.decode.seed);
    expect(seeds[0]).toBeNull();
    expect(seeds[1]).toBeGreaterThanOrEqual(7919);
    expect(seeds[2]).toBeGreaterThanOrEqual(15838);
  });
});

describe("request building", () => {
  it.each<[Record<string, unknown>, unknown, Record<string, unknown>]>([
    [{ "options.top_k": 5, "session.mem_saver": true }, undefined, { top_k: 5, "session.mem_saver": true }],
    [{ "options.top_k": 5 }, { top_k: 9, mode: "x" }, { top_k: 9, mode: "x" }],
    [{}, ["not", "an", "object"], {}],
    [{ "options.a": { deep: [1] } }, null, { a: { deep: [1] } }],
  ])("%j with %j", (stored, manifest, want) => {
    expect(requestOptions(stored, manifest)).toEqual(want);
  });

  it("copies the form, the stored options and the manifest's request options", () => {
    const synth = readyStore();
    useSettingsStore().patchAdvanced("qwen3_tts", "options.top_k", 5);
    useSettingsStore().patchAdvanced("qwen3_tts", "session.mem_saver", true);
    useEngineStore().families = [{ ...qwen, service: { ...qwen.service, requestOptions: { top_k: 1 } } }];
    synth.text = "  hi ";
    synth.voice = { kind: "multispeaker", samples: [{ path: "/a" }, { path: "" }] };
    const request = synth.buildRequest({ family: "qwen3_tts", modelId: "qwen-a", quant: "16", backend: "cpu", device: 1 });
    expect(request).toMatchObject({
      family: "qwen3_tts",
      modelId: "qwen-a",
      text: "  hi ",
      language: "zh",
      options: { top_k: 1, "session.mem_saver": true },
      runtime: { backend: "cpu", device: 1 },
      output: { format: "wav", sampleRate: 0, mp3Bitrate: 192 },
    });
    expect(request.voice.samples).toEqual([{ path: "/a" }, { path: "" }]);
    expect(request.voice.samples).not.toBe(synth.voice.samples);
    expect(request.voice.samples![0]).not.toBe(synth.voice.samples![0]);
  });
});

describe("runs", () => {
  it.each<[boolean, boolean, number, boolean]>([
    [true, true, 1, true],
    [true, true, 2, false],
    [true, false, 1, false],
    [false, true, 1, false],
    [true, true, 0, true],
  ])("streaming model %s, switch %s, %i candidates: streamed %s", (can, on, count, streamed) => {
    expect(runsStreamed({ streaming: can }, on, count)).toBe(streamed);
  });

  it("calls the streamed command for one candidate and the one-shot command for two", async () => {
    let synth = readyStore({ candidates: 1, streaming: true });
    host.on("tts_synthesize_stream", () => ({ ...result("s1"), chunks: 3 }));
    let added: string[][] = [];
    synth.bindHistory((ids) => added.push(ids));
    await synth.synthesize();
    expect(host.names().filter((n) => n.startsWith("tts_synth"))).toEqual(["tts_synthesize_stream"]);
    expect(synth.taskState).toBe("success");
    expect(synth.currentCandidate?.id).toBe("s1");
    expect(added).toEqual([["s1"]]);

    setActivePinia(createPinia());
    host = installMockHost();
    synth = readyStore({ candidates: 2, streaming: true });
    let n = 0;
    host.on("tts_synthesize", () => result(`o${++n}`));
    added = [];
    synth.bindHistory((ids) => added.push(ids));
    await synth.synthesize();
    expect(host.names().filter((c) => c.startsWith("tts_synth"))).toEqual(["tts_synthesize", "tts_synthesize"]);
    expect(added).toEqual([["o1", "o2"]]);
  });

  it("keeps the list and the player when the first call fails", async () => {
    const synth = readyStore({ candidates: 3 });
    host.fail("tts_synthesize", { code: "http_error", message: "HTTP 500" });
    await synth.synthesize();
    expect(synth.taskState).toBe("error");
    expect(synth.candidates).toEqual([]);
    expect(synth.playerAudio).toBeNull();
    expect(synth.lastError).toMatchObject({ message: "HTTP 500", code: "http_error" });
    expect(requests()).toHaveLength(1);
  });

  it("adds the other generations when the second of three calls fails", async () => {
    const synth = readyStore({ candidates: 3 });
    let n = 0;
    host.on("tts_synthesize", () => {
      n += 1;
      if (n === 2) throw { code: "http_error", message: "HTTP 500" };
      return result(`t${n}`);
    });
    await synth.synthesize();
    expect(synth.taskState).toBe("success");
    expect(synth.candidates.map((g) => g.id)).toEqual(["t1", "t3"]);
    expect(synth.lastError?.code).toBe("http_error");
    expect(synth.playerAudio?.path).toBe("/h/t3.wav");
    expect(synth.metrics).toMatchObject({ durationMs: 900, charCount: 2, sampleRate: 24000 });
  });

  it("refuses without a manifest and with a bad form, leaving the state", async () => {
    const synth = useSynthStore();
    await synth.synthesize();
    expect(synth.lastError).toEqual({ message: "引擎未就绪，请先启动推理服务", code: "engine_not_ready" });
    const ready = readyStore();
    ready.text = " ";
    await ready.synthesize();
    expect(ready.lastError?.code).toBe("empty_text");
    expect(ready.taskState).toBe("idle");
  });
});

describe("generation list", () => {
  const gen = (id: string) => ({ id }) as Generation;
  it("keeps the newest 30", () => {
    const list = Array.from({ length: 30 }, (_, i) => gen(`g${i}`));
    expect(appendGenerations(list, [])).toBe(list);
    const next = appendGenerations(list, [gen("g30")]);
    expect(next).toHaveLength(MAX_GENERATIONS);
    expect(next[0].id).toBe("g1");
    expect(next.at(-1)!.id).toBe("g30");
  });

  it("selects a neighbour when the selected generation is removed", async () => {
    const synth = readyStore();
    let n = 0;
    host.on("tts_synthesize", () => result(`t${++n}`));
    for (let i = 0; i < 3; i += 1) await synth.synthesize();
    expect(synth.generationList.map((g) => g.id)).toEqual(["t3", "t2", "t1"]);
    synth.removeCandidate("t3");
    expect(synth.selectedCandidateId).toBe("t2");
    synth.selectCandidate("t1");
    synth.removeCandidate("t2");
    expect(synth.selectedCandidateId).toBe("t1");
    synth.removeCandidate("t1");
    expect(synth.selectedCandidateId).toBeNull();
    expect(synth.playerAudio).toBeNull();
  });
});

describe("cancel", () => {
  const progress = (taskId: string) => ({ taskId, phase: "streaming", percent: null, message: "", segmentIndex: null, segmentTotal: null });

  it("adopts the task id of the first progress event and cancels that task", async () => {
    const synth = readyStore({ streaming: true });
    await synth.initEvents();
    const reply = deferred<never>();
    host.on("tts_synthesize_stream", () => reply.promise).on("tts_cancel", ({ taskId }) => ({ success: true, taskId }));
    const run = synth.synthesize();
    await new Promise((r) => setTimeout(r, 0));
    expect(synth.taskState).toBe("streaming");
    host.emit("tts://progress", progress("t1"));
    host.emit("tts://progress", progress("other"));
    expect(synth.taskId).toBe("t1");
    host.emit("tts://state", { taskId: "other", state: "error", durationMs: null, error: "x" });
    expect(synth.taskState).toBe("streaming");
    synth.cancel();
    expect(synth.taskState).toBe("cancelled");
    reply.resolve({ cancelled: true, taskId: "t1" } as never);
    await run;
    expect(host.calls.find((c) => c.cmd === "tts_cancel")?.args).toEqual({ taskId: "t1" });
    expect(synth.taskState).toBe("cancelled");
    expect(synth.candidates).toEqual([]);
  });

  it("sends a cancel asked for before the id once the id arrives", async () => {
    const synth = readyStore({ streaming: true });
    await synth.initEvents();
    const reply = deferred<never>();
    host.on("tts_synthesize_stream", () => reply.promise).on("tts_cancel", ({ taskId }) => ({ success: true, taskId }));
    const run = synth.synthesize();
    await new Promise((r) => setTimeout(r, 0));
    synth.cancel();
    expect(host.names()).not.toContain("tts_cancel");
    host.emit("tts://progress", progress("t9"));
    await new Promise((r) => setTimeout(r, 0));
    expect(host.calls.find((c) => c.cmd === "tts_cancel")?.args).toEqual({ taskId: "t9" });
    reply.resolve({ cancelled: true, taskId: "t9" } as never);
    await run;
    expect(synth.taskState).toBe("cancelled");
  });

  it("ignores events while no run is active", async () => {
    const synth = readyStore();
    await synth.initEvents();
    host.emit("tts://progress", progress("x"));
    host.emit("tts://state", { taskId: "x", state: "success", durationMs: 5, error: null });
    expect(synth.taskId).toBeNull();
    expect(synth.progress).toBeNull();
    expect(synth.taskState).toBe("idle");
  });
});

describe("re-applying parameters", () => {
  it("keeps the language when the record has none and replaces the family's options", async () => {
    const synth = readyStore();
    host.on("config_set", ({ patch }) => patch);
    synth.language = "en";
    await synth.applySnapshot({
      family: "qwen3_tts",
      voice: { kind: "reference", audioPath: "/r.wav" },
      prosody: { speed: 1.5 },
      decode: { seed: 3 },
      options: { "options.top_k": 2 },
      output: { format: "wav", sampleRate: 24000, mp3Bitrate: 192 },
    });
    expect(synth.language).toBe("en");
    expect(synth.voice).toEqual({ kind: "reference", audioPath: "/r.wav" });
    expect(synth.prosody).toMatchObject({ speed: 1.5, stylePrompt: "", emotionVector: null });
    expect(synth.decode.seed).toBe(3);
    expect(useSettingsStore().config.advanced.qwen3_tts).toEqual({ "options.top_k": 2 });
    expect(host.names()).toContain("config_set");
  });
});

describe("package check", () => {
  const entry = (status: string) => ({
    packageId: "pkg-qwen-a",
    family: "qwen3_tts",
    status,
    files: ["a.gguf"],
  });

  it("downloads a missing package and stops with the models store's error", async () => {
    const synth = readyStore();
    host.on("models_catalog", () => [entry("not-installed")] as never);
    host.fail("model_download", { code: "download_failed", message: "连接被重置" });
    await synth.synthesize();
    expect(synth.lastError).toEqual({ message: "模型 QWEN-A 下载失败，已停止生成：连接被重置", code: "model_download_failed" });
    expect(synth.taskState).toBe("error");
    expect(host.names()).not.toContain("tts_synthesize");
  });

  it("restarts a service whose model table is stale before a ready package is used", async () => {
    const synth = readyStore();
    const engine = useEngineStore();
    engine.serviceReady = true;
    engine.modelTableStale = true;
    host
      .on("models_catalog", () => [entry("ready")] as never)
      .fail("engine_restart", { code: "engine_start_failed", message: "exit 1", detail: "log" });
    await synth.synthesize();
    expect(synth.lastError).toMatchObject({ message: "模型已就绪，但推理服务重启失败，无法继续生成", code: "model_register_failed" });
  });

  it("gives up when cancelled while a download started elsewhere runs", async () => {
    const synth = readyStore();
    const models = useModelsStore();
    models.downloads["pkg-qwen-a"] = { packageId: "pkg-qwen-a", received: 5, total: 10, speed: 1, status: "downloading" };
    const run = synth.synthesize();
    await new Promise((r) => setTimeout(r, 0));
    expect(synth.taskState).toBe("modelDownloading");
    synth.cancel();
    await run;
    expect(synth.taskState).toBe("cancelled");
    expect(models.downloads["pkg-qwen-a"].status).toBe("downloading");
    expect(host.names()).not.toContain("tts_synthesize");
  });
});

describe("voice kind binding", () => {
  it("moves a kind the model lacks to the first supported one", () => {
    const synth = readyStore();
    synth.voice = { kind: "design", description: "d" };
    useEngineStore().correctVoiceMode();
    expect(synth.voice).toEqual({ kind: "preset", description: "d" });
    expect(capabilities.voiceModes).toEqual(["preset", "reference"]);
  });
});
