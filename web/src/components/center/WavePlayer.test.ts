import { flushPromises, mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { beforeEach, expect, it } from "vitest";
import { defineComponent, h, reactive } from "vue";
import { installMockHost, type MockHost } from "@/api/mock";
import { createAppI18n } from "@/i18n";
import { usePlayerStore } from "@/stores/player";
import { emptyCenterModel, provideCenterModel, type Generation } from "./model";
import WavePlayer from "./WavePlayer.vue";

let host: MockHost;
beforeEach(() => {
  setActivePinia(createPinia());
  host = installMockHost();
});

const current = { id: "t1", audioPath: "/out/t1.wav", audioSec: 4 } as Generation;

function mountWithCurrent() {
  const model = reactive({ ...emptyCenterModel(), currentCandidate: current });
  const Host = defineComponent({
    setup() {
      provideCenterModel(model);
      return () => h(WavePlayer);
    },
  });
  return mount(Host, { global: { plugins: [createAppI18n()] } });
}

it("offers Save only while the current generation's file exists; reuse stays", async () => {
  host.shell.fetchAsset = () => Promise.resolve(new Response("", { status: 404 }));
  const view = mountWithCurrent();
  const enabled = (id: string) => view.get(`[data-testid=${id}]`).attributes("disabled") === undefined;
  expect([enabled("player-save"), enabled("player-reuse")]).toEqual([true, true]);

  await usePlayerStore().load(current.audioPath, current.audioSec);
  await flushPromises();
  expect(view.get("[data-testid=player-placeholder]").text()).toContain("音频文件已不存在");
  expect(view.get("[data-testid=player-time]").text()).toBe("00:00.000 / 00:00");
  expect([enabled("player-save"), enabled("player-reuse")]).toEqual([false, true]);
  view.unmount();
});
