// The voice library's entries for the pickers of the voice section: the library store's list,
// read when first needed and kept up to date by the library dialog.

import { storeToRefs } from "pinia";
import type { VoiceMeta } from "@/api/types";
import { useVoiceLibraryStore } from "@/stores/voiceLibrary";
import { formatSeconds } from "@/utils/format";

export function useLibraryVoices() {
  const library = useVoiceLibraryStore();
  const { items: voices, initialized: loaded } = storeToRefs(library);
  function ensureLoaded(): Promise<void> {
    return loaded.value ? Promise.resolve() : library.fetch();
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
