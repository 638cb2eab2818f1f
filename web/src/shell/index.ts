// The page's one way to the native host: commands, events, channels, window and dialogs.

import { installDragRegionsOn } from "./drag";
import type { DialogOptions } from "./envelopes";
import { createShell, type Shell } from "./shell";
import { describeError, detectTransport, type Transport } from "./transport";

export type {
  CoreError,
  DialogFilter,
  DialogOptions,
  HostEnvelope,
  InvokeError,
  PageEnvelope,
  ResizeDirection,
  WindowOp,
} from "./envelopes";
export { Channel, createShell, openChannelCount, type Shell } from "./shell";
export * from "./transport";

let current: Shell | undefined;

/** Picks the transport and greets the host; later calls return the same shell. */
export function startShell(transport?: Transport): Shell {
  current ??= createShell(transport ?? detectTransport());
  return current;
}

/** Calls a core command; rejects with the core's error value unchanged. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return startShell().invoke<T>(cmd, args);
}

/** Subscribes to a host event; the handler gets the payload alone. */
export function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<() => void> {
  return startShell().listen<T>(event, handler);
}

/**
 * URL of a local file under the host's local-file protocol. Over the test bridge a request for
 * it needs the token header: load it with fetchAsset.
 */
export function convertFileSrc(path: string): string {
  return startShell().convertFileSrc(path);
}

/** Fetches a local file through the host's local-file protocol. */
export function fetchAsset(path: string, init?: RequestInit): Promise<Response> {
  return startShell().fetchAsset(path, init);
}

/** A Blob URL of a local file, for media elements (WebKit cannot play a custom scheme). */
export async function audioBlobUrl(path: string): Promise<string> {
  let response: Response;
  try {
    response = await fetchAsset(path);
  } catch (error) {
    throw describeError(error);
  }
  if (!response.ok) throw `HTTP ${response.status}`;
  return URL.createObjectURL(await response.blob());
}

/** The open-file dialog: the chosen path, or null on cancel or failure. */
export function openDialog(options: DialogOptions = {}): Promise<string | null> {
  return startShell().openDialog(options);
}

export const appWindow = {
  minimize: () => startShell().windowOp("minimize"),
  toggleMaximize: () => startShell().windowOp("toggleMaximize"),
  close: () => startShell().windowOp("close"),
  startDragging: () => startShell().windowOp("startDragging"),
};

export function installDragRegions(doc: Document = document): void {
  installDragRegionsOn(doc, (op) => startShell().windowOp(op));
}
