import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deferred, installMockHost, type MockHost } from "@/api/mock";
import type { HistoryEntry } from "@/api/types";
import {
  filterHistory,
  formatLocalDateTime,
  setHistoryPlayerDeps,
  useHistoryStore,
} from "./history";
import { bindSynthForm, type SynthFormLink } from "./synthForm";
import { useUiStore } from "./ui";

const entry = (id: string, over: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id,
  createdAt: "2026-03-04T05:06:07Z",
  family: "supertonic",
  modelId: "supertonic-q8",
  quant: "q8",
  backend: "cpu",
  text: `text of ${id}`,
  textDigest: `digest ${id}`,
  audioFile: `${id}.wav`,
  audioSec: 1.5,
  sampleRate: 24000,
  durationMs: 300,
  rtf: 0.2,
  params: { family: "supertonic", id },
  ...over,
});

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
  bindSynthForm(null);
});

describe("history filter", () => {
  const items = [
    entry("a", { text: "Hello World", textDigest: "Hello…" }),
    entry("b", { family: "kokoro_tts", text: "goodbye", textDigest: "renamed WORLD" }),
    entry("c", { family: "kokoro_tts", text: "other", textDigest: "other" }),
  ];
  it.each<[string, string | null, string[]]>([
    ["", null, ["a", "b", "c"]],
    ["  world ", null, ["a", "b"]],
    ["WoRlD", "kokoro_tts", ["b"]],
    ["", "kokoro_tts", ["b", "c"]],
    ["", "Kokoro_TTS", []],
    ["hello", "kokoro_tts", []],
    ["   ", null, ["a", "b", "c"]],
  ])("keyword %j with family %s keeps %j", (keyword, family, ids) => {
    expect(filterHistory(items, keyword, family).map((e) => e.id)).toEqual(ids);
  });

  it("counts every entry held and filters them at once, asking the core on each change", async () => {
    const history = useHistoryStore();
    host.on("history_list", () => items);
    await history.fetch();
    await history.setKeyword(" World ");
    await history.setEngineFilter("kokoro_tts");
    await history.setEngineFilter("");
    expect(host.calls.map((c) => c.args)).toEqual([
      { query: { keyword: "" } },
      { query: { keyword: " World " } },
      { query: { keyword: " World ", engineFilter: "kokoro_tts" } },
      { query: { keyword: " World " } },
    ]);
    expect(history.engineFilter).toBeNull();
    expect(history.count).toBe(3);
    expect(history.filtered.map((e) => e.id)).toEqual(["a", "b"]);
  });

  it("keeps the items when a listing fails", async () => {
    const history = useHistoryStore();
    host.on("history_list", () => items);
    await history.fetch();
    host.fail("history_list", { code: "config_error", message: "解析历史索引失败" });
    await history.fetch();
    expect(history.count).toBe(3);
    expect(history.loading).toBe(false);
    expect(history.lastFailure).toEqual({ action: "list", message: "解析历史索引失败" });
  });

  it.each([
    ["2026-03-04T05:06:07Z", true],
    ["not a time", false],
    ["", false],
  ])("shows the time %j in local time, or unchanged", (text, readable) => {
    const shown = formatLocalDateTime(text);
    if (!readable) expect(shown).toBe(text);
    else {
      const d = new Date(text);
      const two = (n: number) => String(n).padStart(2, "0");
      expect(shown).toBe(
        `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ` +
          `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`,
      );
    }
  });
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
    host.on("history_list", () => []);
    await history.togglePlay("a");
    await history.remove(["a"]);
    expect(players[0].src).toBe("");
    expect(revoked).toEqual(["blob:/root/history/audio/a.wav#1"]);
    expect(host.names()).toEqual(["history_audio_path", "history_delete", "history_list"]);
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

describe("reproduce, export and rename", () => {
  it("hands the snapshot to the synthesis form", async () => {
    const applied: unknown[] = [];
    bindSynthForm({ applySnapshot: (p: unknown) => applied.push(p) } as unknown as SynthFormLink);
    host.on("history_get", ({ id }) => entry(id));
    const got = await useHistoryStore().reproduce("a");
    expect(got?.id).toBe("a");
    expect(applied).toEqual([{ family: "supertonic", id: "a" }]);
  });

  it("changes nothing when the entry cannot be read", async () => {
    const applied: unknown[] = [];
    bindSynthForm({ applySnapshot: (p: unknown) => applied.push(p) } as unknown as SynthFormLink);
    host.fail("history_get", { message: "未找到历史记录：a" });
    expect(await useHistoryStore().reproduce("a")).toBeNull();
    expect(applied).toEqual([]);
  });

  it("opens the export dialog for the entry's file", async () => {
    const ui = useUiStore();
    await useHistoryStore().exportEntry("a");
    expect([ui.activeDialog, ui.saveTargetPath]).toEqual(["save", "/root/history/audio/a.wav"]);
  });

  it("renames through the core and lists again", async () => {
    host.on("history_rename", () => ({ success: true as const }));
    host.on("history_list", () => [entry("a", { textDigest: "new" })]);
    const history = useHistoryStore();
    await history.rename("a", "new");
    expect(host.calls[0]).toEqual({ cmd: "history_rename", args: { id: "a", textDigest: "new" } });
    expect(history.items[0].textDigest).toBe("new");
  });
});
