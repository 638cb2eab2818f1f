// Failures as the page shows them.

import { fixedText } from "./fixedText";
import { translate, translateOrNull } from "./translate";

/** The page's error record. */
export interface PageError {
  message: string;
  code?: string;
  detail?: string;
}

export interface TextReading {
  /** Whether the message of a record that is not a script error is read (the default). */
  records?: boolean;
}

/**
 * The text of a failure: the message of the core's error record, a plain-text refusal
 * unchanged, or the message of a script error; with `records: false` a record that is not a
 * script error reads as the value's own text.
 */
export function errorText(error: unknown, reading: TextReading = {}): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (reading.records !== false && typeof error === "object" && error !== null) {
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

/** How a failure becomes the page's error record. */
export interface ErrorReading {
  /** Key of the text shown when the failure carries none (a fixed text, else a translation). */
  fallbackKey: string;
  /** Only a record with a message is read: anything else is the fallback text alone. */
  needsMessage?: boolean;
  /** The record's own code goes before the known failure's code. */
  ownCodeFirst?: boolean;
  /** The detail is the record's message rather than its own detail. */
  messageAsDetail?: boolean;
}

/**
 * A failure as the page's error record: a plain-text refusal or the core's error record, with
 * the known-error explanation when one matches, else the fallback key's text. A fallback key
 * alone stands for a reading with the other options off.
 */
export function normalizeError(error: unknown, reading: string | ErrorReading): PageError {
  const options = typeof reading === "string" ? { fallbackKey: reading } : reading;
  const fallback = () => fixedText(options.fallbackKey) ?? translate(options.fallbackKey);
  if (typeof error === "string" && error !== "" && !options.needsMessage) {
    return { message: matchKnownError(error)?.message ?? error };
  }
  if (typeof error !== "object" || error === null) return { message: fallback() };
  const record = error as { message?: unknown; code?: unknown; detail?: unknown };
  const text = typeof record.message === "string" ? record.message : "";
  if (text === "" && options.needsMessage) return { message: fallback() };
  const known = matchKnownError(text);
  const result: PageError = { message: known?.message ?? (text || fallback()) };
  const own = typeof record.code === "string" ? record.code : undefined;
  const code = options.ownCodeFirst ? own || known?.code : (known?.code ?? own);
  if (code !== undefined) result.code = code;
  const detail = options.messageAsDetail ? text : record.detail;
  if (typeof detail === "string" && detail !== "") result.detail = detail;
  return result;
}
