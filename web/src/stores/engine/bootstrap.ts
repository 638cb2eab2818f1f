// The engine installation: the download the core runs at start or on request, its progress
// events, and the start-up's wait for it.

import { ref, type Ref } from "vue";
import { engineBootstrap } from "@/api/commands";
import type { BootstrapReply, InstallProgress } from "@/api/types";
import type { PageError } from "@/utils/errors";
import { type Kernels, runInstall } from "./kernels";
import type { EngineReport } from "./report";

export type BootstrapWaitResult = "complete" | "skipped" | "timeout";

const INSTALLING_PHASES = ["resolving", "downloading", "extracting", "verifying"];

export const BOOTSTRAP_WAIT_LIMIT_MS = 1_800_000;
export const BOOTSTRAP_POLL_MS = 500;
export const BOOTSTRAP_CHECK_EVERY_MS = 2_000;
export const BOOTSTRAP_SILENCE_MS = 20_000;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export interface BootstrapDeps {
  lastError: Ref<PageError | null>;
  report: Pick<EngineReport, "refreshEngineCompleteness">;
  kernels: Pick<Kernels, "refreshKernels" | "refreshAfterInstall">;
}

export function useBootstrap({ lastError, report, kernels }: BootstrapDeps) {
  const { refreshEngineCompleteness } = report;
  const { refreshKernels } = kernels;

  const bootstrapBusy = ref(false);
  const bootstrapProgress = ref<InstallProgress | null>(null);
  const bootstrapWaiting = ref(false);
  const bootstrapSkipped = ref(false);

  async function bootstrapEngine(): Promise<BootstrapReply | null> {
    if (bootstrapBusy.value) return null;
    bootstrapBusy.value = true;
    bootstrapProgress.value = null;
    const reply = await runInstall(lastError, engineBootstrap, "engine.bootstrap.bootstrapFailed");
    bootstrapBusy.value = false;
    await refreshEngineCompleteness();
    await kernels.refreshAfterInstall();
    return reply;
  }

  function applyBootstrapEvent(payload: InstallProgress): void {
    bootstrapProgress.value = payload;
    const phase = payload?.phase;
    if (INSTALLING_PHASES.includes(phase)) {
      bootstrapBusy.value = true;
    } else if (phase === "done" || phase === "failed") {
      bootstrapBusy.value = false;
      void refreshEngineCompleteness();
      void refreshKernels();
      if (phase === "failed") {
        lastError.value = { message: payload.message, code: "engine_bootstrap_failed" };
      }
    }
  }

  /** Waits for the installation that the core runs: done, skipped by the user, or timed out. */
  async function waitForBootstrap(
    options: { limitMs?: number } = {},
  ): Promise<BootstrapWaitResult> {
    const start = Date.now();
    const deadline = start + (options.limitMs ?? BOOTSTRAP_WAIT_LIMIT_MS);
    let seen = false;
    let polled = 0;
    bootstrapWaiting.value = true;
    bootstrapSkipped.value = false;
    try {
      while (Date.now() < deadline) {
        if (bootstrapSkipped.value as boolean) return "skipped";
        const payload = bootstrapProgress.value;
        if (payload) {
          seen = true;
          if (payload.phase === "done") return "complete";
        }
        await sleep(BOOTSTRAP_POLL_MS);
        polled += BOOTSTRAP_POLL_MS;
        if (polled >= BOOTSTRAP_CHECK_EVERY_MS) {
          polled = 0;
          if ((await refreshEngineCompleteness())?.complete === true) return "complete";
        }
        if (!seen && Date.now() - start > BOOTSTRAP_SILENCE_MS) return "timeout";
      }
      return "timeout";
    } finally {
      bootstrapWaiting.value = false;
    }
  }

  function skipBootstrapWait(): void {
    bootstrapSkipped.value = true;
  }

  return {
    bootstrapBusy,
    bootstrapProgress,
    bootstrapWaiting,
    bootstrapSkipped,
    bootstrapEngine,
    applyBootstrapEvent,
    waitForBootstrap,
    skipBootstrapWait,
  };
}
