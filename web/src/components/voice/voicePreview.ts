// The voice library's preview player: one voice's reference audio at a time.

import { ref } from "vue";
import type { VoiceMeta } from "@/api/types";
import type { PlayerDeps } from "@/stores/history";

/** Plays the voice's reference audio through `deps` (the media element and Blob URLs). */
export function useVoicePreview(deps: PlayerDeps) {
  const previewName = ref<string | null>(null);

  let previewPlayer: HTMLAudioElement | null = null;
  let previewUrl: string | null = null;
  let previewTicket = 0;

  function stopPreview(): void {
    previewTicket += 1;
    if (previewPlayer) {
      previewPlayer.onended = null;
      previewPlayer.onerror = null;
      previewPlayer.pause();
      previewPlayer.removeAttribute("src");
      previewPlayer.load();
    }
    if (previewUrl) deps.revokeUrl(previewUrl);
    previewPlayer = null;
    previewUrl = null;
    previewName.value = null;
  }

  async function togglePreview(voice: VoiceMeta): Promise<void> {
    if (previewName.value === voice.name) {
      stopPreview();
      return;
    }
    stopPreview();
    if (!voice.audioPath) return;
    const mine = previewTicket;
    previewName.value = voice.name;
    try {
      const url = await deps.audioUrl(voice.audioPath);
      if (mine !== previewTicket) {
        deps.revokeUrl(url);
        return;
      }
      const player = deps.createPlayer();
      previewPlayer = player;
      previewUrl = url;
      player.onended = () => stopPreview();
      player.onerror = () => stopPreview();
      player.src = url;
      await player.play();
    } catch {
      if (mine === previewTicket) stopPreview();
    }
  }

  return { previewName, togglePreview, stopPreview };
}
