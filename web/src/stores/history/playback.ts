// Playback of one history entry at a time, through one media element.

import { ref } from "vue";
import { historyAudioPath } from "@/api/commands";
import { localAudioUrl } from "@/api/host";
import type { FailHistory } from "./failure";

/** The media element and Blob URLs behind a player of saved audio; tests pass their own. */
export interface PlayerDeps {
  createPlayer(): HTMLAudioElement;
  audioUrl(path: string): Promise<string>;
  revokeUrl(url: string): void;
}

/** The browser's media element and Blob URLs. */
export const browserPlayer: PlayerDeps = {
  createPlayer: () => new Audio(),
  audioUrl: localAudioUrl,
  revokeUrl: (url) => URL.revokeObjectURL(url),
};

let playerDeps: PlayerDeps = browserPlayer;

/** Replaces the playback dependencies (null restores the browser's). */
export function setHistoryPlayerDeps(deps: PlayerDeps | null): void {
  playerDeps = deps ?? browserPlayer;
}

export function useHistoryPlayback(fail: FailHistory) {
  const playingId = ref<string | null>(null);

  let player: HTMLAudioElement | null = null;
  let playerUrl: string | null = null;
  // Each play request takes a ticket; one that is overtaken by a later request or a stop gives up.
  let ticket = 0;

  function ensurePlayer(): HTMLAudioElement {
    if (!player) {
      player = playerDeps.createPlayer();
      player.preload = "auto";
    }
    return player;
  }

  function setSource(url: string | null): void {
    const audio = ensurePlayer();
    if (url === null) {
      audio.removeAttribute("src");
      audio.load();
    } else {
      audio.src = url;
    }
    if (playerUrl) playerDeps.revokeUrl(playerUrl);
    playerUrl = url;
  }

  function stopPlayback(): void {
    ticket += 1;
    if (player) {
      player.pause();
      setSource(null);
    }
    playingId.value = null;
  }

  async function togglePlay(id: string): Promise<void> {
    if (playingId.value === id) {
      ticket += 1;
      player?.pause();
      playingId.value = null;
      return;
    }
    const mine = ++ticket;
    try {
      const path = await historyAudioPath(id);
      const url = await playerDeps.audioUrl(path);
      if (mine !== ticket) {
        playerDeps.revokeUrl(url);
        return;
      }
      const audio = ensurePlayer();
      audio.pause();
      setSource(url);
      const settle = () => {
        if (playingId.value === id) playingId.value = null;
      };
      audio.onended = settle;
      audio.onerror = () => {
        if (playingId.value === id) fail("play", audio.error?.message || "media error");
        settle();
      };
      playingId.value = id;
      await audio.play();
    } catch (error) {
      if (mine === ticket) {
        fail("play", error);
        playingId.value = null;
      }
    }
  }

  return { playingId, stopPlayback, togglePlay };
}

export type HistoryPlayback = ReturnType<typeof useHistoryPlayback>;
