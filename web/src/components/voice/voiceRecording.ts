// The voice editor's microphone recording: one take at a time, its seconds counted while it runs.

import { ref } from "vue";
import type { NewAudio } from "@/stores/voiceLibrary";
import type { MicRecorder } from "@/utils/recorder";

export const RECORD_TICK_MS = 200;

export interface RecordingEnds {
  /** A take was kept. */
  kept(audio: NewAudio): void;
  /** The microphone could not start, or the take could not be read. */
  failed(cause: unknown): void;
}

export function useVoiceRecording(createRecorder: () => MicRecorder, ends: RecordingEnds) {
  const recording = ref(false);
  const recordedSec = ref(0);

  let recorder: MicRecorder | null = null;
  let ticker: ReturnType<typeof setInterval> | null = null;

  function stopTicker(): void {
    if (ticker !== null) clearInterval(ticker);
    ticker = null;
  }

  /** Starts a take, or ends the running one and keeps it. */
  async function toggleRecord(): Promise<void> {
    if (recording.value) {
      await stopRecording(true);
      return;
    }
    if (recorder?.running) return;
    const next = createRecorder();
    recorder = next;
    try {
      await next.start();
    } catch (cause) {
      if (recorder === next) recorder = null;
      ends.failed(cause);
      return;
    }
    if (recorder !== next) return;
    recording.value = true;
    recordedSec.value = 0;
    ticker = setInterval(() => {
      recordedSec.value = next.duration();
    }, RECORD_TICK_MS);
  }

  /** Ends the recording: kept as the new audio, or discarded. */
  async function stopRecording(keep: boolean): Promise<void> {
    stopTicker();
    recording.value = false;
    const current = recorder;
    recorder = null;
    if (!current) return;
    if (!keep) {
      current.abort();
      return;
    }
    try {
      const take = await current.stop();
      ends.kept({ kind: "record", base64: take.base64, duration: take.duration });
    } catch (cause) {
      ends.failed(cause);
    }
  }

  /** Discards a take that is running or starting. */
  function discard(): void {
    if (recording.value || recorder) void stopRecording(false);
  }

  return { recording, recordedSec, toggleRecord, discard };
}
