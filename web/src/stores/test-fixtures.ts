// Shared records for store tests.

import type {
  AppConfig,
  Capabilities,
  FamilyManifest,
  FamilyModelEntry,
  HistoryEntry,
  RuntimeStatus,
  SynthesisResult,
  VoiceMeta,
} from "@/api/types";
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach } from "vitest";
import { installMockHost, type MockHost } from "@/api/mock";
import { setLocale, t } from "@/i18n";
import { setTranslator } from "@/utils/translate";
import { useEngineStore } from "./engine";
import { DEFAULT_CONFIG, useSettingsStore } from "./settings";
import { useSynthStore } from "./synth";
import { bindSynthForm, type LibraryVoiceFields, type SynthFormLink } from "./synthForm";

export const capabilities: Capabilities = {
  voiceModes: ["preset", "reference"],
  refTextRequired: false,
  refAudioMinSec: null,
  refAudioMaxSec: null,
  languages: ["zh", "en"],
  speed: { supported: true },
  emotion: { mode: "none" },
  pronunciation: [],
  streaming: true,
  maxChars: 300,
  seed: true,
  backendSupport: null,
  pendingVerification: null,
};

export const model = (id: string, over: Partial<FamilyModelEntry> = {}): FamilyModelEntry => ({
  id,
  packageId: `pkg-${id}`,
  quant: "16",
  name: id.toUpperCase(),
  sampleRate: 24000,
  ...over,
});

export const qwen: FamilyManifest = {
  family: "qwen3_tts",
  name: "Qwen3 TTS",
  models: [model("qwen-a"), model("qwen-b", { quant: "q8", capabilities: { voiceModes: ["design"], streaming: null as never } })],
  service: { task: "tts", mode: "offline" },
  capabilities,
  paramMap: [],
  advanced: [{ key: "options.cfg", type: "float" }],
};

export const config = (over: Partial<AppConfig> = {}): AppConfig => ({
  ...(JSON.parse(JSON.stringify(DEFAULT_CONFIG)) as AppConfig),
  family: "qwen3_tts",
  modelId: "qwen-a",
  ...over,
});

export const status = (over: Partial<RuntimeStatus> = {}): RuntimeStatus => ({
  service: "ready",
  modelId: null,
  state: "serviceReady",
  backend: null,
  device: 0,
  loadedModels: [],
  maxLoadedModels: 1,
  memUsedMb: 0,
  memBudgetMb: 0,
  upstream: null,
  ...over,
});

/** A host whose engine is installed and whose commands all succeed. */
export function healthyEngine(host: MockHost, cfg: AppConfig = config()): MockHost {
  return host
    .on("config_get", () => cfg)
    .on("config_set", ({ patch }) => patch)
    .on("engine_is_complete", () => ({
      complete: true,
      hasExe: true,
      hasGgml: true,
      hasRuntime: true,
      hasModelSpecs: true,
      hasTools: true,
    }))
    .on("system_env_check", () => ({ upstream: null, devices: [], gpus: [], families: [], issues: [] }))
    .on("tts_list_families", () => [qwen])
    .on("tts_list_models", () => qwen.models)
    .on("tts_list_voices", () => [{ id: "v1", name: "V1", kind: "preset" }])
    .on("engine_backends", () => [])
    .on("engine_kernels", () => [])
    .on("engine_platform", () => ({ tag: "windows", repo: "r", version: "v", mirror: null }))
    .on("engine_runtime_info", () => ({
      running: true,
      port: 1,
      pid: null,
      command: null,
      logPath: null,
      configPath: "c",
      threads: 4,
      threadsAuto: true,
      upstream: null,
    }))
    .on("engine_start", () => ({ port: 1, pid: 2, modelsRegistered: 1, upstream: null, logPath: "l" }))
    .on("engine_restart", () => ({ port: 1, pid: 2, modelsRegistered: 1, upstream: null, logPath: "l" }))
    .on("engine_stop", () => ({ ok: true as const, hadProcess: 2 }))
    .on("runtime_status", () => status())
    .on("tts_model_load", () => ({ blocked: false, ok: true, reason: null, suggestion: [] }))
    .on("models_catalog", () => []);
}

/** Runs each test of the file on new stores and a new mock host (handed to `use`), in Chinese. */
export function synthTests(use: (host: MockHost) => void): void {
  beforeEach(() => {
    setActivePinia(createPinia());
    setLocale("zh-CN");
    setTranslator((key) => t(key));
    use(installMockHost());
  });
  afterEach(() => setTranslator((key) => key));
}

/** A synthesis result of this task id. */
export const synthResult = (taskId: string, over: Partial<SynthesisResult> = {}): SynthesisResult => ({
  taskId,
  audioPath: `/h/${taskId}.wav`,
  audioSec: 1.5,
  sampleRate: 24000,
  durationMs: 900,
  rtf: 0.6,
  ...over,
});

/** A synthesis store whose model is resident and whose text and voice pass the checks. */
export function readySynthStore(host: MockHost, over: { candidates?: number; streaming?: boolean } = {}) {
  const engine = useEngineStore();
  engine.families = [qwen];
  engine.currentFamily = "qwen3_tts";
  engine.currentModelId = "qwen-a";
  engine.resident = "qwen-a";
  engine.engineState = "modelReady";
  const settings = useSettingsStore();
  settings.patch({ candidates: over.candidates ?? 1, streaming: over.streaming ?? false });
  host.on("models_catalog", () => []);
  const synth = useSynthStore();
  synth.text = "你好";
  synth.voice = { kind: "preset", presetId: "v1" };
  return synth;
}

/** A library voice of this name, its audio under the voices folder. */
export const voiceMeta = (name: string, over: Partial<VoiceMeta> = {}): VoiceMeta => ({
  name,
  language: "zh",
  refText: `text of ${name}`,
  tags: [],
  createdAt: "2026-01-01T00:00:00Z",
  durationSec: 3,
  sampleRate: 24000,
  audioFile: "ref.wav",
  audioPath: `/root/voices/${name}/ref.wav`,
  ...over,
});

/** A bound synthesis form: its selected library voice and what it was told. */
export function fakeSynthForm(selected: LibraryVoiceFields, language = "en") {
  const calls: unknown[] = [];
  const state = { ...selected, language, kind: "preset" };
  const link: SynthFormLink = {
    language: () => state.language,
    voiceLibName: () => state.voiceLibName,
    applySnapshot: () => {},
    useReferenceVoice: (fields, lang) => {
      calls.push(["use", fields, lang]);
      Object.assign(state, fields, { kind: "reference" });
      if (lang !== null) state.language = lang;
    },
    updateLibraryVoice: (fields) => {
      calls.push(["update", fields]);
      Object.assign(state, fields);
    },
  };
  bindSynthForm(link);
  return { state, calls };
}

/** A fresh set of stores on a new mock host, with these texts for their keys. */
export function freshStores(texts: Record<string, string> = {}): MockHost {
  setActivePinia(createPinia());
  setTranslator((key) => texts[key] ?? key);
  return installMockHost();
}

/** A history entry of the supertonic family, as the core lists it. */
export const historyEntry = (id: string, over: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id,
  createdAt: "2026-03-04T05:06:07Z",
  family: "supertonic",
  modelId: "supertonic-q8",
  quant: "q8",
  backend: "cpu",
  text: `text of ${id}`,
  textDigest: `digest ${id}`,
  audioFile: `${id}.wav`,
  audioSec: 1.5,
  sampleRate: 24000,
  durationMs: 300,
  rtf: 0.2,
  params: { family: "supertonic", id },
  ...over,
});

// The core's trim of names and search texts, its character set written out: Unicode White_Space,
// which holds U+0085 and not U+FEFF.
const CORE_SPACE = "[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]";
export const coreTrim = (text: string) => text.replace(new RegExp(`^${CORE_SPACE}+|${CORE_SPACE}+$`, "g"), "");
