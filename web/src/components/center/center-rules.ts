// Small display rules of the centre pane.

/** The editor's count: the number, the limit ("—" without one) and whether it is exceeded. */
export function charCountState(
  n: number,
  maxChars: number | null | undefined,
): { n: number; max: string | number; over: boolean } {
  const limit = typeof maxChars === "number" && maxChars > 0 ? maxChars : null;
  return { n, max: limit ?? "—", over: limit !== null && n > limit };
}

/** The file the export dialog exports: the drawer's target, else the current generation's. */
export function exportSource(
  saveTargetPath: string | null | undefined,
  currentAudioPath: string | null | undefined,
): string | null {
  return saveTargetPath || currentAudioPath || null;
}

/** The options of the export command. */
export function exportOptions(
  output: { format: string; sampleRate: number; mp3Bitrate?: number | null },
  folder: string,
): { format: string; sampleRate: number; mp3Bitrate: number; targetDir: string | null; onConflict: "rename" } {
  return {
    format: output.format,
    sampleRate: output.sampleRate,
    mp3Bitrate: output.mp3Bitrate ?? 192,
    targetDir: folder.trim() ? folder : null,
    onConflict: "rename",
  };
}
