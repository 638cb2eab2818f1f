// The engine installation and its kernels: the download the core runs at start or on request,
// the kernel panel's installs, the back-end choice and the download mirror.

import { computed, ref, type Ref } from "vue";
import { engineBootstrap, engineKernelInstall, engineKernels, enginePlatform } from "@/api/commands";
import type {
  BootstrapReply,
  EnginePlatform,
  InstallProgress,
  KernelInfo,
  KernelInstallReply,
} from "@/api/types";
import { normalizeError, type PageError } from "@/utils/errors";
import { useSettingsStore } from "../settings";
import { useUiStore } from "../ui";
import type { EngineReport } from "./report";
import type { EngineService } from "./service";

export type BootstrapWaitResult = "complete" | "skipped" | "timeout";

const INSTALLING_PHASES = ["resolving", "downloading", "extracting", "verifying"];

export const BOOTSTRAP_WAIT_LIMIT_MS = 1_800_000;
export const BOOTSTRAP_POLL_MS = 500;
export const BOOTSTRAP_CHECK_EVERY_MS = 2_000;
export const BOOTSTRAP_SILENCE_MS = 20_000;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export interface InstallDeps {
  lastError: Ref<PageError | null>;
  report: Pick<EngineReport, "backend" | "refreshBackends" | "refreshEngineCompleteness">;
  service: Pick<EngineService, "serviceReady" | "restartServer" | "refreshStatus">;
}

export function useEngineInstall({ lastError, report, service }: InstallDeps) {
  const settings = useSettingsStore();
  const { backend, refreshBackends, refreshEngineCompleteness } = report;

  const kernels = ref<KernelInfo[]>([]);
  const kernelsLoaded = ref(false);
  const kernelPlatform = ref<EnginePlatform | null>(null);
  const kernelBusy = ref<string | null>(null);
  const kernelProgress = ref<InstallProgress | null>(null);
  const bootstrapBusy = ref(false);
  const bootstrapProgress = ref<InstallProgress | null>(null);
  const bootstrapWaiting = ref(false);
  const bootstrapSkipped = ref(false);

  const appliedKernel = computed(() => settings.config.backend);

  /** What the environment check says may have changed with the installed files or back-end. */
  const refreshEnvNotice = () => useUiStore().refreshEnvNotice();

  async function refreshKernels(): Promise<void> {
    try {
      kernels.value = await engineKernels();
    } catch {
      // The list keeps its old value.
    } finally {
      kernelsLoaded.value = true;
    }
  }

  async function refreshKernelPlatform(): Promise<void> {
    try {
      kernelPlatform.value = await enginePlatform();
    } catch {
      kernelPlatform.value = null;
    }
  }

  // ---- Kernels, back-end and mirror ----

  async function installKernel(kind: string): Promise<KernelInstallReply | null> {
    if (kernelBusy.value) return null;
    kernelBusy.value = kind;
    kernelProgress.value = null;
    lastError.value = null;
    let reply: KernelInstallReply | null = null;
    try {
      reply = await engineKernelInstall(kind);
    } catch (error) {
      lastError.value = normalizeError(error, "engine.kernelInstallFailed");
    }
    kernelBusy.value = null;
    await refreshKernels();
    await refreshBackends();
    await refreshEnvNotice();
    return reply;
  }

  function applyKernelEvent(payload: InstallProgress): void {
    kernelProgress.value = payload;
    if (payload?.phase === "failed") {
      lastError.value = { message: payload.message, code: "kernel_install_failed" };
    } else if (payload?.phase === "done") {
      void refreshKernels();
    }
  }

  function applyKernel(kind: string): Promise<void> {
    const { available, deviceIndex, threads } = backend.value;
    const devices = available.find((group) => group.kind === kind)?.devices ?? [];
    let index = deviceIndex ?? 0;
    if (kind !== "auto" && devices.length > 0 && !devices.some((d) => d.index === deviceIndex)) {
      index = devices[0].index;
    }
    return applyBackend(kind, index, threads);
  }

  async function applyBackend(kind: string, deviceIndex: number, threads: number): Promise<void> {
    settings.patch({ backend: kind, deviceIndex, threads });
    await settings.save();
    backend.value.current = kind;
    backend.value.deviceIndex = deviceIndex;
    backend.value.threads = threads;
    if (service.serviceReady.value) await service.restartServer();
    else await service.refreshStatus();
    await refreshEnvNotice();
  }

  async function setGithubMirror(text: string): Promise<void> {
    settings.patch({ githubMirror: text });
    await settings.save();
    await refreshKernelPlatform();
  }

  // ---- Engine installation ----

  async function bootstrapEngine(): Promise<BootstrapReply | null> {
    if (bootstrapBusy.value) return null;
    bootstrapBusy.value = true;
    bootstrapProgress.value = null;
    lastError.value = null;
    let reply: BootstrapReply | null = null;
    try {
      reply = await engineBootstrap();
    } catch (error) {
      lastError.value = normalizeError(error, "engine.bootstrap.bootstrapFailed");
    }
    bootstrapBusy.value = false;
    await refreshEngineCompleteness();
    await refreshKernels();
    await refreshBackends();
    await refreshEnvNotice();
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
    kernels,
    kernelsLoaded,
    kernelPlatform,
    kernelBusy,
    kernelProgress,
    bootstrapBusy,
    bootstrapProgress,
    bootstrapWaiting,
    bootstrapSkipped,
    appliedKernel,
    refreshKernels,
    refreshKernelPlatform,
    installKernel,
    applyKernelEvent,
    applyKernel,
    applyBackend,
    setGithubMirror,
    bootstrapEngine,
    applyBootstrapEvent,
    waitForBootstrap,
    skipBootstrapWait,
  };
}
