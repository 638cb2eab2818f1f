// The user's reference voices, as the core lists them: saving a new or changed voice, deleting
// one, and handing one to the synthesis form.

import { defineStore } from "pinia";
import { ref } from "vue";
import { voicesDelete, voicesList, voicesSave, voicesUpdate } from "@/api/commands";
import type { VoiceAudioPayload, VoiceMeta, VoiceUpdatePayload } from "@/api/types";
import { trimWhiteSpace } from "@/utils/whiteSpace";
import { synthForm } from "./synthForm";

/** The audio a saved voice gets: an imported file, or a recording as Base64 WAV text. */
export type NewAudio =
  | { kind: "import"; path: string }
  | { kind: "record"; base64: string; duration: number };

export interface VoiceForm {
  name: string;
  refText: string;
  language: string;
}

/** The form's name as the core keeps it. */
export const voiceName = (form: Pick<VoiceForm, "name">) => trimWhiteSpace(form.name);

/** A voice to save: a new one, or the changes of the voice of this name. */
export type VoiceSave =
  | { kind: "create"; form: VoiceForm; audio: NewAudio | null }
  | { kind: "edit"; name: string; form: VoiceForm; audio: NewAudio | null };

/** The audio keys of a payload: a path for an imported file, Base64 text for a recording. */
export function audioPart(audio: NewAudio | null): { audioPath?: string; audioBase64?: string } {
  if (audio?.kind === "import") return { audioPath: audio.path };
  if (audio?.kind === "record") return { audioBase64: audio.base64 };
  return {};
}

export function savePayload(form: VoiceForm, audio: NewAudio | null): VoiceAudioPayload {
  return { name: voiceName(form), refText: form.refText, language: form.language, ...audioPart(audio) };
}

export function updatePatch(form: VoiceForm, audio: NewAudio | null): VoiceUpdatePayload {
  return {
    newName: voiceName(form),
    refText: form.refText,
    language: form.language,
    ...audioPart(audio),
  };
}

export const useVoiceLibraryStore = defineStore("voiceLibrary", () => {
  const items = ref<VoiceMeta[]>([]);
  const loading = ref(false);
  const initialized = ref(false);

  /** The voice of this name; none for an empty name or no match. */
  function byName(name: string | null | undefined): VoiceMeta | undefined {
    if (!name) return undefined;
    return items.value.find((voice) => voice.name === name);
  }

  async function fetch(): Promise<void> {
    loading.value = true;
    try {
      const reply = await voicesList();
      items.value = Array.isArray(reply?.voices) ? reply.voices : [];
      initialized.value = true;
    } catch {
      items.value = [];
    } finally {
      loading.value = false;
    }
  }

  /**
   * Saves the voice and lists the voices again. The synthesis form follows an edit of the voice
   * it uses: its name and text at once, its audio path from the new list. `saved` runs once the
   * core took the voice, before the list is read. A refusal of the core is thrown.
   */
  async function save(request: VoiceSave, saved?: () => void): Promise<void> {
    const { form, audio } = request;
    const newName = voiceName(form);
    let follow: { link: NonNullable<ReturnType<typeof synthForm>>; name: string } | null = null;
    if (request.kind === "create") {
      await voicesSave(savePayload(form, audio));
    } else {
      const name = request.name;
      await voicesUpdate(name, updatePatch(form, audio));
      const link = synthForm();
      if (link && name !== "" && link.voiceLibName() === name) {
        link.updateLibraryVoice({ voiceLibName: newName, refText: form.refText || null });
        follow = { link, name: newName };
      }
    }
    saved?.();
    await fetch();
    const moved = follow ? byName(follow.name) : undefined;
    if (follow && moved?.audioPath) follow.link.updateLibraryVoice({ audioPath: moved.audioPath });
  }

  /**
   * Deletes the voice and lists the voices again; the synthesis form lets go of it if it used it.
   * `deleted` runs once the core deleted it. A refusal of the core is thrown.
   */
  async function remove(name: string, deleted?: () => void): Promise<void> {
    await voicesDelete(name);
    deleted?.();
    const link = synthForm();
    if (link && link.voiceLibName() === name) {
      link.updateLibraryVoice({ voiceLibName: null, audioPath: null, refText: null });
    }
    await fetch();
  }

  /** Makes the voice the synthesis form's reference voice, with its language when it has one. */
  function use(voice: VoiceMeta): void {
    synthForm()?.useReferenceVoice(
      { voiceLibName: voice.name, audioPath: voice.audioPath ?? null, refText: voice.refText || null },
      voice.language || null,
    );
  }

  return { items, loading, initialized, byName, fetch, save, remove, use };
});
