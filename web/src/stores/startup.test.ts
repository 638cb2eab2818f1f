import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockHost, type MockHost } from "@/api/mock";
import type { InstallProgress } from "@/api/types";
import { useEngineStore } from "./engine";
import { createStartup, enterMainViewNow } from "./startup";
import { config, healthyEngine } from "./test-fixtures";
import { useUiStore } from "./ui";

let host: MockHost;
let steps: string[];
beforeEach(() => {
  vi.useFakeTimers();
  setActivePinia(createPinia());
  host = healthyEngine(installMockHost());
  steps = [];
  useUiStore().$onAction(({ name, args }) => {
    if (name === "setBootStep") steps.push(args[0] as string);
  });
});
afterEach(() => vi.useRealTimers());

const incomplete = () =>
  host.on("engine_is_complete", () => ({
    complete: false,
    hasExe: false,
    hasGgml: false,
    hasRuntime: false,
    hasModelSpecs: false,
    hasTools: false,
  }));
const progress = (phase: InstallProgress["phase"]): InstallProgress => ({
  phase,
  received: 0,
  total: 0,
  percent: 0,
  speed: 0,
  message: phase === "failed" ? "下载失败" : "",
});

describe("start-up", () => {
  it("runs its steps in order once, with a complete engine", async () => {
    const initSynthEvents = vi.fn();
    const start = createStartup({ initSynthEvents });
    const ui = useUiStore();
    expect(ui.booting).toBe(true);
    await Promise.all([start(), start()]);
    await start();
    expect(initSynthEvents).toHaveBeenCalledTimes(1);
    expect(steps).toEqual(["init.step.prepare", "init.step.envCheck", "init.step.engine"]);
    const names = host.names();
    expect(names.slice(0, 4)).toEqual([
      "config_get",
      "engine_is_complete",
      "system_env_check",
      "tts_list_families",
    ]);
    expect(names.filter((n) => n === "engine_start")).toHaveLength(1);
    expect(names).not.toContain("tts_model_load");
    expect(names.at(-1)).toBe("models_catalog");
    expect(ui.booting).toBe(false);
    expect(useEngineStore()).toMatchObject({ currentModelId: "qwen-a", engineState: "serviceReady" });
  });

  it("follows status, kernel, installation and download events", async () => {
    await createStartup()();
    const engine = useEngineStore();
    host.emit("engine://status", { service: "down", modelId: null, state: "serviceDown", backend: null, device: null, vramUsedMb: null, error: null });
    host.emit("engine://kernel", { ...progress("failed"), kind: "cuda" });
    host.emit("engine://bootstrap", progress("downloading"));
    host.emit("model://download", { packageId: "p", received: 1, total: 2, speed: 1, status: "downloading" });
    await vi.advanceTimersByTimeAsync(0);
    expect(engine).toMatchObject({
      engineState: "serviceDown",
      bootstrapBusy: true,
      lastError: { message: "下载失败", code: "kernel_install_failed" },
    });
  });

  it("leaves the service down when it should not start on its own", async () => {
    host.on("config_get", () => config({ autoStartServer: false }));
    await createStartup()();
    expect(host.names()).not.toContain("engine_start");
    expect(useEngineStore().engineState).toBe("serviceDown");
  });

  it("carries on after a failed family load, with the error shown", async () => {
    host.fail("tts_list_families", { code: "config_error", message: "配置文件读写失败：x", detail: null });
    await createStartup()();
    expect(useEngineStore().lastError).toEqual({ message: "配置文件读写失败：x", code: "config_error" });
    expect(host.names().at(-1)).toBe("models_catalog");
    expect(useUiStore().booting).toBe(false);
  });
});

/** Starts the sequence and lets it reach the wait, subscriptions made. */
async function begin(): Promise<{ run: Promise<void> }> {
  const run = createStartup()();
  await vi.advanceTimersByTimeAsync(0);
  return { run };
}

describe("waiting for the engine installation", () => {
  it("gives up after 20 s without installation events and carries on", async () => {
    incomplete();
    const { run } = await begin();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(steps).toEqual(["init.step.prepare"]);
    expect(useEngineStore().bootstrapWaiting).toBe(true);
    await vi.advanceTimersByTimeAsync(500);
    await run;
    expect(steps).toEqual([
      "init.step.prepare",
      "init.step.downloadFailed",
      "init.step.envCheck",
      "init.step.engine",
    ]);
    // One check at the start, then one every 2 s of the wait.
    expect(host.names().filter((n) => n === "engine_is_complete").length).toBeGreaterThanOrEqual(11);
    expect(useEngineStore().bootstrapWaiting).toBe(false);
  });

  it("ends when the installation reports done", async () => {
    incomplete();
    const { run } = await begin();
    await vi.advanceTimersByTimeAsync(19_000);
    host.emit("engine://bootstrap", progress("downloading"));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(useUiStore().booting).toBe(true);
    host.emit("engine://bootstrap", progress("done"));
    await vi.advanceTimersByTimeAsync(500);
    await run;
    expect(steps[1]).toBe("init.step.downloadDone");
  });

  it("keeps waiting after a failed installation until a retry finishes", async () => {
    incomplete();
    const { run } = await begin();
    host.emit("engine://bootstrap", progress("failed"));
    await vi.advanceTimersByTimeAsync(120_000);
    expect(useEngineStore().lastError).toEqual({ message: "下载失败", code: "engine_bootstrap_failed" });
    expect(useUiStore().booting).toBe(true);
    host.on("engine_bootstrap", () => {
      host.emit("engine://bootstrap", progress("done"));
      return { complete: true, bytes: 1, assets: [], generated: [] };
    });
    await useEngineStore().bootstrapEngine();
    await vi.advanceTimersByTimeAsync(500);
    await run;
    expect(steps[1]).toBe("init.step.downloadDone");
  });

  it("ends when the completeness check passes without a done event", async () => {
    incomplete();
    const { run } = await begin();
    host.emit("engine://bootstrap", progress("extracting"));
    await vi.advanceTimersByTimeAsync(30_000);
    expect(useUiStore().booting).toBe(true);
    healthyEngine(host);
    await vi.advanceTimersByTimeAsync(2_000);
    await run;
    expect(steps[1]).toBe("init.step.downloadDone");
  });

  it("continues in the background when the user skips, and times out at the limit", async () => {
    incomplete();
    const { run } = await begin();
    host.emit("engine://bootstrap", progress("downloading"));
    await vi.advanceTimersByTimeAsync(1_000);
    useEngineStore().skipBootstrapWait();
    await vi.advanceTimersByTimeAsync(500);
    await run;
    expect(steps[1]).toBe("init.step.background");

    const engine = useEngineStore();
    engine.applyBootstrapEvent(progress("downloading"));
    const wait = engine.waitForBootstrap({ limitMs: 3_000 });
    await vi.advanceTimersByTimeAsync(3_000);
    expect(await wait).toBe("timeout");
  });

  it("lets the user enter the main view at once", async () => {
    incomplete();
    const { run } = await begin();
    host.emit("engine://bootstrap", progress("failed"));
    await vi.advanceTimersByTimeAsync(1_000);
    enterMainViewNow();
    expect(useUiStore().booting).toBe(false);
    await vi.advanceTimersByTimeAsync(500);
    await run;
    expect(steps[1]).toBe("init.step.background");
  });

  it("skips the wait when the completeness query fails", async () => {
    host.fail("engine_is_complete", "no native host");
    await createStartup()();
    expect(steps).toEqual(["init.step.prepare", "init.step.envCheck", "init.step.engine"]);
  });
});
