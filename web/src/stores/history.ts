// The history of generated audio: listing with search and family filter, playback of one entry
// at a time, reloading its parameters, export and deletion. After the first listing, the list held
// follows the changes made through this page (new entries, deletions, renames) without listing
// everything again wherever the change tells enough to do so.

import { defineStore } from "pinia";
import { computed, ref, shallowRef } from "vue";
import {
  historyAudioPath,
  historyClear,
  historyDelete,
  historyGet,
  historyList,
  historyRename,
} from "@/api/commands";
import { localAudioUrl } from "@/api/host";
import type { HistoryEntry } from "@/api/types";
import { errorText } from "@/utils/errors";
import { synthForm } from "./synthForm";
import { useUiStore } from "./ui";

export type HistoryAction = "list" | "play" | "reproduce" | "export" | "delete" | "clear" | "rename";

export interface HistoryFailure {
  action: HistoryAction;
  message: string;
}

/** The entries that pass the family filter and the search text, as the core filters them. */
export function filterHistory(
  items: readonly HistoryEntry[],
  keyword: string,
  family: string | null,
): HistoryEntry[] {
  const needle = keyword.trim().toLowerCase();
  return items.filter(
    (entry) =>
      (family === null || entry.family === family) &&
      (needle === "" ||
        entry.text.toLowerCase().includes(needle) ||
        entry.textDigest.toLowerCase().includes(needle)),
  );
}

const two = (n: number) => String(n).padStart(2, "0");

/** A time text in the local time zone as YYYY-MM-DD HH:MM:SS; unreadable text unchanged. */
export function formatLocalDateTime(text: string): string {
  const time = new Date(text);
  if (Number.isNaN(time.getTime())) return text;
  const date = `${time.getFullYear()}-${two(time.getMonth() + 1)}-${two(time.getDate())}`;
  return `${date} ${two(time.getHours())}:${two(time.getMinutes())}:${two(time.getSeconds())}`;
}

/** The media element and Blob URLs behind playback; tests pass their own. */
export interface PlayerDeps {
  createPlayer(): HTMLAudioElement;
  audioUrl(path: string): Promise<string>;
  revokeUrl(url: string): void;
}

const browserPlayer: PlayerDeps = {
  createPlayer: () => new Audio(),
  audioUrl: localAudioUrl,
  revokeUrl: (url) => URL.revokeObjectURL(url),
};

let playerDeps: PlayerDeps = browserPlayer;

/** Replaces the playback dependencies (null restores the browser's). */
export function setHistoryPlayerDeps(deps: PlayerDeps | null): void {
  playerDeps = deps ?? browserPlayer;
}

export const useHistoryStore = defineStore("history", () => {
  // Replaced as a whole on every change: a long list stays out of deep reactivity.
  const items = shallowRef<HistoryEntry[]>([]);
  const keyword = ref("");
  const engineFilter = ref<string | null>(null);
  const playingId = ref<string | null>(null);
  const loading = ref(false);
  const lastFailure = ref<HistoryFailure | null>(null);

  const count = computed(() => items.value.length);
  const filtered = computed(() => filterHistory(items.value, keyword.value, engineFilter.value));

  // Each listing takes a ticket; only the latest one's answer is kept.
  let listing = 0;
  // Whether `items` is the answer of a listing for the current query; null until one is asked for.
  let listed: boolean | null = null;
  // Ids of new entries being read.
  const reading = new Set<string>();

  let player: HTMLAudioElement | null = null;
  let playerUrl: string | null = null;
  // Each play request takes a ticket; one that is overtaken by a later request or a stop gives up.
  let ticket = 0;

  function fail(action: HistoryAction, error: unknown): void {
    lastFailure.value = { action, message: errorText(error) };
  }

  function ensurePlayer(): HTMLAudioElement {
    if (!player) {
      player = playerDeps.createPlayer();
      player.preload = "auto";
    }
    return player;
  }

  function setSource(url: string | null): void {
    const audio = ensurePlayer();
    if (url === null) {
      audio.removeAttribute("src");
      audio.load();
    } else {
      audio.src = url;
    }
    if (playerUrl) playerDeps.revokeUrl(playerUrl);
    playerUrl = url;
  }

  async function fetch(): Promise<void> {
    const mine = ++listing;
    listed ??= false;
    loading.value = true;
    try {
      const family = engineFilter.value;
      const query = family === null ? { keyword: keyword.value } : { keyword: keyword.value, engineFilter: family };
      const list = await historyList(query);
      if (mine !== listing) return;
      items.value = list;
      listed = true;
    } catch (error) {
      if (mine !== listing) return;
      fail("list", error);
      listed = false;
    } finally {
      if (mine === listing) loading.value = false;
    }
  }

  /**
   * Applies a change the core has made to the list held: `change` answers the new list, or null
   * when it cannot tell. Lists again when it cannot, or when the list held is not a whole answer
   * (a listing outstanding or failed); nothing before the first listing is asked for.
   */
  function follow(change: (list: HistoryEntry[]) => HistoryEntry[] | null): Promise<void> {
    if (listed === null) return Promise.resolve();
    const next = listed && !loading.value ? change(items.value) : null;
    if (next === null) return fetch();
    items.value = next;
    return Promise.resolve();
  }

  /** Takes the entries that runs of this page have just added (oldest first) into the list. */
  async function added(ids: readonly string[]): Promise<void> {
    const fresh = ids.filter((id) => !reading.has(id) && !items.value.some((entry) => entry.id === id));
    if (fresh.length === 0 || listed === null) return;
    if (!listed || loading.value) return fetch();
    const since = listing;
    fresh.forEach((id) => reading.add(id));
    let entries: HistoryEntry[];
    try {
      entries = await Promise.all(fresh.map((id) => historyGet(id)));
    } catch {
      return fetch();
    } finally {
      fresh.forEach((id) => reading.delete(id));
    }
    // A listing begun meanwhile already holds them.
    if (since !== listing) return;
    await follow((list) => {
      const known = new Set(list.map((entry) => entry.id));
      const kept = filterHistory(entries, keyword.value, engineFilter.value).filter((e) => !known.has(e.id));
      return kept.length === 0 ? list : [...kept.reverse(), ...list];
    });
  }

  function setKeyword(text: string): Promise<void> {
    keyword.value = text;
    return fetch();
  }

  function setEngineFilter(family: string | null): Promise<void> {
    engineFilter.value = family === "" ? null : family;
    return fetch();
  }

  function stopPlayback(): void {
    ticket += 1;
    if (player) {
      player.pause();
      setSource(null);
    }
    playingId.value = null;
  }

  async function togglePlay(id: string): Promise<void> {
    if (playingId.value === id) {
      ticket += 1;
      player?.pause();
      playingId.value = null;
      return;
    }
    const mine = ++ticket;
    try {
      const path = await historyAudioPath(id);
      const url = await playerDeps.audioUrl(path);
      if (mine !== ticket) {
        playerDeps.revokeUrl(url);
        return;
      }
      const audio = ensurePlayer();
      audio.pause();
      setSource(url);
      const settle = () => {
        if (playingId.value === id) playingId.value = null;
      };
      audio.onended = settle;
      audio.onerror = () => {
        if (playingId.value === id) fail("play", audio.error?.message || "media error");
        settle();
      };
      playingId.value = id;
      await audio.play();
    } catch (error) {
      if (mine === ticket) {
        fail("play", error);
        playingId.value = null;
      }
    }
  }

  async function reproduce(id: string): Promise<HistoryEntry | null> {
    try {
      const entry = await historyGet(id);
      await synthForm()?.applySnapshot(entry.params);
      return entry;
    } catch (error) {
      fail("reproduce", error);
      return null;
    }
  }

  async function exportEntry(id: string): Promise<void> {
    try {
      const path = await historyAudioPath(id);
      useUiStore().openSaveFor(path);
    } catch (error) {
      fail("export", error);
    }
  }

  async function remove(ids: string[]): Promise<void> {
    if (playingId.value !== null && ids.includes(playingId.value)) stopPlayback();
    try {
      const { deleted } = await historyDelete(ids);
      const gone = new Set(deleted);
      await follow((list) => list.filter((entry) => !gone.has(entry.id)));
    } catch (error) {
      fail("delete", error);
    }
  }

  async function rename(id: string, textDigest: string): Promise<void> {
    try {
      await historyRename(id, textDigest);
    } catch (error) {
      fail("rename", error);
      return;
    }
    // The core renames the oldest entry with the id: the last one listed. A new digest can let in
    // or keep out an entry under a search text: then only a listing tells.
    await follow((list) => {
      if (keyword.value.trim() !== "") return null;
      let at = list.length - 1;
      while (at >= 0 && list[at].id !== id) at -= 1;
      if (at < 0) return list;
      const next = [...list];
      next[at] = { ...list[at], textDigest };
      return next;
    });
  }

  async function clear(): Promise<void> {
    stopPlayback();
    try {
      await historyClear();
      // What a listing outstanding answers may predate the clear.
      listing += 1;
      loading.value = false;
      items.value = [];
      listed = true;
    } catch (error) {
      fail("clear", error);
    }
  }

  function dismissFailure(): void {
    lastFailure.value = null;
  }

  return {
    items,
    keyword,
    engineFilter,
    playingId,
    loading,
    lastFailure,
    count,
    filtered,
    fetch,
    added,
    setKeyword,
    setEngineFilter,
    stopPlayback,
    togglePlay,
    reproduce,
    exportEntry,
    remove,
    rename,
    clear,
    dismissFailure,
  };
});
