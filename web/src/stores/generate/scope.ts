// What the steps of a run share: the store's run state and the run's own checks.

import type { Ref } from "vue";
import type { PageError, VoiceSelection } from "@/api/types";
import type { SynthMetrics, SynthProgress, TaskState } from "./types";

/** The synthesis store's state that a run reads and sets. */
export interface RunState {
  text: Ref<string>;
  voice: Ref<VoiceSelection>;
  taskState: Ref<TaskState>;
  taskId: Ref<string | null>;
  progress: Ref<SynthProgress | null>;
  metrics: Ref<SynthMetrics | null>;
  selectedCandidateId: Ref<string | null>;
  lastError: Ref<PageError | null>;
}

export interface RunScope {
  state: RunState;
  /** Starts a new run, not cancelled. */
  begin(): void;
  /** Marks the run cancelled; nothing of it starts afterwards, whatever the shown state becomes. */
  markCancelled(): void;
  /** Whether the run was cancelled; read again after each wait, as a cancel comes in between. */
  isCancelled(): boolean;
  /** Ends the run with this error. */
  fail(error: PageError): void;
}

export function runScope(state: RunState): RunScope {
  let cancelled = false;
  return {
    state,
    begin() {
      cancelled = false;
    },
    markCancelled() {
      cancelled = true;
    },
    isCancelled: () => cancelled,
    fail(error) {
      state.taskState.value = "error";
      state.progress.value = null;
      state.lastError.value = error;
    },
  };
}
