// The last history action that failed, for the panel to show until dismissed.

import { ref } from "vue";
import { errorText } from "@/utils/errors";

export type HistoryAction = "list" | "play" | "reproduce" | "export" | "delete" | "clear" | "rename";

export interface HistoryFailure {
  action: HistoryAction;
  message: string;
}

/** Records a failure of `action`. */
export type FailHistory = (action: HistoryAction, error: unknown) => void;

export function useHistoryFailure() {
  const lastFailure = ref<HistoryFailure | null>(null);

  const fail: FailHistory = (action, error) => {
    lastFailure.value = { action, message: errorText(error) };
  };

  function dismissFailure(): void {
    lastFailure.value = null;
  }

  return { lastFailure, fail, dismissFailure };
}
