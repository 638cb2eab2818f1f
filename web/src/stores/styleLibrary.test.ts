import { createPinia, setActivePinia } from "pinia";
import { beforeEach, describe, expect, it } from "vitest";
import { BUILT_IN_STYLES, readStyleLibrary, STYLE_LIBRARY_KEY, useStyleLibraryStore } from "./styleLibrary";

const storage = (value: string | null) => ({ getItem: () => value });

beforeEach(() => {
  localStorage.clear();
  setActivePinia(createPinia());
});

describe("reading the style library", () => {
  it.each<[string | null, string[]]>([
    [null, BUILT_IN_STYLES.map((e) => e.name)],
    ["[]", []],
    ["{}", []],
    ["not json", []],
    ['"text"', []],
    ['[{"name":"a","content":"x"},{"name":1,"content":"y"},null,{"name":"b"},{"name":"c","content":"z","extra":1}]', ["a", "c"]],
  ])("%s gives %j", (stored, names) => {
    expect(readStyleLibrary(storage(stored)).map((e) => e.name)).toEqual(names);
  });

  it("gives nothing when storage fails", () => {
    expect(readStyleLibrary({ getItem: () => { throw new Error("denied"); } })).toEqual([]);
  });
});

describe("writing the style library", () => {
  const stored = () => JSON.parse(localStorage.getItem(STYLE_LIBRARY_KEY) ?? "null");

  it("refuses duplicate names and keeps an emptied library empty", () => {
    const lib = useStyleLibraryStore();
    expect(lib.items).toHaveLength(7);
    expect(lib.add("高兴", "x")).toBe(false);
    expect(localStorage.getItem(STYLE_LIBRARY_KEY)).toBeNull();
    expect(lib.add("新", "内容")).toBe(true);
    expect(stored().at(-1)).toEqual({ name: "新", content: "内容" });
    for (const entry of [...lib.items]) lib.remove(entry.name);
    setActivePinia(createPinia());
    expect(useStyleLibraryStore().items).toEqual([]);
  });

  it.each<[string, { name: string; content: string }, boolean, string[]]>([
    ["a", { name: "a", content: "new" }, true, ["a", "b"]],
    ["a", { name: "c", content: "x" }, true, ["c", "b"]],
    ["a", { name: "b", content: "x" }, false, ["a", "b"]],
    ["zz", { name: "zz", content: "x" }, false, ["a", "b"]],
  ])("update %s to %j gives %s", (old, next, ok, names) => {
    localStorage.setItem(STYLE_LIBRARY_KEY, JSON.stringify([{ name: "a", content: "1" }, { name: "b", content: "2" }]));
    const lib = useStyleLibraryStore();
    expect(lib.update(old, next)).toBe(ok);
    expect(lib.items.map((e) => e.name)).toEqual(names);
    if (ok) expect(stored()).toEqual(lib.items);
  });

  it("finds by name and content, never for an empty text", () => {
    const lib = useStyleLibraryStore();
    expect(lib.byName("温柔")?.content).toBe("语气温柔亲切，节奏舒缓");
    expect(lib.byContent("情绪激动，语气强烈有力")?.name).toBe("愤怒");
    expect(lib.byName("")).toBeNull();
    expect(lib.byContent("")).toBeNull();
    expect(lib.byContent("情绪激动")).toBeNull();
  });
});
