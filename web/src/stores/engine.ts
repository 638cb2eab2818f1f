// What the page knows about the engine: families and models, the service, the resident model,
// the back-end, the kernels and the engine installation.

import { defineStore } from "pinia";
import { computed, ref } from "vue";
import {
  engineBackends,
  engineBootstrap,
  engineIsComplete,
  engineKernelInstall,
  engineKernels,
  enginePlatform,
  engineRestart,
  engineRuntimeInfo,
  engineStart,
  engineStop,
  runtimeStatus,
  ttsListFamilies,
  ttsListModels,
  ttsListVoices,
  ttsModelLoad,
  ttsModelUnload,
  ttsModelUnloadAll,
} from "@/api/commands";
import type {
  BackendGroup,
  BootstrapReply,
  Capabilities,
  EngineCompleteness,
  EnginePlatform,
  EngineStatusEvent,
  EngineVoice,
  FamilyManifest,
  FamilyModelEntry,
  InstallProgress,
  KernelInfo,
  KernelInstallReply,
  PageError,
  RuntimeInfo,
} from "@/api/types";
import { normalizeError } from "@/utils/errors";
import { translate } from "@/utils/translate";
import { serviceValues, useSettingsStore } from "./settings";
import { useUiStore } from "./ui";

export type EngineState = "serviceDown" | "serviceReady" | "modelLoading" | "modelReady" | "error";
export type StatusLight = "idle" | "loading" | "ready" | "error";
export type BootstrapWaitResult = "complete" | "skipped" | "timeout";

export interface SelectOptions {
  /** Load the model into the service (the default) or only select it. */
  autoLoad?: boolean;
}

/** Read and set the voice source of the synthesis form. */
export interface VoiceKindBinding {
  get(): string;
  set(kind: string): void;
}

const VOICE_MODE_ORDER = ["preset", "base", "design", "reference", "multispeaker"];
const INSTALLING_PHASES = ["resolving", "downloading", "extracting", "verifying"];

export const BOOTSTRAP_WAIT_LIMIT_MS = 1_800_000;
export const BOOTSTRAP_POLL_MS = 500;
export const BOOTSTRAP_CHECK_EVERY_MS = 2_000;
export const BOOTSTRAP_SILENCE_MS = 20_000;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export const useEngineStore = defineStore("engine", () => {
  const settings = useSettingsStore();

  const families = ref<FamilyManifest[]>([]);
  const currentFamily = ref("");
  const currentModelId = ref("");
  const currentQuant = ref("16");
  const models = ref<FamilyModelEntry[]>([]);
  const voices = ref<EngineVoice[]>([]);
  const engineState = ref<EngineState>("serviceDown");
  const serviceReady = ref(false);
  const resident = ref<string | null>(null);
  const backend = ref({
    available: [] as BackendGroup[],
    current: "auto",
    deviceIndex: 0,
    threads: 0,
  });
  const lastError = ref<PageError | null>(null);
  const kernels = ref<KernelInfo[]>([]);
  const kernelsLoaded = ref(false);
  const kernelPlatform = ref<EnginePlatform | null>(null);
  const kernelBusy = ref<string | null>(null);
  const kernelProgress = ref<InstallProgress | null>(null);
  const engineCompleteness = ref<EngineCompleteness | null>(null);
  const bootstrapBusy = ref(false);
  const bootstrapProgress = ref<InstallProgress | null>(null);
  const bootstrapWaiting = ref(false);
  const bootstrapSkipped = ref(false);
  const runtimeInfo = ref<RuntimeInfo | null>(null);
  const serviceBusy = ref(false);
  const modelTableStale = ref(false);

  let voiceKind: VoiceKindBinding | null = null;

  // ---- Getters ----

  const currentManifest = computed(() =>
    families.value.find((entry) => entry.family === currentFamily.value),
  );
  const manifestModel = computed(() =>
    currentManifest.value?.models?.find((entry) => entry.id === currentModelId.value),
  );
  const capabilities = computed<Capabilities | null>(() => {
    const manifest = currentManifest.value;
    if (!manifest) return null;
    const merged = { ...manifest.capabilities } as Record<string, unknown>;
    for (const [key, value] of Object.entries(manifestModel.value?.capabilities ?? {})) {
      if (value !== null && value !== undefined) merged[key] = value;
    }
    return merged as unknown as Capabilities;
  });
  const currentModel = computed(() =>
    models.value.find((entry) => entry.id === currentModelId.value),
  );
  const currentAdvanced = computed(
    () => manifestModel.value?.advanced ?? currentManifest.value?.advanced ?? [],
  );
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
  const allModels = computed(() =>
    families.value.flatMap((manifest) =>
      (manifest.models ?? []).map((entry) => ({ ...entry, family: manifest.family })),
    ),
  );
  const appliedKernel = computed(() => settings.config.backend);
  const effectiveBackend = computed(() => backend.value.current);

  // ---- Service ----

  async function afterServiceUp(): Promise<void> {
    await refreshRuntimeInfo();
    await refreshStatus();
    await loadVoices(currentModelId.value);
  }

  /**
   * The service-key values of the stored record when the service was last started or restarted
   * from this page; null when unknown.
   */
  const startedWith = ref<string | null>(null);
  const noteStart = (): void => {
    startedWith.value = settings.stored ? serviceValues(settings.stored) : null;
  };

  /** Whether the stored record's service values differ from those the service started with. */
  function serviceValuesChanged(): boolean {
    if (startedWith.value === null || !settings.stored) return true;
    return serviceValues(settings.stored) !== startedWith.value;
  }

  async function startServer(): Promise<boolean> {
    if (serviceBusy.value) return false;
    serviceBusy.value = true;
    try {
      try {
        noteStart();
        await engineStart();
      } catch (error) {
        lastError.value = normalizeError(error, "engine.startFailed");
        engineState.value = "error";
        serviceReady.value = false;
        return false;
      }
      serviceReady.value = true;
      engineState.value = "serviceReady";
      modelTableStale.value = false;
      lastError.value = null;
      await afterServiceUp();
      return true;
    } finally {
      serviceBusy.value = false;
    }
  }

  async function stopServer(): Promise<boolean> {
    if (serviceBusy.value) return false;
    serviceBusy.value = true;
    try {
      try {
        await engineStop();
      } catch (error) {
        lastError.value = normalizeError(error, "engine.stopFailed");
        return false;
      }
      serviceReady.value = false;
      resident.value = null;
      engineState.value = "serviceDown";
      await refreshRuntimeInfo();
      return true;
    } finally {
      serviceBusy.value = false;
    }
  }

  async function restartServer(): Promise<boolean> {
    if (serviceBusy.value || !serviceReady.value) return false;
    serviceBusy.value = true;
    try {
      try {
        noteStart();
        await engineRestart();
      } catch (error) {
        lastError.value = normalizeError(error, "engine.restartFailed");
        engineState.value = "error";
        return false;
      }
      modelTableStale.value = false;
      lastError.value = null;
      await afterServiceUp();
      return true;
    } finally {
      serviceBusy.value = false;
    }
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

  // ---- Listing and selection ----

  async function loadFamilies(): Promise<void> {
    families.value = await ttsListFamilies();
  }

  async function loadModels(family: string): Promise<void> {
    models.value = await ttsListModels(family);
  }

  async function loadVoices(modelId: string): Promise<void> {
    if (!capabilities.value?.voiceModes?.includes("preset")) {
      voices.value = [];
      return;
    }
    try {
      voices.value = await ttsListVoices(modelId);
    } catch {
      voices.value = [];
    }
  }

  /** Lets the synthesis form's voice source follow the model's voice modes. */
  function bindVoiceKind(binding: VoiceKindBinding | null): void {
    voiceKind = binding;
  }

  function correctVoiceMode(): void {
    const modes: string[] = capabilities.value?.voiceModes ?? [];
    if (!voiceKind || !capabilities.value || modes.includes(voiceKind.get())) return;
    const first = VOICE_MODE_ORDER.find((mode) => modes.includes(mode));
    if (first) voiceKind.set(first);
  }

  function pickModelForFamily(_family: string, wanted: string): string {
    if (models.value.some((entry) => entry.id === wanted)) return wanted;
    return models.value[0]?.id ?? "";
  }

  async function selectFamily(family: string, options: SelectOptions = {}): Promise<void> {
    if (!families.value.some((entry) => entry.family === family)) return;
    currentFamily.value = family;
    await loadModels(family);
    await selectModel(pickModelForFamily(family, settings.config.modelId), options);
    correctVoiceMode();
    try {
      await refreshStatus();
    } catch {
      // The status stays as it was.
    }
  }

  async function selectPackage(
    family: string,
    packageId: string,
    options: SelectOptions = {},
  ): Promise<void> {
    if (family !== currentFamily.value) {
      currentFamily.value = family;
      await loadModels(family);
    }
    const id = models.value.find((entry) => entry.packageId === packageId)?.id ?? packageId;
    await selectModel(id, options);
    settings.patch({ family, modelId: id });
    void settings.save();
    correctVoiceMode();
  }

  async function selectModel(modelId: string, options: SelectOptions = {}): Promise<void> {
    if (!modelId) return;
    currentModelId.value = modelId;
    const entry = models.value.find((model) => model.id === modelId);
    if (entry) currentQuant.value = entry.quant;
    await loadVoices(modelId);
    if (options.autoLoad === false) return;
    if (resident.value === modelId && engineState.value === "modelReady") return;
    await loadModel(modelId);
  }

  async function loadModel(modelId: string): Promise<void> {
    engineState.value = "modelLoading";
    lastError.value = null;
    try {
      const reply = await ttsModelLoad(modelId);
      if (reply?.blocked === true) {
        const error: PageError = {
          message: reply.reason || translate("engine.loadFailed"),
          code: "vram_blocked",
        };
        const detail = (reply.suggestion ?? []).join("；");
        if (detail) error.detail = detail;
        lastError.value = error;
        engineState.value = "error";
      } else {
        resident.value = modelId;
        engineState.value = "modelReady";
        lastError.value = null;
      }
    } catch (error) {
      lastError.value = normalizeError(error, "engine.loadFailed");
      engineState.value = "error";
    }
    await refreshStatus();
  }

  async function unloadAll(): Promise<void> {
    await ttsModelUnloadAll();
    resident.value = null;
    await refreshStatus();
  }

  async function unload(modelId: string): Promise<void> {
    await ttsModelUnload(modelId);
    if (resident.value === modelId) resident.value = null;
    await refreshStatus();
  }

  // ---- Status and queries ----

  async function refreshStatus(): Promise<void> {
    let status;
    try {
      status = await runtimeStatus();
    } catch (error) {
      const info = await refreshRuntimeInfo();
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
    if (status.backend) backend.value.current = status.backend;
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

  async function refreshBackends(): Promise<void> {
    try {
      backend.value.available = await engineBackends();
    } catch {
      backend.value.available = [];
    }
  }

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

  async function refreshRuntimeInfo(): Promise<RuntimeInfo | null> {
    try {
      runtimeInfo.value = await engineRuntimeInfo();
    } catch {
      runtimeInfo.value = null;
    }
    return runtimeInfo.value;
  }

  async function refreshEngineCompleteness(): Promise<EngineCompleteness | null> {
    try {
      engineCompleteness.value = await engineIsComplete();
    } catch {
      engineCompleteness.value = null;
    }
    return engineCompleteness.value;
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
    await useUiStore().refreshEnvNotice();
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
    if (serviceReady.value) await restartServer();
    else await refreshStatus();
    await useUiStore().refreshEnvNotice();
  }

  async function setGithubMirror(text: string): Promise<void> {
    settings.patch({ githubMirror: text });
    await settings.save();
    await refreshKernelPlatform();
  }

  function clearError(): void {
    lastError.value = null;
  }

  function markModelTableStale(): void {
    modelTableStale.value = true;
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
    await useUiStore().refreshEnvNotice();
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

  // ---- Start ----

  /** Families, back-end choice, configured model (not loaded) and, when wanted, the service. */
  async function init(): Promise<void> {
    await loadFamilies();
    await refreshBackends();
    const config = settings.config;
    backend.value.current = config.backend;
    backend.value.deviceIndex = config.deviceIndex;
    backend.value.threads = config.threads;
    await selectFamily(config.family, { autoLoad: false });
    void refreshKernels();
    void refreshKernelPlatform();
    void refreshRuntimeInfo();
    void refreshEngineCompleteness();
    if (!settings.config.autoStartServer) {
      engineState.value = "serviceDown";
      serviceReady.value = false;
      return;
    }
    await startServer();
  }

  return {
    families,
    currentFamily,
    currentModelId,
    currentQuant,
    models,
    voices,
    engineState,
    serviceReady,
    resident,
    backend,
    lastError,
    kernels,
    kernelsLoaded,
    kernelPlatform,
    kernelBusy,
    kernelProgress,
    engineCompleteness,
    bootstrapBusy,
    bootstrapProgress,
    bootstrapWaiting,
    bootstrapSkipped,
    runtimeInfo,
    serviceBusy,
    modelTableStale,
    currentManifest,
    capabilities,
    currentModel,
    currentAdvanced,
    statusPhase,
    statusLight,
    allModels,
    appliedKernel,
    effectiveBackend,
    startServer,
    stopServer,
    restartServer,
    serviceValuesChanged,
    applyServiceStatus,
    loadFamilies,
    loadModels,
    loadVoices,
    bindVoiceKind,
    correctVoiceMode,
    pickModelForFamily,
    selectFamily,
    selectPackage,
    selectModel,
    loadModel,
    unloadAll,
    unload,
    refreshStatus,
    refreshBackends,
    refreshKernels,
    refreshKernelPlatform,
    refreshRuntimeInfo,
    refreshEngineCompleteness,
    installKernel,
    applyKernelEvent,
    applyKernel,
    applyBackend,
    setGithubMirror,
    markModelTableStale,
    clearError,
    bootstrapEngine,
    applyBootstrapEvent,
    waitForBootstrap,
    skipBootstrapWait,
    init,
  };
});
