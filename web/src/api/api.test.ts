import { beforeEach, describe, expect, it } from "vitest";
import { openChannelCount } from "@/shell";
import * as api from ".";
import { installMockHost, type MockHost } from "./mock";
import type { AppConfig, SynthesisRequest } from "./types";

let host: MockHost;
beforeEach(() => {
  host = installMockHost();
});

const config = { theme: "dark" } as AppConfig;
const request = { family: "f", modelId: "m", text: "你好" } as SynthesisRequest;
const download = { packageId: "p", family: "f", files: [{ url: "u", relativePath: "a.gguf" }] };
const saveOptions = {
  format: "wav",
  sampleRate: 0,
  mp3Bitrate: 192,
  targetDir: null,
  onConflict: "rename" as const,
};

const table: [string, () => Promise<unknown>, Record<string, unknown>][] = [
  ["config_get", () => api.configGet(), {}],
  ["config_set", () => api.configSet(config), { patch: config }],
  ["open_in_explorer", () => api.openInExplorer("C:\\logs"), { path: "C:\\logs" }],
  ["system_env_check", () => api.systemEnvCheck(), {}],
  ["engine_is_complete", () => api.engineIsComplete(), {}],
  ["engine_bootstrap", () => api.engineBootstrap(), {}],
  ["engine_platform", () => api.enginePlatform(), {}],
  ["engine_kernels", () => api.engineKernels(), {}],
  ["engine_kernel_install", () => api.engineKernelInstall("cuda"), { kind: "cuda" }],
  ["engine_backends", () => api.engineBackends(), {}],
  ["engine_runtime_info", () => api.engineRuntimeInfo(), {}],
  ["engine_server_log", () => api.engineServerLog(), { lines: 200 }],
  ["engine_server_log", () => api.engineServerLog(50), { lines: 50 }],
  ["engine_start", () => api.engineStart(), {}],
  ["engine_stop", () => api.engineStop(), {}],
  ["engine_restart", () => api.engineRestart(), {}],
  ["tts_list_families", () => api.ttsListFamilies(), {}],
  ["tts_list_models", () => api.ttsListModels("qwen3_tts"), { family: "qwen3_tts" }],
  ["models_catalog", () => api.modelsCatalog(), {}],
  ["models_remote_sizes", () => api.modelsRemoteSizes("hf"), { source: "hf" }],
  ["models_dir_info", () => api.modelsDirInfo(), {}],
  ["models_set_dir", () => api.modelsSetDir("D:\\m"), { path: "D:\\m" }],
  ["models_set_dir", () => api.modelsSetDir(null), { path: null }],
  ["model_download", () => api.modelDownload(download), { request: download }],
  ["model_cancel", () => api.modelCancel("t1"), { taskId: "t1" }],
  ["model_verify", () => api.modelVerify("p"), { packageId: "p" }],
  ["model_remove", () => api.modelRemove("p"), { packageId: "p" }],
  ["model_import", () => api.modelImport("/a.gguf", "p"), { path: "/a.gguf", packageId: "p" }],
  ["model_import", () => api.modelImport("/a.gguf"), { path: "/a.gguf" }],
  ["tts_list_voices", () => api.ttsListVoices("m"), { modelId: "m" }],
  ["tts_model_load", () => api.ttsModelLoad("m"), { modelId: "m" }],
  ["tts_model_unload", () => api.ttsModelUnload("m"), { modelId: "m" }],
  ["tts_model_unload_all", () => api.ttsModelUnloadAll(), {}],
  ["runtime_status", () => api.runtimeStatus(), {}],
  ["tts_synthesize", () => api.ttsSynthesize(request), { request }],
  ["tts_cancel", () => api.ttsCancel("t1"), { taskId: "t1" }],
  [
    "audio_save",
    () => api.audioSave(["/o.wav"], saveOptions),
    { sourcePaths: ["/o.wav"], options: saveOptions },
  ],
  ["history_list", () => api.historyList(null), { query: null }],
  ["history_list", () => api.historyList({ keyword: "a" }), { query: { keyword: "a" } }],
  ["history_get", () => api.historyGet("h"), { id: "h" }],
  ["history_audio_path", () => api.historyAudioPath("h"), { id: "h" }],
  ["history_rename", () => api.historyRename("h", "d"), { id: "h", textDigest: "d" }],
  ["history_delete", () => api.historyDelete(["a", "a"]), { ids: ["a", "a"] }],
  ["history_clear", () => api.historyClear(), {}],
  ["voices_list", () => api.voicesList(), {}],
  ["voices_save", () => api.voicesSave({ name: "v" }), { payload: { name: "v" } }],
  [
    "voices_update",
    () => api.voicesUpdate("v", { newName: "w" }),
    { name: "v", patch: { newName: "w" } },
  ],
  ["voices_delete", () => api.voicesDelete("v"), { name: "v" }],
];

describe("command bindings", () => {
  it.each(table)("%s sends its exact keys (%#)", async (cmd, run, args) => {
    host.on(cmd as api.CommandName, () => ({ answered: cmd }) as never);
    await expect(run()).resolves.toEqual({ answered: cmd });
    expect(host.calls).toEqual([{ cmd, args }]);
  });

  it("passes either failure form on unchanged", async () => {
    const record = { code: "io_error", message: "IO 错误：x", detail: null };
    host.fail("history_get", record).fail("history_clear", "command history_clear refused");
    await expect(api.historyGet("h")).rejects.toEqual(record);
    await expect(api.historyClear()).rejects.toBe("command history_clear refused");
  });

  it("sends a fresh channel with every streamed call and ignores its messages", async () => {
    host.on("tts_synthesize_stream", () => ({ cancelled: true as const, taskId: "t" }));
    const before = openChannelCount();
    const first = api.ttsSynthesizeStream(request);
    const second = api.ttsSynthesizeStream(request);
    const ids = host.calls.map((c) => (c.args.channel as { __channel__: number }).__channel__);
    expect(host.calls.map((c) => c.args.request)).toEqual([request, request]);
    expect(new Set(ids).size).toBe(2);
    host.channel(ids[0], 0, { taskId: "t", seq: 0, pcmBase64: "AAA=", sampleRate: 24000 });
    await Promise.all([first, second]);
    expect(openChannelCount()).toBe(before);
  });
});

describe("event bindings", () => {
  it("hands each handler its event's payload alone", async () => {
    const got: unknown[] = [];
    const subscriptions: [keyof api.EventMap, (h: (p: unknown) => void) => Promise<unknown>][] = [
      ["tts://state", api.onTtsState],
      ["tts://progress", api.onTtsProgress],
      ["engine://status", api.onEngineStatus],
      ["engine://bootstrap", api.onEngineBootstrap],
      ["engine://kernel", api.onEngineKernel],
      ["model://download", api.onModelDownload],
    ];
    for (const [event, on] of subscriptions) await on((payload) => got.push([event, payload]));
    for (const [event] of subscriptions) host.emit(event, { from: event } as never);
    expect(got).toEqual(subscriptions.map(([event]) => [event, { from: event }]));
  });
});

describe("shell facilities", () => {
  it.each([
    [
      () => api.pickReferenceAudio(),
      { directory: false, multiple: false, filters: [{ name: "WAV 参考音频", extensions: ["wav"] }] },
    ],
    [
      () => api.pickModelPath(),
      {
        directory: false,
        multiple: false,
        filters: [
          {
            name: "Model",
            extensions: ["gguf", "safetensors", "bin", "onnx", "pt", "pth", "json"],
          },
        ],
      },
    ],
    [() => api.pickModelPath("dir"), { directory: true, multiple: false, filters: [] }],
  ])("opens a single-selection dialog and answers the path or null (%#)", async (pick, options) => {
    host.dialogResult = "/chosen";
    expect(await pick()).toBe("/chosen");
    host.dialogResult = null;
    expect(await pick()).toBeNull();
    expect(host.dialogs).toEqual([options, options]);
  });

  it("drives the window and makes local-file URLs", async () => {
    await api.minimizeWindow();
    await api.toggleMaximizeWindow();
    await api.closeWindow();
    await api.startResizeWindow("SouthEast");
    expect(host.windowOps).toEqual([
      "minimize",
      "toggleMaximize",
      "close",
      "startResizeDragging:SouthEast",
    ]);
    expect(api.localFileUrl("/h/a b.wav")).toBe("asset://%2Fh%2Fa%20b.wav");
    expect(await api.localAudioUrl("/h/a.wav")).toMatch(/^blob:/);
  });
});
