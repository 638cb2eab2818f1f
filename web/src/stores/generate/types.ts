// The records of a Generate run and of the generations it adds.

import type { ProsodyOptions, VoiceSelection } from "@/api/types";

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

export const BUSY_STATES: readonly TaskState[] = [
  "serviceStarting",
  "modelChecking",
  "modelDownloading",
  "modelEvicting",
  "modelLoading",
  "synthesizing",
  "streaming",
];

/**
 * The state a task event names. The core sends the states above; any other one is kept as it
 * came, so the page shows what the core said.
 */
export function eventTaskState(state: string): TaskState {
  return state as TaskState;
}

export const MAX_GENERATIONS = 30;
export const SEED_STEP = 7919;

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
