// Records exchanged with the core: command arguments, replies and event payloads.

export type Theme = "dark" | "light";
export type Quant = "16" | "q8" | "f32";
export type VoiceKind = "base" | "preset" | "reference" | "design" | "multispeaker";
export type BackendKind = "auto" | "cuda" | "vulkan" | "metal" | "hip" | "cpu";
export type KernelKind = "cpu" | "cuda" | "vulkan" | "metal" | "hip";

/** Expert-option values per family id, keyed by the manifest's option keys. */
export type AdvancedValues = Record<string, Record<string, unknown>>;

export interface AppConfig {
  theme: string;
  locale: string;
  windowTitle: string;
  family: string;
  modelId: string;
  quant: string;
  language: string;
  voiceMode: string;
  speed: number;
  streaming: boolean;
  candidates: number;
  segmentMaxChars: number;
  segmentSilenceMs: number;
  timeoutSec: number;
  outputDir: string | null;
  format: string;
  sampleRate: number;
  mp3Bitrate: number;
  backend: string;
  deviceIndex: number;
  threads: number;
  serverPort: number;
  autoStartServer: boolean;
  maxLoadedModels: number;
  idleUnloadMs: number;
  minFreeMemoryMb: number;
  busyTimeoutMs: number;
  vramBudgetMb: number;
  unloadAfterGenerate: boolean;
  downloadSource: string;
  downloadConcurrency: number;
  modelsDir: string | null;
  githubMirror: string;
  showAdvanced: boolean;
  advanced: AdvancedValues;
  sidePanelCollapsed: boolean;
  sidePanelWidth: number;
  windowSize: { width: number; height: number };
}

/** The page's error record, defined beside its normaliser. */
export type { PageError } from "@/utils/errors";

// ---- Families and models ----

export interface SpeedCapability {
  supported: boolean;
  note?: string | null;
  pendingVerification?: boolean | null;
}

export interface EmotionCapability {
  mode: "none" | "text" | "vector";
  note?: string | null;
}

export interface Capabilities {
  voiceModes: VoiceKind[];
  refTextRequired: boolean;
  refAudioMinSec: number | null;
  refAudioMaxSec: number | null;
  languages: string[];
  speed: SpeedCapability;
  emotion: EmotionCapability;
  pronunciation: string[];
  streaming: boolean;
  maxChars: number;
  seed: boolean;
  backendSupport: string[] | null;
  pendingVerification: string[] | null;
}

export interface AdvancedField {
  key: string;
  type: "int" | "float" | "enum" | "string" | "bool";
  label?: string | null;
  default?: unknown;
  options?: unknown[] | null;
  min?: number | null;
  max?: number | null;
  step?: number | null;
  desc?: string | null;
  pendingVerification?: boolean | null;
}

export interface PresetVoiceDecl {
  id: string;
  gender?: string | null;
  language?: string | null;
  name?: string | null;
  desc?: string | null;
}

export interface FamilyModelEntry {
  id: string;
  packageId?: string | null;
  quant: Quant;
  name: string;
  desc?: string | null;
  params?: string | null;
  sampleRate: number;
  sizeGb?: number | null;
  vramGb?: number | null;
  sources?: unknown;
  deps?: unknown;
  capabilities?: Partial<Capabilities> | null;
  presets?: PresetVoiceDecl[] | null;
  advanced?: AdvancedField[] | null;
  task?: string | null;
}

export interface FamilyManifest {
  family: string;
  name: string;
  vendor?: string | null;
  minAudioCppVersion?: string | null;
  models: FamilyModelEntry[];
  service: {
    task: string;
    mode: "offline" | "streaming";
    readyTimeoutSec?: number | null;
    requestOptions?: unknown;
  };
  capabilities: Capabilities;
  paramMap: unknown[];
  presets?: PresetVoiceDecl[] | null;
  advanced: AdvancedField[];
}

export interface EngineVoice {
  id: string;
  name: string;
  kind: string;
  language?: string;
  gender?: string;
}

// ---- Model packages ----

export type PackageStatus = "not-installed" | "ready" | "corrupted";

export interface ModelCatalogEntry {
  packageId: string;
  family: string;
  category: string;
  variant: string;
  quant: string;
  name: string;
  displayName: string;
  description: string;
  status: PackageStatus;
  specStatus: string;
  precision: string;
  isDefault: boolean;
  sizeGb: number | null;
  installedSizeGb: number | null;
  deps: string[];
  languages: string[];
  tasks: string[];
  tags: string[];
  recommended: boolean;
  sources: { modelscope?: string | null; hf?: string | null } | null;
  download: { repo?: string | null; revision?: string | null } | null;
  files: string[];
  targetDirectory: string | null;
  /** Left out for imported folders. */
  missingFiles?: string[];
  localPath: string | null;
  /** Added by the page: total of the remote file sizes when known. */
  sizeBytes?: number;
}

export interface RemoteSizes {
  source: string;
  files: Record<string, number>;
}

export interface ModelsDirInfo {
  dir: string;
  defaultDir: string;
  isDefault: boolean;
}

export interface DownloadFile {
  url: string;
  relativePath: string;
}

export interface DownloadRequest {
  packageId: string;
  family: string;
  files: DownloadFile[];
}

export interface DownloadProgressEvent {
  packageId: string;
  received: number;
  total: number;
  speed: number | null;
  status: "downloading" | "completed" | "failed";
  message?: string | null;
}

export interface ModelVerifyReply {
  ok: boolean;
  missingFiles?: string[];
}

export interface ModelImportReply {
  packageId: string;
  matched: boolean;
  targetDir: string;
}

// ---- Engine ----

export interface EngineCompleteness {
  complete: boolean;
  hasExe: boolean;
  hasGgml: boolean;
  hasRuntime: boolean;
  hasModelSpecs: boolean;
  hasTools: boolean;
}

export interface InstallProgress {
  kind?: string;
  phase: "resolving" | "downloading" | "extracting" | "verifying" | "done" | "failed" | "skipped";
  received: number;
  total: number;
  percent?: number;
  speed?: number;
  message: string;
}

export interface BootstrapReply {
  complete: boolean;
  bytes: number;
  assets: unknown;
  generated: unknown;
}

export interface EnginePlatform {
  tag: string;
  repo: string;
  version: string;
  mirror: string | null;
}

export interface KernelFile {
  pattern: string;
  label: string;
  present: boolean;
  matched?: string;
}

export interface KernelInfo {
  kind: KernelKind;
  displayName: string;
  vendor: string;
  description: string;
  installed: boolean;
  installable: boolean;
  applicable: boolean;
  reason?: string;
  files: KernelFile[];
  availableOnDevice?: boolean;
}

export interface KernelInstallReply {
  kind: string;
  installedFiles: string[];
  bytes: number;
  assets: unknown;
}

export interface BackendDevice {
  name: string;
  index: number;
  totalMemoryMb: number;
}

export interface BackendGroup {
  kind: KernelKind;
  available: boolean;
  reason?: string | null;
  devices: BackendDevice[];
}

export interface UpstreamInfo {
  audioCppVersion: string;
  backend: string[];
  buildDate: string | null;
  modelSet: string | null;
  gitSha: string | null;
  sourceDir?: string;
  syncedAt?: string;
}

export interface RuntimeInfo {
  running: boolean;
  port: number | null;
  pid: number | null;
  command: string | null;
  logPath: string | null;
  configPath: string | null;
  threads: number;
  threadsAuto: boolean;
  upstream: UpstreamInfo | null;
}

export interface ServerLog {
  command: string | null;
  logPath: string | null;
  log: string;
}

export interface EngineStartInfo {
  port: number;
  pid?: number;
  modelsRegistered: number;
  upstream: UpstreamInfo | null;
  logPath?: string;
}

export interface EngineStopReply {
  ok: true;
  hadProcess: number | null;
}

export interface EngineStatusEvent {
  service: "ready" | "down";
  modelId: null;
  state: string;
  backend: null;
  device: null;
  vramUsedMb: null;
  error: string | null;
}

export interface EnvIssue {
  code: string;
  level: "error" | "warning";
  messageKey: string;
  detail: string | null;
}

export interface EnvCheckReply {
  upstream: unknown;
  devices: unknown;
  gpus: unknown;
  families: unknown;
  issues: EnvIssue[];
}

export interface LoadedModelInfo {
  modelId: string;
  family: string;
  quant: string;
  vramMb: number;
}

export interface RuntimeStatus {
  service: "ready" | "down";
  modelId: string | null;
  state: "modelReady" | "serviceReady" | "serviceDown";
  backend: string | null;
  device: number;
  loadedModels: LoadedModelInfo[];
  maxLoadedModels: number;
  memUsedMb: number;
  memBudgetMb: number;
  upstream: UpstreamInfo | null;
  error?: string;
}

export interface ModelLoadReply {
  blocked: boolean;
  ok: boolean;
  reason: string | null;
  suggestion: string[];
}

/** Reply of both unload commands; the one of a single model also says `success`. */
export interface ModelUnloadReply {
  success?: true;
  unloaded: string[];
  notFound?: string[];
  notRunning?: true;
}

export type ModelUnloadAllReply = ModelUnloadReply;

// ---- Synthesis ----

export interface VoiceSample {
  path: string;
  refText?: string | null;
  libName?: string | null;
}

export interface VoiceSelection {
  kind: string;
  presetId?: string | null;
  audioPath?: string | null;
  refText?: string | null;
  description?: string | null;
  samples?: VoiceSample[] | null;
}

export interface ProsodyOptions {
  speed: number;
  stylePrompt?: string;
  emotionVector?: unknown;
  emotionStrength?: number | null;
  emotionText?: string | null;
  emotionFromText?: boolean | null;
  emotionRandom?: boolean | null;
}

export interface SynthesisRequest {
  family: string;
  modelId: string;
  text: string;
  language: string;
  voice: VoiceSelection;
  prosody: ProsodyOptions;
  decode: { seed?: number | null };
  options?: unknown;
  output: { format: string; sampleRate: number; mp3Bitrate?: number | null };
  runtime: { backend: string; device: number };
}

export interface SynthesisResult {
  taskId: string;
  audioPath: string;
  audioSec: number | null;
  sampleRate: number;
  durationMs: number;
  rtf: number | null;
}

/** Reply of the streamed synthesis: a finished result, or the cancelled object. */
export type StreamedSynthesisReply =
  | (SynthesisResult & { chunks: number })
  | { cancelled: true; taskId: string };

export interface StreamChunk {
  taskId: string;
  seq: number;
  pcmBase64: string;
  sampleRate: number;
}

export interface CancelReply {
  success: boolean;
  taskId: string;
}

export interface TtsProgressEvent {
  taskId: string;
  phase: string;
  percent: number | null;
  message: string;
  segmentIndex: number | null;
  segmentTotal: number | null;
}

export interface TtsStateEvent {
  taskId: string;
  state: string;
  durationMs: number | null;
  error: string | null;
}

export interface AudioSaveOptions {
  format: string;
  sampleRate: number;
  mp3Bitrate: number;
  targetDir: string | null;
  onConflict: "rename";
}

// ---- History ----

export interface HistoryEntry {
  id: string;
  createdAt: string;
  family: string;
  modelId: string;
  quant: string;
  backend: string;
  text: string;
  textDigest: string;
  audioFile: string;
  audioSec: number;
  sampleRate: number;
  durationMs: number;
  rtf: number;
  params: unknown;
}

export interface HistoryQuery {
  keyword?: string;
  engineFilter?: string;
}

// ---- Voice library ----

export interface VoiceMeta {
  name: string;
  language: string;
  refText: string;
  tags: string[];
  createdAt: string;
  durationSec: number;
  sampleRate: number;
  audioFile: string;
  audioPath?: string;
}

export interface VoiceAudioPayload {
  name: string;
  refText?: string | null;
  language?: string | null;
  audioPath?: string | null;
  audioBase64?: string | null;
}

export interface VoiceUpdatePayload {
  newName?: string | null;
  refText?: string | null;
  language?: string | null;
  audioPath?: string | null;
  audioBase64?: string | null;
}
