// The parts of a synthesis request and of the generation list, as plain functions.

import type { Capabilities, ProsodyOptions, VoiceSample, VoiceSelection } from "@/api/types";
import { type Generation, MAX_GENERATIONS, SEED_STEP } from "./types";

const SEED_MODULUS = 9007199254740991n;

export const DEFAULT_PROSODY: Readonly<ProsodyOptions> = Object.freeze({
  speed: 1,
  stylePrompt: "",
  emotionVector: null,
  emotionStrength: null,
  emotionText: "",
  emotionFromText: false,
  emotionRandom: false,
});

export const copy = <T>(value: T): T =>
  value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);

export const num = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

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

/** The backend a request names: the chosen one, "cpu" for automatic. */
export const requestBackend = (current: string) => (current === "auto" ? "cpu" : current);
