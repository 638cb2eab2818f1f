import { flushPromises, mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, expect, it } from "vitest";
import { defineComponent, h, reactive } from "vue";
import { installMockHost, type MockHost } from "@/api/mock";
import { createAppI18n } from "@/i18n";
import { useSettingsStore } from "@/stores/settings";
import { useUiStore } from "@/stores/ui";
import { emptyCenterModel, provideCenterModel } from "./model";
import SaveDialog from "./SaveDialog.vue";

let host: MockHost;
let wrapper: ReturnType<typeof mount> | null = null;

beforeEach(() => {
  setActivePinia(createPinia());
  host = installMockHost();
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
});

function mountDialog() {
  const model = emptyCenterModel();
  Object.assign(model, {
    currentCandidate: reactive({ id: "g", audioPath: "/h/current.wav" }),
  });
  const Host = defineComponent({
    setup() {
      provideCenterModel(model);
      return () => h(SaveDialog);
    },
  });
  wrapper = mount(Host, { global: { plugins: [createAppI18n()] }, attachTo: document.body });
}

const byId = (id: string) => document.querySelector(`[data-testid=${id}]`) as HTMLElement | null;

it("exports the drawer's file with the configured folder, shows the core's refusal and stays open", async () => {
  useSettingsStore().config.outputDir = "/out";
  host.fail("audio_save", { code: "not_implemented", message: "功能尚未实现：audio_save", detail: null });
  mountDialog();
  const ui = useUiStore();
  ui.openSaveFor("/h/drawer.wav");
  await flushPromises();
  expect(byId("save-source")?.textContent?.trim()).toBe("/h/drawer.wav");
  byId("save-export")!.click();
  await flushPromises();
  expect(host.calls.find((c) => c.cmd === "audio_save")?.args).toEqual({
    sourcePaths: ["/h/drawer.wav"],
    options: { format: "wav", sampleRate: 0, mp3Bitrate: 192, targetDir: "/out", onConflict: "rename" },
  });
  expect(byId("save-error")?.textContent).toContain("功能尚未实现：audio_save");
  expect(ui.activeDialog).toBe("save");
});

it("forgets the drawer's file on close, so the player exports the current generation", async () => {
  host.on("audio_save", () => ({}));
  mountDialog();
  const ui = useUiStore();
  ui.openSaveFor("/h/drawer.wav");
  await flushPromises();
  ui.closeDialog();
  await flushPromises();
  expect(ui.saveTargetPath).toBeNull();
  ui.openDialog("save");
  await flushPromises();
  expect(byId("save-source")?.textContent?.trim()).toBe("/h/current.wav");
  byId("save-export")!.click();
  await flushPromises();
  expect(host.calls.find((c) => c.cmd === "audio_save")?.args).toMatchObject({
    sourcePaths: ["/h/current.wav"],
    options: { targetDir: null },
  });
  expect(ui.activeDialog).toBeNull();
});
