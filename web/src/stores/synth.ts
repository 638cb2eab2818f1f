// The synthesis form and Generate: checks, the model's package and load, the one-shot or streamed
// call, the generations of this page load and the one error record the page shows.

import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { ttsCancel, ttsSynthesize, ttsSynthesizeStream } from "@/api/commands";
import { onTtsProgress, onTtsState } from "@/api/events";
import type {
  Capabilities,
  FamilyManifest,
  PageError,
  ProsodyOptions,
  SynthesisRequest,
  SynthesisResult,
  TtsProgressEvent,
  TtsStateEvent,
  VoiceSample,
  VoiceSelection,
} from "@/api/types";
import { matchKnownError, normalizeError } from "@/utils/errors";
import { formatBytes, formatSpeed } from "@/utils/format";
import { fixedText } from "@/utils/fixedText";
import { translate } from "@/utils/translate";
import { useEngineStore } from "./engine";
import { useModelsStore } from "./models";
import { useSettingsStore } from "./settings";

export type TaskState =
  | "idle"
  | "serviceStarting"
  | "modelChecking"
  | "modelDownloading"
  | "modelEvicting"
  | "modelLoading"
  | "synthesizing"
  | "streaming"
  | "success"
  | "error"
  | "cancelled";

export const BUSY_STATES: readonly string[] = [
  "serviceStarting",
  "modelChecking",
  "modelDownloading",
  "modelEvicting",
  "modelLoading",
  "synthesizing",
  "streaming",
];

export const MAX_GENERATIONS = 30;
export const SEED_STEP = 7919;
const SEED_MODULUS = 9007199254740991n;
const TICK_MS = 200;
const WAIT_POLL_MS = 300;

export interface SynthProgress {
  phase: string;
  percent: number | null;
  message: string;
}

export interface SynthMetrics {
  durationMs: number;
  audioSec: number;
  rtf: number;
  charCount: number;
  sampleRate: number;
}

export interface DecodeOptions {
  seed: number | null;
}

export interface OutputOptions {
  format: string;
  sampleRate: number;
  mp3Bitrate: number;
}

export interface GenerationSnapshot {
  family: string;
  modelId: string;
  quant: string;
  backend: string;
  device: number;
  language: string;
  voice: VoiceSelection;
  prosody: ProsodyOptions;
  decode: DecodeOptions;
  options: Record<string, unknown>;
  output: OutputOptions;
}

export interface Generation {
  id: string;
  audioPath: string;
  audioSec: number;
  sampleRate: number;
  text: string;
  createdAt: number;
  snapshot: GenerationSnapshot;
}

export interface CheckFailure {
  issue: string;
  message: string;
}

export interface RequestTarget {
  family: string;
  modelId: string;
  quant: string;
  backend: string;
  device: number;
}

/** Where the player takes its audio from: a saved file and its length. */
export interface PlayerBinding {
  load(path: string, audioSec: number): void;
  clear(): void;
}

export const DEFAULT_PROSODY: Readonly<ProsodyOptions> = Object.freeze({
  speed: 1,
  stylePrompt: "",
  emotionVector: null,
  emotionStrength: null,
  emotionText: "",
  emotionFromText: false,
  emotionRandom: false,
});

const copy = <T>(value: T): T =>
  value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);

/** A fixed text, or a text from the tables, with its `{name}` placeholders filled. */
function text(key: string, values: Record<string, string | number> = {}): string {
  const fixed = fixedText(key, values);
  if (fixed !== null) return fixed;
  return translate(key).replace(/\{([A-Za-z]+)\}/g, (whole, name: string) =>
    name in values ? String(values[name]) : whole,
  );
}

// ---- Checks ----

export function validateText(
  value: string,
  capabilities: Pick<Capabilities, "maxChars"> | null | undefined,
): CheckFailure | null {
  if (value.trim() === "") return { issue: "empty_text", message: text("synth.emptyText") };
  const max = capabilities?.maxChars;
  if (typeof max === "number" && max > 0 && value.length > max) {
    return { issue: "text_too_long", message: text("synth.textTooLong", { max }) };
  }
  return null;
}

const blank = (value: string | null | undefined) => !value || value.trim() === "";

export function validateVoice(
  voice: VoiceSelection,
  capabilities: Pick<Capabilities, "voiceModes" | "refTextRequired"> | null | undefined,
  familyName?: string | null,
): CheckFailure | null {
  const modes: string[] = capabilities?.voiceModes ?? [];
  if (!modes.includes(voice.kind)) {
    return { issue: "voice_mode_unsupported", message: text("synth.voiceModeUnsupported") };
  }
  switch (voice.kind) {
    case "base":
      return null;
    case "preset":
      return voice.presetId ? null : { issue: "preset_required", message: text("synth.presetRequired") };
    case "reference":
      if (!voice.audioPath) return { issue: "ref_audio_required", message: text("synth.refAudioRequired") };
      if (capabilities?.refTextRequired && blank(voice.refText)) {
        return {
          issue: "ref_text_required",
          message: text("voice.refTextRequired", { family: familyName || text("synth.currentModel") }),
        };
      }
      return null;
    case "design":
      return blank(voice.description)
        ? { issue: "design_desc_required", message: text("synth.designRequired") }
        : null;
    case "multispeaker": {
      const filled = (voice.samples ?? []).filter((sample) => !blank(sample.path)).length;
      return filled > 4
        ? { issue: "multispeaker_too_many", message: text("synth.multispeakerTooMany") }
        : null;
    }
    default:
      return { issue: "voice_mode_unsupported", message: text("synth.voiceModeUnknown") };
  }
}

// ---- Request parts ----

/** The seed of candidate `index`: the base seed for the first, a step further for each next. */
export function nextSeed(seed: number | null | undefined, index: number, random = Math.random): number {
  if (seed === null || seed === undefined) return Math.floor(random() * 1_000_000_000) + index * SEED_STEP;
  if (!Number.isInteger(seed)) return (seed + index * SEED_STEP) % Number(SEED_MODULUS);
  return Number((BigInt(seed) + BigInt(index * SEED_STEP)) % SEED_MODULUS);
}

/** Request options from the stored expert values, then the manifest's request options over them. */
export function requestOptions(
  stored: Record<string, unknown> | null | undefined,
  fromManifest: unknown,
): Record<string, unknown> {
  const options: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(stored ?? {})) {
    options[key.startsWith("options.") ? key.slice(8) : key] = copy(value);
  }
  if (typeof fromManifest === "object" && fromManifest !== null && !Array.isArray(fromManifest)) {
    for (const [key, value] of Object.entries(fromManifest)) options[key] = copy(value);
  }
  return options;
}

/** Whether a run streams: a streaming model, the switch on, one candidate. */
export function runsStreamed(
  capabilities: Pick<Capabilities, "streaming"> | null | undefined,
  streaming: boolean,
  candidates: number,
): boolean {
  return capabilities?.streaming === true && streaming && Math.max(1, candidates) === 1;
}

/** The list with the new generations at its end, the oldest dropped beyond the cap. */
export function appendGenerations(list: Generation[], added: Generation[]): Generation[] {
  if (added.length === 0) return list;
  const next = [...list, ...added];
  return next.length > MAX_GENERATIONS ? next.slice(next.length - MAX_GENERATIONS) : next;
}

export function copyVoice(voice: VoiceSelection): VoiceSelection {
  const result: VoiceSelection = { ...voice };
  if (Array.isArray(voice.samples)) result.samples = voice.samples.map((s: VoiceSample) => ({ ...s }));
  return result;
}

/** The store's reading of a rejected command: only a record with a message, its own code first. */
export function normalizeSynthError(error: unknown): PageError {
  return normalizeError(error, {
    fallbackKey: "synth.failed",
    needsMessage: true,
    ownCodeFirst: true,
    messageAsDetail: true,
  });
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const num = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export const useSynthStore = defineStore("synth", () => {
  const engine = useEngineStore();
  const models = useModelsStore();
  const settings = useSettingsStore();

  const text_ = ref("");
  const language = ref("zh");
  const voice = ref<VoiceSelection>({ kind: "preset" });
  const voiceLibName = ref<string | null>(null);
  const prosody = ref<ProsodyOptions>(copy(DEFAULT_PROSODY as ProsodyOptions));
  const decode = ref<DecodeOptions>({ seed: null });
  const output = ref<OutputOptions>({ format: "wav", sampleRate: 0, mp3Bitrate: 192 });
  const taskState = ref<TaskState | string>("idle");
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
  let refreshHistory: ((added: string[]) => unknown) | null = null;
  let eventsBound = false;
  let cancelWanted = false;
  let runActive = false;

  const charCount = computed(() => text_.value.length);
  const currentCandidate = computed(
    () => candidates.value.find((entry) => entry.id === selectedCandidateId.value) ?? null,
  );
  const generationList = computed(() => [...candidates.value].reverse());
  const isBusy = computed(() => BUSY_STATES.includes(taskState.value));

  // ---- Bindings ----

  function bindPlayer(binding: PlayerBinding | null): void {
    player = binding;
  }

  /** Binds what a successful run tells: the task ids of its new history entries, oldest first. */
  function bindHistory(refresh: ((added: string[]) => unknown) | null): void {
    refreshHistory = refresh;
  }

  function loadIntoPlayer(path: string, audioSec: number): void {
    playerAudio.value = { path, audioSec };
    player?.load(path, audioSec);
  }

  function clearPlayer(): void {
    playerAudio.value = null;
    player?.clear();
  }

  function historyChanged(added: string[]): void {
    try {
      const result = refreshHistory?.(added);
      if (result instanceof Promise) result.catch(() => {});
    } catch {
      // The history keeps its list.
    }
  }

  // ---- Events ----

  /** Takes the id of the running task from its first event, and sends a cancel asked for before. */
  function adopt(id: string): boolean {
    if (taskId.value !== null) return taskId.value === id;
    if (!runActive || !id) return false;
    taskId.value = id;
    if (cancelWanted) {
      cancelWanted = false;
      ttsCancel(id).catch(() => {});
    }
    return true;
  }

  function applyProgress(event: TtsProgressEvent): void {
    if (!event || !adopt(event.taskId)) return;
    progress.value = {
      phase: event.phase,
      percent: typeof event.percent === "number" ? event.percent : null,
      message: event.message ?? "",
    };
  }

  function applyState(event: TtsStateEvent): void {
    if (!event || taskId.value === null || taskId.value !== event.taskId) return;
    if (event.state === "success") {
      if (taskState.value !== "synthesizing") taskState.value = "success";
      if (typeof event.durationMs === "number") {
        const base = metrics.value ?? { audioSec: 0, rtf: 0, charCount: charCount.value, sampleRate: 0 };
        metrics.value = { ...base, durationMs: event.durationMs };
      }
      historyChanged([event.taskId]);
    } else if (event.state === "error") {
      taskState.value = "error";
      const message = event.error ?? "";
      const known = matchKnownError(message);
      const error: PageError = {
        message: known?.message ?? (message || text("synth.failed")),
        code: known?.code ?? "synthesis_error",
      };
      if (message) error.detail = message;
      lastError.value = error;
    } else if (event.state === "cancelled") {
      taskState.value = "cancelled";
    } else if (typeof event.state === "string") {
      taskState.value = event.state;
    }
  }

  async function initEvents(): Promise<void> {
    if (eventsBound) return;
    eventsBound = true;
    await Promise.all([onTtsState(applyState), onTtsProgress(applyProgress)]);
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

  const currentBackend = () => (engine.backend.current === "auto" ? "cpu" : engine.backend.current);

  function buildSnapshot(): GenerationSnapshot {
    const stored = settings.config.advanced?.[engine.currentFamily];
    return {
      family: engine.currentFamily,
      modelId: engine.currentModelId,
      quant: engine.currentQuant,
      backend: currentBackend(),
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

  function generationOf(reply: SynthesisResult): Generation {
    return {
      id: reply.taskId,
      audioPath: reply.audioPath,
      audioSec: num(reply.audioSec),
      sampleRate: num(reply.sampleRate),
      text: text_.value,
      createdAt: Date.now(),
      snapshot: buildSnapshot(),
    };
  }

  function takeMetrics(reply: Partial<SynthesisResult>): void {
    metrics.value = {
      durationMs: num(reply.durationMs),
      audioSec: num(reply.audioSec),
      rtf: num(reply.rtf),
      sampleRate: num(reply.sampleRate),
      charCount: charCount.value,
    };
  }

  // ---- Generate ----

  function fail(error: PageError): void {
    taskState.value = "error";
    progress.value = null;
    lastError.value = error;
  }

  /** Makes sure the model's package is installed and known to the service; false stops the run. */
  async function ensurePackage(manifest: FamilyManifest): Promise<boolean> {
    const entry = manifest.models?.find((item) => item.id === engine.currentModelId);
    const packageId = entry?.packageId;
    if (!entry || !packageId) return true;
    const name = entry.name || packageId;
    const downloading = () => text("synth.downloading", { name });

    let ticker: ReturnType<typeof setInterval> | null = null;
    const tick = () => {
      const record = models.downloads[packageId];
      if (!record) return;
      const total = num(record.total);
      const received = num(record.received);
      const amount = total > 0 ? `${formatBytes(received)} / ${formatBytes(total)}` : formatBytes(received);
      progress.value = {
        phase: "modelDownloading",
        percent: total > 0 ? Math.min(99, Math.round((received / total) * 100)) : null,
        message: `${downloading()}  ${amount}  ${formatSpeed(num(record.speed))}`,
      };
    };
    const startTicker = () => {
      ticker = setInterval(tick, TICK_MS);
    };
    const stopTicker = () => {
      if (ticker !== null) clearInterval(ticker);
      ticker = null;
    };

    if (models.downloads[packageId]?.status === "downloading") {
      taskState.value = "modelDownloading";
      progress.value = { phase: "modelDownloading", percent: null, message: downloading() };
      startTicker();
      try {
        while (models.downloads[packageId]?.status === "downloading") {
          if (taskState.value === "cancelled") return false;
          await sleep(WAIT_POLL_MS);
        }
        if ((taskState.value as string) === "cancelled") return false;
      } finally {
        stopTicker();
      }
      await models.fetchCatalog();
    }

    if (!models.catalog.some((item) => item.packageId === packageId)) await models.fetchCatalog();
    const listed = models.catalog.find((item) => item.packageId === packageId);
    if (listed?.status === "ready" && engine.modelTableStale && engine.serviceReady) {
      progress.value = { phase: "modelDownloading", percent: 100, message: text("synth.registering") };
      if (!(await engine.restartServer())) {
        fail({
          message: text("synth.registerFailed"),
          code: "model_register_failed",
          ...(engine.lastError?.detail ? { detail: engine.lastError.detail } : {}),
        });
        return false;
      }
    }
    if (!listed || listed.status === "ready") return true;

    taskState.value = "modelDownloading";
    progress.value = { phase: "modelDownloading", percent: 0, message: downloading() };
    startTicker();
    let ok: boolean;
    try {
      ok = await models.download(listed, settings.config.downloadSource);
    } finally {
      stopTicker();
    }
    if (!ok) {
      const cause = models.lastError;
      fail({
        message: text("synth.downloadFailed", { name }) + (cause ? `：${cause}` : ""),
        code: "model_download_failed",
      });
      return false;
    }
    if ((taskState.value as string) === "cancelled") return false;
    progress.value = { phase: "modelDownloading", percent: 100, message: text("synth.downloaded") };
    if (engine.serviceReady && !(await engine.restartServer())) {
      fail({
        message: text("synth.restartAfterDownloadFailed"),
        code: "model_download_failed",
        ...(engine.lastError?.detail ? { detail: engine.lastError.detail } : {}),
      });
      return false;
    }
    return true;
  }

  async function runOneShot(request: SynthesisRequest, count: number): Promise<void> {
    taskState.value = "synthesizing";
    progress.value = { phase: "synthesizing", percent: null, message: "" };
    const results: Generation[] = [];
    let last: Generation | null = null;
    for (let i = 0; i < count; i += 1) {
      if (i > 0 && (taskState.value as string) === "cancelled") break;
      const call = i === 0 ? request : { ...request, decode: { ...request.decode, seed: nextSeed(request.decode.seed, i) } };
      taskId.value = null;
      try {
        const reply = await ttsSynthesize(call);
        last = generationOf(reply);
        results.push(last);
        takeMetrics(reply);
      } catch (error) {
        if ((taskState.value as string) !== "cancelled") lastError.value = normalizeSynthError(error);
        if (results.length === 0) {
          if ((taskState.value as string) !== "cancelled") taskState.value = "error";
          progress.value = null;
          return;
        }
      }
    }
    addGenerations(results);
    if (last) {
      if (results.length > 1) {
        selectedCandidateId.value = last.id;
        loadIntoPlayer(last.audioPath, last.audioSec);
      }
      taskState.value = "success";
      progress.value = null;
      historyChanged(results.map((generation) => generation.id));
    }
  }

  async function runStreamed(request: SynthesisRequest): Promise<void> {
    taskState.value = "streaming";
    progress.value = { phase: "synthesizing", percent: null, message: "" };
    try {
      const reply = await ttsSynthesizeStream(request);
      if ("cancelled" in reply && reply.cancelled === true) {
        if (taskState.value === "streaming") taskState.value = "cancelled";
        progress.value = null;
        return;
      }
      const result = reply as SynthesisResult;
      takeMetrics(result);
      addGenerations([generationOf(result)]);
      taskState.value = "success";
      progress.value = null;
      historyChanged([result.taskId]);
    } catch (error) {
      progress.value = null;
      if ((taskState.value as string) === "cancelled") return;
      taskState.value = "error";
      lastError.value = normalizeSynthError(error);
    }
  }

  async function synthesize(): Promise<void> {
    try {
      const caps = engine.capabilities;
      const manifest = engine.currentManifest;
      if (!caps || !manifest) {
        lastError.value = { message: text("synth.engineNotReady"), code: "engine_not_ready" };
        return;
      }
      const check = validateText(text_.value, caps) ?? validateVoice(voice.value, caps, manifest.name);
      if (check) {
        lastError.value = { message: check.message, code: check.issue };
        return;
      }
      lastError.value = null;
      taskId.value = null;
      cancelWanted = false;
      taskState.value = "modelChecking";

      if (!(await ensurePackage(manifest))) {
        progress.value = null;
        return;
      }
      if ((taskState.value as string) === "cancelled") return;

      if (engine.resident !== engine.currentModelId || engine.engineState !== "modelReady") {
        taskState.value = "modelLoading";
        await engine.loadModel(engine.currentModelId);
        if (engine.engineState !== "modelReady") {
          const cause = engine.lastError;
          fail(
            cause
              ? {
                  message: text("synth.loadFailedWith", { value: cause.message }),
                  code: cause.code || "model_load_failed",
                  ...(cause.detail ? { detail: cause.detail } : {}),
                }
              : { message: text("synth.loadFailed"), code: "model_load_failed" },
          );
          return;
        }
        if ((taskState.value as string) === "cancelled") return;
      }

      const request = buildRequest({
        family: engine.currentFamily,
        modelId: engine.currentModelId,
        quant: engine.currentQuant,
        backend: currentBackend(),
        device: engine.backend.deviceIndex,
      });
      const count = Math.max(1, Math.floor(num(settings.config.candidates)) || 1);
      runActive = true;
      if (runsStreamed(caps, settings.config.streaming, count)) await runStreamed(request);
      else await runOneShot(request, count);
    } catch (error) {
      fail(normalizeSynthError(error));
    } finally {
      runActive = false;
      cancelWanted = false;
    }
  }

  function cancel(): void {
    if (taskId.value) ttsCancel(taskId.value).catch(() => {});
    else if (runActive) cancelWanted = true;
    taskState.value = "cancelled";
    progress.value = null;
  }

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
    bindHistory,
    initEvents,
    applyProgress,
    applyState,
    synthesize,
    cancel,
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
