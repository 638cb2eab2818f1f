// Failures as the page shows them.

import type { PageError } from "@/api/types";
import { translateOrNull } from "./translate";

/**
 * The text of a failure: the message of the core's error record, a plain-text refusal
 * unchanged, or the message of a script error.
 */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string") return message;
  }
  return String(error);
}

const KNOWN_ERRORS: { pattern: string; key: string; code: string }[] = [
  { pattern: "espeak", key: "error.espeakMissing", code: "espeak_missing" },
  { pattern: "unknown model id", key: "error.modelNotRegistered", code: "model_not_registered" },
];

/** The page's own explanation of a known failure text, letter case ignored. */
export function matchKnownError(text: string): Required<Omit<PageError, "detail">> | null {
  if (!text) return null;
  const lower = text.toLowerCase();
  const row = KNOWN_ERRORS.find((entry) => lower.includes(entry.pattern));
  if (!row) return null;
  const message = translateOrNull(row.key);
  return message === null ? null : { message, code: row.code };
}
