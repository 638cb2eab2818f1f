// The synthesis form: its fields, the generations of this page load, the one error record the
// page shows and the task state of the current run. Generate itself runs in ./generate/run.ts.

import { defineStore } from "pinia";
import { computed, ref } from "vue";
import type { PageError, ProsodyOptions, SynthesisRequest, VoiceSelection } from "@/api/types";
import { normalizeError } from "@/utils/errors";
import { useEngineStore } from "./engine";
import {
  appendGenerations,
  copy,
  copyVoice,
  DEFAULT_PROSODY,
  isObject,
  nextSeed,
  requestBackend,
  requestOptions,
} from "./generate/request";
import { createGenerateRun } from "./generate/run";
import {
  BUSY_STATES,
  type DecodeOptions,
  type Generation,
  type GenerationSnapshot,
  type OutputOptions,
  type PlayerBinding,
  type RequestTarget,
  type SynthMetrics,
  type SynthProgress,
  type TaskState,
} from "./generate/types";
import { useSettingsStore } from "./settings";

export { validateText, validateVoice } from "./generate/checks";
export {
  appendGenerations,
  copyVoice,
  DEFAULT_PROSODY,
  nextSeed,
  requestOptions,
  runsStreamed,
} from "./generate/request";
export * from "./generate/types";

/** The store's reading of a rejected command. */
export function normalizeSynthError(error: unknown): PageError {
  return normalizeError(error, {
    fallbackKey: "synth.failed",
    needsMessage: true,
    ownCodeFirst: true,
    messageAsDetail: true,
  });
}

export const useSynthStore = defineStore("synth", () => {
  const engine = useEngineStore();
  const settings = useSettingsStore();

  const text_ = ref("");
  const language = ref("zh");
  const voice = ref<VoiceSelection>({ kind: "preset" });
  const voiceLibName = ref<string | null>(null);
  const prosody = ref<ProsodyOptions>(copy(DEFAULT_PROSODY as ProsodyOptions));
  const decode = ref<DecodeOptions>({ seed: null });
  const output = ref<OutputOptions>({ format: "wav", sampleRate: 0, mp3Bitrate: 192 });
  const taskState = ref<TaskState>("idle");
  const taskId = ref<string | null>(null);
  const progress = ref<SynthProgress | null>(null);
  const metrics = ref<SynthMetrics | null>(null);
  const candidates = ref<Generation[]>([]);
  const selectedCandidateId = ref<string | null>(null);
  const lastError = ref<PageError | null>(null);
  /** The audio the player should hold; null when it holds none. */
  const playerAudio = ref<{ path: string; audioSec: number } | null>(null);

  engine.bindVoiceKind({
    get: () => voice.value.kind,
    set: (kind) => {
      voice.value = { ...voice.value, kind };
    },
  });

  let player: PlayerBinding | null = null;

  const charCount = computed(() => text_.value.length);
  const currentCandidate = computed(
    () => candidates.value.find((entry) => entry.id === selectedCandidateId.value) ?? null,
  );
  const generationList = computed(() => [...candidates.value].reverse());
  const isBusy = computed(() => BUSY_STATES.includes(taskState.value));

  // ---- Player ----

  function bindPlayer(binding: PlayerBinding | null): void {
    player = binding;
  }

  function loadIntoPlayer(path: string, audioSec: number): void {
    playerAudio.value = { path, audioSec };
    player?.load(path, audioSec);
  }

  function clearPlayer(): void {
    playerAudio.value = null;
    player?.clear();
  }

  // ---- Request and snapshot ----

  function buildRequest(target: RequestTarget): SynthesisRequest {
    const stored = settings.config.advanced?.[target.family];
    return {
      family: target.family,
      modelId: target.modelId,
      text: text_.value,
      language: language.value,
      voice: copyVoice(voice.value),
      prosody: copy(prosody.value),
      decode: copy(decode.value),
      options: requestOptions(
        isObject(stored) ? stored : {},
        engine.currentManifest?.service?.requestOptions,
      ),
      output: copy(output.value),
      runtime: { backend: target.backend, device: target.device },
    };
  }

  function buildSnapshot(): GenerationSnapshot {
    const stored = settings.config.advanced?.[engine.currentFamily];
    return {
      family: engine.currentFamily,
      modelId: engine.currentModelId,
      quant: engine.currentQuant,
      backend: requestBackend(engine.backend.current),
      device: engine.backend.deviceIndex,
      language: language.value,
      voice: copyVoice(voice.value),
      prosody: copy(prosody.value),
      decode: copy(decode.value),
      options: isObject(stored) ? copy(stored) : {},
      output: copy(output.value),
    };
  }

  async function applySnapshot(snapshot: unknown): Promise<void> {
    if (!isObject(snapshot)) return;
    const s = snapshot as Partial<GenerationSnapshot>;
    voice.value = isObject(s.voice) ? copyVoice(s.voice as VoiceSelection) : { kind: voice.value.kind };
    voiceLibName.value = null;
    if (typeof s.language === "string" && s.language !== "") language.value = s.language;
    prosody.value = {
      ...copy(DEFAULT_PROSODY as ProsodyOptions),
      ...(isObject(s.prosody) ? copy(s.prosody) : {}),
    };
    prosody.value.emotionVector = isObject(s.prosody) ? (copy(s.prosody.emotionVector) ?? null) : null;
    decode.value = isObject(s.decode) ? { ...copy(s.decode), seed: s.decode.seed ?? null } : { seed: null };
    if (typeof s.family === "string" && s.family) {
      settings.config.advanced = {
        ...settings.config.advanced,
        [s.family]: isObject(s.options) ? copy(s.options) : {},
      };
    }
    if (isObject(s.output)) output.value = { ...output.value, ...copy(s.output) };
    if (typeof s.family === "string" && s.family && s.family !== engine.currentFamily) {
      await engine.selectFamily(s.family, { autoLoad: false });
    }
    if (typeof s.modelId === "string" && s.modelId) await engine.selectModel(s.modelId);
    engine.correctVoiceMode();
    settings.patch({ family: engine.currentFamily, modelId: engine.currentModelId });
    await settings.save();
  }

  // ---- Generations ----

  function addGenerations(added: Generation[]): void {
    if (added.length === 0) return;
    candidates.value = appendGenerations(candidates.value, added);
    if (added.length === 1) {
      selectedCandidateId.value = added[0].id;
      loadIntoPlayer(added[0].audioPath, added[0].audioSec);
    }
  }

  function selectCandidate(id: string): void {
    selectedCandidateId.value = id;
    const entry = candidates.value.find((item) => item.id === id);
    if (entry) loadIntoPlayer(entry.audioPath, entry.audioSec);
  }

  function removeCandidate(id: string): void {
    const index = candidates.value.findIndex((entry) => entry.id === id);
    if (index < 0) return;
    const next = candidates.value.filter((entry) => entry.id !== id);
    candidates.value = next;
    if (selectedCandidateId.value !== id) return;
    const neighbour = next[index] ?? next[index - 1];
    if (neighbour) {
      selectCandidate(neighbour.id);
    } else {
      selectedCandidateId.value = null;
      clearPlayer();
    }
  }

  function reuseConfig(id: string): Promise<void> {
    const entry = candidates.value.find((item) => item.id === id);
    return entry ? applySnapshot(entry.snapshot) : Promise.resolve();
  }

  // ---- Generate ----

  const generate = createGenerateRun(
    { text: text_, voice, taskState, taskId, progress, metrics, selectedCandidateId, lastError },
    { buildRequest, buildSnapshot, addGenerations, loadIntoPlayer, normalizeError: normalizeSynthError },
  );

  function clearError(): void {
    lastError.value = null;
  }

  return {
    text: text_,
    language,
    voice,
    voiceLibName,
    prosody,
    decode,
    output,
    taskState,
    taskId,
    progress,
    metrics,
    candidates,
    selectedCandidateId,
    lastError,
    playerAudio,
    charCount,
    currentCandidate,
    generationList,
    isBusy,
    bindPlayer,
    bindHistory: generate.bindHistory,
    initEvents: generate.initEvents,
    applyProgress: generate.applyProgress,
    applyState: generate.applyState,
    synthesize: generate.synthesize,
    cancel: generate.cancel,
    clearError,
    buildRequest,
    buildSnapshot,
    applySnapshot,
    selectCandidate,
    removeCandidate,
    reuseConfig,
    nextSeed,
    normalizeError: normalizeSynthError,
  };
});
