// The engine's runtime report: how it runs, whether its installation is complete and which
// back-ends the machine offers.

import { computed, ref, type Ref } from "vue";
import { engineBackends, engineIsComplete, engineRuntimeInfo } from "@/api/commands";
import type { BackendGroup, EngineCompleteness, RuntimeInfo } from "@/api/types";

/** Puts the query's answer in `target`, or null when it fails; the value it then holds. */
async function readInto<T>(target: Ref<T | null>, query: () => Promise<T>): Promise<T | null> {
  try {
    target.value = await query();
  } catch {
    target.value = null;
  }
  return target.value;
}

export function useEngineReport() {
  const runtimeInfo = ref<RuntimeInfo | null>(null);
  const engineCompleteness = ref<EngineCompleteness | null>(null);
  const backend = ref({
    available: [] as BackendGroup[],
    current: "auto",
    deviceIndex: 0,
    threads: 0,
  });
  const effectiveBackend = computed(() => backend.value.current);

  async function refreshBackends(): Promise<void> {
    try {
      backend.value.available = await engineBackends();
    } catch {
      backend.value.available = [];
    }
  }

  const refreshRuntimeInfo = () => readInto(runtimeInfo, engineRuntimeInfo);
  const refreshEngineCompleteness = () => readInto(engineCompleteness, engineIsComplete);

  return {
    runtimeInfo,
    engineCompleteness,
    backend,
    effectiveBackend,
    refreshBackends,
    refreshRuntimeInfo,
    refreshEngineCompleteness,
  };
}

export type EngineReport = ReturnType<typeof useEngineReport>;
