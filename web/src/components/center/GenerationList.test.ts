import { mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { beforeEach, expect, it } from "vitest";
import { defineComponent, h, reactive } from "vue";
import { installMockHost } from "@/api/mock";
import { createAppI18n } from "@/i18n";
import { useUiStore } from "@/stores/ui";
import GenerationList from "./GenerationList.vue";
import { provideCenterModel, type CenterModel, type Generation } from "./model";

const gen = (id: string, createdAt: number): Generation => ({
  id,
  audioPath: `/h/${id}.wav`,
  audioSec: 2.5,
  sampleRate: 24000,
  text: `text ${id}`,
  createdAt,
  snapshot: {
    family: "kokoro_tts",
    modelId: "kokoro_tts-q8",
    quant: "q8",
    backend: "cpu",
    device: 0,
    language: "",
    voice: { kind: "preset", presetId: "af_heart" },
    prosody: { speed: 1 },
    decode: { seed: null },
    options: {},
    output: { format: "wav", sampleRate: 0, mp3Bitrate: 192 },
  },
});

// A stand-in for the synthesis store that records the calls the list makes.
function double(list: Generation[]) {
  const calls: string[] = [];
  const model: CenterModel = reactive({
    text: "",
    charCount: 0,
    generationList: list,
    selectedCandidateId: list[0]?.id ?? null,
    currentCandidate: list[0] ?? null,
    output: { format: "wav", sampleRate: 0, mp3Bitrate: 192 },
    selectCandidate: (id: string) => void calls.push(`select ${id}`),
    removeCandidate: (id: string) => void calls.push(`remove ${id}`),
    reuseConfig: (id: string) => void calls.push(`reuse ${id}`),
  });
  return { model, calls };
}

function mountWith(model: CenterModel) {
  const Host = defineComponent({
    setup() {
      provideCenterModel(model);
      return () => h(GenerationList);
    },
  });
  return mount(Host, { global: { plugins: [createAppI18n()] } });
}

beforeEach(() => {
  setActivePinia(createPinia());
  installMockHost();
});

it("shows nothing without generations", () => {
  expect(mountWith(double([]).model).find("[data-testid=generation-list]").exists()).toBe(false);
});

it("lists the generations with the count and marks the selected row", () => {
  const { model } = double([gen("b", 2000), gen("a", 1000)]);
  const wrapper = mountWith(model);
  const rows = wrapper.findAll("[data-testid=generation-row]");
  expect(rows.map((r) => r.attributes("data-selected"))).toEqual(["true", "false"]);
  expect(rows[0].text()).toContain("kokoro_tts-q8（q8）");
  expect(rows[0].text()).toContain("00:02");
  expect(rows[0].text()).toContain("24kHz");
  expect(wrapper.get("[data-testid=generation-count]").text()).toBe("2");
});

it("selects on a row click, and the remove button only removes", async () => {
  const { model, calls } = double([gen("b", 2000), gen("a", 1000)]);
  const wrapper = mountWith(model);
  const rows = wrapper.findAll("[data-testid=generation-row]");
  await rows[1].trigger("click");
  await rows[0].get("[data-testid=generation-remove]").trigger("click");
  await rows[0].get("[data-testid=generation-menu]").trigger("click");
  expect(calls).toEqual(["select a", "remove b"]);
  expect(useUiStore().activeDialog).toBeNull();
});
