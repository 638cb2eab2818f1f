import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deferred, installMockHost, type MockHost } from "@/api/mock";
import { useHistoryStore } from "../history";
import { historyEntry as entry } from "../test-fixtures";
import { setHistoryPlayerDeps } from "./playback";

// A media element that records what the store does with it.
class FakePlayer {
  src = "";
  preload = "";
  paused = true;
  onended: (() => void) | null = null;
  onerror: (() => void) | null = null;
  error: { message: string } | null = null;
  playResult: Promise<void> = Promise.resolve();
  play() {
    this.paused = false;
    return this.playResult;
  }
  pause() {
    this.paused = true;
  }
  removeAttribute(name: string) {
    if (name === "src") this.src = "";
  }
  load() {}
}

let host: MockHost;
let players: FakePlayer[];
let revoked: string[];
let urls: number;

beforeEach(() => {
  setActivePinia(createPinia());
  host = installMockHost();
  players = [];
  revoked = [];
  urls = 0;
  setHistoryPlayerDeps({
    createPlayer: () => {
      const player = new FakePlayer();
      players.push(player);
      return player as unknown as HTMLAudioElement;
    },
    audioUrl: (path) => Promise.resolve(`blob:${path}#${++urls}`),
    revokeUrl: (url) => revoked.push(url),
  });
  host.on("history_audio_path", ({ id }) => `/root/history/audio/${id}.wav`);
});

afterEach(() => {
  setHistoryPlayerDeps(null);
});

describe("play state machine", () => {
  it("plays, pauses, switches entries with one player and revokes replaced URLs", async () => {
    const history = useHistoryStore();
    await history.togglePlay("a");
    expect(history.playingId).toBe("a");
    expect(players).toHaveLength(1);
    const [player] = players;
    expect([player.preload, player.src, player.paused]).toEqual([
      "auto",
      "blob:/root/history/audio/a.wav#1",
      false,
    ]);

    await history.togglePlay("b");
    expect(history.playingId).toBe("b");
    expect(player.src).toBe("blob:/root/history/audio/b.wav#2");
    expect(revoked).toEqual(["blob:/root/history/audio/a.wav#1"]);

    await history.togglePlay("b");
    expect([history.playingId, player.paused]).toEqual([null, true]);

    await history.togglePlay("a");
    expect(history.playingId).toBe("a");
    player.onended?.();
    expect(history.playingId).toBeNull();
    expect(players).toHaveLength(1);
  });

  it.each<[string, (host: MockHost, player: () => FakePlayer) => void]>([
    ["the path request fails", (h) => h.fail("history_audio_path", { message: "未找到历史记录：a" })],
    [
      "the player refuses to play",
      (_h, player) => {
        setHistoryPlayerDeps({
          createPlayer: () => {
            const p = player();
            p.playResult = Promise.reject(new Error("NotSupportedError"));
            return p as unknown as HTMLAudioElement;
          },
          audioUrl: (path) => Promise.resolve(`blob:${path}`),
          revokeUrl: () => {},
        });
      },
    ],
  ])("clears the playing mark when %s", async (_what, arrange) => {
    const history = useHistoryStore();
    arrange(host, () => {
      const p = new FakePlayer();
      players.push(p);
      return p;
    });
    await history.togglePlay("a");
    expect(history.playingId).toBeNull();
    expect(history.lastFailure?.action).toBe("play");
  });

  it("a player error clears the mark only for the entry it names", async () => {
    const history = useHistoryStore();
    await history.togglePlay("a");
    const stale = players[0].onerror;
    await history.togglePlay("b");
    stale?.();
    expect(history.playingId).toBe("b");
    players[0].onerror?.();
    expect(history.playingId).toBeNull();
  });

  it("a stop while the path is requested keeps the entry from starting", async () => {
    const history = useHistoryStore();
    const path = deferred<string>();
    host.on("history_audio_path", () => path.promise);
    const started = history.togglePlay("a");
    history.stopPlayback();
    path.resolve("/root/history/audio/a.wav");
    await started;
    expect(history.playingId).toBeNull();
    expect(revoked).toEqual(["blob:/root/history/audio/a.wav#1"]);
  });

  it("deleting the playing entry stops playback before the deletion", async () => {
    const history = useHistoryStore();
    host.on("history_delete", ({ ids }) => {
      expect(history.playingId).toBeNull();
      return { deleted: ids };
    });
    await history.togglePlay("a");
    await history.remove(["a"]);
    expect(players[0].src).toBe("");
    expect(revoked).toEqual(["blob:/root/history/audio/a.wav#1"]);
    expect(host.names()).toEqual(["history_audio_path", "history_delete"]);
  });

  it("deleting another entry keeps playing; a failed deletion leaves the list", async () => {
    const history = useHistoryStore();
    history.items = [entry("a"), entry("b")];
    await history.togglePlay("a");
    host.fail("history_delete", { message: "IO 错误" });
    await history.remove(["b"]);
    expect(history.playingId).toBe("a");
    expect(history.items.map((e) => e.id)).toEqual(["a", "b"]);
    expect(host.names()).not.toContain("history_list");
  });

  it("clearing stops playback and empties the list without asking again", async () => {
    const history = useHistoryStore();
    history.items = [entry("a")];
    host.on("history_clear", () => ({ success: true as const }));
    await history.togglePlay("a");
    await history.clear();
    expect([history.playingId, history.count]).toEqual([null, 0]);
    expect(host.names()).toEqual(["history_audio_path", "history_clear"]);
  });
});
