// The voice library dialog's view state: the editor (create or edit, imported or recorded audio)
// with its microphone recorder and error line, and the preview player. What reaches the core
// (saving, deleting, "use") is the voice library store's.

import { computed, reactive, ref } from "vue";
import { localAudioUrl, pickReferenceAudio } from "@/api/host";
import type { VoiceMeta } from "@/api/types";
import { useSettingsStore } from "@/stores/settings";
import { synthForm } from "@/stores/synthForm";
import { useUiStore } from "@/stores/ui";
import { type NewAudio, useVoiceLibraryStore, type VoiceForm, type VoiceSave } from "@/stores/voiceLibrary";
import { errorText } from "@/utils/errors";
import { createRecorder, type MicRecorder } from "@/utils/recorder";
import { translate } from "@/utils/translate";
import { type PreviewDeps, useVoicePreview } from "./voicePreview";

export type EditorMode = "hidden" | "create" | "edit";

export const RECORD_TICK_MS = 200;
export const NAME_MAX = 64;

export interface ConfirmState {
  mode: EditorMode;
  name: string;
  saving: boolean;
  recording: boolean;
  newAudio: NewAudio | null;
}

/** A trimmed name, nothing outstanding, and in create mode some new audio. */
export function canConfirm(state: ConfirmState): boolean {
  if (state.mode === "hidden" || state.saving || state.recording) return false;
  if (state.name.trim() === "") return false;
  return state.mode === "edit" || state.newAudio !== null;
}

/** What the dialog needs from the browser and the shell; tests pass their own. */
export interface VoiceEditorDeps extends PreviewDeps {
  createRecorder(): MicRecorder;
  pickAudio(): Promise<string | null>;
}

const browserDeps: VoiceEditorDeps = {
  createRecorder: () => createRecorder(),
  createPlayer: () => new Audio(),
  audioUrl: localAudioUrl,
  revokeUrl: (url) => URL.revokeObjectURL(url),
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
  const recording = ref(false);
  const recordedSec = ref(0);
  const error = ref("");
  const { previewName, togglePreview, stopPreview } = useVoicePreview(deps);

  let recorder: MicRecorder | null = null;
  let ticker: ReturnType<typeof setInterval> | null = null;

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
    if (recording.value || recorder) void stopRecording(false);
    mode.value = "hidden";
    newAudio.value = null;
    error.value = "";
  }

  async function importAudio(): Promise<void> {
    error.value = "";
    const path = await deps.pickAudio();
    if (path) newAudio.value = { kind: "import", path };
  }

  function recordFailed(cause: unknown): void {
    error.value = `${translate("voice.recordFailed")}：${errorText(cause)}`;
  }

  function stopTicker(): void {
    if (ticker !== null) clearInterval(ticker);
    ticker = null;
  }

  async function toggleRecord(): Promise<void> {
    error.value = "";
    if (recording.value) {
      await stopRecording(true);
      return;
    }
    if (recorder?.running) return;
    const next = deps.createRecorder();
    recorder = next;
    try {
      await next.start();
    } catch (cause) {
      if (recorder === next) recorder = null;
      recordFailed(cause);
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
      newAudio.value = { kind: "record", base64: take.base64, duration: take.duration };
    } catch (cause) {
      recordFailed(cause);
    }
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
    if (recording.value || recorder) void stopRecording(false);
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
