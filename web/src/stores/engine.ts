// What the page knows about the engine: families and models, the service, the resident model,
// the back-end, the kernels and the engine installation. The store composes one part for each
// (./engine/*) around the two values they share: the selected model and the last error.

import { defineStore } from "pinia";
import { ref } from "vue";
import type { PageError } from "@/utils/errors";
import { useBootstrap } from "./engine/bootstrap";
import { useKernels } from "./engine/kernels";
import { useEngineReport } from "./engine/report";
import { useModelSelection } from "./engine/selection";
import { useEngineService } from "./engine/service";
import { useSettingsStore } from "./settings";

export {
  BOOTSTRAP_CHECK_EVERY_MS,
  BOOTSTRAP_POLL_MS,
  BOOTSTRAP_SILENCE_MS,
  BOOTSTRAP_WAIT_LIMIT_MS,
  type BootstrapWaitResult,
} from "./engine/bootstrap";
export type { SelectOptions, VoiceKindBinding } from "./engine/selection";
export type { EngineState, StatusLight } from "./engine/service";

export const useEngineStore = defineStore("engine", () => {
  const settings = useSettingsStore();

  const lastError = ref<PageError | null>(null);
  const currentModelId = ref("");

  const report = useEngineReport();
  const service = useEngineService({
    lastError,
    currentModelId,
    report,
    afterUp: () => selection.loadVoices(currentModelId.value),
  });
  const selection = useModelSelection({ lastError, currentModelId, service });
  const kernels = useKernels({ lastError, report, service });
  const bootstrap = useBootstrap({ lastError, report, kernels });

  function clearError(): void {
    lastError.value = null;
  }

  /** Families, back-end choice, configured model (not loaded) and, when wanted, the service. */
  async function init(): Promise<void> {
    await selection.loadFamilies();
    await report.refreshBackends();
    const config = settings.config;
    report.backend.value.current = config.backend;
    report.backend.value.deviceIndex = config.deviceIndex;
    report.backend.value.threads = config.threads;
    await selection.selectFamily(config.family, { autoLoad: false });
    void kernels.refreshKernels();
    void kernels.refreshKernelPlatform();
    void report.refreshRuntimeInfo();
    void report.refreshEngineCompleteness();
    if (!settings.config.autoStartServer) {
      service.engineState.value = "serviceDown";
      service.serviceReady.value = false;
      return;
    }
    await service.startServer();
  }

  return {
    lastError,
    currentModelId,
    ...selection,
    ...service,
    ...report,
    ...kernels,
    ...bootstrap,
    clearError,
    init,
  };
});
