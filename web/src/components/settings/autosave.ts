// The settings dialog's delayed save: the whole record 400 ms after the last change, and a
// restart of a running service when a change touched a key that the service reads at start.

import { onScopeDispose, ref, watch } from "vue";
import type { AppConfig } from "@/api/types";
import { useEngineStore } from "@/stores/engine";
import { requiresEngineRestart, serviceValues, useSettingsStore } from "@/stores/settings";
import { useUiStore } from "@/stores/ui";

export const SAVE_DELAY_MS = 400;

export const copyOf = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;
/** Equal when their JSON texts are, absent and null both counting as null. */
export const sameValue = (a: unknown, b: unknown): boolean =>
  JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

/** The keys of `config` whose value differs from `base`, with their values. */
export function changedKeys(config: AppConfig, base: AppConfig | null): Partial<AppConfig> {
  if (!base) return {};
  const changed: Record<string, unknown> = {};
  const record = config as unknown as Record<string, unknown>;
  const before = base as unknown as Record<string, unknown>;
  for (const key of Object.keys(record)) {
    if (!sameValue(record[key], before[key])) changed[key] = record[key];
  }
  return changed as Partial<AppConfig>;
}

export function useSettingsAutosave() {
  const settings = useSettingsStore();
  const engine = useEngineStore();
  const ui = useUiStore();

  /** The configuration as last saved, or as found at opening. */
  const snapshot = ref<AppConfig | null>(null);
  /** The configuration found when the dialog was opened; "revert" goes back to it. */
  const opening = ref<AppConfig | null>(null);
  const restartPending = ref(false);
  const savedMark = ref(false);
  let timer: ReturnType<typeof setTimeout> | null = null;
  let flushing = false;
  // The working copy's service values as last seen, and the start mark taken when they last
  // changed: a start that succeeded after it with those values stored needs no restart.
  let serviceSeen = "";
  let restartMark = 0;

  function noteServiceValues(): void {
    const values = serviceValues(settings.config);
    if (values === serviceSeen) return;
    serviceSeen = values;
    restartMark = engine.startMark();
  }

  function cancelTimer(): void {
    if (timer) clearTimeout(timer);
    timer = null;
  }

  function schedule(changed: Partial<AppConfig>): void {
    if (requiresEngineRestart(changed)) restartPending.value = true;
    noteServiceValues();
    savedMark.value = false;
    cancelTimer();
    timer = setTimeout(() => void flush(), SAVE_DELAY_MS);
  }

  /** Keys changed after `sent` left, leaving out those the core's answer (`stored`) set. */
  function changedSince(sent: AppConfig | null, stored: AppConfig | null): Partial<AppConfig> {
    const later = changedKeys(settings.config, sent);
    if (!stored) return later;
    const answered = changedKeys(settings.config, stored) as Record<string, unknown>;
    return Object.fromEntries(
      Object.entries(later).filter(([key]) => key in answered),
    ) as Partial<AppConfig>;
  }

  async function flush(revert = false): Promise<void> {
    cancelTimer();
    if (!snapshot.value) return;
    if (revert && opening.value) settings.config = copyOf(opening.value);
    noteServiceValues();
    const mark = restartMark;
    const changed = changedKeys(settings.config, snapshot.value);
    const restart = restartPending.value || (revert && requiresEngineRestart(changed));
    if (!revert && !restart && Object.keys(changed).length === 0) return;
    restartPending.value = false;
    flushing = true;
    let ok = false;
    try {
      ok = await settings.save();
    } finally {
      flushing = false;
    }
    if (ok) snapshot.value = copyOf(settings.stored ?? settings.config);
    // Changes made while the record was on its way go out with the next save.
    const later = changedSince(settings.sentRecord(), ok ? settings.stored : null);
    if (Object.keys(later).length > 0 && ui.activeDialog === "settings") schedule(later);
    else if (Object.keys(later).length > 0) void flush();
    else savedMark.value = ok && settings.lastError === null;
    if (restart) await restartWhenIdle(mark);
  }

  /**
   * Restarts a running service unless a start from this page has succeeded with the stored
   * values since they last changed in the dialog (the device settings restart by themselves).
   * An operation already under way began before this save, so the question waits for its end.
   */
  async function restartWhenIdle(mark: number): Promise<void> {
    if (engine.serviceBusy) {
      await new Promise<void>((done) => {
        const stop = watch(
          () => engine.serviceBusy,
          (busy) => {
            if (busy) return;
            stop();
            done();
          },
        );
      });
    }
    if (engine.serviceReady && !engine.startedSince(mark)) await engine.restartServer();
  }

  watch(
    () => settings.config,
    () => {
      if (flushing || ui.activeDialog !== "settings" || !snapshot.value) return;
      const changed = changedKeys(settings.config, snapshot.value);
      if (Object.keys(changed).length > 0) schedule(changed);
    },
    { deep: true },
  );

  watch(
    () => ui.activeDialog,
    (now, before) => {
      if (now === "settings") {
        snapshot.value = copyOf(settings.config);
        opening.value = copyOf(settings.config);
        serviceSeen = serviceValues(settings.config);
        restartMark = engine.startMark();
        restartPending.value = false;
        savedMark.value = false;
      } else if (before === "settings") {
        void flush();
      }
    },
    { immediate: true },
  );

  onScopeDispose(() => void flush());

  async function confirm(): Promise<void> {
    await flush();
    ui.closeDialog();
  }

  async function revert(): Promise<void> {
    await flush(true);
    ui.closeDialog();
  }

  return { snapshot, restartPending, savedMark, flush, confirm, revert };
}
