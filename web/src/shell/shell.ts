// Request/reply bookkeeping, event fan-out and channels over one transport.

import type { DialogOptions, PageEnvelope, ResizeDirection, WindowOp } from "./envelopes";
import { describeError, type Transport, type TransportKind } from "./transport";

interface ChannelQueue {
  channel: Channel<never>;
  next: number;
  early: Map<number, unknown>;
}

const channelQueues = new Map<number, ChannelQueue>();
let nextChannelId = 1;

// A handler's own failure must not stop delivery to the others.
function callSafely<T>(handler: (value: T) => void, value: T): void {
  try {
    handler(value);
  } catch (error) {
    if (typeof reportError === "function") reportError(error);
    else
      setTimeout(() => {
        throw error;
      });
  }
}

/**
 * A per-call pipe from the host to the page. Passed inside invoke arguments it travels as
 * {"__channel__": id}; its messages reach `onmessage` strictly in index order.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.id = nextChannelId++;
    this.onmessage = onmessage;
    channelQueues.set(this.id, {
      channel: this as Channel<never>,
      next: 0,
      early: new Map(),
    });
  }

  toJSON(): { __channel__: number } {
    return { __channel__: this.id };
  }
}

/** Channels passed in a call's arguments; their entries go when the call settles. */
function channelsIn(args: Record<string, unknown>): number[] {
  return Object.values(args)
    .filter((value): value is Channel<never> => value instanceof Channel)
    .map((channel) => channel.id);
}

/** Number of channels that can still receive messages. */
export function openChannelCount(): number {
  return channelQueues.size;
}

function deliverToChannel(id: number, index: number, message: unknown): void {
  const queue = channelQueues.get(id);
  if (!queue || !Number.isInteger(index) || index < queue.next || queue.early.has(index)) return;
  queue.early.set(index, message);
  while (queue.early.has(queue.next)) {
    const ready = queue.early.get(queue.next);
    queue.early.delete(queue.next);
    queue.next += 1;
    callSafely((queue.channel as Channel<unknown>).onmessage, ready);
  }
}

export interface Shell {
  readonly kind: TransportKind;
  /** Settles once the host has been greeted (or the greeting failed). */
  readonly ready: Promise<void>;
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void>;
  windowOp(op: WindowOp): Promise<void>;
  /** Resizes the window from an edge or corner while the pressed button is held. */
  startResizeDragging(direction: ResizeDirection): Promise<void>;
  openDialog(options?: DialogOptions): Promise<string | null>;
  convertFileSrc(path: string): string;
  /** Fetches a local file through the host's local-file protocol. */
  fetchAsset(path: string, init?: RequestInit): Promise<Response>;
}

type Request = Extract<PageEnvelope, { id: number }>;
type DistributiveOmit<T, K extends keyof T> = T extends unknown ? Omit<T, K> : never;

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

export function createShell(transport: Transport): Shell {
  let nextId = 1;
  const pending = new Map<number, Pending>();
  const listeners = new Map<string, Set<{ handler: (payload: unknown) => void }>>();

  function settle(id: number, ok: boolean, result: unknown): void {
    const waiter = pending.get(id);
    if (!waiter) return;
    pending.delete(id);
    if (ok) waiter.resolve(result);
    else waiter.reject(result);
  }

  function receive(raw: unknown): void {
    if (typeof raw !== "object" || raw === null) return;
    const envelope = raw as Record<string, unknown>;
    switch (envelope.t) {
      case "reply":
        if (typeof envelope.id === "number") {
          const ok = envelope.ok === true;
          settle(envelope.id, ok, ok ? envelope.value : envelope.error);
        }
        break;
      case "event": {
        const set = typeof envelope.event === "string" ? listeners.get(envelope.event) : undefined;
        for (const entry of [...(set ?? [])]) callSafely(entry.handler, envelope.payload);
        break;
      }
      case "channel":
        if (typeof envelope.channel === "number" && typeof envelope.index === "number") {
          deliverToChannel(envelope.channel, envelope.index, envelope.message);
        }
        break;
    }
  }

  function request(body: DistributiveOmit<Request, "id">): Promise<unknown> {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      let text: string;
      try {
        text = JSON.stringify(Object.assign({ t: body.t, id }, body));
      } catch (error) {
        reject(describeError(error));
        return;
      }
      pending.set(id, { resolve, reject });
      transport.send(text).catch((error: unknown) => settle(id, false, error));
    });
  }

  const ready = transport
    .connect(receive)
    .then(() => transport.send(JSON.stringify({ t: "hello" })))
    .catch(() => {});

  return {
    kind: transport.kind,
    ready,
    invoke<T>(cmd: string, args: Record<string, unknown> = {}) {
      const channels = channelsIn(args);
      const call = request({ t: "invoke", cmd, args }) as Promise<T>;
      if (channels.length === 0) return call;
      const release = () => channels.forEach((id) => channelQueues.delete(id));
      return call.finally(release);
    },
    listen<T>(event: string, handler: (payload: T) => void) {
      const entry = { handler: handler as (payload: unknown) => void };
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(entry);
      return Promise.resolve(() => {
        set.delete(entry);
      });
    },
    async windowOp(op: WindowOp) {
      await request({ t: "window", op });
    },
    async startResizeDragging(direction: ResizeDirection) {
      await request({ t: "window", op: "startResizeDragging", direction });
    },
    async openDialog(options: DialogOptions = {}) {
      try {
        const value = await request({
          t: "dialog",
          options: {
            directory: options.directory === true,
            multiple: false,
            filters: options.filters ?? [],
          },
        });
        return typeof value === "string" ? value : null;
      } catch {
        return null;
      }
    },
    convertFileSrc: (path: string) => transport.assetUrl(path),
    fetchAsset: (path: string, init?: RequestInit) => transport.fetchAsset(path, init),
  };
}
