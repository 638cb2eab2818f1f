// Named style prompts, kept in the web view's local storage.

import { defineStore } from "pinia";
import { ref } from "vue";

export interface StyleEntry {
  name: string;
  content: string;
}

export const STYLE_LIBRARY_KEY = "vantrel-tts.styleLibrary";

export const BUILT_IN_STYLES: readonly StyleEntry[] = Object.freeze([
  { name: "平静自然", content: "语速适中，情绪平稳，语气自然" },
  { name: "高兴", content: "情绪愉悦，语气轻快，带笑意" },
  { name: "悲伤", content: "情绪低落，语速偏慢，语气沉重" },
  { name: "愤怒", content: "情绪激动，语气强烈有力" },
  { name: "温柔", content: "语气温柔亲切，节奏舒缓" },
  { name: "激动", content: "情绪高涨，语速偏快，富有感染力" },
  { name: "严肃", content: "语气庄重严肃，节奏平稳" },
]);

/** The stored list: the built-in entries while nothing is stored; nothing on a bad value. */
export function readStyleLibrary(storage: Pick<Storage, "getItem"> | null | undefined): StyleEntry[] {
  try {
    const raw = storage?.getItem(STYLE_LIBRARY_KEY) ?? null;
    if (raw === null) return BUILT_IN_STYLES.map((entry) => ({ ...entry }));
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return [];
    return parsed
      .filter(
        (item): item is StyleEntry =>
          typeof item === "object" &&
          item !== null &&
          typeof (item as StyleEntry).name === "string" &&
          typeof (item as StyleEntry).content === "string",
      )
      .map((item) => ({ name: item.name, content: item.content }));
  } catch {
    return [];
  }
}

function pageStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export const useStyleLibraryStore = defineStore("styleLibrary", () => {
  const items = ref<StyleEntry[]>(readStyleLibrary(pageStorage()));

  function persist(): void {
    try {
      pageStorage()?.setItem(STYLE_LIBRARY_KEY, JSON.stringify(items.value));
    } catch {
      // The change stays in memory.
    }
  }

  function byName(name: string): StyleEntry | null {
    if (!name) return null;
    return items.value.find((entry) => entry.name === name) ?? null;
  }

  function byContent(content: string): StyleEntry | null {
    if (!content) return null;
    return items.value.find((entry) => entry.content === content) ?? null;
  }

  function add(name: string, content: string): boolean {
    if (items.value.some((entry) => entry.name === name)) return false;
    items.value = [...items.value, { name, content }];
    persist();
    return true;
  }

  function update(oldName: string, next: StyleEntry): boolean {
    const index = items.value.findIndex((entry) => entry.name === oldName);
    if (index < 0) return false;
    if (next.name !== oldName && items.value.some((entry) => entry.name === next.name)) return false;
    const list = [...items.value];
    list[index] = { name: next.name, content: next.content };
    items.value = list;
    persist();
    return true;
  }

  function remove(name: string): void {
    items.value = items.value.filter((entry) => entry.name !== name);
    persist();
  }

  return { items, byName, byContent, add, update, remove, persist };
});
