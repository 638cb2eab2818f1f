// Rules of the waveform view: height, zoom, timeline ticks and labels, the A-B section and the
// loop jump, and what a wheel turn does.

import type { AbRange } from "@/stores/player";

export const MIN_WAVE_HEIGHT = 56;
export const SCROLLBAR_HEIGHT = 12;
export const TIMELINE_HEIGHT = 22;
export const ZOOM_MAX = 600;
export const ZOOM_FLOOR = 20;
export const ZOOM_STEP = 1.6;
export const LOOP_END_TOLERANCE = 0.05;
export const MIN_AB_SECTION = 0.1;
export const DRAG_THRESHOLD = 5;
export const TICK_STEPS = [0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600];
export const MIN_TICK_SPACING = 46;
export const MIN_PRIMARY_SPACING = 84;
export const PLAYBACK_RATES = [0.5, 0.75, 1, 1.25, 1.5, 2];

export const WAVE_COLOURS = {
  dark: { wave: "#3b4252", progress: "#63b3ed", cursor: "#90cdf4", thumb: "#94a3b8", hover: "#cbd5e1" },
  light: { wave: "#cbd5e1", progress: "#2563eb", cursor: "#1d4ed8", thumb: "#64748b", hover: "#475569" },
};
export const SECTION_COLOUR = "rgba(99,179,237,0.2)";
// The timeline strip dims the body text; its secondary labels are dimmed again within it, to
// 60 % in all, which still reads at 4.5:1.
export const TIMELINE_OPACITY = 0.9;
export const SECONDARY_LABEL_OPACITY = 0.67;

export type { AbRange };

/** Height of the waveform for a container of this height. */
export function waveHeight(containerHeight: number, zoomed: boolean): number {
  const base = Math.max(MIN_WAVE_HEIGHT, containerHeight);
  return zoomed ? Math.max(MIN_WAVE_HEIGHT, base - SCROLLBAR_HEIGHT) : base;
}

export function clampZoom(pxPerSec: number): number {
  if (!Number.isFinite(pxPerSec)) return 0;
  return Math.min(ZOOM_MAX, Math.max(0, pxPerSec));
}

/** Pixels per second at which the whole clip fills the width; 0 when either is 0. */
export function fitZoom(width: number, duration: number): number {
  return width > 0 && duration > 0 ? width / duration : 0;
}

/** The zoom after zooming by `factor`: 0 for the fit view. */
export function zoomByTarget(zoomPx: number, factor: number, width: number, duration: number): number {
  const fit = fitZoom(width, duration);
  const current = zoomPx > 0 ? zoomPx : fit > 0 ? fit : ZOOM_FLOOR;
  const target = current * factor;
  if (fit > 0 && target <= fit) return 0;
  return Math.min(ZOOM_MAX, Math.max(target, ZOOM_FLOOR, fit));
}

/** Zoom factor of one wheel turn. */
export function wheelZoomFactor(deltaY: number): number {
  return Math.exp(-deltaY * 0.002);
}

/** What a wheel turn over the waveform does: scroll sideways by some pixels, or zoom. */
export function wheelAction(
  deltaX: number,
  deltaY: number,
  shift: boolean,
): { scroll: number } | { zoom: number } {
  if (shift) return { scroll: deltaY };
  if (Math.abs(deltaX) > Math.abs(deltaY)) return { scroll: deltaX };
  return { zoom: wheelZoomFactor(deltaY) };
}

export interface TickLayout {
  step: number;
  /** Primary labels come every this many steps. */
  primaryEvery: number;
}

/** Tick step and primary label spacing at `pxPerSec` drawn pixels per second. */
export function tickLayout(pxPerSec: number): TickLayout {
  const p = Math.max(1, Number.isFinite(pxPerSec) ? pxPerSec : 1);
  const step = TICK_STEPS.find((s) => s * p >= MIN_TICK_SPACING) ?? 600;
  return { step, primaryEvery: Math.max(1, Math.ceil(MIN_PRIMARY_SPACING / (step * p))) };
}

/** Label of a tick at `seconds` for this tick step. */
export function tickLabel(seconds: number, step: number): string {
  if (step >= 1) {
    const whole = Math.round(seconds);
    return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
  }
  const decimals = step < 0.1 ? 2 : 1;
  const scale = 10 ** decimals;
  const units = Math.round(seconds * scale);
  const minutes = Math.floor(units / (60 * scale));
  const rest = (units - minutes * 60 * scale) / scale;
  return `${minutes}:${rest.toFixed(decimals).padStart(3 + decimals, "0")}`;
}

/** Gap between a tick line and its label. */
export const LABEL_INDENT = 3;

/**
 * The text indent of a tick label at `left` whose text is `textWidth` wide in a strip `width`
 * wide: after the tick line, or before it when the text would run past the strip's end.
 */
export function labelIndent(left: number, textWidth: number, width: number): number {
  return left + LABEL_INDENT + textWidth > width ? -(textWidth + LABEL_INDENT) : LABEL_INDENT;
}

/**
 * The labels to hide, given each label's extent in tick order: from the end backwards, a label
 * that would touch the next shown one is hidden (the last one, moved before its tick, always
 * shows).
 */
export function labelsToHide(spans: ReadonlyArray<{ start: number; end: number }>): number[] {
  const hidden: number[] = [];
  let limit = Infinity;
  for (let i = spans.length - 1; i >= 0; i -= 1) {
    if (spans[i].end + LABEL_INDENT > limit) hidden.push(i);
    else limit = spans[i].start;
  }
  return hidden;
}

/** A press of "A-B": the pending A point and the section it makes, if any. */
export function abPress(
  pendingA: number | null,
  position: number,
): { pendingA: number | null; range: AbRange | null } {
  if (pendingA === null) return { pendingA: position, range: null };
  const start = Math.min(pendingA, position);
  const end = Math.max(pendingA, position);
  return { pendingA: null, range: end - start > MIN_AB_SECTION ? { start, end } : null };
}

/** Where playback jumps at `time`: the section's start once its end is near; else null. */
export function loopJump(time: number, range: AbRange | null, playing: boolean): number | null {
  if (!playing || !range) return null;
  return time >= range.end - LOOP_END_TOLERANCE ? range.start : null;
}
