// The package catalogue, downloads and the models folder.

import { defineStore } from "pinia";
import { computed, ref } from "vue";
import {
  modelDownload,
  modelImport,
  modelRemove,
  modelsCatalog,
  modelsDirInfo,
  modelsRemoteSizes,
  modelsSetDir,
  modelVerify,
} from "@/api/commands";
import type {
  DownloadFile,
  DownloadProgressEvent,
  ModelCatalogEntry,
  ModelImportReply,
  ModelsDirInfo,
  ModelVerifyReply,
} from "@/api/types";
import { errorText } from "@/utils/errors";
import { useEngineStore } from "./engine";
import { useSettingsStore } from "./settings";

export const DEFAULT_HF_REPO = "audio-cpp/audio.cpp-gguf";
export const DEFAULT_MODELSCOPE_REPO = "Quillbeck/audio.cpp-gguf";
const HF_HOST = "https://huggingface.co";
const MODELSCOPE_HOST = "https://www.modelscope.cn";

/** A path with each segment percent-encoded, the separators kept. */
export function encodePath(path: string): string {
  return path.split("/").map(encodeURIComponent).join("/");
}

/** The files of a package with their hub addresses; only "modelscope" selects ModelScope. */
export function downloadFiles(entry: ModelCatalogEntry, source: string): DownloadFile[] {
  const hfRepo = entry.download?.repo || entry.sources?.hf || DEFAULT_HF_REPO;
  const revision = entry.download?.revision || "main";
  const msRepo = entry.sources?.modelscope || DEFAULT_MODELSCOPE_REPO;
  const prefix = entry.targetDirectory ? `${entry.targetDirectory}/` : null;
  return (entry.files ?? []).map((path) => ({
    url:
      source === "modelscope"
        ? `${MODELSCOPE_HOST}/models/${encodePath(msRepo)}/resolve/master/${encodePath(path)}`
        : `${HF_HOST}/${encodePath(hfRepo)}/resolve/${encodeURIComponent(revision)}/${encodePath(path)}`,
    relativePath: prefix && path.startsWith(prefix) ? path.slice(prefix.length) : path,
  }));
}

/** Sum of the remote sizes of these files; a file without a match counts 0. */
export function remoteSizeOf(files: readonly string[], sizes: Record<string, number>): number {
  const keys = Object.keys(sizes);
  let total = 0;
  for (const path of files) {
    if (Object.prototype.hasOwnProperty.call(sizes, path)) {
      total += sizes[path];
      continue;
    }
    const key = keys.find((candidate) => candidate === path || candidate.endsWith(`/${path}`));
    if (key !== undefined) total += sizes[key];
  }
  return total;
}

export const useModelsStore = defineStore("models", () => {
  const settings = useSettingsStore();

  const catalog = ref<ModelCatalogEntry[]>([]);
  const downloads = ref<Record<string, DownloadProgressEvent>>({});
  const loading = ref(false);
  const lastError = ref<string | null>(null);
  const remoteSizes = ref<Record<string, number>>({});
  const sizeLoading = ref(false);
  const dirInfo = ref<ModelsDirInfo | null>(null);

  const effectiveDir = computed(() => dirInfo.value?.dir ?? "");

  function applySizes(): void {
    const sizes = remoteSizes.value;
    if (Object.keys(sizes).length === 0) return;
    catalog.value = catalog.value.map((entry) => ({
      ...entry,
      sizeBytes: remoteSizeOf(entry.files ?? [], sizes),
    }));
  }

  const markStale = () => useEngineStore().markModelTableStale();

  async function fetchCatalog(): Promise<void> {
    loading.value = true;
    lastError.value = null;
    try {
      catalog.value = await modelsCatalog();
      applySizes();
    } catch (error) {
      lastError.value = errorText(error);
    } finally {
      loading.value = false;
    }
  }

  async function fetchDirInfo(): Promise<void> {
    try {
      dirInfo.value = await modelsDirInfo();
    } catch {
      dirInfo.value = null;
    }
  }

  async function setDir(path: string | null): Promise<void> {
    const info = await modelsSetDir(path);
    dirInfo.value = info;
    settings.patch({ modelsDir: info.isDefault ? null : info.dir });
    markStale();
    await fetchCatalog();
  }

  async function fetchRemoteSizes(source?: string): Promise<void> {
    if (sizeLoading.value) return;
    sizeLoading.value = true;
    try {
      const reply = await modelsRemoteSizes(source ?? settings.config.downloadSource);
      remoteSizes.value = reply?.files ?? {};
      applySizes();
    } catch {
      // Sizes stay as they were.
    } finally {
      sizeLoading.value = false;
    }
  }

  async function download(entry: ModelCatalogEntry, source?: string): Promise<boolean> {
    const files = downloadFiles(entry, source ?? settings.config.downloadSource);
    if (files.length === 0) {
      lastError.value = "package_no_files";
      return false;
    }
    const { packageId, family } = entry;
    downloads.value[packageId] = { packageId, received: 0, total: 0, speed: 0, status: "downloading" };
    try {
      await modelDownload({ packageId, family, files });
    } catch (error) {
      lastError.value = errorText(error);
      delete downloads.value[packageId];
      return false;
    }
    await fetchCatalog();
    markStale();
    return true;
  }

  async function remove(packageId: string): Promise<void> {
    await modelRemove(packageId);
    await fetchCatalog();
    markStale();
  }

  async function verify(packageId: string): Promise<ModelVerifyReply> {
    const reply = await modelVerify(packageId);
    const entry = catalog.value.find((item) => item.packageId === packageId);
    if (entry) entry.status = reply.ok === true ? "ready" : "corrupted";
    return reply;
  }

  async function importLocal(path: string, packageId?: string): Promise<ModelImportReply> {
    const reply = await modelImport(path, packageId);
    await fetchCatalog();
    markStale();
    return reply;
  }

  function applyDownloadEvent(event: DownloadProgressEvent): void {
    const { packageId, received, total, speed, status, message } = event;
    downloads.value[packageId] = { packageId, received, total, speed, status, message };
    const entry = catalog.value.find((item) => item.packageId === packageId);
    if (entry && status === "completed") entry.status = "ready";
    if (entry && status === "failed") entry.status = "not-installed";
    if (status === "completed" || status === "failed") {
      void fetchCatalog();
      if (status === "completed") markStale();
    }
  }

  return {
    catalog,
    downloads,
    loading,
    lastError,
    remoteSizes,
    sizeLoading,
    dirInfo,
    effectiveDir,
    fetchCatalog,
    fetchDirInfo,
    setDir,
    fetchRemoteSizes,
    download,
    remove,
    verify,
    importLocal,
    applyDownloadEvent,
  };
});
