import { beforeEach, describe, expect, it } from "vitest";
import { deferred, type MockHost } from "@/api/mock";
import { useEngineStore } from "../engine";
import { freshStores, healthyEngine, status } from "../test-fixtures";

const texts: Record<string, string> = {
  "engine.startFailed": "推理服务启动失败",
  "engine.statusFailed": "无法获取推理服务状态",
};

let host: MockHost;
beforeEach(() => (host = freshStores(texts)));

describe("start, stop and restart", () => {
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

  it("records a failed start with the fallback text", async () => {
    healthyEngine(host).fail("engine_start", { code: "engine_timeout", message: "", detail: null });
    const engine = useEngineStore();
    expect(await engine.startServer()).toBe(false);
    expect(engine.lastError).toEqual({ message: "推理服务启动失败", code: "engine_timeout" });
    expect(engine.engineState).toBe("error");
    expect(engine.serviceReady).toBe(false);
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
    engine.applyServiceStatus({ service: "down", modelId: null, state: "serviceDown", backend: null, device: null, vramUsedMb: null, error: null });
    expect([engine.engineState, engine.serviceReady, engine.resident]).toEqual(["serviceDown", false, null]);
    engine.applyServiceStatus({ service: "ready", modelId: null, state: "serviceReady", backend: null, device: null, vramUsedMb: null, error: null });
    expect([engine.engineState, engine.serviceReady]).toEqual(["serviceReady", true]);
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
