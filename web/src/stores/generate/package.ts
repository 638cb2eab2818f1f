// The model's package before a run: a download under way waited for, a missing package
// downloaded, a service whose model table is stale restarted.

import type { FamilyManifest } from "@/api/types";
import { formatBytes, formatSpeed } from "@/utils/format";
import type { useEngineStore } from "../engine";
import type { useModelsStore } from "../models";
import type { useSettingsStore } from "../settings";
import { text } from "./checks";
import { num } from "./request";
import type { RunScope } from "./scope";

const TICK_MS = 200;
const WAIT_POLL_MS = 300;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The stores a package check reads. */
export interface PackageStores {
  engine: ReturnType<typeof useEngineStore>;
  models: ReturnType<typeof useModelsStore>;
  settings: ReturnType<typeof useSettingsStore>;
}

/** Makes sure the model's package is installed and known to the service; false stops the run. */
export async function ensurePackage(
  manifest: FamilyManifest,
  run: RunScope,
  { engine, models, settings }: PackageStores,
): Promise<boolean> {
  const { taskState, progress } = run.state;

  const entry = manifest.models?.find((item) => item.id === engine.currentModelId);
  const packageId = entry?.packageId;
  if (!entry || !packageId) return true;
  const name = entry.name || packageId;
  const downloading = () => text("synth.downloading", { name });

  let ticker: ReturnType<typeof setInterval> | null = null;
  const tick = () => {
    const record = models.downloads[packageId];
    if (!record) return;
    const total = num(record.total);
    const received = num(record.received);
    const amount = total > 0 ? `${formatBytes(received)} / ${formatBytes(total)}` : formatBytes(received);
    progress.value = {
      phase: "modelDownloading",
      percent: total > 0 ? Math.min(99, Math.round((received / total) * 100)) : null,
      message: `${downloading()}  ${amount}  ${formatSpeed(num(record.speed))}`,
    };
  };
  const startTicker = () => {
    ticker = setInterval(tick, TICK_MS);
  };
  const stopTicker = () => {
    if (ticker !== null) clearInterval(ticker);
    ticker = null;
  };

  if (models.downloads[packageId]?.status === "downloading") {
    taskState.value = "modelDownloading";
    progress.value = { phase: "modelDownloading", percent: null, message: downloading() };
    startTicker();
    try {
      while (models.downloads[packageId]?.status === "downloading") {
        if (run.isCancelled()) return false;
        await sleep(WAIT_POLL_MS);
      }
      if (run.isCancelled()) return false;
    } finally {
      stopTicker();
    }
    await models.fetchCatalog();
  }

  if (!models.catalog.some((item) => item.packageId === packageId)) await models.fetchCatalog();
  const listed = models.catalog.find((item) => item.packageId === packageId);
  if (listed?.status === "ready" && engine.modelTableStale && engine.serviceReady) {
    progress.value = { phase: "modelDownloading", percent: 100, message: text("synth.registering") };
    if (!(await engine.restartServer())) {
      run.fail({
        message: text("synth.registerFailed"),
        code: "model_register_failed",
        ...(engine.lastError?.detail ? { detail: engine.lastError.detail } : {}),
      });
      return false;
    }
  }
  if (!listed || listed.status === "ready") return true;

  taskState.value = "modelDownloading";
  progress.value = { phase: "modelDownloading", percent: 0, message: downloading() };
  startTicker();
  let ok: boolean;
  try {
    ok = await models.download(listed, settings.config.downloadSource);
  } finally {
    stopTicker();
  }
  if (!ok) {
    const cause = models.lastError;
    run.fail({
      message: text("synth.downloadFailed", { name }) + (cause ? `：${cause}` : ""),
      code: "model_download_failed",
    });
    return false;
  }
  if (run.isCancelled()) return false;
  progress.value = { phase: "modelDownloading", percent: 100, message: text("synth.downloaded") };
  if (engine.serviceReady && !(await engine.restartServer())) {
    run.fail({
      message: text("synth.restartAfterDownloadFailed"),
      code: "model_download_failed",
      ...(engine.lastError?.detail ? { detail: engine.lastError.detail } : {}),
    });
    return false;
  }
  return true;
}
