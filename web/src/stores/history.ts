// The history of generated audio: listing with search and family filter, playback of one entry
// at a time, reloading its parameters, export and deletion. After the first listing, the list held
// follows the changes made through this page (new entries, deletions, renames) without listing
// everything again wherever the change tells enough to do so. The store composes one part for
// each (./history/*) around the failure they report.

import { defineStore } from "pinia";
import { historyAudioPath, historyGet } from "@/api/commands";
import type { HistoryEntry } from "@/api/types";
import { useHistoryFailure } from "./history/failure";
import { useHistoryListing } from "./history/listing";
import { useHistoryPlayback } from "./history/playback";
import { useHistoryUpdates } from "./history/updates";
import { synthForm } from "./synthForm";
import { useUiStore } from "./ui";

export { filterHistory, formatLocalDateTime } from "./history/entries";
export type { HistoryAction, HistoryFailure } from "./history/failure";
export { browserPlayer, setHistoryPlayerDeps, type PlayerDeps } from "./history/playback";

export const useHistoryStore = defineStore("history", () => {
  const { lastFailure, fail, dismissFailure } = useHistoryFailure();
  const listing = useHistoryListing(fail);
  const playback = useHistoryPlayback(fail);
  const updates = useHistoryUpdates({ listing, playback, fail });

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

  const { items, keyword, engineFilter, loading, count, filtered, fetch, setKeyword, setEngineFilter } =
    listing;
  return {
    items,
    keyword,
    engineFilter,
    playingId: playback.playingId,
    loading,
    lastFailure,
    count,
    filtered,
    fetch,
    setKeyword,
    setEngineFilter,
    stopPlayback: playback.stopPlayback,
    togglePlay: playback.togglePlay,
    reproduce,
    exportEntry,
    ...updates,
    dismissFailure,
  };
});
