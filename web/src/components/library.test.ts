import { flushPromises, mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { beforeEach, describe, expect, it } from "vitest";
import { installMockHost, type MockHost } from "@/api/mock";
import { createAppI18n } from "@/i18n";
import { useEngineStore } from "@/stores/engine";
import { useHistoryStore } from "@/stores/history";
import { useUiStore } from "@/stores/ui";
import { qwen, readySynthStore, synthResult } from "@/stores/test-fixtures";
import VoiceLibraryDialog from "./voice/VoiceLibraryDialog.vue";
import HistoryDrawer from "./history/HistoryDrawer.vue";

let host: MockHost;
let pinia: ReturnType<typeof createPinia>;
beforeEach(() => {
  pinia = createPinia();
  setActivePinia(pinia);
  host = installMockHost();
  document.body.innerHTML = "";
});

const historyEntry = {
  id: "a",
  createdAt: "2026-03-04T05:06:07Z",
  family: "supertonic",
  modelId: "supertonic-q8",
  quant: "q8",
  backend: "cpu",
  text: "text of a",
  textDigest: "text of a",
  audioFile: "a.wav",
  audioSec: 1.5,
  sampleRate: 24000,
  durationMs: 300,
  rtf: 0.2,
  params: {},
};

const mountIn = (component: object) =>
  mount(component, { attachTo: document.body, global: { plugins: [pinia, createAppI18n()] } });

describe("history drawer", () => {
  it("lists on each opening, counts every entry and disables clear when empty", async () => {
    host.on("history_list", () => []);
    const ui = useUiStore();
    mountIn(HistoryDrawer);
    ui.openDialog("history");
    await flushPromises();
    ui.closeDialog();
    await flushPromises();
    ui.openDialog("history");
    await flushPromises();
    expect(host.names()).toEqual(["history_list", "history_list"]);
    expect(document.querySelector("[data-testid=history-title]")?.textContent).toBe("历史 (0)");
    expect(document.querySelector("[data-testid=history-empty]")?.textContent?.trim()).toBe("暂无历史记录");
    expect(document.querySelector<HTMLButtonElement>("[data-testid=history-clear]")?.disabled).toBe(true);
  });

  it("takes a finished run's new entry without listing again", async () => {
    const made = { ...historyEntry, id: "d" };
    host.on("history_list", () => [historyEntry]);
    host.on("history_get", () => made);
    const synth = readySynthStore(host);
    host.on("tts_synthesize", () => synthResult("d"));
    // Bound as the main view binds it.
    synth.bindHistory((ids) => useHistoryStore().added(ids));
    mountIn(HistoryDrawer);
    useUiStore().openDialog("history");
    await flushPromises();
    await synth.synthesize();
    await flushPromises();
    expect(host.names().filter((name) => name.startsWith("history_"))).toEqual(["history_list", "history_get"]);
    expect(useHistoryStore().items.map((e) => e.id)).toEqual(["d", "a"]);
  });
});

describe("voice library dialog", () => {
  it.each([
    [["reference"], false],
    [["preset", "design"], true],
  ])("with voice modes %j shows only the warning: %s", async (modes, warningOnly) => {
    host.on("voices_list", () => ({ version: 1, voices: [] }));
    const engine = useEngineStore();
    engine.families = [{ ...qwen, capabilities: { ...qwen.capabilities, voiceModes: modes as never } }];
    engine.currentFamily = qwen.family;
    engine.currentModelId = "qwen-a";
    mountIn(VoiceLibraryDialog);
    useUiStore().openDialog("voiceLibrary");
    await flushPromises();
    expect(host.names()).toEqual(["voices_list"]);
    expect(!!document.querySelector("[data-testid=voice-clone-unsupported]")).toBe(warningOnly);
    expect(!!document.querySelector("[data-testid=voice-new]")).toBe(!warningOnly);
  });

  it.each([
    ["en-US", ["Chinese", "Cantonese", "xx-YY", ""]],
    ["zh-CN", ["中文", "粤语", "xx-YY", ""]],
  ])("names each voice's language in %s", async (locale, labels) => {
    const voice = (name: string, language: string) => ({
      name,
      language,
      refText: "",
      durationSec: 3,
      sampleRate: 24000,
      audioFile: "ref.wav",
      audioPath: `/v/${name}/ref.wav`,
      tags: [],
      createdAt: "",
    });
    host.on("voices_list", () => ({
      version: 1,
      voices: [voice("a", "zh"), voice("b", "yue-HK"), voice("c", "xx-YY"), voice("d", "")],
    }));
    const engine = useEngineStore();
    engine.families = [qwen];
    engine.currentFamily = qwen.family;
    engine.currentModelId = "qwen-a";
    const i18n = createAppI18n();
    i18n.global.locale.value = locale as never;
    mount(VoiceLibraryDialog, { attachTo: document.body, global: { plugins: [pinia, i18n] } });
    useUiStore().openDialog("voiceLibrary");
    await flushPromises();
    const cells = [...document.querySelectorAll("[data-testid=voice-row]")].map(
      (row) => row.querySelectorAll("td")[1]?.textContent?.trim(),
    );
    expect(cells).toEqual(labels);
  });
});
