import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installMockHost, type MockHost } from "@/api/mock";
import { useHistoryStore } from "./history";
import { bindSynthForm, type SynthFormLink } from "./synthForm";
import { historyEntry as entry } from "./test-fixtures";
import { useUiStore } from "./ui";

let host: MockHost;

beforeEach(() => {
  setActivePinia(createPinia());
  host = installMockHost();
  host.on("history_audio_path", ({ id }) => `/root/history/audio/${id}.wav`);
});

afterEach(() => {
  bindSynthForm(null);
});

describe("history listing", () => {
  const items = [
    entry("a", { text: "Hello World", textDigest: "Hello…" }),
    entry("b", { family: "kokoro_tts", text: "goodbye", textDigest: "renamed WORLD" }),
    entry("c", { family: "kokoro_tts", text: "other", textDigest: "other" }),
  ];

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
