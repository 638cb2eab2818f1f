// What the steps of a run share: its handles on the store's state, its cancel and its task.

import { customRef, type Ref } from "vue";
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

/** One Generate, from its checks to its last reply. */
export interface RunScope {
  /** The run's handles on the store's state: what it sets lands only while it is the latest run. */
  state: RunState;
  /** Marks the run cancelled; nothing of it starts afterwards, whatever the shown state becomes. */
  markCancelled(): void;
  /** Whether the run was cancelled; read again after each wait, as a cancel comes in between. */
  isCancelled(): boolean;
  /** Whether no later run began. */
  isLatest(): boolean;
  /** Ends the run with this error. */
  fail(error: PageError): void;
  /** The task of its running call, from the call's first event; null before. */
  taskId: string | null;
}

/** A handle on `target` whose writes land only while `live()` holds. */
function handle<T>(target: Ref<T>, live: () => boolean): Ref<T> {
  return customRef<T>(() => ({
    get: () => target.value,
    set: (value) => {
      if (live()) target.value = value;
    },
  }));
}

/** The runs of one store: each Generate begins its own, and only the latest sets the store's state. */
export function runRegistry(store: RunState) {
  let latest: RunScope | null = null;

  function begin(): RunScope {
    let cancelled = false;
    const isLatest = () => latest === run;
    const state = Object.fromEntries(
      Object.entries(store).map(([key, target]) => [key, handle(target as Ref<unknown>, isLatest)]),
    ) as unknown as RunState;
    const run: RunScope = {
      state,
      markCancelled() {
        cancelled = true;
      },
      isCancelled: () => cancelled,
      isLatest,
      fail(error) {
        state.taskState.value = "error";
        state.progress.value = null;
        state.lastError.value = error;
      },
      taskId: null,
    };
    latest = run;
    return run;
  }

  return { begin, latest: () => latest };
}
