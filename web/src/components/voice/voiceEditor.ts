// The voice library dialog's view state: the editor (create or edit, imported or recorded audio)
// with its microphone recorder and error line, and the preview player. What reaches the core
// (saving, deleting, "use") is the voice library store's.

import { computed, reactive, ref } from "vue";
import { pickReferenceAudio } from "@/api/host";
import type { VoiceMeta } from "@/api/types";
import { browserPlayer, type PlayerDeps } from "@/stores/history";
import { useSettingsStore } from "@/stores/settings";
import { synthForm } from "@/stores/synthForm";
import { useUiStore } from "@/stores/ui";
import { type NewAudio, useVoiceLibraryStore, type VoiceForm, voiceName, type VoiceSave } from "@/stores/voiceLibrary";
import { errorText } from "@/utils/errors";
import { createRecorder, type MicRecorder } from "@/utils/recorder";
import { translate } from "@/utils/translate";
import { useVoicePreview } from "./voicePreview";
import { useVoiceRecording } from "./voiceRecording";

export type EditorMode = "hidden" | "create" | "edit";

export const NAME_MAX = 64;

export interface ConfirmState {
  mode: EditorMode;
  name: string;
  saving: boolean;
  recording: boolean;
  newAudio: NewAudio | null;
}

/** A name left after the core's trim, nothing outstanding, and in create mode some new audio. */
export function canConfirm(state: ConfirmState): boolean {
  if (state.mode === "hidden" || state.saving || state.recording) return false;
  if (voiceName(state) === "") return false;
  return state.mode === "edit" || state.newAudio !== null;
}

/** What the dialog needs from the browser and the shell; tests pass their own. */
export interface VoiceEditorDeps extends PlayerDeps {
  createRecorder(): MicRecorder;
  pickAudio(): Promise<string | null>;
}

const browserDeps: VoiceEditorDeps = {
  ...browserPlayer,
  createRecorder: () => createRecorder(),
  pickAudio: pickReferenceAudio,
};

export function useVoiceEditor(deps: VoiceEditorDeps = browserDeps) {
  const store = useVoiceLibraryStore();
  const ui = useUiStore();
  const settings = useSettingsStore();

  const mode = ref<EditorMode>("hidden");
  const editedName = ref<string | null>(null);
  const form = reactive<VoiceForm>({ name: "", refText: "", language: "" });
  const newAudio = ref<NewAudio | null>(null);
  const saving = ref(false);
  const error = ref("");
  const { previewName, togglePreview, stopPreview } = useVoicePreview(deps);
  const { recording, recordedSec, ...mic } = useVoiceRecording(deps.createRecorder, {
    kept: (audio) => (newAudio.value = audio),
    failed: (cause) => (error.value = `${translate("voice.recordFailed")}：${errorText(cause)}`),
  });

  const confirmable = computed(() =>
    canConfirm({
      mode: mode.value,
      name: form.name,
      saving: saving.value,
      recording: recording.value,
      newAudio: newAudio.value,
    }),
  );

  /** The voice being edited, as the store lists it. */
  const editedVoice = computed(() => store.byName(editedName.value));

  function fillForm(name: string, refText: string, language: string): void {
    form.name = name;
    form.refText = refText;
    form.language = language;
  }

  function startCreate(): void {
    mode.value = "create";
    editedName.value = null;
    fillForm("", "", synthForm()?.language() ?? settings.config.language);
    newAudio.value = null;
    error.value = "";
  }

  function startEdit(voice: VoiceMeta): void {
    mode.value = "edit";
    editedName.value = voice.name;
    fillForm(voice.name, voice.refText, voice.language);
    newAudio.value = null;
    error.value = "";
  }

  function cancel(): void {
    mic.discard();
    mode.value = "hidden";
    newAudio.value = null;
    error.value = "";
  }

  async function importAudio(): Promise<void> {
    error.value = "";
    const path = await deps.pickAudio();
    if (path) newAudio.value = { kind: "import", path };
  }

  async function toggleRecord(): Promise<void> {
    error.value = "";
    await mic.toggleRecord();
  }

  async function confirm(): Promise<void> {
    if (!confirmable.value) return;
    saving.value = true;
    error.value = "";
    const audio = newAudio.value;
    const request: VoiceSave =
      mode.value === "create"
        ? { kind: "create", form, audio }
        : { kind: "edit", name: editedName.value ?? "", form, audio };
    try {
      await store.save(request, () => {
        mode.value = "hidden";
        newAudio.value = null;
      });
    } catch (cause) {
      error.value = errorText(cause);
    } finally {
      saving.value = false;
    }
  }

  async function remove(voice: VoiceMeta): Promise<void> {
    error.value = "";
    try {
      await store.remove(voice.name, () => {
        if (previewName.value === voice.name) stopPreview();
      });
    } catch (cause) {
      error.value = errorText(cause);
    }
  }

  function use(voice: VoiceMeta): void {
    store.use(voice);
    ui.closeDialog();
  }

  /** Ends a running recording and any preview (the dialog goes away). */
  function dispose(): void {
    mic.discard();
    stopPreview();
  }

  return {
    mode,
    editedName,
    editedVoice,
    form,
    newAudio,
    saving,
    recording,
    recordedSec,
    error,
    previewName,
    confirmable,
    startCreate,
    startEdit,
    cancel,
    importAudio,
    toggleRecord,
    confirm,
    remove,
    use,
    togglePreview,
    stopPreview,
    dispose,
  };
}

export type VoiceEditor = ReturnType<typeof useVoiceEditor>;
