import { createPinia, setActivePinia } from "pinia";
import { beforeEach, describe, expect, it } from "vitest";
import { deferred, installMockHost, type MockHost } from "@/api/mock";
import type { HistoryEntry } from "@/api/types";
import { useHistoryStore } from "../history";
import { coreTrim, historyEntry as entry } from "../test-fixtures";
import { withRenamed } from "./updates";

let host: MockHost;

beforeEach(() => {
  setActivePinia(createPinia());
  host = installMockHost();
});

describe("the list held follows this page's changes", () => {
  // The core's history: its index oldest first, listed newest first.
  let index: HistoryEntry[];
  const copy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;
  const listing = (keyword: string, family: string | null) => {
    const needle = coreTrim(keyword).toLowerCase();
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
    ["a search text led by U+FEFF lets none in", "\uFEFFalpha", null, [made(["d", { text: "alpha again" }])], 0],
    ["a search text ending in U+0085 finds as the core does", "alpha\u0085", null, [made(["d", { text: "alpha" }])], 0],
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

describe("a rename in the list held", () => {
  it("changes the last entry listed with the id, and cannot tell under a search text", () => {
    const list = [entry("a"), entry("b"), entry("a", { text: "older" })];
    const next = withRenamed(list, "a", "new", "");
    expect(next?.map((e) => e.textDigest)).toEqual(["digest a", "digest b", "new"]);
    expect(withRenamed(list, "x", "new", "")).toBe(list);
    expect(withRenamed(list, "a", "new", " a ")).toBeNull();
  });
});
