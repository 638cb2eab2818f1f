import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { effectScope, nextTick } from "vue";
import { installMockHost, type MockHost } from "@/api/mock";
import type { AppConfig } from "@/api/types";
import { useEngineStore } from "@/stores/engine";
import { useSettingsStore } from "@/stores/settings";
import { config, status } from "@/stores/test-fixtures";
import { useUiStore } from "@/stores/ui";
import { changedKeys, SAVE_DELAY_MS, useSettingsAutosave } from "./autosave";

const REFUSED = "配置无效：serverPort 需为 0（自动）或 1024–65535 之间的端口";

let host: MockHost;
let sent: AppConfig[];
beforeEach(() => {
  vi.useFakeTimers();
  setActivePinia(createPinia());
  host = installMockHost();
  sent = [];
  host
    .on("config_set", ({ patch }) => {
      sent.push(patch);
      if (patch.serverPort > 0 && patch.serverPort < 1024) throw { code: "config_invalid", message: REFUSED, detail: null };
      return patch;
    })
    .on("engine_restart", () => ({ port: 1, pid: 2, modelsRegistered: 1, upstream: null, logPath: "l" }))
    .on("engine_start", () => ({ port: 1, pid: 2, modelsRegistered: 1, upstream: null, logPath: "l" }))
    .on("tts_list_voices", () => [])
    .on("engine_runtime_info", () => ({
      running: true,
      port: 1,
      pid: null,
      command: null,
      logPath: null,
      configPath: "c",
      threads: 4,
      threadsAuto: true,
      upstream: null,
    }))
    .on("runtime_status", () => status())
    .on("tts_model_unload_all", () => ({ ok: true }) as never);
});
afterEach(() => vi.useRealTimers());

/** The dialog's save logic, opened over a running (or stopped) service. */
async function open(running = true) {
  const settings = useSettingsStore();
  settings.config = config();
  settings.stored = config();
  const engine = useEngineStore();
  engine.serviceReady = running;
  const ui = useUiStore();
  const scope = effectScope();
  const autosave = scope.run(() => useSettingsAutosave())!;
  ui.openDialog("settings");
  await nextTick();
  return { settings, engine, ui, autosave, scope };
}

async function change(edit: () => void, wait = 0): Promise<void> {
  edit();
  await nextTick();
  await vi.advanceTimersByTimeAsync(wait);
}
const restarts = () => host.names().filter((name) => name === "engine_restart").length;

describe("settings autosave", () => {
  it("saves once 400 ms after the last of several changes and restarts once", async () => {
    const { settings, autosave } = await open();
    await change(() => settings.patch({ idleUnloadMs: 1000 }), 300);
    await change(() => settings.patch({ idleUnloadMs: 2000 }), 300);
    await change(() => settings.patch({ idleUnloadMs: 3000 }), SAVE_DELAY_MS - 1);
    expect(sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent.map((c) => c.idleUnloadMs)).toEqual([3000]);
    expect(restarts()).toBe(1);
    expect(autosave.savedMark.value).toBe(true);
  });

  it("shows a refused port, then saves a good one and restarts", async () => {
    const { settings, autosave } = await open();
    await change(() => settings.patch({ serverPort: 7 }), SAVE_DELAY_MS);
    expect([settings.lastError, settings.config.serverPort, restarts()]).toEqual([REFUSED, 7, 1]);
    expect(autosave.savedMark.value).toBe(false);
    await change(() => settings.patch({ serverPort: 8080 }), SAVE_DELAY_MS);
    expect([settings.lastError, sent.at(-1)?.serverPort, restarts()]).toEqual([null, 8080, 2]);
    await change(() => settings.patch({ serverPort: 8080 }), SAVE_DELAY_MS);
    expect(sent).toHaveLength(2);
  });

  it.each([
    ["started elsewhere", false],
    ["started by the page", true],
  ])("saves a key changed and changed back, restarting once; no restart for other keys (%s)", async (_, byPage) => {
    const { settings, engine } = await open();
    if (byPage) expect(await engine.startServer()).toBe(true);
    await change(() => settings.patch({ busyTimeoutMs: 1 }), 100);
    await change(() => settings.patch({ busyTimeoutMs: 300000, theme: "light" }), SAVE_DELAY_MS);
    expect([sent.length, restarts()]).toEqual([1, 1]);
    await change(() => (settings.config.speed = 1.5), SAVE_DELAY_MS);
    expect([sent.length, restarts()]).toEqual([2, 1]);
  });

  it("restarts again after a restart that began before the save", async () => {
    let release!: () => void;
    host.on("engine_restart", () => {
      const reply = { port: 1, pid: 2, modelsRegistered: 1, upstream: null, logPath: "l" };
      return restarts() === 1 ? new Promise((r) => (release = () => r(reply))) : reply;
    });
    const { settings, engine } = await open();
    await change(() => settings.patch({ serverPort: 7 }), SAVE_DELAY_MS);
    expect([restarts(), engine.serviceBusy]).toEqual([1, true]);
    await change(() => settings.patch({ serverPort: 8080 }), SAVE_DELAY_MS);
    expect(sent.at(-1)?.serverPort).toBe(8080);
    expect(restarts()).toBe(1);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(restarts()).toBe(2);
  });

  it.each([
    ["at once", false],
    ["later", true],
  ])("restarts once when the device settings are applied (restart answering %s)", async (_, slow) => {
    let release = () => {};
    host.on("engine_restart", () => {
      const reply = { port: 1, pid: 2, modelsRegistered: 1, upstream: null, logPath: "l" };
      return slow ? new Promise((r) => (release = () => r(reply))) : reply;
    });
    const { engine } = await open();
    const applied = engine.applyBackend("auto", 1, 3);
    await nextTick();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    release();
    await applied;
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(sent.at(-1)).toMatchObject({ deviceIndex: 1, threads: 3 });
    expect(restarts()).toBe(1);
  });

  it("restarts from the dialog when the device settings' own restart failed", async () => {
    host.on("engine_restart", () => {
      if (restarts() === 1) throw { code: "engine_start_failed", message: "exit 1", detail: null };
      return { port: 1, pid: 2, modelsRegistered: 1, upstream: null, logPath: "l" };
    });
    const { engine } = await open();
    await engine.applyBackend("auto", 1, 3);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(restarts()).toBe(2);
  });

  it("sends a change made while the save is on its way", async () => {
    let answer = () => {};
    host.on("config_set", ({ patch }) => {
      sent.push(patch);
      return new Promise((r) => (answer = () => r(patch)));
    });
    const { settings, autosave } = await open();
    await change(() => settings.patch({ timeoutSec: 150 }), SAVE_DELAY_MS);
    await change(() => settings.patch({ timeoutSec: 200 }), 100);
    answer();
    await vi.advanceTimersByTimeAsync(0);
    expect([settings.config.timeoutSec, autosave.savedMark.value]).toEqual([200, false]);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.map((c) => c.timeoutSec)).toEqual([150, 200]);
    expect(autosave.savedMark.value).toBe(true);
  });

  it("does not start a stopped service", async () => {
    const { settings } = await open(false);
    await change(() => settings.patch({ busyTimeoutMs: 5000 }), SAVE_DELAY_MS);
    expect(sent).toHaveLength(1);
    expect(host.names()).not.toContain("engine_restart");
    expect(host.names()).not.toContain("engine_start");
  });

  it("saves at once when closed or destroyed within the delay", async () => {
    const { settings, ui, scope } = await open();
    await change(() => settings.patch({ timeoutSec: 30 }), 100);
    ui.closeDialog();
    await nextTick();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.map((c) => c.timeoutSec)).toEqual([30]);
    ui.openDialog("settings");
    await nextTick();
    await change(() => settings.patch({ timeoutSec: 40 }), 100);
    scope.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.map((c) => c.timeoutSec)).toEqual([30, 40]);
  });

  it("reverts to the values found at opening, restarting for service keys", async () => {
    const { settings, ui, autosave } = await open();
    await change(() => settings.patch({ serverPort: 9000, theme: "light" }), SAVE_DELAY_MS);
    expect(restarts()).toBe(1);
    await autosave.revert();
    expect(sent.at(-1)).toMatchObject({ serverPort: 0, theme: "dark" });
    expect(settings.config.serverPort).toBe(0);
    expect([restarts(), ui.activeDialog]).toEqual([2, null]);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(restarts()).toBe(2);
  });

  it("ignores changes while closed", async () => {
    const { settings, ui } = await open();
    ui.closeDialog();
    await nextTick();
    await change(() => settings.patch({ threads: 3 }), SAVE_DELAY_MS);
    expect(sent).toHaveLength(0);
  });
});

it.each<[Partial<AppConfig>, Partial<AppConfig>]>([
  [{}, {}],
  [{ modelsDir: "" }, { modelsDir: "" }],
  [{ outputDir: undefined as never }, {}],
  [{ windowSize: { width: 1, height: 860 } }, { windowSize: { width: 1, height: 860 } }],
])("changed keys of %j", (over, changed) => {
  expect(changedKeys(config(over), config())).toEqual(changed);
});
