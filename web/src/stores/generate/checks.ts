// The checks of the form before a run, and the texts the run shows.

import type { Capabilities, VoiceSelection } from "@/api/types";
import { fixedText } from "@/utils/fixedText";
import { translate } from "@/utils/translate";
import type { CheckFailure } from "./types";

/** A fixed text, or a text from the tables, with its `{name}` placeholders filled. */
export function text(key: string, values: Record<string, string | number> = {}): string {
  const fixed = fixedText(key, values);
  if (fixed !== null) return fixed;
  return translate(key).replace(/\{([A-Za-z]+)\}/g, (whole, name: string) =>
    name in values ? String(values[name]) : whole,
  );
}

export function validateText(
  value: string,
  capabilities: Pick<Capabilities, "maxChars"> | null | undefined,
): CheckFailure | null {
  if (value.trim() === "") return { issue: "empty_text", message: text("synth.emptyText") };
  const max = capabilities?.maxChars;
  if (typeof max === "number" && max > 0 && value.length > max) {
    return { issue: "text_too_long", message: text("synth.textTooLong", { max }) };
  }
  return null;
}

const blank = (value: string | null | undefined) => !value || value.trim() === "";

export function validateVoice(
  voice: VoiceSelection,
  capabilities: Pick<Capabilities, "voiceModes" | "refTextRequired"> | null | undefined,
  familyName?: string | null,
): CheckFailure | null {
  const modes: string[] = capabilities?.voiceModes ?? [];
  if (!modes.includes(voice.kind)) {
    return { issue: "voice_mode_unsupported", message: text("synth.voiceModeUnsupported") };
  }
  switch (voice.kind) {
    case "base":
      return null;
    case "preset":
      return voice.presetId ? null : { issue: "preset_required", message: text("synth.presetRequired") };
    case "reference":
      if (!voice.audioPath) return { issue: "ref_audio_required", message: text("synth.refAudioRequired") };
      if (capabilities?.refTextRequired && blank(voice.refText)) {
        return {
          issue: "ref_text_required",
          message: text("voice.refTextRequired", { family: familyName || text("synth.currentModel") }),
        };
      }
      return null;
    case "design":
      return blank(voice.description)
        ? { issue: "design_desc_required", message: text("synth.designRequired") }
        : null;
    case "multispeaker": {
      const filled = (voice.samples ?? []).filter((sample) => !blank(sample.path)).length;
      return filled > 4
        ? { issue: "multispeaker_too_many", message: text("synth.multispeakerTooMany") }
        : null;
    }
    default:
      return { issue: "voice_mode_unsupported", message: text("synth.voiceModeUnknown") };
  }
}
