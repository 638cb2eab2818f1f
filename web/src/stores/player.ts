// The player: which clip is loaded, its position, rate, volume and loop section. The waveform
// view publishes its controller here; the store passes what the view must do on to it.

import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { AssetStatusError, localAudioBlob } from "@/api/host";
import { errorText } from "@/utils/errors";

/** A loop section of the clip, in seconds. */
export interface AbRange {
  start: number;
  end: number;
}

/** What the waveform view offers to the store. */
export interface WaveformControl {
  play(): void;
  pause(): void;
  seekTo(seconds: number): void;
  setRate(rate: number): void;
  setVolume(volume: number): void;
  setMuted(muted: boolean): void;
  setLoop(loop: boolean): void;
  setAbRange(range: AbRange | null): void;
}

let controller: WaveformControl | null = null;

/** Publishes the view's controller; null when the view goes away. */
export function setWaveformController(next: WaveformControl | null): void {
  controller = next;
}

export function waveformController(): WaveformControl | null {
  return controller;
}

// The bytes behind each object URL the store made, for the view to decode.
const blobs = new Map<string, Blob>();

export function blobOf(url: string | null): Blob | null {
  return (url && blobs.get(url)) || null;
}

export const usePlayerStore = defineStore("player", () => {
  const currentAudioUrl = ref<string | null>(null);
  /** The file whose audio is loaded or being loaded. */
  const currentPath = ref<string | null>(null);
  const isPlaying = ref(false);
  const currentTime = ref(0);
  const duration = ref(0);
  const rate = ref(1);
  const volume = ref(1);
  const muted = ref(false);
  const loop = ref(false);
  const abRange = ref<AbRange | null>(null);
  /** Why the last file could not be read; null after a successful load. */
  const loadError = ref<string | null>(null);
  /** Whether the last file to load no longer exists. */
  const fileMissing = ref(false);

  const hasAudio = computed(() => currentAudioUrl.value !== null);

  let loads = 0;

  function release(url: string | null): void {
    if (!url) return;
    blobs.delete(url);
    URL.revokeObjectURL(url);
  }

  function replaceUrl(next: string | null): void {
    const previous = currentAudioUrl.value;
    currentAudioUrl.value = next;
    if (previous !== next) release(previous);
  }

  /**
   * Loads a local audio file: reads it and plays it from an object URL, which replaces (and
   * revokes) the one before. A later load or a clear wins over one still reading.
   */
  async function load(path: string, lengthSec?: number | null): Promise<void> {
    const ticket = ++loads;
    currentPath.value = path;
    isPlaying.value = false;
    currentTime.value = 0;
    duration.value = lengthSec != null && Number.isFinite(lengthSec) ? lengthSec : 0;
    loadError.value = null;
    fileMissing.value = false;
    let blob: Blob;
    try {
      blob = await localAudioBlob(path);
    } catch (error) {
      if (ticket !== loads) return;
      duration.value = 0;
      loadError.value = errorText(error);
      fileMissing.value = error instanceof AssetStatusError && error.status === 404;
      replaceUrl(null);
      return;
    }
    if (ticket !== loads) return;
    const url = URL.createObjectURL(blob);
    blobs.set(url, blob);
    replaceUrl(url);
  }

  function clear(): void {
    loads += 1;
    currentPath.value = null;
    replaceUrl(null);
    isPlaying.value = false;
    currentTime.value = 0;
    duration.value = 0;
    abRange.value = null;
    loadError.value = null;
    fileMissing.value = false;
  }

  function setAbRange(range: AbRange | null): void {
    abRange.value = range;
    controller?.setAbRange(range);
  }

  function play(): void {
    if (controller) controller.play();
    else isPlaying.value = true;
  }
  function pause(): void {
    if (controller) controller.pause();
    else isPlaying.value = false;
  }
  function togglePlay(): void {
    if (isPlaying.value) pause();
    else play();
  }
  function seekTo(seconds: number): void {
    if (controller) controller.seekTo(seconds);
    else currentTime.value = Math.max(0, seconds);
  }
  function setRate(next: number): void {
    rate.value = next;
    controller?.setRate(next);
  }
  function setVolume(next: number): void {
    volume.value = next;
    muted.value = false;
    controller?.setVolume(next);
  }
  function setMuted(next: boolean): void {
    muted.value = next;
    controller?.setMuted(next);
  }
  function setLoop(next: boolean): void {
    loop.value = next;
    controller?.setLoop(next);
  }

  return {
    currentAudioUrl,
    currentPath,
    isPlaying,
    currentTime,
    duration,
    rate,
    volume,
    muted,
    loop,
    abRange,
    loadError,
    fileMissing,
    hasAudio,
    load,
    clear,
    setAbRange,
    play,
    pause,
    togglePlay,
    seekTo,
    setRate,
    setVolume,
    setMuted,
    setLoop,
  };
});
