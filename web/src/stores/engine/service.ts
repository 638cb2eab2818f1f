// The engine service: start, stop and restart, its state as the status query and the status
// events report it, and what the page last asked it to start with.

import { computed, ref, type Ref } from "vue";
import { engineRestart, engineStart, engineStop, runtimeStatus } from "@/api/commands";
import type { EngineStatusEvent } from "@/api/types";
import { normalizeError, type PageError } from "@/utils/errors";
import { serviceValues, useSettingsStore } from "../settings";
import type { EngineReport } from "./report";

export type EngineState = "serviceDown" | "serviceReady" | "modelLoading" | "modelReady" | "error";
export type StatusLight = "idle" | "loading" | "ready" | "error";

export interface ServiceDeps {
  lastError: Ref<PageError | null>;
  /** The selected model, which the status query reports as resident or not. */
  currentModelId: Ref<string>;
  report: Pick<EngineReport, "backend" | "refreshRuntimeInfo">;
  /** Runs after the runtime report and the status once the service answered a (re)start. */
  afterUp: () => Promise<void>;
}

export function useEngineService({ lastError, currentModelId, report, afterUp }: ServiceDeps) {
  const settings = useSettingsStore();

  const engineState = ref<EngineState>("serviceDown");
  const serviceReady = ref(false);
  const resident = ref<string | null>(null);
  const serviceBusy = ref(false);
  const modelTableStale = ref(false);

  const statusPhase = computed<EngineState>(() =>
    ["serviceDown", "modelLoading", "modelReady", "error"].includes(engineState.value)
      ? engineState.value
      : "serviceReady",
  );
  const statusLight = computed<StatusLight>(() => {
    switch (statusPhase.value) {
      case "serviceDown":
        return "idle";
      case "modelLoading":
        return "loading";
      case "modelReady":
      case "serviceReady":
        return "ready";
      default:
        return "error";
    }
  });

  /** After a start or restart the service answered: a fresh model table, report and status. */
  async function afterServiceUp(): Promise<void> {
    modelTableStale.value = false;
    lastError.value = null;
    await report.refreshRuntimeInfo();
    await refreshStatus();
    await afterUp();
  }

  // Starts and restarts from this page that succeeded, and the stored service values the last
  // one was sent with (null when unknown).
  let starts = 0;
  let startedWith: string | null = null;

  /** Runs a start or restart, counting it with the values it was sent with once it succeeded. */
  async function counted(command: () => Promise<unknown>): Promise<void> {
    const values = settings.stored ? serviceValues(settings.stored) : null;
    await command();
    starts += 1;
    startedWith = values;
  }

  /** A mark of the starts so far, for `startedSince`. */
  const startMark = (): number => starts;

  /** Whether a start from this page succeeded after `mark` with the service values now stored. */
  function startedSince(mark: number): boolean {
    return starts > mark && settings.stored !== null && startedWith === serviceValues(settings.stored);
  }

  /** Runs one service command unless another runs; false when refused or failed. */
  async function whileBusy(command: () => Promise<boolean>): Promise<boolean> {
    if (serviceBusy.value) return false;
    serviceBusy.value = true;
    try {
      return await command();
    } finally {
      serviceBusy.value = false;
    }
  }

  function startServer(): Promise<boolean> {
    return whileBusy(async () => {
      try {
        await counted(engineStart);
      } catch (error) {
        lastError.value = normalizeError(error, "engine.startFailed");
        engineState.value = "error";
        serviceReady.value = false;
        return false;
      }
      serviceReady.value = true;
      engineState.value = "serviceReady";
      await afterServiceUp();
      return true;
    });
  }

  function stopServer(): Promise<boolean> {
    return whileBusy(async () => {
      try {
        await engineStop();
      } catch (error) {
        lastError.value = normalizeError(error, "engine.stopFailed");
        return false;
      }
      serviceReady.value = false;
      resident.value = null;
      engineState.value = "serviceDown";
      await report.refreshRuntimeInfo();
      return true;
    });
  }

  function restartServer(): Promise<boolean> {
    if (!serviceReady.value) return Promise.resolve(false);
    return whileBusy(async () => {
      try {
        await counted(engineRestart);
      } catch (error) {
        lastError.value = normalizeError(error, "engine.restartFailed");
        engineState.value = "error";
        return false;
      }
      await afterServiceUp();
      return true;
    });
  }

  /** The service-state update of an "engine://status" event. */
  function applyServiceStatus(payload: EngineStatusEvent): void {
    if (payload?.service === "down") {
      engineState.value = "serviceDown";
      serviceReady.value = false;
      resident.value = null;
    } else {
      serviceReady.value = true;
      engineState.value = payload?.state as EngineState;
    }
  }

  async function refreshStatus(): Promise<void> {
    let status;
    try {
      status = await runtimeStatus();
    } catch (error) {
      const info = await report.refreshRuntimeInfo();
      const running = info?.running === true;
      serviceReady.value = running;
      engineState.value = running ? "serviceReady" : "serviceDown";
      if (!running) {
        lastError.value = {
          ...normalizeError(error, "engine.statusFailed"),
          code: "engine_status_failed",
        };
      }
      return;
    }
    if (status.backend) report.backend.value.current = status.backend;
    if (status.service === "down") {
      engineState.value = "serviceDown";
      serviceReady.value = false;
      resident.value = null;
      if (status.error) lastError.value = { message: status.error, code: "engine_unavailable" };
      return;
    }
    const code = lastError.value?.code;
    if (code === "engine_unavailable" || code === "engine_status_failed") lastError.value = null;
    serviceReady.value = true;
    const loaded = status.loadedModels ?? [];
    if (loaded.some((entry) => entry.modelId === currentModelId.value)) {
      resident.value = currentModelId.value;
      engineState.value = "modelReady";
    } else {
      resident.value = loaded[0]?.modelId ?? null;
      engineState.value = "serviceReady";
    }
  }

  function markModelTableStale(): void {
    modelTableStale.value = true;
  }

  return {
    engineState,
    serviceReady,
    resident,
    serviceBusy,
    modelTableStale,
    statusPhase,
    statusLight,
    startServer,
    stopServer,
    restartServer,
    startMark,
    startedSince,
    applyServiceStatus,
    refreshStatus,
    markModelTableStale,
  };
}

export type EngineService = ReturnType<typeof useEngineService>;
