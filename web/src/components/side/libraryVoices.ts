// The voice library's entries for the pickers of the voice section, read once when first needed.

import { ref } from "vue";
import { voicesList } from "@/api/commands";
import type { VoiceMeta } from "@/api/types";
import { formatSeconds } from "@/utils/format";

const voices = ref<VoiceMeta[]>([]);
const loaded = ref(false);
let loading: Promise<void> | null = null;

export function useLibraryVoices() {
  function ensureLoaded(): Promise<void> {
    if (loaded.value) return Promise.resolve();
    loading ??= voicesList()
      .then((reply) => {
        voices.value = Array.isArray(reply?.voices) ? reply.voices : [];
        loaded.value = true;
      })
      .catch(() => {
        voices.value = [];
      })
      .finally(() => {
        loading = null;
      });
    return loading;
  }
  return { voices, loaded, ensureLoaded };
}

/** A library voice as its pickers label it: name and duration. */
export function libraryVoiceLabel(voice: Pick<VoiceMeta, "name" | "durationSec">): string {
  return `${voice.name}（${formatSeconds(voice.durationSec)}）`;
}

/** The recording of a library voice. */
export function recordingOf(voice: Pick<VoiceMeta, "audioPath" | "audioFile">): string {
  return voice.audioPath || voice.audioFile || "";
}
