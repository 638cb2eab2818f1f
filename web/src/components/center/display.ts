// Texts of the generation list and the details dialog.

import type { ProsodyOptions, VoiceSelection } from "@/api/types";
import { formatClock, formatKHz } from "@/utils/format";
import { languageLabel } from "@/utils/languages";
import type { GenerationSnapshot } from "@/stores/generate/types";
import type { Generation, OutputOptions } from "./model";

type T = (key: string) => string;

const two = (n: number) => String(n).padStart(2, "0");

/** Local time as hours, minutes and seconds: 09:05:03. */
export function clockOf(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** Local date and time: 2026-01-02 09:05:03. */
export function dateTimeOf(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${clockOf(ms)}`;
}

/** Model id with the quantisation in full-width brackets, or a dash without a model. */
export function modelTag(s: Partial<GenerationSnapshot>): string {
  if (!s.modelId) return "—";
  return s.quant ? `${s.modelId}（${s.quant}）` : s.modelId;
}

export function modelTooltip(s: Partial<GenerationSnapshot>): string {
  return `${s.family ?? "—"} / ${modelTag(s)}· ${s.backend ?? "—"}`;
}

/** Back-end in capitals, with ":" and the device unless it is the CPU. */
export function engineLabel(backend: string | undefined, device: number | undefined): string {
  const name = (backend ?? "").toUpperCase() || "—";
  return name === "CPU" || name === "—" ? name : `${name}:${device ?? 0}`;
}

export function voiceLabel(voice: VoiceSelection | undefined, t: T): string {
  if (!voice) return "—";
  const what =
    voice.kind === "preset"
      ? voice.presetId
      : voice.kind === "design"
        ? voice.description
        : voice.audioPath;
  return `${t(`voice.mode.${voice.kind}`)} · ${what || "—"}`;
}

export function speedLabel(speed: number | undefined | null): string {
  return `${typeof speed === "number" && Number.isFinite(speed) ? speed.toFixed(2) : "—"}×`;
}

export const EMOTION_DIMENSIONS = [
  ["happy", "emotion.dimHappy"],
  ["angry", "emotion.dimAngry"],
  ["sad", "emotion.dimSad"],
  ["afraid", "emotion.dimAfraid"],
  ["disgusted", "emotion.dimDisgusted"],
  ["melancholic", "emotion.dimMelancholic"],
  ["surprised", "emotion.dimSurprised"],
  ["calm", "emotion.dimCalm"],
] as const;

/** The emotion entries of a prosody joined by " · ", or null when there is none. */
export function emotionLabel(p: Partial<ProsodyOptions> | undefined, t: T): string | null {
  if (!p) return null;
  const parts: string[] = [];
  const vector = p.emotionVector as { values?: Record<string, unknown> } | null | undefined;
  if (vector && typeof vector === "object") {
    const values = vector.values ?? {};
    const dims = EMOTION_DIMENSIONS.flatMap(([dim, key]) => {
      const v = values[dim];
      return typeof v === "number" && v > 0 ? [`${t(key)} ${v}`] : [];
    });
    parts.push(t("emotion.modeVector") + (dims.length ? `（${dims.join(" / ")}）` : ""));
  }
  const text = (p.emotionText ?? "").trim();
  if (text) parts.push(`${t("emotion.modeExplicitText")}「${text}」`);
  if (p.emotionFromText) parts.push(t("emotion.modeFromText"));
  if (p.emotionRandom) parts.push(t("emotion.modeRandom"));
  if (!parts.length) return null;
  if (typeof p.emotionStrength === "number")
    parts.push(`${t("emotion.strength")} ${p.emotionStrength.toFixed(2)}`);
  return parts.join(" · ");
}

export function outputLabel(o: OutputOptions | undefined, t: T): string {
  if (!o) return "—";
  const rate = o.sampleRate ? formatKHz(o.sampleRate) : t("model.sampleRateNative");
  const parts = [o.format, rate];
  if (o.format === "mp3") parts.push(`${o.mp3Bitrate ?? 192}kbps`);
  return parts.join(" · ");
}

/** Expert options as indented JSON, or null when there are none. */
export function optionsJson(options: Record<string, unknown> | null | undefined): string | null {
  if (!options || typeof options !== "object" || Object.keys(options).length === 0) return null;
  return JSON.stringify(options, null, 2);
}

export interface DetailRow {
  label: string;
  value: string;
  wide?: boolean;
  mono?: boolean;
}

/** The labelled values of the details dialog, languages named in the UI language. */
export function detailRows(g: Generation, t: T, uiLanguage?: string): DetailRow[] {
  const s = g.snapshot ?? {};
  const none = t("genList.field.none");
  const seed = s.decode?.seed;
  const rows: DetailRow[] = [
    { label: t("genList.field.time"), value: dateTimeOf(g.createdAt) },
    {
      label: t("genList.field.duration"),
      value: `${formatClock(g.audioSec)} · ${formatKHz(g.sampleRate)}`,
    },
    { label: t("genList.field.model"), value: modelTag(s) },
    { label: t("genList.field.engine"), value: engineLabel(s.backend, s.device) },
    { label: t("genList.field.language"), value: languageLabel(s.language, uiLanguage) || "—" },
    { label: t("genList.field.voice"), value: voiceLabel(s.voice, t) },
    { label: t("genList.field.speed"), value: speedLabel(s.prosody?.speed) },
    { label: t("genList.field.seed"), value: seed == null ? none : String(seed) },
    {
      label: t("genList.field.stylePrompt"),
      value: s.prosody?.stylePrompt || none,
      wide: true,
    },
  ];
  const emotion = emotionLabel(s.prosody, t);
  if (emotion) rows.push({ label: t("emotion.title"), value: emotion, wide: true });
  rows.push(
    { label: t("genList.field.output"), value: outputLabel(s.output, t), wide: true },
    { label: t("genList.field.text"), value: g.text, wide: true },
    { label: t("genList.field.path"), value: g.audioPath, wide: true, mono: true },
    {
      label: t("genList.field.advanced"),
      value: optionsJson(s.options) ?? none,
      wide: true,
      mono: optionsJson(s.options) !== null,
    },
  );
  return rows;
}
