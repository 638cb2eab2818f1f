// The changes this page makes to the history (new entries of a synthesis, deletion, rename,
// clearing) and how the list held follows each without listing everything again.

import { historyClear, historyDelete, historyGet, historyRename } from "@/api/commands";
import type { HistoryEntry } from "@/api/types";
import { trimWhiteSpace } from "@/utils/whiteSpace";
import { filterHistory } from "./entries";
import type { FailHistory } from "./failure";
import type { HistoryListing } from "./listing";
import type { HistoryPlayback } from "./playback";

/** The list with the new entries (oldest first) the query lets in on top, newest first. */
export function withAdded(
  list: HistoryEntry[],
  entries: HistoryEntry[],
  keyword: string,
  family: string | null,
): HistoryEntry[] {
  const known = new Set(list.map((entry) => entry.id));
  const kept = filterHistory(entries, keyword, family).filter((e) => !known.has(e.id));
  return kept.length === 0 ? list : [...kept.reverse(), ...list];
}

/** The list without the deleted entries. */
export function withoutDeleted(list: HistoryEntry[], deleted: readonly string[]): HistoryEntry[] {
  const gone = new Set(deleted);
  return list.filter((entry) => !gone.has(entry.id));
}

/**
 * The list after the core renamed the oldest entry with the id: the last one listed. A new digest
 * can let in or keep out an entry under a search text: then only a listing tells (null).
 */
export function withRenamed(
  list: HistoryEntry[],
  id: string,
  textDigest: string,
  keyword: string,
): HistoryEntry[] | null {
  if (trimWhiteSpace(keyword) !== "") return null;
  let at = list.length - 1;
  while (at >= 0 && list[at].id !== id) at -= 1;
  if (at < 0) return list;
  const next = [...list];
  next[at] = { ...list[at], textDigest };
  return next;
}

export interface HistoryUpdateDeps {
  listing: HistoryListing;
  playback: Pick<HistoryPlayback, "playingId" | "stopPlayback">;
  fail: FailHistory;
}

export function useHistoryUpdates({ listing, playback, fail }: HistoryUpdateDeps) {
  const { items, keyword, engineFilter } = listing;
  // Ids of new entries being read.
  const reading = new Set<string>();

  /** Takes the entries that runs of this page have just added (oldest first) into the list. */
  async function added(ids: readonly string[]): Promise<void> {
    const fresh = ids.filter((id) => !reading.has(id) && !items.value.some((entry) => entry.id === id));
    if (fresh.length === 0 || !listing.started()) return;
    if (!listing.whole()) return listing.fetch();
    const since = listing.mark();
    fresh.forEach((id) => reading.add(id));
    let entries: HistoryEntry[];
    try {
      entries = await Promise.all(fresh.map((id) => historyGet(id)));
    } catch {
      return listing.fetch();
    } finally {
      fresh.forEach((id) => reading.delete(id));
    }
    // A listing begun meanwhile already holds them.
    if (since !== listing.mark()) return;
    await listing.follow((list) => withAdded(list, entries, keyword.value, engineFilter.value));
  }

  async function remove(ids: string[]): Promise<void> {
    const playing = playback.playingId.value;
    if (playing !== null && ids.includes(playing)) playback.stopPlayback();
    try {
      const { deleted } = await historyDelete(ids);
      await listing.follow((list) => withoutDeleted(list, deleted));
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
    await listing.follow((list) => withRenamed(list, id, textDigest, keyword.value));
  }

  async function clear(): Promise<void> {
    playback.stopPlayback();
    try {
      await historyClear();
      listing.emptied();
    } catch (error) {
      fail("clear", error);
    }
  }

  return { added, remove, rename, clear };
}
