// What the page shows of history entries: the filter the core applies and the time of an entry.

import type { HistoryEntry } from "@/api/types";
import { trimWhiteSpace } from "@/utils/whiteSpace";

/** The entries that pass the family filter and the search text, as the core filters them. */
export function filterHistory(
  items: readonly HistoryEntry[],
  keyword: string,
  family: string | null,
): HistoryEntry[] {
  const needle = trimWhiteSpace(keyword).toLowerCase();
  return items.filter(
    (entry) =>
      (family === null || entry.family === family) &&
      (needle === "" ||
        entry.text.toLowerCase().includes(needle) ||
        entry.textDigest.toLowerCase().includes(needle)),
  );
}

const two = (n: number) => String(n).padStart(2, "0");

/** A time text in the local time zone as YYYY-MM-DD HH:MM:SS; unreadable text unchanged. */
export function formatLocalDateTime(text: string): string {
  const time = new Date(text);
  if (Number.isNaN(time.getTime())) return text;
  const date = `${time.getFullYear()}-${two(time.getMonth() + 1)}-${two(time.getDate())}`;
  return `${date} ${two(time.getHours())}:${two(time.getMinutes())}:${two(time.getSeconds())}`;
}
