import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockHost, type MockHost } from "@/api/mock";
import { bindSynthForm } from "@/stores/synthForm";
import { fakeSynthForm as fakeForm, voiceMeta as voice } from "@/stores/test-fixtures";
import { useUiStore } from "@/stores/ui";
import type { NewAudio } from "@/stores/voiceLibrary";
import type { MicRecorder, Recording } from "@/utils/recorder";
import { canConfirm, type ConfirmState, useVoiceEditor, type VoiceEditorDeps } from "./voiceEditor";
import { RECORD_TICK_MS } from "./voiceRecording";

// A recorder whose duration and result the test sets.
function fakeRecorder(result: () => Promise<Recording>, start = () => Promise.resolve()) {
  let running = false;
  const recorder: MicRecorder & { seconds: number; aborted: boolean } = {
    seconds: 0,
    aborted: false,
    get running() {
      return running;
    },
    start: () => {
      running = true;
      return start().catch((e) => {
        running = false;
        throw e;
      });
    },
    duration: () => recorder.seconds,
    stop: () => {
      running = false;
      return result();
    },
    abort: () => {
      running = false;
      recorder.aborted = true;
    },
  };
  return recorder;
}

let host: MockHost;
let recorder: ReturnType<typeof fakeRecorder>;
let picked: string | null;

const deps = (): VoiceEditorDeps => ({
  createRecorder: () => recorder,
  // The preview has tests of its own.
  createPlayer: () => {
    throw new Error("no preview in these tests");
  },
  audioUrl: () => Promise.reject(new Error("no preview in these tests")),
  revokeUrl: () => {},
  pickAudio: () => Promise.resolve(picked),
});

beforeEach(() => {
  setActivePinia(createPinia());
  host = installMockHost();
  recorder = fakeRecorder(() =>
    Promise.resolve({ base64: "UklGRg==", sampleRate: 48000, duration: 2.5 }),
  );
  picked = "/home/me/take.wav";
});

afterEach(() => {
  bindSynthForm(null);
  vi.useRealTimers();
});

describe("confirm rule", () => {
  const imported: NewAudio = { kind: "import", path: "/a.wav" };
  const base: ConfirmState = { mode: "create", name: "amy", saving: false, recording: false, newAudio: imported };
  it.each<[Partial<ConfirmState>, boolean]>([
    [{}, true],
    [{ newAudio: null }, false],
    [{ mode: "edit", newAudio: null }, true],
    [{ name: "   " }, false],
    [{ name: "" }, false],
    // The core's trim: U+0085 is White_Space, U+FEFF is not.
    [{ name: "\u0085" }, false],
    [{ name: "\ufeff" }, true],
    [{ saving: true }, false],
    [{ recording: true }, false],
    [{ mode: "edit", recording: true }, false],
    [{ mode: "hidden" }, false],
  ])("%j allows confirming: %s", (over, allowed) => {
    expect(canConfirm({ ...base, ...over })).toBe(allowed);
  });
});

describe("payloads", () => {
  it("sends a new voice with the trimmed name and the imported file, then lists again", async () => {
    fakeForm({ voiceLibName: null, audioPath: null, refText: null }, "ja");
    host.on("voices_save", ({ payload }) => ({ voice: voice(payload.name) }));
    host.on("voices_list", () => ({ version: 1, voices: [voice(" amy")] }));
    const editor = useVoiceEditor(deps());
    editor.startCreate();
    expect(editor.form.language).toBe("ja");
    editor.form.name = " amy ";
    expect(editor.confirmable.value).toBe(false);
    await editor.importAudio();
    expect(editor.confirmable.value).toBe(true);
    await editor.confirm();
    expect(host.calls[0]).toEqual({
      cmd: "voices_save",
      args: { payload: { name: "amy", refText: "", language: "ja", audioPath: "/home/me/take.wav" } },
    });
    expect([editor.mode.value, editor.newAudio.value]).toEqual(["hidden", null]);
    expect(host.names()).toEqual(["voices_save", "voices_list"]);
  });

  it("confirms an edit under the edited voice's name and hides the editor", async () => {
    host.on("voices_update", ({ patch }) => ({ voice: voice(patch.newName ?? "") }));
    host.on("voices_list", () => ({ version: 1, voices: [] }));
    const editor = useVoiceEditor(deps());
    editor.startEdit(voice("amy"));
    editor.form.name = "bea";
    await editor.confirm();
    expect(host.calls[0]).toEqual({
      cmd: "voices_update",
      args: { name: "amy", patch: { newName: "bea", refText: "text of amy", language: "zh" } },
    });
    expect([editor.mode.value, editor.saving.value]).toEqual(["hidden", false]);
  });

  it("keeps the editor and shows the core's refusal", async () => {
    host.fail("voices_save", { code: "bad_request", message: "请求参数错误：音色「amy」已存在", detail: null });
    const editor = useVoiceEditor(deps());
    editor.startCreate();
    editor.form.name = "amy";
    await editor.importAudio();
    await editor.confirm();
    expect(editor.error.value).toBe("请求参数错误：音色「amy」已存在");
    expect([editor.mode.value, editor.form.name, editor.saving.value]).toEqual(["create", "amy", false]);
    expect(editor.newAudio.value).toEqual({ kind: "import", path: "/home/me/take.wav" });
  });

  it("a cancelled picker leaves the audio as it was", async () => {
    const editor = useVoiceEditor(deps());
    editor.startCreate();
    picked = null;
    await editor.importAudio();
    expect(editor.newAudio.value).toBeNull();
  });
});

describe("selection follows rename and delete", () => {
  it("a failed deletion shows its message and keeps the selection", async () => {
    const form = fakeForm({ voiceLibName: "amy", audioPath: "/p", refText: "a" });
    host.fail("voices_delete", "command voices_delete: bad name");
    const editor = useVoiceEditor(deps());
    await editor.remove(voice("amy"));
    expect(editor.error.value).toBe("command voices_delete: bad name");
    expect(form.calls).toEqual([]);
  });

  it.each<[string, string | null]>([
    ["ja", "ja"],
    ["", null],
  ])("use with language %j sets the reference voice and closes the dialog", (language, sent) => {
    const form = fakeForm({ voiceLibName: null, audioPath: null, refText: null }, "en");
    const ui = useUiStore();
    ui.openDialog("voiceLibrary");
    useVoiceEditor(deps()).use(voice("amy", { language, refText: "" }));
    expect(form.calls).toEqual([
      ["use", { voiceLibName: "amy", audioPath: "/root/voices/amy/ref.wav", refText: null }, sent],
    ]);
    expect(form.state.language).toBe(sent ?? "en");
    expect(ui.activeDialog).toBeNull();
  });
});

describe("recording", () => {
  it("counts the seconds while recording and keeps the take", async () => {
    vi.useFakeTimers();
    const editor = useVoiceEditor(deps());
    editor.startCreate();
    editor.form.name = "amy";
    await editor.toggleRecord();
    expect(editor.recording.value).toBe(true);
    expect(editor.confirmable.value).toBe(false);
    recorder.seconds = 1.2;
    vi.advanceTimersByTime(RECORD_TICK_MS);
    expect(editor.recordedSec.value).toBe(1.2);
    await editor.toggleRecord();
    expect(editor.recording.value).toBe(false);
    expect(editor.newAudio.value).toEqual({ kind: "record", base64: "UklGRg==", duration: 2.5 });
    expect(editor.confirmable.value).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("an empty recording reports the failure and leaves no new audio", async () => {
    recorder = fakeRecorder(() => Promise.reject(new Error("没有录到任何音频")));
    const editor = useVoiceEditor(deps());
    editor.startCreate();
    await editor.toggleRecord();
    await editor.toggleRecord();
    expect(editor.error.value).toBe("voice.recordFailed：没有录到任何音频");
    expect(editor.newAudio.value).toBeNull();
  });

  it("a refused microphone reports the failure", async () => {
    recorder = fakeRecorder(
      () => Promise.reject(new Error("unused")),
      () => Promise.reject(new DOMException("Permission denied", "NotAllowedError")),
    );
    const editor = useVoiceEditor(deps());
    editor.startCreate();
    await editor.toggleRecord();
    expect(editor.recording.value).toBe(false);
    expect(editor.error.value).toBe("voice.recordFailed：Permission denied");
  });

  it("cancel aborts a running recording and hides the editor", async () => {
    vi.useFakeTimers();
    const editor = useVoiceEditor(deps());
    editor.startCreate();
    await editor.toggleRecord();
    editor.cancel();
    expect(recorder.aborted).toBe(true);
    expect([editor.mode.value, editor.recording.value, editor.newAudio.value]).toEqual([
      "hidden",
      false,
      null,
    ]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
