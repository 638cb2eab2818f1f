import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, installMockHost, type MockHost } from "@/api/mock";
import { blobOf, setWaveformController, usePlayerStore, type WaveformControl } from "./player";

let host: MockHost;
let made: string[];
let revoked: string[];
// Replies of the local-file reads, by path; a path without one reads as a small file.
let replies: Map<string, Promise<Response>>;

beforeEach(() => {
  setActivePinia(createPinia());
  host = installMockHost();
  made = [];
  revoked = [];
  replies = new Map();
  host.shell.fetchAsset = (path: string) => replies.get(path) ?? Promise.resolve(new Response("RIFF"));
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => {
    made.push(`blob:${made.length + 1}`);
    return made[made.length - 1];
  });
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void revoked.push(url));
});

afterEach(() => {
  vi.restoreAllMocks();
  setWaveformController(null);
});

type Step = ["load", string] | ["clear"];

describe("object URLs", () => {
  it.each<[string, Step[], string | null, string[]]>([
    ["one load", [["load", "/a.wav"]], "blob:1", []],
    ["a second load revokes the first", [["load", "/a.wav"], ["load", "/b.wav"]], "blob:2", ["blob:1"]],
    ["clear revokes", [["load", "/a.wav"], ["clear"]], null, ["blob:1"]],
    [
      "three loads keep only the last",
      [["load", "/a.wav"], ["load", "/b.wav"], ["load", "/c.wav"]],
      "blob:3",
      ["blob:1", "blob:2"],
    ],
    ["a failed read drops the old one", [["load", "/a.wav"], ["load", "/missing.wav"]], null, ["blob:1"]],
  ])("%s", async (_name, steps, url, gone) => {
    replies.set("/missing.wav", Promise.resolve(new Response("", { status: 404 })));
    const player = usePlayerStore();
    for (const step of steps) {
      if (step[0] === "load") await player.load(step[1], 2);
      else player.clear();
    }
    expect(player.currentAudioUrl).toBe(url);
    expect(revoked).toEqual(gone);
    for (const old of gone) expect(blobOf(old)).toBeNull();
    if (url) expect(blobOf(url)).toBeInstanceOf(Blob);
  });

  it("lets a later load win over one still reading, and makes no URL for the loser", async () => {
    const slow = deferred<Response>();
    replies.set("/slow.wav", slow.promise);
    const player = usePlayerStore();
    const first = player.load("/slow.wav", 9);
    await player.load("/fast.wav", 3);
    slow.resolve(new Response("RIFF"));
    await first;
    expect(player.currentAudioUrl).toBe("blob:1");
    expect(player.currentPath).toBe("/fast.wav");
    expect(player.duration).toBe(3);
    expect(made).toEqual(["blob:1"]);
  });

  it("makes no URL for a read that a clear overtook", async () => {
    const slow = deferred<Response>();
    replies.set("/slow.wav", slow.promise);
    const player = usePlayerStore();
    const loading = player.load("/slow.wav");
    player.clear();
    slow.resolve(new Response("RIFF"));
    await loading;
    expect(player.currentAudioUrl).toBeNull();
    expect(made).toEqual([]);
  });

  it("shows why a file could not be read", async () => {
    replies.set("/gone.wav", Promise.reject(new TypeError("Failed to fetch")));
    const player = usePlayerStore();
    await player.load("/gone.wav");
    expect(player.loadError).toContain("Failed to fetch");
    expect(player.hasAudio).toBe(false);
  });

  it.each([
    [404, true],
    [403, false],
    [500, false],
  ])("tells a missing file (HTTP %i) from other failed reads", async (status, missing) => {
    replies.set("/x.wav", Promise.resolve(new Response("", { status })));
    const player = usePlayerStore();
    await player.load("/a.wav", 16);
    await player.load("/x.wav", 4);
    expect([player.fileMissing, player.loadError]).toEqual([missing, `HTTP ${status}`]);
    // Nothing is loaded: no length, neither the row's nor the former clip's.
    expect([player.hasAudio, player.currentTime, player.duration]).toEqual([false, 0, 0]);
    await player.load("/a.wav");
    expect(player.fileMissing).toBe(false);
  });
});

describe("player state", () => {
  it("a load stops, rewinds and takes the length (0 when not given)", async () => {
    const player = usePlayerStore();
    player.play();
    player.seekTo(4);
    await player.load("/a.wav", 2.5);
    expect([player.isPlaying, player.currentTime, player.duration]).toEqual([false, 0, 2.5]);
    await player.load("/b.wav");
    expect(player.duration).toBe(0);
    expect(player.hasAudio).toBe(true);
  });

  it("clear leaves no audio, position, length or section", async () => {
    const player = usePlayerStore();
    await player.load("/a.wav", 2);
    player.setAbRange({ start: 0.5, end: 1 });
    player.play();
    player.clear();
    expect([player.hasAudio, player.isPlaying, player.currentTime, player.duration, player.abRange])
      .toEqual([false, false, 0, 0, null]);
  });

  it("setting the volume while muted unmutes", () => {
    const player = usePlayerStore();
    player.setMuted(true);
    player.setVolume(0.4);
    expect([player.muted, player.volume]).toEqual([false, 0.4]);
  });

  it("without a view, play, pause and seek only change the state", () => {
    const player = usePlayerStore();
    player.togglePlay();
    expect(player.isPlaying).toBe(true);
    player.togglePlay();
    expect(player.isPlaying).toBe(false);
    player.seekTo(-3);
    expect(player.currentTime).toBe(0);
  });

  it("passes its actions on to the published view", () => {
    const calls: string[] = [];
    const record =
      (name: string) =>
      (...args: unknown[]) =>
        void calls.push(`${name} ${JSON.stringify(args)}`);
    const view: WaveformControl = {
      play: record("play"),
      pause: record("pause"),
      seekTo: record("seekTo"),
      setRate: record("setRate"),
      setVolume: record("setVolume"),
      setMuted: record("setMuted"),
      setLoop: record("setLoop"),
      setAbRange: record("setAbRange"),
    };
    setWaveformController(view);
    const player = usePlayerStore();
    player.play();
    player.seekTo(1.5);
    player.setRate(1.25);
    player.setLoop(true);
    player.setAbRange({ start: 1, end: 2 });
    expect(calls).toEqual([
      "play []",
      "seekTo [1.5]",
      "setRate [1.25]",
      "setLoop [true]",
      'setAbRange [{"start":1,"end":2}]',
    ]);
    expect([player.rate, player.loop, player.abRange]).toEqual([1.25, true, { start: 1, end: 2 }]);
  });
});
