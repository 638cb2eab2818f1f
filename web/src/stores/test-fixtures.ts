// Shared records for store tests.

import type {
  AppConfig,
  Capabilities,
  FamilyManifest,
  FamilyModelEntry,
  RuntimeStatus,
} from "@/api/types";
import { createPinia, setActivePinia } from "pinia";
import { installMockHost, type MockHost } from "@/api/mock";
import { setTranslator } from "@/utils/translate";
import { DEFAULT_CONFIG } from "./settings";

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

/** A fresh set of stores on a new mock host, with these texts for their keys. */
export function freshStores(texts: Record<string, string> = {}): MockHost {
  setActivePinia(createPinia());
  setTranslator((key) => texts[key] ?? key);
  return installMockHost();
}
