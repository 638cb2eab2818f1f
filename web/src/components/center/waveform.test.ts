import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "@/api/mock";
import { WaveformController, waveformLibrary, type PlayerState } from "./waveform";

// The library's view, reduced to what the controller calls; `imported` counts its imports.
const made: {
  loadBlob: ReturnType<typeof vi.fn>;
  load: ReturnType<typeof vi.fn>;
  emit: (event: string, ...args: unknown[]) => void;
}[] = [];
const library = vi.hoisted(() => ({ imported: 0 }));
vi.mock("wavesurfer.js", () => {
  library.imported += 1;
  const create = () => {
    const handlers = new Map<string, (...args: unknown[]) => void>();
    const ws = {
      options: { sampleRate: 8000 },
      loadBlob: vi.fn(() => Promise.resolve()),
      load: vi.fn(() => Promise.resolve()),
      on: (event: string, handler: (...args: unknown[]) => void) => void handlers.set(event, handler),
      emit: (event: string, ...args: unknown[]) => handlers.get(event)?.(...args),
      getScroll: () => 0,
      setTime: () => {},
      setOptions: () => {},
      zoom: () => {},
      registerPlugin: (plugin: unknown) => plugin,
      unregisterPlugin: () => {},
      setVolume: () => {},
      setMuted: () => {},
      isPlaying: () => false,
      pause: () => {},
      getWrapper: () => document.createElement("div"),
      destroy: () => {},
      empty: () => {},
    };
    made.push(ws);
    return ws;
  };
  return { default: { create } };
});
vi.mock("wavesurfer.js/dist/plugins/regions.esm.js", () => ({
  default: { create: () => ({ enableDragSelection: () => {}, on: () => {}, clearRegions: () => {} }) },
}));
vi.mock("wavesurfer.js/dist/plugins/timeline.esm.js", () => ({ default: { create: () => ({ on: () => {} }) } }));
vi.mock("@/stores/player", () => ({ blobOf: (url: string) => blobs.get(url) ?? null }));

const blobs = new Map<string, Blob>();
const decodes: { rate: number; done: ReturnType<typeof deferred<AudioBuffer>> }[] = [];

class FakeOfflineContext {
  constructor(
    _channels: number,
    _length: number,
    private readonly rate: number,
  ) {}
  decodeAudioData(): Promise<AudioBuffer> {
    const done = deferred<AudioBuffer>();
    decodes.push({ rate: this.rate, done });
    return done.promise;
  }
}

const clip = (samples: Float32Array, duration: number) =>
  ({ duration, numberOfChannels: 1, getChannelData: () => samples }) as unknown as AudioBuffer;

const player = (): PlayerState => ({
  isPlaying: false,
  currentTime: 0,
  duration: 3,
  rate: 1,
  volume: 1,
  muted: false,
  loop: false,
  abRange: null,
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  made.length = 0;
  decodes.length = 0;
  blobs.clear();
  blobs.set("blob:a", new Blob(["RIFFa"]));
  blobs.set("blob:b", new Blob(["RIFFb"]));
  vi.stubGlobal("OfflineAudioContext", FakeOfflineContext);
});

afterEach(() => vi.unstubAllGlobals());

describe("the waveform library", () => {
  it("is imported with the first clip, which it then shows unless a later one overtook it", async () => {
    const view = new WaveformController(player());
    expect(library.imported).toBe(0);
    const container = document.createElement("div");
    const timeline = document.createElement("div");
    view.load(container, "blob:a", timeline);
    view.load(container, "blob:b", timeline);
    await waveformLibrary();
    await settle();
    expect(library.imported).toBe(1);
    expect(made).toHaveLength(1);
    decodes[0].done.resolve(clip(new Float32Array([0.2]), 2));
    await settle();
    expect(decodes).toHaveLength(1);
    expect(made[0].loadBlob.mock.calls).toEqual([[blobs.get("blob:b"), [new Float32Array([0.2])], 2]]);
  });
});

describe("loading a clip", () => {
  beforeAll(() => waveformLibrary());

  it("hands the library the samples decoded at its rate and their length", async () => {
    const view = new WaveformController(player());
    const container = document.createElement("div");
    view.load(container, "blob:a", document.createElement("div"));
    await settle();
    expect(decodes.map((d) => d.rate)).toEqual([8000]);
    const samples = new Float32Array([0, 0.5, -0.5]);
    decodes[0].done.resolve(clip(samples, 2.5));
    await settle();
    expect(made[0].loadBlob).toHaveBeenCalledExactlyOnceWith(blobs.get("blob:a"), [samples], 2.5);
  });

  it("leaves the decoding to the library when it cannot be done here", async () => {
    const view = new WaveformController(player());
    view.load(document.createElement("div"), "blob:a", document.createElement("div"));
    await settle();
    decodes[0].done.reject(new Error("unsupported"));
    await settle();
    expect(made[0].loadBlob).toHaveBeenCalledExactlyOnceWith(blobs.get("blob:a"));
  });

  it("drops a decode that a later load or a clear overtook", async () => {
    const view = new WaveformController(player());
    const container = document.createElement("div");
    const timeline = document.createElement("div");
    view.load(container, "blob:a", timeline);
    view.load(container, "blob:b", timeline);
    await settle();
    decodes[0].done.resolve(clip(new Float32Array([0.1]), 1));
    decodes[1].done.resolve(clip(new Float32Array([0.2]), 2));
    await settle();
    expect(made[0].loadBlob.mock.calls).toEqual([[blobs.get("blob:b"), [new Float32Array([0.2])], 2]]);

    view.load(container, "blob:a", timeline);
    view.clearAudio();
    await settle();
    decodes[2].done.resolve(clip(new Float32Array([0.3]), 3));
    await settle();
    expect(made[0].loadBlob).toHaveBeenCalledTimes(1);
  });

  it("takes no length from the emptied view after a clear", async () => {
    const state = player();
    const view = new WaveformController(state);
    view.load(document.createElement("div"), "blob:a", document.createElement("div"));
    await settle();
    decodes[0].done.resolve(clip(new Float32Array([0.1]), 16));
    await settle();
    made[0].emit("ready", 16);
    expect([view.ready, state.duration]).toEqual([true, 16]);

    // The store has taken the next row's length; its file cannot be read, so the view is
    // cleared. Emptying reports the media element's former length as ready.
    state.duration = 0;
    view.clearAudio();
    made[0].emit("ready", 16);
    expect([view.ready, state.duration]).toEqual([false, 0]);
  });
});
