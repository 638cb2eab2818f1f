// What the centre pane reads from and calls on the synthesis form: the text, the generations
// of this session and the output options. The synthesis store satisfies it; the frame provides it.

import { inject, provide, reactive, type InjectionKey } from "vue";
import type { Generation } from "@/stores/generate/types";

/** One generation of this session. */
export type { Generation };

export interface OutputOptions {
  format: string;
  sampleRate: number;
  mp3Bitrate?: number | null;
}

export interface CenterModel {
  /** The text to synthesise; the editor writes it. */
  text: string;
  readonly charCount: number;
  /** Generations newest first. */
  readonly generationList: readonly Generation[];
  readonly selectedCandidateId: string | null;
  readonly currentCandidate: Generation | null;
  /** Output options; the export dialog writes them. */
  output: OutputOptions;
  selectCandidate(id: string): void;
  removeCandidate(id: string): void;
  reuseConfig(id: string): unknown;
}

const KEY: InjectionKey<CenterModel> = Symbol("centre-model");

export function provideCenterModel(model: CenterModel): void {
  provide(KEY, model);
}

/** A form with no generations, for a page without a synthesis store. */
export function emptyCenterModel(): CenterModel {
  const state = reactive({
    text: "",
    output: { format: "wav", sampleRate: 0, mp3Bitrate: 192 } as OutputOptions,
    get charCount(): number {
      return state.text.length;
    },
    generationList: [] as Generation[],
    selectedCandidateId: null as string | null,
    currentCandidate: null as Generation | null,
    selectCandidate: () => {},
    removeCandidate: () => {},
    reuseConfig: () => {},
  });
  return state;
}

/** The provided form, else an empty one; provided again for the pane's parts. */
export function resolveCenterModel(): CenterModel {
  const model = inject(KEY, null) ?? emptyCenterModel();
  provide(KEY, model);
  return model;
}

export function useCenterModel(): CenterModel {
  return inject(KEY, null) ?? emptyCenterModel();
}
