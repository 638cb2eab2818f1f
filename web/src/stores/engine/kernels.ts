// The kernels and the back-end choice: the kernel panel's list and installs, applying a
// back-end, and the download mirror.

import { computed, ref, type Ref } from "vue";
import { engineKernelInstall, engineKernels, enginePlatform } from "@/api/commands";
import type { EnginePlatform, InstallProgress, KernelInfo, KernelInstallReply } from "@/api/types";
import { normalizeError, type PageError } from "@/utils/errors";
import { useSettingsStore } from "../settings";
import { useUiStore } from "../ui";
import type { EngineReport } from "./report";
import type { EngineService } from "./service";

/** Runs an installation command with the last error cleared: its reply, or null when it failed. */
export async function runInstall<R>(
  lastError: Ref<PageError | null>,
  command: () => Promise<R>,
  failKey: string,
): Promise<R | null> {
  lastError.value = null;
  try {
    return await command();
  } catch (error) {
    lastError.value = normalizeError(error, failKey);
    return null;
  }
}

export interface KernelDeps {
  lastError: Ref<PageError | null>;
  report: Pick<EngineReport, "backend" | "refreshBackends">;
  service: Pick<EngineService, "serviceReady" | "restartServer" | "refreshStatus">;
}

export function useKernels({ lastError, report, service }: KernelDeps) {
  const settings = useSettingsStore();
  const { backend, refreshBackends } = report;

  const kernels = ref<KernelInfo[]>([]);
  const kernelsLoaded = ref(false);
  const kernelPlatform = ref<EnginePlatform | null>(null);
  const kernelBusy = ref<string | null>(null);
  const kernelProgress = ref<InstallProgress | null>(null);

  const appliedKernel = computed(() => settings.config.backend);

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

  /** The kernels, the back-ends and the environment notice again, after an installation. */
  async function refreshAfterInstall(): Promise<void> {
    await refreshKernels();
    await refreshBackends();
    await useUiStore().refreshEnvNotice();
  }

  async function installKernel(kind: string): Promise<KernelInstallReply | null> {
    if (kernelBusy.value) return null;
    kernelBusy.value = kind;
    kernelProgress.value = null;
    const install = () => engineKernelInstall(kind);
    const reply = await runInstall(lastError, install, "engine.kernelInstallFailed");
    kernelBusy.value = null;
    await refreshAfterInstall();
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
    await useUiStore().refreshEnvNotice();
  }

  async function setGithubMirror(text: string): Promise<void> {
    settings.patch({ githubMirror: text });
    await settings.save();
    await refreshKernelPlatform();
  }

  return {
    kernels,
    kernelsLoaded,
    kernelPlatform,
    kernelBusy,
    kernelProgress,
    appliedKernel,
    refreshKernels,
    refreshKernelPlatform,
    refreshAfterInstall,
    installKernel,
    applyKernelEvent,
    applyKernel,
    applyBackend,
    setGithubMirror,
  };
}

export type Kernels = ReturnType<typeof useKernels>;
