import { describe, expect, it } from "vitest";
import type { MockHost } from "@/api/mock";
import { t } from "@/i18n";
import { useEngineStore } from "./engine";
import { useSettingsStore } from "./settings";
import { normalizeSynthError } from "./synth";
import { capabilities, qwen, readySynthStore, synthResult as result, synthTests } from "./test-fixtures";

let host: MockHost;
synthTests((next) => (host = next));

const readyStore = (over: { candidates?: number; streaming?: boolean } = {}) => readySynthStore(host, over);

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
});

describe("request building", () => {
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

describe("generation list", () => {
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

describe("voice kind binding", () => {
  it("moves a kind the model lacks to the first supported one", () => {
    const synth = readyStore();
    synth.voice = { kind: "design", description: "d" };
    useEngineStore().correctVoiceMode();
    expect(synth.voice).toEqual({ kind: "preset", description: "d" });
    expect(capabilities.voiceModes).toEqual(["preset", "reference"]);
  });
});
