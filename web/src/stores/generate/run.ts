// Generate: the form's checks, the model's package and load, the one-shot or streamed call, the
// task's progress and state events, cancel, and the hand-off of new entries to the history.

import { ttsCancel, ttsSynthesize, ttsSynthesizeStream } from "@/api/commands";
import { onTtsProgress, onTtsState } from "@/api/events";
import type { PageError, SynthesisRequest, SynthesisResult, TtsProgressEvent, TtsStateEvent } from "@/api/types";
import { normalizeError } from "@/utils/errors";
import { useEngineStore } from "../engine";
import { useModelsStore } from "../models";
import { useSettingsStore } from "../settings";
import { text, validateText, validateVoice } from "./checks";
import { ensurePackage } from "./package";
import { nextSeed, num, requestBackend, runsStreamed } from "./request";
import { type RunScope, type RunState, runRegistry } from "./scope";
import { eventTaskState, type Generation, type GenerationSnapshot, type RequestTarget } from "./types";

/** What a run asks of the synthesis store beyond its state. */
export interface RunHooks {
  buildRequest(target: RequestTarget): SynthesisRequest;
  buildSnapshot(): GenerationSnapshot;
  /** Adds the run's generations to the list; one alone is selected and loaded. */
  addGenerations(added: Generation[]): void;
  loadIntoPlayer(path: string, audioSec: number): void;
  /** The page's reading of a rejected command. */
  normalizeError(error: unknown): PageError;
}

export function createGenerateRun(state: RunState, hooks: RunHooks) {
  const engine = useEngineStore();
  const models = useModelsStore();
  const settings = useSettingsStore();
  const runs = runRegistry(state);
  /** The runs whose calls are under way, oldest first: a cancelled one may still wait for its reply. */
  const calling: RunScope[] = [];

  let refreshHistory: ((added: string[]) => unknown) | null = null;
  let eventsBound = false;

  /** Binds what a successful run tells: the task ids of its new history entries, oldest first. */
  function bindHistory(refresh: ((added: string[]) => unknown) | null): void {
    refreshHistory = refresh;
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

  /** The run whose running task has this id. */
  function ownerOf(id: string): RunScope | null {
    return [runs.latest(), ...calling].find((run) => run !== null && run.taskId === id) ?? null;
  }

  /**
   * The run a task's event belongs to. A new id goes to the oldest run whose call waits for its
   * id, as the core starts the calls in turn; a cancel asked for before is sent then.
   */
  function adopt(id: string): RunScope | null {
    const owner = ownerOf(id);
    if (owner || !id) return owner;
    const run = calling.find((each) => each.taskId === null);
    if (!run) return null;
    run.taskId = id;
    run.state.taskId.value = id;
    if (run.isCancelled()) ttsCancel(id).catch(() => {});
    return run;
  }

  function applyProgress(event: TtsProgressEvent): void {
    const run = event ? adopt(event.taskId) : null;
    if (!run) return;
    run.state.progress.value = {
      phase: event.phase,
      percent: typeof event.percent === "number" ? event.percent : null,
      message: event.message ?? "",
    };
  }

  function applyState(event: TtsStateEvent): void {
    const run = event ? ownerOf(event.taskId) : null;
    if (!run) return;
    const { taskState, metrics, lastError } = run.state;
    if (event.state === "success") {
      if (typeof event.durationMs === "number") {
        const base = metrics.value ?? { audioSec: 0, rtf: 0, charCount: run.state.text.value.length, sampleRate: 0 };
        metrics.value = { ...base, durationMs: event.durationMs };
      }
      historyChanged([event.taskId]);
    }
    // A cancelled run stays cancelled, whatever its task reports late.
    if (run.isCancelled()) return;
    if (event.state === "success") {
      if (taskState.value !== "synthesizing") taskState.value = "success";
    } else if (event.state === "error") {
      taskState.value = "error";
      lastError.value = normalizeError(
        { message: event.error ?? "", code: "synthesis_error" },
        { fallbackKey: "synth.failed", messageAsDetail: true },
      );
    } else if (event.state === "cancelled") {
      run.markCancelled();
      taskState.value = "cancelled";
    } else if (typeof event.state === "string") {
      taskState.value = eventTaskState(event.state);
    }
  }

  async function initEvents(): Promise<void> {
    if (eventsBound) return;
    eventsBound = true;
    await Promise.all([onTtsState(applyState), onTtsProgress(applyProgress)]);
  }

  // ---- Replies ----

  function generationOf(reply: SynthesisResult): Generation {
    return {
      id: reply.taskId,
      audioPath: reply.audioPath,
      audioSec: num(reply.audioSec),
      sampleRate: num(reply.sampleRate),
      text: state.text.value,
      createdAt: Date.now(),
      snapshot: hooks.buildSnapshot(),
    };
  }

  function takeMetrics(run: RunScope, reply: Partial<SynthesisResult>): void {
    run.state.metrics.value = {
      durationMs: num(reply.durationMs),
      audioSec: num(reply.audioSec),
      rtf: num(reply.rtf),
      sampleRate: num(reply.sampleRate),
      charCount: state.text.value.length,
    };
  }

  /** Hands the run's generations to the list; a later run's list and player stay as they are. */
  function addGenerations(run: RunScope, added: Generation[]): void {
    if (run.isLatest()) hooks.addGenerations(added);
  }

  // ---- Calls ----

  async function runOneShot(run: RunScope, request: SynthesisRequest, count: number): Promise<void> {
    const { taskState, taskId, progress, lastError } = run.state;
    taskState.value = "synthesizing";
    progress.value = { phase: "synthesizing", percent: null, message: "" };
    const results: Generation[] = [];
    let last: Generation | null = null;
    for (let i = 0; i < count; i += 1) {
      if (run.isCancelled()) break;
      const call = i === 0 ? request : { ...request, decode: { ...request.decode, seed: nextSeed(request.decode.seed, i) } };
      run.taskId = null;
      taskId.value = null;
      try {
        const reply = await ttsSynthesize(call);
        last = generationOf(reply);
        results.push(last);
        takeMetrics(run, reply);
      } catch (error) {
        if (!run.isCancelled()) lastError.value = hooks.normalizeError(error);
        if (results.length === 0) {
          if (!run.isCancelled()) taskState.value = "error";
          progress.value = null;
          return;
        }
      }
    }
    addGenerations(run, results);
    if (last) {
      if (results.length > 1 && run.isLatest()) {
        run.state.selectedCandidateId.value = last.id;
        hooks.loadIntoPlayer(last.audioPath, last.audioSec);
      }
      taskState.value = run.isCancelled() ? "cancelled" : "success";
      progress.value = null;
      historyChanged(results.map((generation) => generation.id));
    }
  }

  async function runStreamed(run: RunScope, request: SynthesisRequest): Promise<void> {
    const { taskState, progress, lastError } = run.state;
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
      takeMetrics(run, result);
      addGenerations(run, [generationOf(result)]);
      taskState.value = run.isCancelled() ? "cancelled" : "success";
      progress.value = null;
      historyChanged([result.taskId]);
    } catch (error) {
      progress.value = null;
      if (run.isCancelled()) return;
      taskState.value = "error";
      lastError.value = hooks.normalizeError(error);
    }
  }

  // ---- Generate ----

  async function synthesize(): Promise<void> {
    const run = runs.begin();
    const { taskState, taskId, progress, lastError } = run.state;
    try {
      const caps = engine.capabilities;
      const manifest = engine.currentManifest;
      if (!caps || !manifest) {
        lastError.value = { message: text("synth.engineNotReady"), code: "engine_not_ready" };
        return;
      }
      const check = validateText(state.text.value, caps) ?? validateVoice(state.voice.value, caps, manifest.name);
      if (check) {
        lastError.value = { message: check.message, code: check.issue };
        return;
      }
      lastError.value = null;
      taskId.value = null;
      taskState.value = "modelChecking";

      if (!(await ensurePackage(manifest, run, { engine, models, settings }))) {
        progress.value = null;
        return;
      }
      if (run.isCancelled()) return;

      if (engine.resident !== engine.currentModelId || engine.engineState !== "modelReady") {
        taskState.value = "modelLoading";
        await engine.loadModel(engine.currentModelId);
        if (engine.engineState !== "modelReady") {
          const cause = engine.lastError;
          run.fail(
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
        if (run.isCancelled()) return;
      }

      const request = hooks.buildRequest({
        family: engine.currentFamily,
        modelId: engine.currentModelId,
        quant: engine.currentQuant,
        backend: requestBackend(engine.backend.current),
        device: engine.backend.deviceIndex,
      });
      const count = Math.max(1, Math.floor(num(settings.config.candidates)) || 1);
      calling.push(run);
      if (runsStreamed(caps, settings.config.streaming, count)) await runStreamed(run, request);
      else await runOneShot(run, request, count);
    } catch (error) {
      run.fail(hooks.normalizeError(error));
    } finally {
      const index = calling.indexOf(run);
      if (index >= 0) calling.splice(index, 1);
    }
  }

  /** Cancels the latest run: its task now, or once its first event names it. */
  function cancel(): void {
    const run = runs.latest();
    if (run) {
      run.markCancelled();
      if (run.taskId) ttsCancel(run.taskId).catch(() => {});
    }
    state.taskState.value = "cancelled";
    state.progress.value = null;
  }

  return { bindHistory, initEvents, applyProgress, applyState, synthesize, cancel };
}
