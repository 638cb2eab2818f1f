// Rules of the side panel's controls: what the capabilities show, model options and search,
// emotion sources, expert-option values and the action buttons' clock.

import { computed } from "vue";
import type { AdvancedField, Capabilities, ModelCatalogEntry, ProsodyOptions } from "@/api/types";
import { useEngineStore } from "@/stores/engine";

export type Visibility = "visible" | "hidden" | "disabled";

export interface CapabilityView {
  canUseVoiceMode(mode: string): boolean;
  speedVisibility: Visibility;
  stylePromptVisibility: Visibility;
  emotionVectorVisibility: Visibility;
  streamingVisibility: Visibility;
  voiceLibraryVisibility: Visibility;
}

/** What the panel shows for these capabilities. */
export function capabilityView(caps: Capabilities | null | undefined): CapabilityView {
  const modes: string[] = caps?.voiceModes ?? [];
  let emotion: Visibility = "hidden";
  if (caps && caps.emotion?.mode === "vector") {
    emotion = (caps.pendingVerification ?? []).includes("emotion.vector") ? "disabled" : "visible";
  }
  return {
    canUseVoiceMode: (mode) => !!caps && modes.includes(mode),
    speedVisibility: caps?.speed?.supported === true ? "visible" : "hidden",
    stylePromptVisibility: caps?.emotion?.mode === "text" ? "visible" : "hidden",
    emotionVectorVisibility: emotion,
    streamingVisibility: caps?.streaming === true ? "visible" : "hidden",
    voiceLibraryVisibility: modes.includes("reference") ? "visible" : "hidden",
  };
}

/** The current model's capabilities and what they show. */
export function useCapabilities() {
  const engine = useEngineStore();
  const capabilities = computed(() => engine.capabilities);
  const view = computed(() => capabilityView(capabilities.value));
  return {
    capabilities,
    canUseVoiceMode: (mode: string) => view.value.canUseVoiceMode(mode),
    speedVisibility: computed(() => view.value.speedVisibility),
    stylePromptVisibility: computed(() => view.value.stylePromptVisibility),
    emotionVectorVisibility: computed(() => view.value.emotionVectorVisibility),
    streamingVisibility: computed(() => view.value.streamingVisibility),
    voiceLibraryVisibility: computed(() => view.value.voiceLibraryVisibility),
  };
}

/** Whether the parameter section has anything to show. */
export function showsParams(caps: Capabilities | null | undefined): boolean {
  if (!caps) return false;
  return (
    (caps.languages ?? []).length > 0 ||
    caps.speed?.supported === true ||
    caps.emotion?.mode === "text" ||
    capabilityView(caps).emotionVectorVisibility !== "hidden"
  );
}

export interface ModelOption {
  value: string;
  label: string;
  family: string;
  packageId: string;
  ready: boolean;
}

/** Every model of every manifest, the downloaded ones first. */
export function modelOptions(
  models: readonly { id: string; name: string; family: string; packageId?: string | null }[],
  catalog: readonly Pick<ModelCatalogEntry, "packageId" | "status">[],
): ModelOption[] {
  const ready = new Set(catalog.filter((e) => e.status === "ready").map((e) => e.packageId));
  const options = models.map((entry) => ({
    value: entry.id,
    label: entry.name,
    family: entry.family,
    packageId: entry.packageId ?? "",
    ready: !!entry.packageId && ready.has(entry.packageId),
  }));
  return [...options.filter((o) => o.ready), ...options.filter((o) => !o.ready)];
}

/** Whether an option matches the typed search: as a part, or its characters in order. */
export function matchesSearch(option: Pick<ModelOption, "label" | "packageId" | "family">, typed: string): boolean {
  const query = typed.trim().toLowerCase();
  if (!query) return true;
  const hay = `${option.label} ${option.packageId} ${option.family}`.toLowerCase();
  if (hay.includes(query)) return true;
  let at = 0;
  for (const ch of query) {
    at = hay.indexOf(ch, at);
    if (at < 0) return false;
    at += 1;
  }
  return true;
}

// ---- Emotion ----

export const EMOTION_DIMENSIONS = [
  "happy",
  "angry",
  "sad",
  "afraid",
  "disgusted",
  "melancholic",
  "surprised",
  "calm",
] as const;
export type EmotionDimension = (typeof EMOTION_DIMENSIONS)[number];
export type EmotionSource = "off" | "vector" | "fromText" | "explicitText" | "random";
export const EMOTION_SOURCES: EmotionSource[] = ["off", "vector", "fromText", "explicitText", "random"];
export const EMOTION_PRESETS: [key: string, dim: EmotionDimension][] = [
  ["calm", "calm"],
  ["joy", "happy"],
  ["angry", "angry"],
  ["sad", "sad"],
  ["surprised", "surprised"],
];

export interface EmotionVector {
  values: Record<EmotionDimension, number>;
}

export function zeroVector(): EmotionVector {
  return { values: Object.fromEntries(EMOTION_DIMENSIONS.map((d) => [d, 0])) as Record<EmotionDimension, number> };
}

export function presetVector(dim: EmotionDimension): EmotionVector {
  const vector = zeroVector();
  vector.values[dim] = 1;
  return vector;
}

const isVector = (value: unknown): value is EmotionVector =>
  typeof value === "object" && value !== null && typeof (value as EmotionVector).values === "object";

/** The source that a prosody shows. */
export function emotionSourceOf(prosody: ProsodyOptions): EmotionSource {
  if (prosody.emotionRandom) return "random";
  if (prosody.emotionFromText) return "fromText";
  if ((prosody.emotionText ?? "").trim() !== "") return "explicitText";
  if (isVector(prosody.emotionVector)) return "vector";
  return "off";
}

/** The emotion fields after choosing a source. */
export function chooseEmotionSource(prosody: ProsodyOptions, source: EmotionSource): Partial<ProsodyOptions> {
  const vector = isVector(prosody.emotionVector)
    ? { values: { ...zeroVector().values, ...prosody.emotionVector.values } }
    : zeroVector();
  return {
    emotionFromText: source === "fromText",
    emotionRandom: source === "random",
    emotionText: source === "explicitText" ? (prosody.emotionText ?? "") : "",
    emotionVector: source === "vector" ? vector : null,
    emotionStrength: source === "off" ? null : (prosody.emotionStrength ?? 1),
  };
}

// ---- Expert options ----

/** The number an int or float editor shows for a stored value. */
export function numberValue(value: unknown): number {
  if (value === null || value === undefined || value === "") return 0;
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) ? n : 0;
}

/** A number clamped to the field's limits where they are given. */
export function clampToField(field: Pick<AdvancedField, "min" | "max">, value: number): number {
  let next = value;
  if (typeof field.min === "number" && next < field.min) next = field.min;
  if (typeof field.max === "number" && next > field.max) next = field.max;
  return next;
}

export function fieldStep(field: Pick<AdvancedField, "type" | "step">): number {
  if (typeof field.step === "number" && field.step > 0) return field.step;
  return field.type === "int" ? 1 : 0.05;
}

/** Whether the shown value differs from the field's default. */
export function differsFromDefault(field: Pick<AdvancedField, "type" | "default">, value: unknown): boolean {
  const def = field.default;
  if (def === null || def === undefined) return false;
  if (field.type === "int" || field.type === "float") return numberValue(value) !== numberValue(def);
  if (field.type === "bool") return !!value !== !!def;
  const asText = (v: unknown) => (v === null || v === undefined ? "" : String(v));
  return asText(value) !== asText(def);
}

/** The shown value: the stored one, else the default. */
export function shownValue(stored: Record<string, unknown> | null | undefined, field: AdvancedField): unknown {
  if (stored && Object.prototype.hasOwnProperty.call(stored, field.key)) {
    const value = stored[field.key];
    if (value !== null && value !== undefined) return value;
  }
  return field.default ?? null;
}

// ---- Action buttons ----

/** The elapsed time: "12.3s" under a minute, else "2m05s". */
export function formatElapsed(ms: number): string {
  const seconds = Math.max(0, ms) / 1000;
  if (seconds < 60) return `${seconds.toFixed(1)}s`;
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}m${String(whole % 60).padStart(2, "0")}s`;
}

/** The highest N of "Speaker N:" in the text, 0 without one. */
export function highestSpeaker(text: string): number {
  let max = 0;
  for (const m of text.matchAll(/speaker\s+(\d+)\s*:/gi)) max = Math.max(max, Number(m[1]));
  return max;
}

/**
 * The preset that follows the synthesis language: the current one when its language matches,
 * else the first voice of that language, else the first voice; null without voices.
 */
export function presetFollowingLanguage(
  voices: readonly { id: string; language?: string | null }[],
  current: string | null | undefined,
  language: string,
): string | null {
  if (voices.length === 0) return null;
  const chosen = voices.find((voice) => voice.id === current);
  if (chosen && (!chosen.language || chosen.language === language)) return chosen.id;
  return (voices.find((voice) => voice.language === language) ?? voices[0]).id;
}
