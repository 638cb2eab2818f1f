// What the settings panels share: the widths of their boxes and how a number box patches.

import { useSettingsStore } from "@/stores/settings";

export const NUMBER = { width: "160px" };
export const CHOICE = { width: "200px" };

/** Patch a number field; an empty box gives `empty`, or nothing when `empty` is undefined. */
export function patchNumber(key: string, value: number | null, empty?: number): void {
  if (value === null) {
    if (empty === undefined) return;
    value = empty;
  }
  useSettingsStore().patch({ [key]: value });
}
