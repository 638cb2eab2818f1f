import { createPinia, setActivePinia } from "pinia";
import { describe, expect, it } from "vitest";
import { deferred, installMockHost, type MockHost } from "@/api/mock";
import type { SynthesisRequest } from "@/api/types";
import { t } from "@/i18n";
import { useEngineStore } from "../engine";
import { useModelsStore } from "../models";
import { useSynthStore } from "../synth";
import { readySynthStore, synthResult as result, synthTests } from "../test-fixtures";

let host: MockHost;
synthTests((next) => (host = next));

const readyStore = (over: { candidates?: number; streaming?: boolean } = {}) => readySynthStore(host, over);

const requests = () =>
  host.calls
    .filter((c) => c.cmd === "tts_synthesize" || c.cmd === "tts_synthesize_stream")
    .map((c) => c.args.request as SynthesisRequest);

const tick = () => new Promise((r) => setTimeout(r, 0));
const progress = (taskId: string) => ({ taskId, phase: "streaming", percent: null, message: "", segmentIndex: null, segmentTotal: null });

describe("seeds", () => {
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

describe("runs", () => {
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

describe("events", () => {
  it("reads an error event through the known-error table", async () => {
    const synth = readyStore({ streaming: true });
    await synth.initEvents();
    host.on("tts_synthesize_stream", () => deferred<never>().promise);
    void synth.synthesize();
    await tick();
    host.emit("tts://progress", progress("t1"));
    synth.applyState({ taskId: "t1", state: "error", durationMs: null, error: "ESPEAK missing" });
    expect(synth.lastError).toEqual({ message: t("error.espeakMissing"), code: "espeak_missing", detail: "ESPEAK missing" });
    synth.applyState({ taskId: "t1", state: "error", durationMs: null, error: null });
    expect(synth.lastError).toEqual({ message: "生成失败", code: "synthesis_error" });
  });
});

describe("cancel", () => {
  it("adopts the task id of the first progress event and cancels that task", async () => {
    const synth = readyStore({ streaming: true });
    await synth.initEvents();
    const reply = deferred<never>();
    host.on("tts_synthesize_stream", () => reply.promise).on("tts_cancel", ({ taskId }) => ({ success: true, taskId }));
    const run = synth.synthesize();
    await tick();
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
    await tick();
    synth.cancel();
    expect(host.names()).not.toContain("tts_cancel");
    host.emit("tts://progress", progress("t9"));
    await tick();
    expect(host.calls.find((c) => c.cmd === "tts_cancel")?.args).toEqual({ taskId: "t9" });
    reply.resolve({ cancelled: true, taskId: "t9" } as never);
    await run;
    expect(synth.taskState).toBe("cancelled");
  });

  it("ends a cancelled run of several candidates cancelled, whatever arrives late", async () => {
    const synth = readyStore({ candidates: 3 });
    await synth.initEvents();
    const first = deferred<never>();
    let n = 0;
    host
      .on("tts_synthesize", () => (++n === 1 ? first.promise : result(`t${n}`)))
      .on("tts_cancel", ({ taskId }) => ({ success: true, taskId }));
    const run = synth.synthesize();
    await tick();
    host.emit("tts://progress", progress("t1"));
    synth.cancel();
    host.emit("tts://state", { taskId: "t1", state: "success", durationMs: 5, error: null });
    first.resolve(result("t1") as never);
    await run;
    host.emit("tts://state", { taskId: "t1", state: "success", durationMs: 5, error: null });
    expect(requests()).toHaveLength(1);
    expect(host.calls.find((c) => c.cmd === "tts_cancel")?.args).toEqual({ taskId: "t1" });
    expect(synth.taskState).toBe("cancelled");
    expect(synth.candidates.map((g) => g.id)).toEqual(["t1"]);
  });

  // Cancel during the first of three candidates, change the seed, Generate again; then the
  // cancelled call answers: with its result (its "success" event first), or with the cancel error.
  type Reply = ReturnType<typeof deferred<never>>;
  const cancelError = { code: "http_error", message: "HTTP 请求失败：任务已取消，本次结果已丢弃" };
  it.each<[string, (reply: Reply) => void, string[][]]>([
    [
      "its result",
      (reply) => {
        host.emit("tts://state", { taskId: "t1", state: "success", durationMs: 5, error: null });
        reply.resolve(result("t1") as never);
      },
      [["t1"], ["t1"]],
    ],
    ["the cancel error", (reply) => reply.reject(cancelError), []],
  ])("a new Generate runs alone when the cancelled call then answers %s", async (_, answer, history) => {
    const synth = readyStore({ candidates: 3 });
    await synth.initEvents();
    const replies: Reply[] = [];
    const added: string[][] = [];
    synth.bindHistory((ids) => added.push(ids));
    host
      .on("tts_synthesize", () => {
        replies.push(deferred<never>());
        return replies[replies.length - 1].promise;
      })
      .on("tts_cancel", ({ taskId }) => ({ success: true, taskId }));
    const shown = () => [synth.taskState, synth.lastError, synth.taskId, synth.candidates.length, synth.metrics];
    synth.decode = { seed: 42 };
    const first = synth.synthesize();
    await tick();
    host.emit("tts://progress", progress("t1"));
    synth.cancel();
    synth.decode = { seed: 100 };
    const second = synth.synthesize();
    await tick();
    answer(replies[0]);
    await first;
    expect(shown()).toEqual(["synthesizing", null, null, 0, null]);
    host.emit("tts://progress", progress("t2"));
    synth.cancel();
    replies[1].reject(cancelError);
    await second;
    expect(requests().map((r) => r.decode.seed)).toEqual([42, 100]);
    expect(host.calls.filter((c) => c.cmd === "tts_cancel").map((c) => c.args.taskId)).toEqual(["t1", "t2"]);
    expect(shown()).toEqual(["cancelled", null, "t2", 0, null]);
    // The history hears of what the core saved for the cancelled run.
    expect(added).toEqual(history);
  });

  it("gives a new task id to the oldest run still waiting for one", async () => {
    const synth = readyStore({ streaming: true });
    await synth.initEvents();
    const replies: Reply[] = [];
    host
      .on("tts_synthesize_stream", () => {
        replies.push(deferred<never>());
        return replies[replies.length - 1].promise;
      })
      .on("tts_cancel", ({ taskId }) => ({ success: true, taskId }));
    const cancels = () => host.calls.filter((c) => c.cmd === "tts_cancel").map((c) => c.args.taskId);
    const first = synth.synthesize();
    await tick();
    synth.cancel();
    const second = synth.synthesize();
    await tick();
    host.emit("tts://progress", progress("t1"));
    host.emit("tts://progress", progress("t2"));
    expect([cancels(), synth.taskId, synth.taskState]).toEqual([["t1"], "t2", "streaming"]);
    replies[0].resolve({ cancelled: true, taskId: "t1" } as never);
    await first;
    expect(synth.taskState).toBe("streaming");
    synth.cancel();
    replies[1].resolve({ cancelled: true, taskId: "t2" } as never);
    await second;
    expect([cancels(), synth.taskState]).toEqual([["t1", "t2"], "cancelled"]);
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
    await tick();
    expect(synth.taskState).toBe("modelDownloading");
    synth.cancel();
    await run;
    expect(synth.taskState).toBe("cancelled");
    expect(models.downloads["pkg-qwen-a"].status).toBe("downloading");
    expect(host.names()).not.toContain("tts_synthesize");
  });
});
