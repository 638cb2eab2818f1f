// The waveform view: draws the clip, plays it, zooms it, keeps the timeline strip under it and
// holds the loop section. It writes position, length and play state into the player store.
// The waveform library is imported with the first clip.

import type WaveSurfer from "wavesurfer.js";
import type RegionsPlugin from "wavesurfer.js/dist/plugins/regions.esm.js";
import type { Region } from "wavesurfer.js/dist/plugins/regions.esm.js";
import type TimelinePlugin from "wavesurfer.js/dist/plugins/timeline.esm.js";
import { blobOf, type WaveformControl } from "@/stores/player";
import {
  clampZoom,
  DRAG_THRESHOLD,
  LABEL_INDENT,
  labelIndent,
  labelsToHide,
  loopJump,
  SECONDARY_LABEL_OPACITY,
  SECTION_COLOUR,
  tickLabel,
  tickLayout,
  TIMELINE_HEIGHT,
  WAVE_COLOURS,
  waveHeight,
  wheelAction,
  zoomByTarget,
  type AbRange,
} from "./waveform-math";

/** The part of the player store the view reads and writes. */
export interface PlayerState {
  isPlaying: boolean;
  currentTime: number;
  duration: number;
  rate: number;
  volume: number;
  muted: boolean;
  loop: boolean;
  abRange: AbRange | null;
}

type Regions = ReturnType<typeof RegionsPlugin.create>;
type Timeline = ReturnType<typeof TimelinePlugin.create>;

async function importLibrary() {
  const [wavesurfer, regions, timeline] = await Promise.all([
    import("wavesurfer.js"),
    import("wavesurfer.js/dist/plugins/regions.esm.js"),
    import("wavesurfer.js/dist/plugins/timeline.esm.js"),
  ]);
  return { WaveSurfer: wavesurfer.default, Regions: regions.default, Timeline: timeline.default };
}

type Library = Awaited<ReturnType<typeof importLibrary>>;

let library: Library | null = null;
let importing: Promise<Library> | null = null;

/** The waveform library; the first call imports it, a failed import is tried again next time. */
export function waveformLibrary(): Promise<Library> {
  importing ??= importLibrary().then(
    (imported) => (library = imported),
    (error: unknown) => {
      importing = null;
      throw error;
    },
  );
  return importing;
}

// The rate the waveform's samples are decoded at when the view sets none (the library's own).
const DECODE_RATE = 8000;

/**
 * The clip's samples at the waveform's rate and its length, decoded without a playing audio
 * context (which would start an audio output first); null when it cannot be decoded here, for
 * the library to decode it itself.
 */
async function decodeClip(
  blob: Blob,
  sampleRate: number,
): Promise<{ channels: Float32Array[]; duration: number } | null> {
  if (typeof OfflineAudioContext === "undefined") return null;
  try {
    const context = new OfflineAudioContext(1, 1, sampleRate);
    const audio = await context.decodeAudioData(await blob.arrayBuffer());
    if (!(audio.duration > 0)) return null;
    const channels = [];
    for (let i = 0; i < audio.numberOfChannels; i += 1) channels.push(audio.getChannelData(i));
    return { channels, duration: audio.duration };
  } catch {
    return null;
  }
}

export class WaveformController implements WaveformControl {
  ready = false;
  zoomPx = 0;
  selectionActive = false;

  private lib: Library | null = null;
  private ws: WaveSurfer | null = null;
  private regions: Regions | null = null;
  private timeline: Timeline | null = null;
  private container: HTMLElement | null = null;
  private timelineHost: HTMLElement | null = null;
  private timelineInner: HTMLElement | null = null;
  private observer: ResizeObserver | null = null;
  private appliedHeight = 0;
  private observedWidth = 0;
  private dark = true;
  private internal = false;
  private styleEl: HTMLStyleElement | null = null;
  private readonly onWheel = (event: WheelEvent) => this.wheel(event);

  constructor(
    private readonly player: PlayerState,
    private readonly onChange: () => void = () => {},
  ) {}

  private loads = 0;
  // Whether the view holds a clip of ours: emptying it reports the media element's former
  // length as ready, which must not count.
  private showing = false;

  /**
   * Loads the clip at this object URL (made by the player store) into the container, once the
   * library is there; a later load or a clear drops it.
   */
  load(container: HTMLElement, url: string, timelineEl: HTMLElement): void {
    this.setReady(false);
    const ticket = ++this.loads;
    const attach = (lib: Library) => {
      if (ticket !== this.loads) return;
      if (!this.ws || this.container !== container) this.create(lib, container, timelineEl);
      this.show(ticket, url);
    };
    if (library) attach(library);
    else waveformLibrary().then(attach, () => {});
  }

  private show(ticket: number, url: string): void {
    const blob = blobOf(url);
    if (!blob) {
      this.showing = true;
      this.ws!.load(url).catch(() => {});
      return;
    }
    const ws = this.ws!;
    if (ws.isPlaying()) ws.pause();
    void decodeClip(blob, ws.options.sampleRate ?? DECODE_RATE).then((clip) => {
      if (ticket !== this.loads || ws !== this.ws) return;
      this.showing = true;
      const loading = clip ? ws.loadBlob(blob, clip.channels, clip.duration) : ws.loadBlob(blob);
      loading.catch(() => {});
    });
  }

  private create(lib: Library, container: HTMLElement, timelineEl: HTMLElement): void {
    this.destroyView();
    this.lib = lib;
    this.container = container;
    this.observedWidth = container.clientWidth;
    this.timelineHost = timelineEl;
    timelineEl.replaceChildren();
    this.timelineInner = document.createElement("div");
    this.timelineInner.style.position = "relative";
    this.timelineInner.style.height = `${TIMELINE_HEIGHT}px`;
    timelineEl.appendChild(this.timelineInner);

    this.regions = lib.Regions.create();
    const colours = WAVE_COLOURS[this.dark ? "dark" : "light"];
    this.appliedHeight = waveHeight(container.clientHeight, false);
    const ws = lib.WaveSurfer.create({
      container,
      height: this.appliedHeight,
      waveColor: colours.wave,
      progressColor: colours.progress,
      cursorColor: colours.cursor,
      cursorWidth: 2,
      normalize: true,
      fillParent: true,
      autoScroll: true,
      autoCenter: true,
      minPxPerSec: 0,
      audioRate: this.player.rate,
      plugins: [this.regions],
    });
    this.ws = ws;
    ws.setVolume(this.player.volume);
    ws.setMuted(this.player.muted);

    ws.on("ready", (length) => this.onReady(length));
    ws.on("timeupdate", (time) => this.onTime(time));
    ws.on("play", () => {
      this.player.isPlaying = true;
    });
    ws.on("pause", () => {
      this.player.isPlaying = false;
    });
    ws.on("finish", () => {
      this.player.isPlaying = false;
      if (this.player.loop && this.player.duration > 0) {
        ws.setTime(0);
        void ws.play().catch(() => {});
      }
    });
    ws.on("interaction", (time) => {
      this.player.currentTime = time;
    });
    ws.on("scroll", (_start, _end, left) => this.followScroll(left));
    ws.on("redraw", () => this.layoutTimeline());

    this.regions.enableDragSelection({ color: SECTION_COLOUR }, DRAG_THRESHOLD);
    this.regions.on("region-created", (region) => this.onRegionCreated(region));
    this.regions.on("region-updated", (region) => {
      if (!this.internal) this.player.abRange = { start: region.start, end: region.end };
    });

    this.installScrollbarStyle();
    container.addEventListener("wheel", this.onWheel, { passive: false });
    if (typeof ResizeObserver !== "undefined") {
      this.observer = new ResizeObserver(() => {
        this.adjustHeight();
        const width = container.clientWidth;
        if (width !== this.observedWidth) {
          this.observedWidth = width;
          this.applyZoom();
        } else {
          this.layoutTimeline();
        }
      });
      this.observer.observe(container);
    }
  }

  private setReady(ready: boolean): void {
    this.ready = ready;
    this.onChange();
  }

  private onReady(length: number): void {
    if (!this.showing) return;
    if (!(length >= 0.01)) {
      this.player.duration = 0;
      this.setReady(false);
      return;
    }
    this.player.duration = length;
    // The drawing keeps the former clip's progress until told the new position.
    this.ws?.setTime(Math.min(this.player.currentTime, length));
    this.setReady(true);
    this.adjustHeight();
    this.applyZoom();
    if (this.player.isPlaying) this.play();
  }

  private onTime(time: number): void {
    this.player.currentTime = time;
    const jump = loopJump(time, this.player.abRange, this.player.isPlaying);
    if (jump !== null && this.ws) this.ws.setTime(jump);
  }

  private onRegionCreated(region: Region): void {
    if (this.internal) return;
    this.internal = true;
    for (const other of this.regions?.getRegions() ?? []) if (other !== region) other.remove();
    this.internal = false;
    this.ws?.setTime(region.start);
    this.player.abRange = { start: region.start, end: region.end };
    this.selectionActive = true;
    this.onChange();
  }

  private wheel(event: WheelEvent): void {
    if (!this.ws || !this.ready) return;
    const action = wheelAction(event.deltaX, event.deltaY, event.shiftKey);
    event.preventDefault();
    if ("scroll" in action) this.ws.setScroll(this.ws.getScroll() + action.scroll);
    else this.zoomBy(action.zoom);
  }

  private adjustHeight(): void {
    if (!this.ws || !this.container) return;
    const height = waveHeight(this.container.clientHeight, this.zoomPx > 0);
    if (Math.abs(height - this.appliedHeight) < 2) return;
    this.appliedHeight = height;
    this.ws.setOptions({ height });
  }

  private drawnPxPerSec(): number {
    const length = this.player.duration;
    if (!this.ws || !(length > 0)) return 1;
    const width = this.ws.getWrapper().scrollWidth || this.container?.clientWidth || 0;
    return Math.max(1, width / length);
  }

  /** Lays the timeline strip out again for the drawn scale, now and on the next frame. */
  private layoutTimeline(): void {
    this.placeTimeline();
    requestAnimationFrame(() => this.placeTimeline());
  }

  private timelineStep = 0;
  private timelinePrimary = 0;

  private placeTimeline(): void {
    if (!this.ws || !this.lib || !this.ready || !this.timelineInner) return;
    this.timelineInner.style.width = `${this.ws.getWrapper().scrollWidth}px`;
    this.followScroll(this.ws.getScroll());
    const { step, primaryEvery } = tickLayout(this.drawnPxPerSec());
    if (this.timeline && step === this.timelineStep && primaryEvery === this.timelinePrimary) return;
    this.timelineStep = step;
    this.timelinePrimary = primaryEvery;
    if (this.timeline) this.ws.unregisterPlugin(this.timeline);
    this.timeline = this.ws.registerPlugin(
      this.lib.Timeline.create({
        container: this.timelineInner,
        height: TIMELINE_HEIGHT,
        timeInterval: step,
        primaryLabelInterval: step * primaryEvery,
        secondaryLabelInterval: step,
        formatTimeCallback: (seconds) => tickLabel(seconds, step),
        secondaryLabelOpacity: SECONDARY_LABEL_OPACITY,
      }),
    );
    this.timeline.on("ready", () => this.fitTimelineLabels());
  }

  /**
   * Moves a label that would run past the strip's end to the left of its tick, and hides the
   * text of a label it would then cover.
   */
  private fitTimelineLabels(): void {
    const strip = this.timelineInner;
    if (!strip) return;
    const width = parseFloat(strip.style.width) || strip.clientWidth;
    const labelled: HTMLElement[] = [];
    const spans: { start: number; end: number }[] = [];
    for (const notch of strip.querySelectorAll<HTMLElement>("[part~=timeline-notch]")) {
      if (!notch.textContent) continue;
      notch.style.textIndent = `${LABEL_INDENT}px`;
      notch.style.color = "";
      const textWidth = notch.scrollWidth - LABEL_INDENT;
      const left = parseFloat(notch.style.left) || 0;
      const indent = labelIndent(left, textWidth, width);
      notch.style.textIndent = `${indent}px`;
      labelled.push(notch);
      spans.push({ start: left + indent, end: left + indent + textWidth });
    }
    for (const i of labelsToHide(spans)) labelled[i].style.color = "transparent";
  }

  private followScroll(left: number): void {
    if (this.timelineInner) this.timelineInner.style.transform = `translateX(${-left}px)`;
  }

  private applyZoom(): void {
    if (!this.ws || !this.ready) return;
    this.ws.zoom(this.zoomPx);
    this.layoutTimeline();
  }

  private installScrollbarStyle(): void {
    const root = this.ws?.getWrapper().getRootNode();
    if (!(root instanceof ShadowRoot)) return;
    if (!this.styleEl) {
      this.styleEl = document.createElement("style");
      root.appendChild(this.styleEl);
    }
    const c = WAVE_COLOURS[this.dark ? "dark" : "light"];
    this.styleEl.textContent =
      `.scroll::-webkit-scrollbar{height:12px;background:transparent}` +
      `.scroll::-webkit-scrollbar-track{background:transparent}` +
      `.scroll::-webkit-scrollbar-thumb{background:${c.thumb};border-radius:6px;` +
      `border:3px solid transparent;background-clip:content-box}` +
      `.scroll::-webkit-scrollbar-thumb:hover{background:${c.hover};background-clip:content-box}`;
  }

  /** Recolours the wave and the scroll bar. */
  setTheme(dark: boolean): void {
    this.dark = dark;
    if (!this.ws) return;
    const c = WAVE_COLOURS[dark ? "dark" : "light"];
    this.ws.setOptions({ waveColor: c.wave, progressColor: c.progress, cursorColor: c.cursor });
    this.installScrollbarStyle();
  }

  play(): void {
    this.player.isPlaying = true;
    void this.ws?.play().catch(() => {
      this.player.isPlaying = false;
    });
  }

  pause(): void {
    this.player.isPlaying = false;
    this.ws?.pause();
  }

  seekTo(seconds: number): void {
    const time = Math.max(0, seconds);
    if (this.ws && this.ready) this.ws.setTime(time);
    else this.player.currentTime = time;
  }

  setRate(rate: number): void {
    this.player.rate = rate;
    this.ws?.setPlaybackRate(rate);
  }

  setVolume(volume: number): void {
    this.player.volume = volume;
    this.player.muted = false;
    this.ws?.setMuted(false);
    this.ws?.setVolume(Math.min(1, Math.max(0, volume)));
  }

  setMuted(muted: boolean): void {
    this.player.muted = muted;
    this.ws?.setMuted(muted);
  }

  setLoop(loop: boolean): void {
    this.player.loop = loop;
  }

  /** Replaces every section by this one, fixed in place; null removes them. */
  setAbRange(range: AbRange | null): void {
    this.player.abRange = range;
    this.internal = true;
    this.regions?.clearRegions();
    if (range && this.ready)
      this.regions?.addRegion({ ...range, color: SECTION_COLOUR, drag: false, resize: false });
    this.internal = false;
    this.selectionActive = range !== null;
    this.onChange();
  }

  zoomTo(px: number): void {
    this.zoomPx = clampZoom(px);
    this.adjustHeight();
    this.applyZoom();
    this.onChange();
  }

  zoomBy(factor: number): void {
    const width = this.container?.clientWidth ?? 0;
    this.zoomTo(zoomByTarget(this.zoomPx, factor, width, this.player.duration));
  }

  resetZoom(): void {
    this.zoomTo(0);
  }

  clearSelection(): void {
    this.setAbRange(null);
  }

  clearAudio(): void {
    this.loads += 1;
    this.zoomPx = 0;
    this.setAbRange(null);
    this.ready = false;
    this.showing = false;
    this.ws?.empty();
    if (this.timelineInner) {
      this.timelineInner.style.width = "0px";
      this.timelineInner.replaceChildren();
    }
    if (this.timeline && this.ws) this.ws.unregisterPlugin(this.timeline);
    this.timeline = null;
    this.timelineStep = 0;
    this.onChange();
  }

  private destroyView(): void {
    this.observer?.disconnect();
    this.observer = null;
    this.container?.removeEventListener("wheel", this.onWheel);
    this.internal = true;
    this.regions?.clearRegions();
    this.internal = false;
    this.ws?.destroy();
    this.ws = null;
    this.regions = null;
    this.timeline = null;
    this.timelineStep = 0;
    this.styleEl = null;
    this.timelineHost?.replaceChildren();
  }

  destroy(): void {
    this.loads += 1;
    this.showing = false;
    this.destroyView();
    this.ready = false;
    this.selectionActive = false;
  }
}
