// The synthesis form as the history drawer and the voice library reach it: the synthesis store
// binds an implementation here, and these views hand it snapshots and library voices.

/** The library-voice fields of the form's voice. */
export interface LibraryVoiceFields {
  voiceLibName: string | null;
  audioPath: string | null;
  refText: string | null;
}

export interface SynthFormLink {
  /** The form's current language. */
  language(): string;
  /** Name of the library voice selected in the form, or null. */
  voiceLibName(): string | null;
  /**
   * Restores a history entry's request snapshot: voice, language, prosody, decoding, expert
   * options and output; selects and saves its family and model.
   */
  applySnapshot(params: unknown): void | Promise<void>;
  /**
   * Makes the form's voice a reference voice: kind "reference", no preset id, no description,
   * these fields; the form's language becomes `language` when it is not null.
   */
  useReferenceVoice(voice: LibraryVoiceFields, language: string | null): void;
  /** Sets the given library-voice fields of the form's voice; the others stay. */
  updateLibraryVoice(fields: Partial<LibraryVoiceFields>): void;
}

let link: SynthFormLink | null = null;

/** Binds the synthesis form (null unbinds it). */
export function bindSynthForm(next: SynthFormLink | null): void {
  link = next;
}

/** The bound synthesis form, or null when none is bound. */
export function synthForm(): SynthFormLink | null {
  return link;
}
