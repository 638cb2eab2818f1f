// Families, models and voices: what the page lists, which model is selected, and loading it into
// the service.

import { computed, ref, type Ref } from "vue";
import {
  ttsListFamilies,
  ttsListModels,
  ttsListVoices,
  ttsModelLoad,
  ttsModelUnload,
  ttsModelUnloadAll,
} from "@/api/commands";
import type { Capabilities, EngineVoice, FamilyManifest, FamilyModelEntry } from "@/api/types";
import { normalizeError, type PageError } from "@/utils/errors";
import { translate } from "@/utils/translate";
import { useSettingsStore } from "../settings";
import type { EngineService } from "./service";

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

export interface SelectionDeps {
  lastError: Ref<PageError | null>;
  currentModelId: Ref<string>;
  service: Pick<EngineService, "engineState" | "resident" | "refreshStatus">;
}

export function useModelSelection({ lastError, currentModelId, service }: SelectionDeps) {
  const settings = useSettingsStore();
  const { engineState, resident, refreshStatus } = service;

  const families = ref<FamilyManifest[]>([]);
  const currentFamily = ref("");
  const currentQuant = ref("16");
  const models = ref<FamilyModelEntry[]>([]);
  const voices = ref<EngineVoice[]>([]);

  let voiceKind: VoiceKindBinding | null = null;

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
  const allModels = computed(() =>
    families.value.flatMap((manifest) =>
      (manifest.models ?? []).map((entry) => ({ ...entry, family: manifest.family })),
    ),
  );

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

  return {
    families,
    currentFamily,
    currentQuant,
    models,
    voices,
    currentManifest,
    capabilities,
    currentModel,
    currentAdvanced,
    allModels,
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
  };
}
