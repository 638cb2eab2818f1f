// The two ways the page reaches the native host, chosen once at start.

import { errorText } from "@/utils/errors";

export type TransportKind = "webkit" | "bridge" | "detached";

export interface Transport {
  readonly kind: TransportKind;
  /** Starts host -> page delivery; resolves once the host can be greeted. */
  connect(receive: (envelope: unknown) => void): Promise<void>;
  /**
   * Sends one page -> host envelope as JSON text. Rejects with a plain text when it cannot be
   * delivered. A reply that comes back as the answer to the request goes to `receive`.
   */
  send(text: string): Promise<void>;
  /** URL under which the host serves the local file at `path`. */
  assetUrl(path: string): string;
  /** Fetches the local file at `path`, with whatever the host requires of the request. */
  fetchAsset(path: string, init?: RequestInit): Promise<Response>;
}

export interface WebkitHandler {
  postMessage(text: string): void;
}

/** Where the WebKit host calls in with host -> page envelopes. */
export interface ReceiveSlot {
  __vantrelReceive?: (envelope: unknown) => void;
}

export interface BridgeDeps {
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  /** Waits before the event stream is opened again after it ended. */
  retryDelay?: () => Promise<void>;
}

/** Header that carries the bridge's token on every request. */
export const TOKEN_HEADER = "X-Bridge-Token";
/** Where the page keeps the token for reloads once it has left the address bar. */
export const TOKEN_STORAGE_KEY = "vantrel-bridge-token";
const RETRY_MS = 1000;

declare global {
  interface Window extends ReceiveSlot {
    webkit?: { messageHandlers?: { vantrel?: WebkitHandler } };
  }
}

/** The text of a failure at the transport: a script error's message, else the value's own text. */
export function describeError(error: unknown): string {
  return errorText(error, { records: false });
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function isReply(value: unknown): boolean {
  return typeof value === "object" && value !== null && (value as { t?: unknown }).t === "reply";
}

export function webkitTransport(handler: WebkitHandler, slot: ReceiveSlot): Transport {
  const assetUrl = (path: string) => "vantrel://app/_asset/" + encodeURIComponent(path);
  return {
    kind: "webkit",
    connect(receive) {
      slot.__vantrelReceive = (envelope) =>
        receive(typeof envelope === "string" ? parseJson(envelope) : envelope);
      return Promise.resolve();
    },
    send(text) {
      try {
        handler.postMessage(text);
        return Promise.resolve();
      } catch (error) {
        return Promise.reject(describeError(error));
      }
    },
    assetUrl,
    fetchAsset: (path, init) => fetch(assetUrl(path), init),
  };
}

/**
 * Splits a server-sent-event stream into the data of its events. Comment lines and other
 * fields are skipped; lines may end in LF, CRLF or CR.
 */
export class EventStreamParser {
  private pending = "";
  private data: string[] = [];
  private sawCr = false;

  constructor(private readonly onData: (data: string) => void) {}

  push(text: string): void {
    let chunk = text;
    // A CR at the end of the last chunk already ended its line.
    if (this.sawCr && chunk.startsWith("\n")) chunk = chunk.slice(1);
    this.sawCr = chunk.endsWith("\r");
    const lines = (this.pending + chunk).split(/\r\n|\r|\n/);
    this.pending = lines.pop() ?? "";
    for (const line of lines) this.line(line);
  }

  private line(line: string): void {
    if (line === "") {
      if (this.data.length) this.onData(this.data.join("\n"));
      this.data = [];
      return;
    }
    if (line.startsWith(":")) return;
    const colon = line.indexOf(":");
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? "" : line.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    if (field === "data") this.data.push(value);
  }
}

/**
 * The test bridge over loopback HTTP. Every request carries the token in a header, the event
 * stream included: it is read with fetch rather than EventSource, which cannot send headers,
 * so the token never appears in a URL the bridge is asked for.
 */
export function bridgeTransport(token: string, deps: BridgeDeps): Transport {
  const auth = { [TOKEN_HEADER]: token };
  const retryDelay = deps.retryDelay ?? (() => new Promise<void>((r) => setTimeout(r, RETRY_MS)));
  const assetUrl = (path: string) => "/_asset/" + encodeURIComponent(path);
  let deliver: (envelope: unknown) => void = () => {};

  // Reads the event stream until it ends; false when the bridge refuses it.
  async function readEvents(opened: () => void): Promise<boolean> {
    let response: Response;
    try {
      response = await deps.fetch("/_ipc/events", {
        headers: { ...auth, Accept: "text/event-stream" },
        cache: "no-store",
      });
    } catch {
      // A stream that cannot be opened must not hold the greeting back.
      opened();
      return true;
    }
    opened();
    if (!response.ok || !response.body) return response.status >= 500;
    const parser = new EventStreamParser((data) => {
      const envelope = parseJson(data);
      if (envelope !== undefined) deliver(envelope);
    });
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return true;
        parser.push(decoder.decode(value, { stream: true }));
      }
    } catch {
      return true;
    }
  }

  return {
    kind: "bridge",
    connect(receive) {
      deliver = receive;
      return new Promise((resolve) => {
        void (async () => {
          // Opened again whenever it ends, as EventSource would; not after a refusal.
          while (await readEvents(resolve)) await retryDelay();
        })();
      });
    },
    async send(text) {
      let response: Response;
      let body: string;
      try {
        response = await deps.fetch("/_ipc", {
          method: "POST",
          headers: { ...auth, "Content-Type": "application/json" },
          body: text,
        });
        body = await response.text();
      } catch (error) {
        throw describeError(error);
      }
      const envelope = body ? parseJson(body) : undefined;
      if (isReply(envelope)) {
        deliver(envelope);
      } else if (!response.ok) {
        throw `HTTP ${response.status}${body ? ": " + body : ""}`;
      }
    },
    assetUrl,
    fetchAsset: (path, init = {}) =>
      deps.fetch(assetUrl(path), {
        ...init,
        headers: { ...Object.fromEntries(new Headers(init.headers).entries()), ...auth },
      }),
  };
}

/** No host at all (a plain browser on the dev server): every request fails with a text. */
export function detachedTransport(): Transport {
  return {
    kind: "detached",
    connect: () => Promise.resolve(),
    send: () => Promise.reject("no native host"),
    assetUrl: (path) => "/_asset/" + encodeURIComponent(path),
    fetchAsset: () => Promise.reject("no native host"),
  };
}

export type PageGlobal = ReceiveSlot &
  Pick<Window, "webkit" | "location" | "fetch" | "history" | "sessionStorage">;

/**
 * The bridge's token: from the address the page was opened with, which it then leaves (kept in
 * session storage for reloads), or from session storage.
 */
export function takeBridgeToken(win: PageGlobal): string | null {
  const url = new URL(win.location.href);
  const fromUrl = url.searchParams.get("token");
  if (fromUrl) {
    try {
      win.sessionStorage.setItem(TOKEN_STORAGE_KEY, fromUrl);
    } catch {
      // Without storage a reload needs the address with the token again.
    }
    url.searchParams.delete("token");
    win.history.replaceState(win.history.state, "", url.pathname + url.search + url.hash);
    return fromUrl;
  }
  try {
    return win.sessionStorage.getItem(TOKEN_STORAGE_KEY);
  } catch {
    return null;
  }
}

export function detectTransport(win: PageGlobal = window): Transport {
  const handler = win.webkit?.messageHandlers?.vantrel;
  if (handler) return webkitTransport(handler, win);
  const token = takeBridgeToken(win);
  if (token) return bridgeTransport(token, { fetch: (url, init) => win.fetch(url, init) });
  return detachedTransport();
}
