// Thin bindings to the core's commands: each passes its arguments under the command's keys and
// hands back the reply, or the failure, unchanged.

import { Channel, startShell, type Shell } from "@/shell";
import type {
  AppConfig,
  AudioSaveOptions,
  BackendGroup,
  BootstrapReply,
  CancelReply,
  DownloadRequest,
  EngineCompleteness,
  EnginePlatform,
  EngineStartInfo,
  EngineStopReply,
  EngineVoice,
  EnvCheckReply,
  FamilyManifest,
  FamilyModelEntry,
  HistoryEntry,
  HistoryQuery,
  KernelInfo,
  KernelInstallReply,
  ModelCatalogEntry,
  ModelImportReply,
  ModelLoadReply,
  ModelsDirInfo,
  ModelUnloadAllReply,
  ModelUnloadReply,
  ModelVerifyReply,
  RemoteSizes,
  RuntimeInfo,
  RuntimeStatus,
  ServerLog,
  StreamChunk,
  StreamedSynthesisReply,
  SynthesisRequest,
  SynthesisResult,
  VoiceAudioPayload,
  VoiceMeta,
  VoiceUpdatePayload,
} from "./types";

type NoArgs = Record<string, never>;

/** Every command the page calls: its argument object and its reply. */
export interface CommandMap {
  config_get: [NoArgs, AppConfig];
  config_set: [{ patch: AppConfig }, AppConfig];
  open_in_explorer: [{ path: string }, null];
  system_env_check: [NoArgs, EnvCheckReply];
  engine_is_complete: [NoArgs, EngineCompleteness];
  engine_bootstrap: [NoArgs, BootstrapReply];
  engine_platform: [NoArgs, EnginePlatform];
  engine_kernels: [NoArgs, KernelInfo[]];
  engine_kernel_install: [{ kind: string }, KernelInstallReply];
  engine_backends: [NoArgs, BackendGroup[]];
  engine_runtime_info: [NoArgs, RuntimeInfo];
  engine_server_log: [{ lines: number }, ServerLog];
  engine_start: [NoArgs, EngineStartInfo];
  engine_stop: [NoArgs, EngineStopReply];
  engine_restart: [NoArgs, EngineStartInfo];
  tts_list_families: [NoArgs, FamilyManifest[]];
  tts_list_models: [{ family: string }, FamilyModelEntry[]];
  models_catalog: [NoArgs, ModelCatalogEntry[]];
  models_remote_sizes: [{ source: string }, RemoteSizes];
  models_dir_info: [NoArgs, ModelsDirInfo];
  models_set_dir: [{ path: string | null }, ModelsDirInfo];
  model_download: [{ request: DownloadRequest }, { ok: true; received: number }];
  model_cancel: [{ taskId: string }, unknown];
  model_verify: [{ packageId: string }, ModelVerifyReply];
  model_remove: [{ packageId: string }, { success: true }];
  model_import: [{ path: string; packageId?: string }, ModelImportReply];
  tts_list_voices: [{ modelId: string }, EngineVoice[]];
  tts_model_load: [{ modelId: string }, ModelLoadReply];
  tts_model_unload: [{ modelId: string }, ModelUnloadReply];
  tts_model_unload_all: [NoArgs, ModelUnloadAllReply];
  runtime_status: [NoArgs, RuntimeStatus];
  tts_synthesize: [{ request: SynthesisRequest }, SynthesisResult];
  tts_synthesize_stream: [
    { request: SynthesisRequest; channel: Channel<StreamChunk> },
    StreamedSynthesisReply,
  ];
  tts_cancel: [{ taskId: string }, CancelReply];
  audio_save: [{ sourcePaths: string[]; options: AudioSaveOptions }, unknown];
  history_list: [{ query: HistoryQuery | null }, HistoryEntry[]];
  history_get: [{ id: string }, HistoryEntry];
  history_audio_path: [{ id: string }, string];
  history_rename: [{ id: string; textDigest: string }, { success: true }];
  history_delete: [{ ids: string[] }, { deleted: string[] }];
  history_clear: [NoArgs, { success: true }];
  voices_list: [NoArgs, { version: number; voices: VoiceMeta[] }];
  voices_save: [{ payload: VoiceAudioPayload }, { voice: VoiceMeta }];
  voices_update: [{ name: string; patch: VoiceUpdatePayload }, { voice: VoiceMeta }];
  voices_delete: [{ name: string }, { voice: VoiceMeta }];
}

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K][0];
export type CommandReply<K extends CommandName> = CommandMap[K][1];

let shell: Shell | undefined;

/** Routes the bindings through this shell instead of the page's own. */
export function useShell(next: Shell | undefined): void {
  shell = next;
}

export function currentShell(): Shell {
  return shell ?? startShell();
}

/** Calls one command of the map. */
export function call<K extends CommandName>(
  cmd: K,
  args: CommandArgs<K>,
): Promise<CommandReply<K>> {
  return currentShell().invoke<CommandReply<K>>(cmd, args as Record<string, unknown>);
}

const none = {} as NoArgs;

export const configGet = () => call("config_get", none);
export const configSet = (patch: AppConfig) => call("config_set", { patch });
export const openInExplorer = (path: string) => call("open_in_explorer", { path });
export const systemEnvCheck = () => call("system_env_check", none);

export const engineIsComplete = () => call("engine_is_complete", none);
export const engineBootstrap = () => call("engine_bootstrap", none);
export const enginePlatform = () => call("engine_platform", none);
export const engineKernels = () => call("engine_kernels", none);
export const engineKernelInstall = (kind: string) => call("engine_kernel_install", { kind });
export const engineBackends = () => call("engine_backends", none);
export const engineRuntimeInfo = () => call("engine_runtime_info", none);
export const engineServerLog = (lines = 200) => call("engine_server_log", { lines });
export const engineStart = () => call("engine_start", none);
export const engineStop = () => call("engine_stop", none);
export const engineRestart = () => call("engine_restart", none);

export const ttsListFamilies = () => call("tts_list_families", none);
export const ttsListModels = (family: string) => call("tts_list_models", { family });

export const modelsCatalog = () => call("models_catalog", none);
export const modelsRemoteSizes = (source: string) => call("models_remote_sizes", { source });
export const modelsDirInfo = () => call("models_dir_info", none);
export const modelsSetDir = (path: string | null) => call("models_set_dir", { path });
export const modelDownload = (request: DownloadRequest) => call("model_download", { request });
export const modelCancel = (taskId: string) => call("model_cancel", { taskId });
export const modelVerify = (packageId: string) => call("model_verify", { packageId });
export const modelRemove = (packageId: string) => call("model_remove", { packageId });
export const modelImport = (path: string, packageId?: string) =>
  call("model_import", packageId === undefined ? { path } : { path, packageId });

export const ttsListVoices = (modelId: string) => call("tts_list_voices", { modelId });
export const ttsModelLoad = (modelId: string) => call("tts_model_load", { modelId });
export const ttsModelUnload = (modelId: string) => call("tts_model_unload", { modelId });
export const ttsModelUnloadAll = () => call("tts_model_unload_all", none);
export const runtimeStatus = () => call("runtime_status", none);

export const ttsSynthesize = (request: SynthesisRequest) => call("tts_synthesize", { request });
/** Sends the request with a fresh channel; the audio chunks on it are not used. */
export const ttsSynthesizeStream = (request: SynthesisRequest) =>
  call("tts_synthesize_stream", { request, channel: new Channel<StreamChunk>() });
export const ttsCancel = (taskId: string) => call("tts_cancel", { taskId });

export const audioSave = (sourcePaths: string[], options: AudioSaveOptions) =>
  call("audio_save", { sourcePaths, options });

export const historyList = (query: HistoryQuery | null) => call("history_list", { query });
export const historyGet = (id: string) => call("history_get", { id });
export const historyAudioPath = (id: string) => call("history_audio_path", { id });
export const historyRename = (id: string, textDigest: string) =>
  call("history_rename", { id, textDigest });
export const historyDelete = (ids: string[]) => call("history_delete", { ids });
export const historyClear = () => call("history_clear", none);

export const voicesList = () => call("voices_list", none);
export const voicesSave = (payload: VoiceAudioPayload) => call("voices_save", { payload });
export const voicesUpdate = (name: string, patch: VoiceUpdatePayload) =>
  call("voices_update", { name, patch });
export const voicesDelete = (name: string) => call("voices_delete", { name });
