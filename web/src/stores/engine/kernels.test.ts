import { beforeEach, describe, expect, it } from "vitest";
import { deferred, type MockHost } from "@/api/mock";
import type { BackendGroup } from "@/api/types";
import { useEngineStore } from "../engine";
import { freshStores, healthyEngine } from "../test-fixtures";

let host: MockHost;
beforeEach(() => (host = freshStores()));

describe("installs", () => {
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
