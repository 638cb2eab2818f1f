// JSON envelopes exchanged between the page and the native host; the same on every transport.

export type WindowOp = "minimize" | "toggleMaximize" | "close" | "startDragging";

/** The window edge or corner that a resize drag moves. */
export type ResizeDirection =
  | "North"
  | "South"
  | "East"
  | "West"
  | "NorthEast"
  | "NorthWest"
  | "SouthEast"
  | "SouthWest";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface DialogOptions {
  directory?: boolean;
  multiple?: false;
  filters?: DialogFilter[];
}

export type PageEnvelope =
  | { t: "hello" }
  | { t: "invoke"; id: number; cmd: string; args: Record<string, unknown> }
  | { t: "window"; id: number; op: WindowOp }
  | { t: "window"; id: number; op: "startResizeDragging"; direction: ResizeDirection }
  | {
      t: "dialog";
      id: number;
      options: { directory: boolean; multiple: false; filters: DialogFilter[] };
    };

export type HostEnvelope =
  | { t: "reply"; id: number; ok: true; value: unknown }
  | { t: "reply"; id: number; ok: false; error: unknown }
  | { t: "event"; event: string; payload: unknown }
  | { t: "channel"; channel: number; index: number; message: unknown };

/** A handler failure of the core. Refusals of the command bus arrive as plain strings instead. */
export interface CoreError {
  code: string;
  message: string;
  detail: unknown;
}

export type InvokeError = CoreError | string;
