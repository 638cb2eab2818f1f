import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deferred, installMockHost, type MockHost } from "@/api/mock";
import type { BackendGroup } from "@/api/types";
import { setTranslator } from "@/utils/translate";
import { useEngineStore } from "./engine";
import { config, healthyEngine, qwen, status } from "./test-fixtures";

const texts: Record<string, string> = {
  "engine.startFailed": "推理服务启动失败",
  "engine.loadFailed": "模型加载失败",
  "engine.statusFailed": "无法获取推理服务状态",
  "error.modelNotRegistered": "推理服务还不认识这个模型",
};

let host: MockHost;
beforeEach(() => {
  setActivePinia(createPinia());
  setTranslator((key) => texts[key] ?? key);
  host = installMockHost();
});
afterEach(() => setTranslator((key) => key));

describe("guards", () => {
  it("refuses a second start, stop or restart while one runs", async () => {
    healthyEngine(host);
    const start = deferred<never>();
    host.on("engine_start", () => start.promise);
    const engine = useEngineStore();
    const first = engine.startServer();
    expect(await engine.startServer()).toBe(false);
    expect(await engine.stopServer()).toBe(false);
    expect(await engine.restartServer()).toBe(false);
    start.resolve({ port: 1, pid: 2, modelsRegistered: 0, upstream: null, logPath: "l" } as never);
    expect(await first).toBe(true);
    expect(host.names().filter((n) => n.startsWith("engine_s") || n === "engine_restart")).toEqual([
      "engine_start",
    ]);
    expect(engine.serviceBusy).toBe(false);
  });

  it("does not restart a service that is not ready", async () => {
    const engine = useEngineStore();
    expect(await engine.restartServer()).toBe(false);
    expect(host.calls).toEqual([]);
  });

  it("refuses a second kernel or engine installation while one runs", async () => {
    healthyEngine(host);
    const install = deferred<never>();
    host.on("engine_kernel_install", () => install.promise);
    host.on("engine_bootstrap", () => install.promise);
    const engine = useEngineStore();
    const kernel = engine.installKernel("cuda");
    const bootstrap = engine.bootstrapEngine();
    expect(engine.kernelBusy).toBe("cuda");
    expect(await engine.installKernel("vulkan")).toBeNull();
    expect(await engine.bootstrapEngine()).toBeNull();
    install.reject({ code: "http_error", message: "HTTP 请求失败：x", detail: null });
    expect(await kernel).toBeNull();
    expect(await bootstrap).toBeNull();
    expect(host.names().filter((n) => n === "engine_kernel_install" || n === "engine_bootstrap")).toEqual([
      "engine_kernel_install",
      "engine_bootstrap",
    ]);
    expect(engine.kernelBusy).toBeNull();
    expect(engine.bootstrapBusy).toBe(false);
    expect(engine.lastError).toEqual({ message: "HTTP 请求失败：x", code: "http_error" });
  });
});

describe("service and model", () => {
  it("records a failed start with the fallback text", async () => {
    healthyEngine(host).fail("engine_start", { code: "engine_timeout", message: "", detail: null });
    const engine = useEngineStore();
    expect(await engine.startServer()).toBe(false);
    expect(engine.lastError).toEqual({ message: "推理服务启动失败", code: "engine_timeout" });
    expect(engine.engineState).toBe("error");
    expect(engine.serviceReady).toBe(false);
  });

  it("reports a blocked load and keeps it through the status refresh", async () => {
    healthyEngine(host).on("tts_model_load", () => ({
      blocked: true,
      ok: false,
      reason: "显存不足",
      suggestion: ["换小模型", "关闭其他程序"],
    }));
    const engine = useEngineStore();
    engine.currentModelId = "qwen-a";
    await engine.loadModel("qwen-a");
    expect(engine.lastError).toEqual({
      message: "显存不足",
      code: "vram_blocked",
      detail: "换小模型；关闭其他程序",
    });
    expect(engine.engineState).toBe("serviceReady");
    expect(engine.resident).toBeNull();
  });

  it("selects a resident, ready model without loading it again", async () => {
    healthyEngine(host, config());
    const engine = useEngineStore();
    await engine.loadFamilies();
    await engine.selectFamily("qwen3_tts");
    expect(host.names().filter((n) => n === "tts_model_load")).toHaveLength(1);
    host.on("runtime_status", () =>
      status({ loadedModels: [{ modelId: "qwen-a", family: "qwen3_tts", quant: "16", vramMb: 1 }] }),
    );
    await engine.refreshStatus();
    expect(engine.engineState).toBe("modelReady");
    await engine.selectModel("qwen-a");
    expect(host.names().filter((n) => n === "tts_model_load")).toHaveLength(1);
    expect(engine.voices).toEqual([{ id: "v1", name: "V1", kind: "preset" }]);
  });

  it("lays the model's capabilities over the family's and corrects the voice source", async () => {
    healthyEngine(host);
    const engine = useEngineStore();
    let kind = "preset";
    engine.bindVoiceKind({ get: () => kind, set: (next) => (kind = next) });
    await engine.loadFamilies();
    await engine.selectFamily("qwen3_tts", { autoLoad: false });
    expect(engine.capabilities?.voiceModes).toEqual(["preset", "reference"]);
    await engine.selectModel("qwen-b", { autoLoad: false });
    engine.correctVoiceMode();
    expect(engine.capabilities).toMatchObject({ voiceModes: ["design"], streaming: true, maxChars: 300 });
    expect(kind).toBe("design");
    expect(engine.currentQuant).toBe("q8");
    expect(engine.voices).toEqual([]);
    expect(engine.currentAdvanced).toEqual(qwen.advanced);
  });

  it("leaves nothing selected for an unknown family", async () => {
    healthyEngine(host);
    const engine = useEngineStore();
    await engine.loadFamilies();
    await engine.selectFamily("nope");
    expect(engine.currentFamily).toBe("");
    expect(engine.capabilities).toBeNull();
  });
});

describe("status refresh", () => {
  it("marks a failed query with the service down, clears it once the service answers", async () => {
    healthyEngine(host)
      .fail("runtime_status", { code: "io_error", message: "IO 错误：x", detail: null })
      .fail("engine_runtime_info", "down");
    const engine = useEngineStore();
    await engine.refreshStatus();
    expect(engine.lastError).toEqual({ message: "IO 错误：x", code: "engine_status_failed" });
    expect(engine.engineState).toBe("serviceDown");

    host.on("runtime_status", () => status({ service: "down", state: "serviceDown", error: "exited" }));
    await engine.refreshStatus();
    expect(engine.lastError).toEqual({ message: "exited", code: "engine_unavailable" });

    host.on("runtime_status", () =>
      status({ backend: "cuda", loadedModels: [{ modelId: "x", family: "", quant: "", vramMb: 0 }] }),
    );
    await engine.refreshStatus();
    expect(engine.lastError).toBeNull();
    expect([engine.engineState, engine.resident, engine.backend.current]).toEqual([
      "serviceReady",
      "x",
      "cuda",
    ]);
  });

  it("keeps other errors and follows status events", async () => {
    healthyEngine(host);
    const engine = useEngineStore();
    engine.lastError = { message: "load failed", code: "model_not_found" };
    await engine.refreshStatus();
    expect(engine.lastError).toEqual({ message: "load failed", code: "model_not_found" });
    engine.resident = "x";
    engine.applyServiceStatus({ service: "down", modelId: null, state: "serviceDown", backend: null, vramUsedMb: null });
    expect([engine.engineState, engine.serviceReady, engine.resident]).toEqual(["serviceDown", false, null]);
    engine.applyServiceStatus({ service: "ready", modelId: null, state: "serviceReady", backend: null, vramUsedMb: null });
    expect([engine.engineState, engine.serviceReady]).toEqual(["serviceReady", true]);
  });
});

describe("back-end choice", () => {
  const available: BackendGroup[] = [
    { kind: "cuda", available: true, devices: [{ name: "a", index: 0, totalMemoryMb: 1 }, { name: "b", index: 1, totalMemoryMb: 1 }] },
    { kind: "vulkan", available: true, devices: [{ name: "c", index: 3, totalMemoryMb: 1 }] },
    { kind: "cpu", available: true, devices: [] },
  ];
  it.each([
    ["auto", 1, 1],
    ["cuda", 1, 1],
    ["vulkan", 1, 3],
    ["cpu", 1, 1],
    ["hip", 1, 1],
  ])("applying %s with device %d picks device %d", async (kind, current, wanted) => {
    healthyEngine(host);
    const engine = useEngineStore();
    engine.backend.available = available;
    engine.backend.deviceIndex = current;
    await engine.applyKernel(kind);
    const saved = host.calls.find((c) => c.cmd === "config_set")!.args.patch;
    expect(saved).toMatchObject({ backend: kind, deviceIndex: wanted });
    expect(engine.backend).toMatchObject({ current: kind, deviceIndex: wanted });
    expect(host.names()).toContain("system_env_check");
  });
});

it.each([
  ["serviceDown", "serviceDown", "idle"],
  ["serviceReady", "serviceReady", "ready"],
  ["modelLoading", "modelLoading", "loading"],
  ["modelReady", "modelReady", "ready"],
  ["error", "error", "error"],
  ["other", "serviceReady", "ready"],
])("state %s shows phase %s and light %s", (state, phase, light) => {
  const engine = useEngineStore();
  engine.engineState = state as never;
  expect([engine.statusPhase, engine.statusLight]).toEqual([phase, light]);
});
