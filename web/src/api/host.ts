// The shell's own facilities: the open-file dialog, window controls and local-file URLs.

import { describeError, type ResizeDirection } from "@/shell";
import { currentShell } from "./commands";

/** A WAV reference recording; null when cancelled or when the dialog fails. */
export function pickReferenceAudio(): Promise<string | null> {
  return currentShell().openDialog({
    filters: [{ name: "WAV 参考音频", extensions: ["wav"] }],
  });
}

/** A model file (the default) or a folder; null when cancelled or when the dialog fails. */
export function pickModelPath(kind: "file" | "dir" = "file"): Promise<string | null> {
  if (kind === "dir") return currentShell().openDialog({ directory: true });
  return currentShell().openDialog({
    filters: [
      { name: "Model", extensions: ["gguf", "safetensors", "bin", "onnx", "pt", "pth", "json"] },
    ],
  });
}

const quietly = (op: Promise<void>): Promise<void> => op.catch(() => {});

/** Window controls of the page's own window; a refusal is not reported. */
export const minimizeWindow = () => quietly(currentShell().windowOp("minimize"));
export const toggleMaximizeWindow = () => quietly(currentShell().windowOp("toggleMaximize"));
export const closeWindow = () => quietly(currentShell().windowOp("close"));
/** Resizes the window from an edge or corner while the pressed button is held. */
export const startResizeWindow = (direction: ResizeDirection) =>
  quietly(currentShell().startResizeDragging(direction));

/** URL of a local file under the shell's local-file protocol. */
export function localFileUrl(path: string): string {
  return currentShell().convertFileSrc(path);
}

/** A local file read answered with an error status (404: the file does not exist). */
export class AssetStatusError extends Error {
  constructor(readonly status: number) {
    super(`HTTP ${status}`);
  }
}

/** The bytes of a local audio file, read through the shell's local-file protocol. */
export async function localAudioBlob(path: string): Promise<Blob> {
  let response: Response;
  try {
    response = await currentShell().fetchAsset(path);
  } catch (error) {
    throw describeError(error);
  }
  if (!response.ok) throw new AssetStatusError(response.status);
  return response.blob();
}

/** A playable URL of a local audio file, for media elements on every host. */
export async function localAudioUrl(path: string): Promise<string> {
  return URL.createObjectURL(await localAudioBlob(path));
}
