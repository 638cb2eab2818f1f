// What the model manager shows of the catalogue: rows, filters, sizes, languages, progress.

import type { DownloadProgressEvent, ModelCatalogEntry } from "@/api/types";
import { formatBytes, formatSizeGb } from "@/utils/format";
import { languageLabel } from "@/utils/languages";

const NO_LABEL = new Set(["", "auto", "language_agnostic", "multilingual", "music", "nospeech"]);
const COUNT = /^\d+\+?\s*languages?$/i;

/** The label of a language value, or null for placeholders and counts of languages. */
export function catalogLanguageLabel(value: string, locale: string): string | null {
  const text = value.trim().toLowerCase();
  if (NO_LABEL.has(text) || COUNT.test(text)) return null;
  return languageLabel(value, locale);
}

/** The distinct language labels of an entry, in order. */
export function entryLanguageLabels(entry: ModelCatalogEntry, locale: string): string[] {
  const labels: string[] = [];
  for (const value of entry.languages ?? []) {
    const label = catalogLanguageLabel(value, locale);
    if (label && !labels.includes(label)) labels.push(label);
  }
  return labels;
}

/** Labels joined with " · ", the first 8 then " +N"; "—" without any. */
export function languageListText(entry: ModelCatalogEntry, locale: string): string {
  const labels = entryLanguageLabels(entry, locale);
  if (labels.length === 0) return "—";
  const shown = labels.slice(0, 8).join(" · ");
  return labels.length > 8 ? `${shown} +${labels.length - 8}` : shown;
}

export function sizeText(entry: ModelCatalogEntry): string {
  if ((entry.sizeBytes ?? 0) > 0) return formatBytes(entry.sizeBytes!);
  if ((entry.sizeGb ?? 0) > 0) return formatSizeGb(entry.sizeGb!);
  return "—";
}

/** Empty, contained in the text, or its characters in order with gaps. */
export function fuzzyMatch(search: string, text: string): boolean {
  const needle = search.trim().toLowerCase();
  if (!needle) return true;
  const hay = text.toLowerCase();
  if (hay.includes(needle)) return true;
  let at = 0;
  for (const char of needle) {
    at = hay.indexOf(char, at);
    if (at < 0) return false;
    at += 1;
  }
  return true;
}

export interface CatalogFilter {
  family: string | null;
  language: string | null;
  search: string;
}

export function visibleEntries(
  catalog: readonly ModelCatalogEntry[],
  filter: CatalogFilter,
  locale: string,
): ModelCatalogEntry[] {
  return catalog.filter(
    (entry) =>
      entry.category === "tts" &&
      (!filter.family || entry.family === filter.family) &&
      (!filter.language || entryLanguageLabels(entry, locale).includes(filter.language)) &&
      fuzzyMatch(filter.search, `${entry.packageId} ${entry.displayName ?? ""}`),
  );
}

export interface Option {
  label: string;
  value: string;
}

/** One option per family with a speech entry, labelled by its first entry, sorted by label. */
export function familyOptions(catalog: readonly ModelCatalogEntry[], locale: string): Option[] {
  const seen = new Map<string, string>();
  for (const entry of catalog) {
    if (entry.category !== "tts" || seen.has(entry.family)) continue;
    seen.set(entry.family, entry.displayName || entry.family);
  }
  return [...seen]
    .map(([value, label]) => ({ label, value }))
    .sort((a, b) => a.label.localeCompare(b.label, locale));
}

/** Every language label of the speech entries, sorted. */
export function languageOptions(catalog: readonly ModelCatalogEntry[], locale: string): string[] {
  const labels = new Set<string>();
  for (const entry of catalog) {
    if (entry.category === "tts") entryLanguageLabels(entry, locale).forEach((l) => labels.add(l));
  }
  return [...labels].sort((a, b) => a.localeCompare(b, locale));
}

/** Percentage of a download (at most 99) and its text; 0 without a total. */
export function progressOf(record: DownloadProgressEvent): { percent: number; text: string } {
  const known = record.total > 0;
  const percent = known ? Math.min(99, Math.round((record.received / record.total) * 100)) : 0;
  const amount = known
    ? `${formatBytes(record.received)} / ${formatBytes(record.total)}`
    : formatBytes(record.received);
  return { percent, text: `${amount} · ${formatBytes(record.speed ?? 0)}/s` };
}
