// Display rules of the window frame: status bar labels, the splash body and its progress row,
// the resize edges and the one sticky error notification.

import type { InstallProgress, PageError } from "@/api";
import type { ResizeDirection } from "@/shell";
import type { StatusLight } from "@/stores/engine";
import {
  formatBytes,
  formatDuration,
  formatKHz,
  formatRtf,
  formatSeconds,
  formatSpeed,
} from "@/utils/format";

export const STATUS_LIGHT_COLOURS: Record<StatusLight, string> = {
  idle: "rgb(144 147 153)",
  loading: "rgb(64 158 255)",
  ready: "rgb(103 194 58)",
  error: "rgb(245 108 108)",
};

/** "CPU" alone for the CPU back-end; else the upper-cased back-end ("AUTO" when empty), ":" and the device. */
export function backendLabel(current: string | null | undefined, deviceIndex: number): string {
  const name = (current ?? "").trim().toUpperCase() || "AUTO";
  return name === "CPU" ? name : `${name}:${deviceIndex}`;
}

/** Model name (else id, else "—"), " / ", quantisation, " · ", back-end. */
export function modelLabel(
  name: string | null | undefined,
  id: string | null | undefined,
  quant: string,
  backend: string,
): string {
  return `${name || id || "—"} / ${quant} · ${backend}`;
}

/** The last result's figures as the status bar shows them. */
export interface ResultMetrics {
  sampleRate: number;
  audioSec: number | null;
  durationMs: number;
  rtf: number | null;
}

export function metricsParts(metrics: ResultMetrics): {
  sampleRate: string;
  audio: string;
  duration: string;
  rtf: string;
} {
  return {
    sampleRate: formatKHz(metrics.sampleRate),
    audio: formatSeconds(metrics.audioSec ?? Number.NaN),
    duration: formatDuration(metrics.durationMs),
    rtf: formatRtf(metrics.rtf ?? Number.NaN),
  };
}

export type SplashBody = "failed" | "downloading" | "working" | "checking";

/** Which body the start-up splash shows. */
export function splashBody(
  progress: InstallProgress | null,
  waiting: boolean,
  installing: boolean,
): SplashBody {
  const phase = progress?.phase;
  if (phase === "failed") return "failed";
  if (waiting && (phase === "downloading" || phase === "resolving")) return "downloading";
  if (waiting || installing) return "working";
  return "checking";
}

/** The splash's progress row: whole percent, speed when known, received / total when known. */
export function progressRow(progress: InstallProgress | null, withSpeed: boolean): string[] {
  const percent = Number(progress?.percent);
  const parts = [`${Number.isFinite(percent) ? Math.round(clampPercent(percent)) : 0}%`];
  const speed = progress?.speed ?? 0;
  if (withSpeed && speed > 0) parts.push(formatSpeed(speed));
  if (progress && progress.total > 0)
    parts.push(`${formatBytes(progress.received)} / ${formatBytes(progress.total)}`);
  return parts;
}

export function clampPercent(percent: number): number {
  return Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 0;
}

export interface ResizeEdge {
  direction: ResizeDirection;
  cursor: string;
  /** Placement of the handle along the window's border. */
  style: Record<string, string>;
}

const EDGE = "5px";
const CORNER = "10px";

export const RESIZE_EDGES: readonly ResizeEdge[] = [
  { direction: "North", cursor: "n-resize", style: { top: "0", left: CORNER, right: CORNER, height: EDGE } },
  { direction: "South", cursor: "s-resize", style: { bottom: "0", left: CORNER, right: CORNER, height: EDGE } },
  { direction: "West", cursor: "w-resize", style: { left: "0", top: CORNER, bottom: CORNER, width: EDGE } },
  { direction: "East", cursor: "e-resize", style: { right: "0", top: CORNER, bottom: CORNER, width: EDGE } },
  { direction: "NorthWest", cursor: "nw-resize", style: { top: "0", left: "0", width: CORNER, height: CORNER } },
  { direction: "NorthEast", cursor: "ne-resize", style: { top: "0", right: "0", width: CORNER, height: CORNER } },
  { direction: "SouthWest", cursor: "sw-resize", style: { bottom: "0", left: "0", width: CORNER, height: CORNER } },
  { direction: "SouthEast", cursor: "se-resize", style: { bottom: "0", right: "0", width: CORNER, height: CORNER } },
];

/** A notification that the page shows and can take away again. */
export interface ShownNotification {
  destroy(): void;
}

export interface ErrorNotifierDeps {
  /** Shows a sticky error notification; `onClose` runs when the user closes it. */
  show(title: string, content: string | undefined, onClose: () => void): ShownNotification;
  /** The error that the page holds now. */
  current(): PageError | null;
  /** Clears the error that the page holds. */
  clear(): void;
}

/**
 * Keeps at most one notification for the latest error. A new value removes the previous
 * notification; closing a notification clears the error only while it is still the same one.
 */
export function createErrorNotifier(deps: ErrorNotifierDeps): (next: PageError | null) => void {
  let shown: ShownNotification | null = null;
  return (next) => {
    shown?.destroy();
    shown = null;
    if (!next) return;
    const detail = next.detail && next.detail !== next.message ? next.detail : undefined;
    const mine = deps.show(next.message, detail, () => {
      if (shown === mine) shown = null;
      if (deps.current() === next) deps.clear();
    });
    shown = mine;
  };
}
