// The two ways the page reaches the native host, chosen once at start.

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
}

export interface WebkitHandler {
  postMessage(text: string): void;
}

/** Where the WebKit host calls in with host -> page envelopes. */
export interface ReceiveSlot {
  __vantrelReceive?: (envelope: unknown) => void;
}

export interface EventSourceLike {
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  readonly readyState: number;
}

export interface BridgeDeps {
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  EventSource: new (url: string) => EventSourceLike;
}

declare global {
  interface Window extends ReceiveSlot {
    webkit?: { messageHandlers?: { vantrel?: WebkitHandler } };
  }
}

export function describeError(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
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
    assetUrl: (path) => "vantrel://app/_asset/" + encodeURIComponent(path),
  };
}

export function bridgeTransport(token: string, deps: BridgeDeps): Transport {
  const query = "?token=" + encodeURIComponent(token);
  let deliver: (envelope: unknown) => void = () => {};
  return {
    kind: "bridge",
    connect(receive) {
      deliver = receive;
      return new Promise((resolve) => {
        const source = new deps.EventSource("/_ipc/events" + query);
        source.onmessage = (event) => {
          const envelope = parseJson(String(event.data));
          if (envelope !== undefined) receive(envelope);
        };
        source.onopen = () => resolve();
        // A stream that will not reconnect must not hold the greeting back forever.
        source.onerror = () => {
          if (source.readyState === 2) resolve();
        };
      });
    },
    async send(text) {
      let response: Response;
      let body: string;
      try {
        response = await deps.fetch("/_ipc", {
          method: "POST",
          headers: { "X-Bridge-Token": token, "Content-Type": "application/json" },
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
    assetUrl: (path) => "/_asset/" + encodeURIComponent(path) + query,
  };
}

/** No host at all (a plain browser on the dev server): every request fails with a text. */
export function detachedTransport(): Transport {
  return {
    kind: "detached",
    connect: () => Promise.resolve(),
    send: () => Promise.reject("no native host"),
    assetUrl: (path) => "/_asset/" + encodeURIComponent(path),
  };
}

export type PageGlobal = ReceiveSlot &
  Pick<Window, "webkit" | "location" | "fetch"> & { EventSource: typeof EventSource };

export function detectTransport(win: PageGlobal = window): Transport {
  const handler = win.webkit?.messageHandlers?.vantrel;
  if (handler) return webkitTransport(handler, win);
  const token = new URLSearchParams(win.location.search).get("token");
  if (token) {
    return bridgeTransport(token, {
      fetch: (url, init) => win.fetch(url, init),
      EventSource: win.EventSource,
    });
  }
  return detachedTransport();
}
