import { createPinia, setActivePinia } from "pinia";
import { beforeEach, describe, expect, it } from "vitest";
import { installMockHost, type MockHost } from "@/api/mock";
import type { EnvIssue, PageError } from "@/api/types";
import { useSettingsStore } from "./settings";
import {
  centrePaneSize,
  clampSidePanelWidth,
  logFolderOf,
  noticeBarContent,
  pickEnvNotice,
  sidePanelWidthAfterDrag,
  useUiStore,
  type EnvNotice,
} from "./ui";

let host: MockHost;
beforeEach(() => {
  setActivePinia(createPinia());
  host = installMockHost();
});

const issue = (level: EnvIssue["level"], messageKey: string): EnvIssue => ({
  code: messageKey,
  level,
  messageKey,
  detail: null,
});

describe("notices", () => {
  it.each<[EnvIssue[], string | null]>([
    [[issue("warning", "env.issue.upstreamMissing"), issue("error", "env.issue.kernelNone")], "env.issue.kernelNone"],
    [[issue("warning", "env.issue.upstreamMissing"), issue("warning", "env.issue.noModels")], "env.issue.upstreamMissing"],
    [[issue("error", "env.issue.kernelMissing"), issue("error", "env.issue.kernelNone")], "env.issue.kernelMissing"],
    [[], null],
  ])("picks the first error, else the first warning (%#)", (issues, key) => {
    expect(pickEnvNotice(issues)?.messageKey ?? null).toBe(key);
  });

  const notice: EnvNotice = { level: "warning", messageKey: "env.issue.noModels", detail: "d" };
  it.each<[EnvNotice | null, PageError | null, unknown]>([
    [notice, { message: "boom" }, { type: "warning", messageKey: "env.issue.noModels", detail: "d" }],
    [null, { message: "boom", detail: "trace" }, { type: "error", message: "boom", detail: "trace" }],
    [null, { message: "boom", detail: "boom" }, { type: "error", message: "boom", detail: null }],
    [null, null, null],
  ])("shows the environment notice before the engine error (%#)", (n, error, shown) => {
    expect(noticeBarContent(n, error)).toEqual(shown);
  });

  it.each([
    ["C:\\app\\logs\\server-1.log", "C:\\app\\logs"],
    ["/app/logs/server-1.log", "/app/logs"],
    ["/server.log", null],
    ["server.log", null],
    [null, null],
  ])("the log row of %s opens %s", (path, folder) => {
    expect(logFolderOf(path)).toBe(folder);
  });

  it("refreshes the notice, keeps it on failure, and clears it", async () => {
    const ui = useUiStore();
    host.on("system_env_check", () => ({
      upstream: null,
      devices: [],
      gpus: [],
      families: [],
      issues: [issue("error", "env.issue.kernelNone")],
    }));
    await ui.refreshEnvNotice();
    expect(ui.notice).toEqual({ level: "error", messageKey: "env.issue.kernelNone", detail: null });
    host.fail("system_env_check", "refused");
    await ui.refreshEnvNotice();
    expect(ui.notice?.messageKey).toBe("env.issue.kernelNone");
    ui.dismissNotice();
    expect(ui.notice).toBeNull();
  });
});

describe("side panel", () => {
  it.each([
    [420, 420],
    [279.4, 280],
    [100, 280],
    [560.4, 560],
    [900, 560],
    [333.5, 334],
  ])("width %d is kept as %d", (given, kept) => {
    expect(clampSidePanelWidth(given)).toBe(kept);
    const ui = useUiStore();
    ui.setSidePanelWidth(given);
    expect(ui.sidePanelWidth).toBe(kept);
  });

  it.each<[number, number | string, number | null]>([
    [1000, 0.6, 400],
    [1000, "700px", 300],
    [1000, 900, 100],
    [0, 0.5, null],
  ])("a drag in an area %d px wide to %s leaves the panel %s px", (area, size, width) => {
    expect(sidePanelWidthAfterDrag(area, size)).toBe(width);
  });

  it("stores a dragged width clamped, ignores drags before measuring, keeps it across collapse", () => {
    const ui = useUiStore();
    ui.applySplitDrag(1000, 0.88);
    expect(ui.sidePanelWidth).toBe(280);
    ui.applySplitDrag(0, 0.35);
    expect(ui.sidePanelWidth).toBe(280);
    ui.applySplitDrag(1200, 0.35);
    expect(ui.sidePanelWidth).toBe(560);
    ui.toggleSidePanel();
    ui.toggleSidePanel();
    expect([ui.sidePanelCollapsed, ui.sidePanelWidth]).toEqual([false, 560]);
    expect(centrePaneSize(1000, 420)).toBe(580);
    expect(centrePaneSize(600, 420)).toBe(320);
  });
});

describe("dialogs, theme and language", () => {
  it("opens one dialog at a time", () => {
    const ui = useUiStore();
    ui.openDialog("settings");
    ui.openSaveFor("/o.wav");
    expect([ui.activeDialog, ui.saveTargetPath]).toEqual(["save", "/o.wav"]);
    ui.openGenerationDetail("g1");
    expect([ui.activeDialog, ui.generationDetailId]).toEqual(["generationDetail", "g1"]);
    ui.closeDialog();
    expect(ui.activeDialog).toBeNull();
  });

  it("saves the theme and language, keeping them when the save fails", async () => {
    host.on("config_set", ({ patch }) => patch);
    const ui = useUiStore();
    expect([ui.theme, ui.isDark, ui.locale]).toEqual(["dark", true, "zh-CN"]);
    await ui.setTheme("light");
    expect(host.calls.at(-1)?.args.patch).toMatchObject({ theme: "light" });
    host.fail("config_set", { code: "io_error", message: "IO 错误：x", detail: null });
    await ui.setLocale("en-US");
    expect([ui.theme, ui.isDark, ui.locale]).toEqual(["light", false, "en-US"]);
    expect(useSettingsStore().lastError).toBe("IO 错误：x");
  });
});
