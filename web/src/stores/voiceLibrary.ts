// The user's reference voices, as the core lists them.

import { defineStore } from "pinia";
import { ref } from "vue";
import { voicesList } from "@/api/commands";
import type { VoiceMeta } from "@/api/types";

export const useVoiceLibraryStore = defineStore("voiceLibrary", () => {
  const items = ref<VoiceMeta[]>([]);
  const loading = ref(false);
  const initialized = ref(false);

  /** The voice of this name; none for an empty name or no match. */
  function byName(name: string | null | undefined): VoiceMeta | undefined {
    if (!name) return undefined;
    return items.value.find((voice) => voice.name === name);
  }

  async function fetch(): Promise<void> {
    loading.value = true;
    try {
      const reply = await voicesList();
      items.value = Array.isArray(reply?.voices) ? reply.voices : [];
      initialized.value = true;
    } catch {
      items.value = [];
    } finally {
      loading.value = false;
    }
  }

  return { items, loading, initialized, byName, fetch };
});
