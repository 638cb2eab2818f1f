import { describe, expect, it } from "vitest";
import { ref } from "vue";
import type { PageError, VoiceSelection } from "@/api/types";
import { runRegistry } from "./scope";
import type { SynthMetrics, SynthProgress, TaskState } from "./types";

const state = () => ({
  text: ref(""),
  voice: ref<VoiceSelection>({ kind: "preset" }),
  taskState: ref<TaskState>("idle"),
  taskId: ref<string | null>(null),
  progress: ref<SynthProgress | null>({ phase: "synthesizing", percent: null, message: "" }),
  metrics: ref<SynthMetrics | null>(null),
  selectedCandidateId: ref<string | null>(null),
  lastError: ref<PageError | null>(null),
});

describe("run scope", () => {
  it("holds each run's cancel, whatever state is shown; a later run starts not cancelled", () => {
    const runs = runRegistry(state());
    const first = runs.begin();
    first.state.taskState.value = "cancelled";
    expect(first.isCancelled()).toBe(false);
    first.markCancelled();
    first.state.taskState.value = "success";
    const second = runs.begin();
    expect([first.isCancelled(), second.isCancelled(), runs.latest()]).toEqual([true, false, second]);
  });

  it("sets the store's state only while the run is the latest", () => {
    const store = state();
    const runs = runRegistry(store);
    const first = runs.begin();
    first.state.taskState.value = "synthesizing";
    const second = runs.begin();
    first.fail({ message: "old", code: "c" });
    first.state.metrics.value = { durationMs: 1, audioSec: 1, rtf: 1, charCount: 1, sampleRate: 1 };
    expect([store.taskState.value, store.lastError.value, store.metrics.value]).toEqual(["synthesizing", null, null]);
    expect(first.state.taskState.value).toBe("synthesizing");
    second.fail({ message: "m", code: "c" });
    expect([store.taskState.value, store.progress.value, store.lastError.value]).toEqual([
      "error",
      null,
      { message: "m", code: "c" },
    ]);
  });
});
