import { describe, expect, it } from "vitest";
import { ref } from "vue";
import type { PageError, VoiceSelection } from "@/api/types";
import { runScope } from "./scope";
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
  it("holds the cancel until the next run begins, whatever state is shown", () => {
    const run = runScope(state());
    run.state.taskState.value = "cancelled";
    expect(run.isCancelled()).toBe(false);
    run.markCancelled();
    run.state.taskState.value = "success";
    expect(run.isCancelled()).toBe(true);
    run.begin();
    expect(run.isCancelled()).toBe(false);
  });

  it("fails with the error, no progress and the error state", () => {
    const run = runScope(state());
    run.fail({ message: "m", code: "c" });
    expect([run.state.taskState.value, run.state.progress.value, run.state.lastError.value]).toEqual([
      "error",
      null,
      { message: "m", code: "c" },
    ]);
  });
});
