// The list held and its query (search text and family filter). Only the latest listing's answer
// is kept; once one is asked for, the changes this page makes follow the list held without
// listing again wherever that is safe.

import { computed, ref, shallowRef } from "vue";
import { historyList } from "@/api/commands";
import type { HistoryEntry } from "@/api/types";
import { filterHistory } from "./entries";
import type { FailHistory } from "./failure";

/** A change the core has made, as the new list held; null when it cannot tell. */
export type ListChange = (list: HistoryEntry[]) => HistoryEntry[] | null;

export function useHistoryListing(fail: FailHistory) {
  // Replaced as a whole on every change: a long list stays out of deep reactivity.
  const items = shallowRef<HistoryEntry[]>([]);
  const keyword = ref("");
  const engineFilter = ref<string | null>(null);
  const loading = ref(false);

  const count = computed(() => items.value.length);
  const filtered = computed(() => filterHistory(items.value, keyword.value, engineFilter.value));

  // Each listing takes a ticket; only the latest one's answer is kept.
  let listing = 0;
  // Whether `items` is the answer of a listing for the current query; null until one is asked for.
  let listed: boolean | null = null;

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

  function setKeyword(text: string): Promise<void> {
    keyword.value = text;
    return fetch();
  }

  function setEngineFilter(family: string | null): Promise<void> {
    engineFilter.value = family === "" ? null : family;
    return fetch();
  }

  /** Whether a listing has been asked for: before that, changes are not followed. */
  function started(): boolean {
    return listed !== null;
  }

  /** Whether the list held is a whole answer for the query: none outstanding, the last one read. */
  function whole(): boolean {
    return listed === true && !loading.value;
  }

  /** Changes when a listing begins, or a clear drops the one outstanding. */
  function mark(): number {
    return listing;
  }

  /**
   * Applies a change the core has made to the list held. Lists again when the change cannot tell
   * the new list, or when the list held is not a whole answer; nothing before the first listing.
   */
  function follow(change: ListChange): Promise<void> {
    if (!started()) return Promise.resolve();
    const next = whole() ? change(items.value) : null;
    if (next === null) return fetch();
    items.value = next;
    return Promise.resolve();
  }

  /** The core has emptied the history: what a listing outstanding answers may predate that. */
  function emptied(): void {
    listing += 1;
    loading.value = false;
    items.value = [];
    listed = true;
  }

  return {
    items,
    keyword,
    engineFilter,
    loading,
    count,
    filtered,
    fetch,
    setKeyword,
    setEngineFilter,
    started,
    whole,
    mark,
    follow,
    emptied,
  };
}

export type HistoryListing = ReturnType<typeof useHistoryListing>;
