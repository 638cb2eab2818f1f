// The start-up sequence: configuration, event subscriptions, the engine installation wait, the
// environment check and the engine, then the main view.

import {
  onEngineBootstrap,
  onEngineKernel,
  onEngineStatus,
  onModelDownload,
} from "@/api/events";
import { normalizeError } from "@/utils/errors";
import { useEngineStore } from "./engine";
import { useModelsStore } from "./models";
import { useSettingsStore } from "./settings";
import { useUiStore } from "./ui";

export interface StartupHooks {
  /** Subscribes the synthesis store's events. */
  initSynthEvents?: () => unknown;
}

/** A subscription that fails to register is left out. */
function subscribeQuietly(subscribe: () => Promise<unknown>): void {
  try {
    subscribe().catch(() => {});
  } catch {
    // Runs without that event.
  }
}

/** A start-up sequence that runs at most once, however often it is asked to start. */
export function createStartup(hooks: StartupHooks = {}): () => Promise<void> {
  let started: Promise<void> | null = null;

  async function run(): Promise<void> {
    const ui = useUiStore();
    const settings = useSettingsStore();
    const engine = useEngineStore();
    const models = useModelsStore();
    try {
      try {
        await settings.load();
      } catch {
        // The defaults stay.
      }
      try {
        await hooks.initSynthEvents?.();
      } catch {
        // Runs without those events.
      }
      subscribeQuietly(() => onEngineStatus((payload) => engine.applyServiceStatus(payload)));
      subscribeQuietly(() => onModelDownload((payload) => models.applyDownloadEvent(payload)));
      subscribeQuietly(() => onEngineKernel((payload) => engine.applyKernelEvent(payload)));
      subscribeQuietly(() => onEngineBootstrap((payload) => engine.applyBootstrapEvent(payload)));

      ui.setBootStep("init.step.prepare");
      const completeness = await engine.refreshEngineCompleteness();
      if (completeness && completeness.complete !== true) {
        const result = await engine.waitForBootstrap();
        ui.setBootStep(
          result === "complete"
            ? "init.step.downloadDone"
            : result === "skipped"
              ? "init.step.background"
              : "init.step.downloadFailed",
        );
      }

      ui.setBootStep("init.step.envCheck");
      await ui.refreshEnvNotice();

      ui.setBootStep("init.step.engine");
      try {
        await engine.init();
      } catch (error) {
        engine.lastError = normalizeError(error, "engine.startFailed");
      }

      void models.fetchCatalog();
    } finally {
      ui.booting = false;
    }
  }

  return () => (started ??= run());
}

let appStartup: (() => Promise<void>) | null = null;

/** Starts the page's start-up sequence once per page load. */
export function startApp(hooks: StartupHooks = {}): Promise<void> {
  appStartup ??= createStartup(hooks);
  return appStartup();
}

/** The splash's way out: stop waiting for the installation and show the main view now. */
export function enterMainViewNow(): void {
  useEngineStore().skipBootstrapWait();
  useUiStore().booting = false;
}
