// The page's working copy of the user's configuration.

import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { configGet, configSet } from "@/api/commands";
import type { AdvancedValues, AppConfig, Theme } from "@/api/types";
import { errorText } from "@/utils/errors";

export const DEFAULT_CONFIG: Readonly<AppConfig> = Object.freeze({
  theme: "dark",
  locale: "zh-CN",
  windowTitle: "VANTREL-TTS 通用语音合成工具",
  family: "qwen3_tts",
  modelId: "qwen3-tts-1_7b-customvoice-16",
  quant: "16",
  language: "zh",
  voiceMode: "preset",
  speed: 1,
  streaming: true,
  candidates: 1,
  segmentMaxChars: 300,
  segmentSilenceMs: 300,
  timeoutSec: 120,
  outputDir: null,
  format: "wav",
  sampleRate: 0,
  mp3Bitrate: 192,
  backend: "auto",
  deviceIndex: 0,
  threads: 0,
  serverPort: 0,
  autoStartServer: true,
  maxLoadedModels: 1,
  idleUnloadMs: 600000,
  minFreeMemoryMb: 1024,
  busyTimeoutMs: 300000,
  vramBudgetMb: 0,
  unloadAfterGenerate: false,
  downloadSource: "auto",
  downloadConcurrency: 3,
  modelsDir: null,
  githubMirror: "",
  showAdvanced: false,
  advanced: {},
  sidePanelCollapsed: false,
  sidePanelWidth: 420,
  windowSize: { width: 1360, height: 860 },
});

/** Keys that the inference service reads when it starts. */
export const SERVICE_KEYS = [
  "backend",
  "deviceIndex",
  "threads",
  "serverPort",
  "maxLoadedModels",
  "idleUnloadMs",
  "minFreeMemoryMb",
  "busyTimeoutMs",
] as const satisfies readonly (keyof AppConfig)[];

/** Whether saving these keys needs the service started again (presence decides, not value). */
export function requiresEngineRestart(partial: Partial<AppConfig>): boolean {
  return SERVICE_KEYS.some((key) => Object.prototype.hasOwnProperty.call(partial, key));
}

/** The values of the service keys in `config`, as one comparable text. */
export function serviceValues(config: AppConfig): string {
  return JSON.stringify(SERVICE_KEYS.map((key) => config[key] ?? null));
}

/** Expert-option keys stored by older versions: the key that replaces each, or null to drop it. */
const LEGACY_ADVANCED: Record<string, Record<string, string | null>> = {
  voxcpm2: {
    "options.guidance-scale": "options.guidance_scale",
    "options.num-inference-steps": "options.num_inference_steps",
    "options.text-chunk-mode": "options.text_chunk_mode",
    "options.max-tokens": null,
    "options.text-chunk-size": null,
  },
  index_tts2: { "options.emotion": null },
};

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** Renames or drops legacy keys; answers the very object given when nothing changed. */
export function migrateAdvanced(advanced: AdvancedValues): AdvancedValues {
  let changed = false;
  const result: AdvancedValues = {};
  for (const [family, values] of Object.entries(advanced)) {
    const table = LEGACY_ADVANCED[family];
    if (!table || !isObject(values)) {
      result[family] = values;
      continue;
    }
    const migrated: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(values)) {
      if (!Object.prototype.hasOwnProperty.call(table, key)) {
        migrated[key] = value;
        continue;
      }
      changed = true;
      const replacement = table[key];
      if (replacement !== null) migrated[replacement] = value;
    }
    result[family] = migrated;
  }
  return changed ? result : advanced;
}

/** A record from the core with its expert options migrated. */
function migrated(record: AppConfig): AppConfig {
  const advanced = isObject(record.advanced) ? (record.advanced as AdvancedValues) : {};
  const next = migrateAdvanced(advanced);
  return next === record.advanced ? record : { ...record, advanced: next };
}

const copyOf = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

/**
 * The theme the document was given before the page ran: the window marks a saved light theme
 * with the class "light" on the document element, whose own class is "dark".
 */
export function documentTheme(doc: Document = document): Theme {
  return doc.documentElement.classList.contains("light") ? "light" : "dark";
}
const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

export const useSettingsStore = defineStore("settings", () => {
  // Until the core's record arrives, the defaults in the theme the document already shows.
  const config = ref<AppConfig>({ ...copyOf(DEFAULT_CONFIG as AppConfig), theme: documentTheme() });
  const saving = ref(false);
  const lastError = ref<string | null>(null);
  /** The record as the core last confirmed it (loaded or answered to a save). */
  const stored = ref<AppConfig | null>(null);
  /** The record of the latest config_set sent. */
  let lastSent: AppConfig | null = null;

  const isAdvanced = computed(() => config.value.showAdvanced);
  const effectiveOutputDir = computed(() => config.value.outputDir);

  async function load(): Promise<void> {
    config.value = migrated(await configGet());
    stored.value = copyOf(config.value);
  }

  function patch(partial: Partial<AppConfig>): void {
    config.value = { ...config.value, ...partial };
  }

  function patchAdvanced(family: string, key: string, value: unknown): void {
    const current = config.value.advanced[family];
    const values = { ...(isObject(current) ? current : {}), [key]: value };
    config.value = { ...config.value, advanced: { ...config.value.advanced, [family]: values } };
  }

  // One config_set in flight at a time; saves asked for meanwhile share one follow-up call
  // that sends the working copy as it stands when the first call has settled.
  let inFlight = false;
  let pending: { promise: Promise<boolean>; resolve: (ok: boolean) => void } | null = null;

  function save(): Promise<boolean> {
    if (!inFlight) return send();
    if (!pending) {
      let resolve!: (ok: boolean) => void;
      const promise = new Promise<boolean>((r) => (resolve = r));
      pending = { promise, resolve };
    }
    return pending.promise;
  }

  /** The reply replaces the working copy, except keys changed since the record was sent. */
  function adopt(sent: AppConfig, reply: AppConfig): void {
    const confirmed = migrated(reply);
    stored.value = copyOf(confirmed);
    const next: Record<string, unknown> = { ...confirmed };
    const current = config.value as unknown as Record<string, unknown>;
    const before = sent as unknown as Record<string, unknown>;
    for (const key of Object.keys(current)) {
      if (!(key in next) || !same(current[key], before[key])) next[key] = current[key];
    }
    config.value = next as unknown as AppConfig;
  }

  async function send(): Promise<boolean> {
    inFlight = true;
    saving.value = true;
    const sent = copyOf(config.value);
    lastSent = sent;
    let ok = false;
    try {
      adopt(sent, await configSet(sent));
      lastError.value = null;
      ok = true;
    } catch (error) {
      lastError.value = errorText(error);
    }
    inFlight = false;
    const waiting = pending;
    pending = null;
    if (waiting) void send().then(waiting.resolve);
    else saving.value = false;
    return ok;
  }

  return {
    config,
    saving,
    lastError,
    isAdvanced,
    effectiveOutputDir,
    load,
    patch,
    patchAdvanced,
    save,
    sentRecord: () => lastSent,
    stored,
    requiresEngineRestart,
  };
});
