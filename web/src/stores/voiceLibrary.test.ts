import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installMockHost, type MockHost } from "@/api/mock";
import { bindSynthForm } from "./synthForm";
import { coreTrim, fakeSynthForm as fakeForm, voiceMeta as voice } from "./test-fixtures";
import { type NewAudio, savePayload, updatePatch, useVoiceLibraryStore } from "./voiceLibrary";

let host: MockHost;

beforeEach(() => {
  setActivePinia(createPinia());
  host = installMockHost();
});

afterEach(() => bindSynthForm(null));

describe("payloads", () => {
  const form = { name: "  amy  ", refText: " hello ", language: "en" };
  it.each<[NewAudio | null, object]>([
    [{ kind: "import", path: "/a.wav" }, { audioPath: "/a.wav" }],
    [{ kind: "record", base64: "UklGRg==", duration: 1 }, { audioBase64: "UklGRg==" }],
    [null, {}],
  ])("with %j", (audio, part) => {
    expect(savePayload(form, audio)).toEqual({ name: "amy", refText: " hello ", language: "en", ...part });
    expect(updatePatch(form, audio)).toEqual({
      newName: "amy",
      refText: " hello ",
      language: "en",
      ...part,
    });
  });
});

describe("saving", () => {
  // `trim` takes U+FEFF and leaves U+0085; the core does the reverse.
  it.each([
    ["a space", "bea "],
    ["U+0085", "bea\u0085"],
    ["U+3000 and U+FEFF", "\u3000bea\ufeff"],
  ])("renaming the selected voice to a name with %s moves its name, text and audio path to the core's", async (_, typed) => {
    const stored = coreTrim(typed);
    const form = fakeForm({ voiceLibName: "amy", audioPath: "/root/voices/amy/ref.wav", refText: "old" });
    const steps: string[] = [];
    host.on("voices_update", ({ patch }) => ({ voice: voice(coreTrim(patch.newName ?? "")) }));
    host.on("voices_list", () => {
      // The listing runs after the name and text already followed.
      expect(form.state.voiceLibName).toBe(stored);
      steps.push("list");
      return { version: 1, voices: [voice(stored, { audioPath: `/root/voices/${stored}/ref.wav` })] };
    });
    const edit = { name: typed, refText: "", language: "zh" };
    await useVoiceLibraryStore().save({ kind: "edit", name: "amy", form: edit, audio: null }, () => steps.push("saved"));
    expect(host.calls[0]).toEqual({
      cmd: "voices_update",
      args: { name: "amy", patch: { newName: stored, refText: "", language: "zh" } },
    });
    expect(form.state).toMatchObject({ voiceLibName: stored, refText: null, audioPath: `/root/voices/${stored}/ref.wav` });
    expect(steps).toEqual(["saved", "list"]);
  });

  it("editing another voice leaves the selection alone", async () => {
    const form = fakeForm({ voiceLibName: "cat", audioPath: "/root/voices/cat/ref.wav", refText: "c" });
    host.on("voices_update", () => ({ voice: voice("bea") }));
    host.on("voices_list", () => ({ version: 1, voices: [voice("bea"), voice("cat")] }));
    const edit = { name: "bea", refText: "text of amy", language: "zh" };
    await useVoiceLibraryStore().save({ kind: "edit", name: "amy", form: edit, audio: null });
    expect(form.calls).toEqual([]);
  });

  it("throws the core's refusal and lists nothing", async () => {
    host.fail("voices_save", { code: "bad_request", message: "请求参数错误：音色「amy」已存在", detail: null });
    const saved: string[] = [];
    const form = { name: "amy", refText: "", language: "zh" };
    const run = useVoiceLibraryStore().save({ kind: "create", form, audio: null }, () => saved.push("saved"));
    await expect(run).rejects.toMatchObject({ message: "请求参数错误：音色「amy」已存在" });
    expect([saved, host.names()]).toEqual([[], ["voices_save"]]);
  });
});

describe("deleting", () => {
  it("deleting the selected voice clears the selection; another voice does not", async () => {
    const form = fakeForm({ voiceLibName: "amy", audioPath: "/root/voices/amy/ref.wav", refText: "a" });
    const steps: string[] = [];
    host.on("voices_delete", ({ name }) => ({ voice: voice(name) }));
    host.on("voices_list", () => {
      steps.push("list");
      return { version: 1, voices: [] };
    });
    const store = useVoiceLibraryStore();
    await store.remove("cat", () => steps.push("deleted"));
    expect(form.calls).toEqual([]);
    await store.remove("amy");
    expect(form.state).toMatchObject({ voiceLibName: null, audioPath: null, refText: null });
    expect(host.names()).toEqual(["voices_delete", "voices_list", "voices_delete", "voices_list"]);
    expect(steps).toEqual(["deleted", "list", "list"]);
  });

  it("throws the core's refusal and lists nothing", async () => {
    host.fail("voices_delete", "command voices_delete: bad name");
    const deleted: string[] = [];
    await expect(useVoiceLibraryStore().remove("amy", () => deleted.push("amy"))).rejects.toBeTruthy();
    expect([deleted, host.names()]).toEqual([[], ["voices_delete"]]);
  });
});

describe("voice library store", () => {
  it("lists the voices, finds them by name and empties the list on failure", async () => {
    const store = useVoiceLibraryStore();
    host.on("voices_list", () => ({ version: 1, voices: [voice("B"), voice("a")] }));
    await store.fetch();
    expect([store.initialized, store.byName("a")?.name, store.byName(""), store.byName("x")]).toEqual([
      true,
      "a",
      undefined,
      undefined,
    ]);
    host.fail("voices_list", "refused");
    await store.fetch();
    expect([store.items, store.loading]).toEqual([[], false]);
  });
});
