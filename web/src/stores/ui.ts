// Frame state: the open dialog, the side panel, start-up progress and the environment notice.

import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { systemEnvCheck } from "@/api/commands";
import type { EnvIssue, PageError } from "@/api/types";
import { useSettingsStore } from "./settings";

export type DialogId =
  | "settings"
  | "modelManager"
  | "history"
  | "about"
  | "voiceLibrary"
  | "styleLibrary"
  | "generationDetail"
  | "save";

export interface EnvNotice {
  level: "error" | "warning";
  messageKey: string;
  detail: string | null;
}

export const SIDE_PANEL_MIN = 280;
export const SIDE_PANEL_MAX = 560;
export const SIDE_PANEL_DEFAULT = 420;
/** The centre pane never gets narrower than this. */
export const CENTRE_PANE_MIN = 320;
/** Limits of the split divider, as fractions of the working area's width. */
export const SPLIT_MIN = 0.35;
export const SPLIT_MAX = 0.88;

/** The nearest whole number of pixels within the side panel's limits. */
export function clampSidePanelWidth(pixels: number): number {
  return Math.min(SIDE_PANEL_MAX, Math.max(SIDE_PANEL_MIN, Math.round(pixels)));
}

/** Pixel size of the split's first (centre) pane for a working area of this width. */
export function centrePaneSize(areaWidth: number, sidePanelWidth: number): number {
  return Math.max(CENTRE_PANE_MIN, areaWidth - sidePanelWidth);
}

/**
 * The side panel width after the divider was dragged to `size` (pixels as a number or "NNpx",
 * or a fraction of the width); null before the area has been measured.
 */
export function sidePanelWidthAfterDrag(areaWidth: number, size: number | string): number | null {
  if (!(areaWidth > 0)) return null;
  let first: number;
  if (typeof size === "string") {
    const value = Number.parseFloat(size);
    if (!Number.isFinite(value)) return null;
    first = size.trim().endsWith("px") ? value : value * areaWidth;
  } else {
    if (!Number.isFinite(size)) return null;
    first = size <= 1 ? size * areaWidth : size;
  }
  return areaWidth - first;
}

/** The first issue of level "error", else the first "warning", else none. */
export function pickEnvNotice(issues: readonly EnvIssue[]): EnvNotice | null {
  const issue =
    issues.find((entry) => entry.level === "error") ??
    issues.find((entry) => entry.level === "warning");
  return issue ? { level: issue.level, messageKey: issue.messageKey, detail: issue.detail } : null;
}

export type NoticeBarContent =
  | { type: "error" | "warning"; messageKey: string; detail: string | null }
  | { type: "error"; message: string; detail: string | null };

/** What the notice bar shows: the environment notice first, else the last engine error. */
export function noticeBarContent(
  notice: EnvNotice | null,
  engineError: PageError | null,
): NoticeBarContent | null {
  if (notice) return { type: notice.level, messageKey: notice.messageKey, detail: notice.detail };
  if (engineError) {
    const detail = engineError.detail && engineError.detail !== engineError.message;
    return { type: "error", message: engineError.message, detail: detail ? engineError.detail! : null };
  }
  return null;
}

/** Folder of the server log, when the path has a separator after its first character. */
export function logFolderOf(logPath: string | null | undefined): string | null {
  if (!logPath) return null;
  const cut = Math.max(logPath.lastIndexOf("/"), logPath.lastIndexOf("\\"));
  return cut > 0 ? logPath.slice(0, cut) : null;
}

export const useUiStore = defineStore("ui", () => {
  const settings = useSettingsStore();

  const activeDialog = ref<DialogId | null>(null);
  const generationDetailId = ref<string | null>(null);
  const saveTargetPath = ref<string | null>(null);
  const booting = ref(true);
  const bootStep = ref("");
  const sidePanelCollapsed = ref(false);
  const sidePanelWidth = ref(SIDE_PANEL_DEFAULT);
  const notice = ref<EnvNotice | null>(null);

  const theme = computed(() => settings.config.theme);
  const locale = computed(() => settings.config.locale);
  const isDark = computed(() => theme.value === "dark");

  function openDialog(id: DialogId): void {
    activeDialog.value = id;
  }
  function openGenerationDetail(id: string): void {
    generationDetailId.value = id;
    openDialog("generationDetail");
  }
  function openSaveFor(path: string): void {
    saveTargetPath.value = path;
    openDialog("save");
  }
  function closeDialog(): void {
    activeDialog.value = null;
  }
  /** The open state of dialog `id`, for a modal's v-model:show: closing it closes only `id`. */
  function dialogShown(id: DialogId) {
    return computed({
      get: () => activeDialog.value === id,
      set: (open: boolean) => {
        if (!open && activeDialog.value === id) closeDialog();
      },
    });
  }

  function toggleSidePanel(): void {
    sidePanelCollapsed.value = !sidePanelCollapsed.value;
  }
  function setSidePanelWidth(pixels: number): void {
    if (Number.isFinite(pixels)) sidePanelWidth.value = clampSidePanelWidth(pixels);
  }
  /** Stores the width that a drag of the split divider leaves to the side panel. */
  function applySplitDrag(areaWidth: number, size: number | string): void {
    const width = sidePanelWidthAfterDrag(areaWidth, size);
    if (width !== null) setSidePanelWidth(width);
  }

  function setTheme(next: string): Promise<boolean> {
    settings.patch({ theme: next });
    return settings.save();
  }
  function setLocale(next: string): Promise<boolean> {
    settings.patch({ locale: next });
    return settings.save();
  }

  function setBootStep(key: string): void {
    bootStep.value = key;
  }
  function setNotice(next: EnvNotice | null): void {
    notice.value = next;
  }
  function dismissNotice(): void {
    notice.value = null;
  }

  async function refreshEnvNotice(): Promise<void> {
    try {
      const reply = await systemEnvCheck();
      notice.value = pickEnvNotice(Array.isArray(reply?.issues) ? reply.issues : []);
    } catch {
      // The previous notice stays.
    }
  }

  return {
    activeDialog,
    generationDetailId,
    saveTargetPath,
    booting,
    bootStep,
    sidePanelCollapsed,
    sidePanelWidth,
    notice,
    theme,
    locale,
    isDark,
    openDialog,
    openGenerationDetail,
    openSaveFor,
    closeDialog,
    dialogShown,
    toggleSidePanel,
    setSidePanelWidth,
    applySplitDrag,
    setTheme,
    setLocale,
    setBootStep,
    setNotice,
    dismissNotice,
    refreshEnvNotice,
  };
});
