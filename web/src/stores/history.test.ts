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

  it("renames through the core and in the list held", async () => {
    host.on("history_rename", () => ({ success: true as const }));
    host.on("history_list", () => [entry("a")]);
    const history = useHistoryStore();
    await history.fetch();
    await history.rename("a", "new");
    expect(host.calls[1]).toEqual({ cmd: "history_rename", args: { id: "a", textDigest: "new" } });
    expect(host.names()).toEqual(["history_list", "history_rename"]);
    expect(history.items[0].textDigest).toBe("new");
  });
});

describe("the list held follows this page's changes", () => {
  // The core's history: its index oldest first, listed newest first.
  let index: HistoryEntry[];
  const copy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;
  const listing = (keyword: string, family: string | null) => {
    const needle = keyword.trim().toLowerCase();
    const found = index.filter(
      (e) =>
        (family === null || e.family === family) &&
        (e.text.toLowerCase().includes(needle) || e.textDigest.toLowerCase().includes(needle)),
    );
    return copy(found.reverse());
  };
  const lists = () => host.names().filter((name) => name === "history_list").length;

  beforeEach(() => {
    index = [
      entry("a", { text: "Alpha one" }),
      entry("b", { family: "kokoro_tts", text: "beta" }),
      entry("c", { text: "gamma alpha" }),
    ];
    host.on("history_list", ({ query }) => listing(query?.keyword ?? "", query?.engineFilter ?? null));
    host.on("history_get", ({ id }) => {
      const found = index.find((e) => e.id === id);
      if (!found) throw { code: "config_error", message: `未找到历史记录：${id}` };
      return copy(found);
    });
    host.on("history_delete", ({ ids }) => {
      index = index.filter((e) => !ids.includes(e.id));
      return { deleted: ids };
    });
    host.on("history_rename", ({ id, textDigest }) => {
      const found = index.find((e) => e.id === id);
      if (!found) throw { code: "config_error", message: `未找到历史记录：${id}` };
      found.textDigest = textDigest;
      return { success: true as const };
    });
  });

  type Store = ReturnType<typeof useHistoryStore>;
  type Step = (history: Store) => Promise<unknown>;
  const made =
    (...added: [string, Partial<HistoryEntry>][]): Step =>
    (history) => {
      for (const [id, over] of added) index.push(entry(id, over));
      return history.added(added.map(([id]) => id));
    };
  const removed = (...ids: string[]): Step => (history) => history.remove(ids);
  const renamed = (id: string, digest: string): Step => (history) => history.rename(id, digest);

  it.each<[string, string, string | null, Step[], number]>([
    ["a new entry goes on top", "", null, [made(["d", {}])], 0],
    ["a run's candidates, newest first", "", null, [made(["d", {}], ["e", {}])], 0],
    ["an entry of another family stays out", "", "supertonic", [made(["d", { family: "kokoro_tts" }])], 0],
    [
      "only entries the search text finds come in",
      " ALPHA ",
      null,
      [made(["d", { text: "alpha again" }]), made(["e", { text: "other" }])],
      0,
    ],
    ["deleted entries leave, listed or not", "alpha", null, [removed("a", "b")], 0],
    ["a rename without search text", "", "supertonic", [renamed("c", "renamed"), renamed("b", "x")], 0],
    ["a rename under a search text lists again", "alpha", null, [renamed("b", "now alpha")], 1],
    ["an entry that cannot be read lists again", "", null, [(h) => h.added(["gone"])], 1],
  ])("%s", async (_what, keyword, family, steps, relists) => {
    const history = useHistoryStore();
    history.keyword = keyword;
    history.engineFilter = family;
    await history.fetch();
    for (const step of steps) {
      await step(history);
      const whole = listing(keyword, family);
      expect([history.items, history.filtered]).toEqual([whole, whole]);
    }
    expect(lists()).toBe(1 + relists);
  });

  it("reads an entry once when the run's event and its end both name it", async () => {
    const history = useHistoryStore();
    await history.fetch();
    index.push(entry("d"));
    await Promise.all([history.added(["d"]), history.added(["d"])]);
    await history.added(["d"]);
    expect(history.items.map((e) => e.id)).toEqual(["d", "c", "b", "a"]);
    expect(host.names().filter((name) => name === "history_get")).toHaveLength(1);
  });

  it("lists again when an entry comes during a listing, and keeps only the last listing", async () => {
    const history = useHistoryStore();
    const first = deferred<HistoryEntry[]>();
    host.on("history_list", () => first.promise);
    const opening = history.fetch();
    index.push(entry("d"));
    host.on("history_list", ({ query }) => listing(query?.keyword ?? "", null));
    const adding = history.added(["d"]);
    first.resolve(copy(index.slice(0, 3).reverse()));
    await Promise.all([opening, adding]);
    expect(history.items).toEqual(listing("", null));
    expect(history.loading).toBe(false);
  });

  it("follows nothing before the first listing", async () => {
    const history = useHistoryStore();
    index.push(entry("d"));
    await history.added(["d"]);
    await history.remove(["a"]);
    expect(host.names()).toEqual(["history_delete"]);
    expect(history.items).toEqual([]);
  });
});
