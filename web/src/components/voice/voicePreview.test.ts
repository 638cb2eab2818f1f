import { beforeEach, describe, expect, it } from "vitest";
import type { PlayerDeps } from "@/stores/history";
import { voiceMeta as voice } from "@/stores/test-fixtures";
import { useVoicePreview } from "./voicePreview";

let played: string[];
let revoked: string[];

const deps = (): PlayerDeps => ({
  createPlayer: () => {
    const player = {
      src: "",
      onended: null as (() => void) | null,
      onerror: null,
      play: () => {
        played.push(player.src);
        return Promise.resolve();
      },
      pause: () => {},
      removeAttribute: () => {},
      load: () => {},
    };
    return player as unknown as HTMLAudioElement;
  },
  audioUrl: (path) => Promise.resolve(`blob:${path}`),
  revokeUrl: (url) => revoked.push(url),
});

beforeEach(() => {
  played = [];
  revoked = [];
});

describe("preview", () => {
  it("plays one voice at a time and stops on a second click", async () => {
    const preview = useVoicePreview(deps());
    await preview.togglePreview(voice("amy"));
    expect([preview.previewName.value, played]).toEqual(["amy", ["blob:/root/voices/amy/ref.wav"]]);
    await preview.togglePreview(voice("bea"));
    expect(preview.previewName.value).toBe("bea");
    expect(revoked).toEqual(["blob:/root/voices/amy/ref.wav"]);
    await preview.togglePreview(voice("bea"));
    expect(preview.previewName.value).toBeNull();
    await preview.togglePreview(voice("cat", { audioPath: undefined }));
    expect(preview.previewName.value).toBeNull();
  });
});
