import { createPinia, setActivePinia } from "pinia";
import { beforeEach, describe, expect, it } from "vitest";
import { deferred, installMockHost, type MockHost } from "@/api/mock";
import type { AdvancedValues, AppConfig } from "@/api/types";
import {
  DEFAULT_CONFIG,
  migrateAdvanced,
  requiresEngineRestart,
  useSettingsStore,
} from "./settings";

let host: MockHost;
beforeEach(() => {
  setActivePinia(createPinia());
  host = installMockHost();
});

const stored = (over: Partial<AppConfig> = {}): AppConfig => ({
  ...(JSON.parse(JSON.stringify(DEFAULT_CONFIG)) as AppConfig),
  sidePanelWidth: 360,
  ...over,
});
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("legacy expert options", () => {
  it.each<[AdvancedValues, AdvancedValues]>([
    [
      {
        voxcpm2: {
          "options.guidance-scale": 3,
          "options.max-tokens": 500,
          "options.num_inference_steps": 10,
        },
        qwen3_tts: { "options.guidance-scale": 1 },
      },
      {
        voxcpm2: { "options.guidance_scale": 3, "options.num_inference_steps": 10 },
        qwen3_tts: { "options.guidance-scale": 1 },
      },
    ],
    [{ index_tts2: { "options.emotion": 1 } }, { index_tts2: {} }],
    [
      { voxcpm2: { "options.text-chunk-mode": "a", "options.text_chunk_mode": "b" } },
      { voxcpm2: { "options.text_chunk_mode": "b" } },
    ],
    [
      { voxcpm2: { "options.text_chunk_mode": "b", "options.text-chunk-mode": "a" } },
      { voxcpm2: { "options.text_chunk_mode": "a" } },
    ],
  ])("%j becomes %j", (given, wanted) => {
    expect(migrateAdvanced(given)).toEqual(wanted);
  });

  it("answers the very object when nothing is listed", () => {
    const given = { voxcpm2: { "options.guidance_scale": 3 }, other: { x: 1 } };
    expect(migrateAdvanced(given)).toBe(given);
  });

  it("migrates at load and in every save reply", async () => {
    const legacy = { voxcpm2: { "options.guidance-scale": 3 } };
    host.on("config_get", () => stored({ advanced: legacy }));
    host.on("config_set", ({ patch }) => ({ ...patch, advanced: { ...patch.advanced, ...legacy } }));
    const settings = useSettingsStore();
    expect(settings.config.sidePanelWidth).toBe(420);
    await settings.load();
    expect(settings.config.sidePanelWidth).toBe(360);
    expect(settings.config.advanced).toEqual({ voxcpm2: { "options.guidance_scale": 3 } });
    await settings.save();
    expect(settings.config.advanced).toEqual({ voxcpm2: { "options.guidance_scale": 3 } });
  });
});

it.each<[Partial<AppConfig>, boolean]>([
  [{ threads: 8 }, true],
  [{ backend: "auto" }, true],
  [{ busyTimeoutMs: 1 }, true],
  [{ serverPort: 0, theme: "light" }, true],
  [{ theme: "light" }, false],
  [{ vramBudgetMb: 1024, autoStartServer: false }, false],
  [{}, false],
])("requiresEngineRestart(%j) is %s", (partial, wanted) => {
  expect(requiresEngineRestart(partial)).toBe(wanted);
  expect(useSettingsStore().requiresEngineRestart(partial)).toBe(wanted);
});

describe("edits", () => {
  it("patches top-level keys and one expert option", () => {
    const settings = useSettingsStore();
    settings.patch({ theme: "light", windowSize: { width: 1, height: 2 } });
    settings.patchAdvanced("voxcpm2", "options.cfg", 2);
    settings.patchAdvanced("voxcpm2", "options.steps", 10);
    expect(settings.config.theme).toBe("light");
    expect(settings.config.windowSize).toEqual({ width: 1, height: 2 });
    expect(settings.config.advanced).toEqual({ voxcpm2: { "options.cfg": 2, "options.steps": 10 } });
    expect(DEFAULT_CONFIG.advanced).toEqual({});
  });
});

describe("saving", () => {
  it("keeps one call in flight and one pending, adopting replies but not later edits", async () => {
    const replies = [deferred<AppConfig>(), deferred<AppConfig>()];
    const sent: AppConfig[] = [];
    host.on("config_set", ({ patch }) => (sent.push(patch), replies[sent.length - 1].promise));
    const settings = useSettingsStore();

    const first = settings.save();
    expect(settings.saving).toBe(true);
    settings.config.theme = "light";
    settings.patch({ threads: 4 });
    const second = settings.save();
    const third = settings.save();
    await flush();
    expect(sent).toHaveLength(1);

    // The core answers the first save with its own values.
    replies[0].resolve({ ...sent[0], sidePanelWidth: 360, threads: 2, language: "en" });
    expect(await first).toBe(true);
    expect(settings.config).toMatchObject({ theme: "light", threads: 4, language: "en" });
    expect(settings.config.sidePanelWidth).toBe(360);
    expect(sent).toHaveLength(2);
    expect(sent[1]).toMatchObject({ theme: "light", threads: 4, language: "en" });
    expect(settings.saving).toBe(true);

    replies[1].resolve({ ...sent[1], threads: 5 });
    expect(await Promise.all([second, third])).toEqual([true, true]);
    expect(settings.config.threads).toBe(5);
    expect(settings.saving).toBe(false);
    expect(sent).toHaveLength(2);
  });

  it.each([
    [{ code: "config_error", message: "配置文件读写失败：serverPort 需为 0（自动）或 1024–65535 之间的端口", detail: null }, "配置文件读写失败：serverPort 需为 0（自动）或 1024–65535 之间的端口"],
    ["invalid args `patch` for command `config_set`: x", "invalid args `patch` for command `config_set`: x"],
  ])("keeps the refused values and the failure text (%#)", async (error, text) => {
    host.fail("config_set", error);
    const settings = useSettingsStore();
    settings.patch({ serverPort: 80 });
    expect(await settings.save()).toBe(false);
    expect(settings.lastError).toBe(text);
    expect(settings.config.serverPort).toBe(80);
    expect(settings.saving).toBe(false);

    host.on("config_set", ({ patch }) => ({ ...patch, serverPort: 0 }));
    expect(await settings.save()).toBe(true);
    expect(settings.lastError).toBeNull();
    expect(settings.config.serverPort).toBe(0);
  });

  it("leaves the defaults when loading fails", async () => {
    host.fail("config_get", "no native host");
    const settings = useSettingsStore();
    await expect(settings.load()).rejects.toBe("no native host");
    expect(settings.config).toEqual(DEFAULT_CONFIG);
  });
});
