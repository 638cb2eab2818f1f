import { describe, expect, it } from "vitest";
import { installDragRegionsOn } from "./drag";
import type { HostEnvelope, WindowOp } from "./envelopes";
import { Channel, createShell, openChannelCount, type Shell } from "./shell";
import {
  bridgeTransport,
  detachedTransport,
  detectTransport,
  EventStreamParser,
  TOKEN_STORAGE_KEY,
  webkitTransport,
  type PageGlobal,
  type ReceiveSlot,
} from "./transport";

type Sent = Record<string, unknown> & { id?: number };

interface FakeHost {
  shell: Shell;
  sent: Sent[];
  /** Answers the request with this reply's id. */
  reply(envelope: HostEnvelope): void;
  /** Pushes an event or channel envelope; resolves once the page has had it. */
  push(envelope: HostEnvelope): Promise<void>;
}

function webkitHost(): FakeHost {
  const sent: Sent[] = [];
  const slot: ReceiveSlot = {};
  const shell = createShell(
    webkitTransport({ postMessage: (text) => sent.push(JSON.parse(text)) }, slot),
  );
  const deliver = (envelope: HostEnvelope) => slot.__vantrelReceive!(envelope);
  return {
    shell,
    sent,
    reply: deliver,
    push: async (envelope) => deliver(envelope),
  };
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

/** An event-stream response whose bytes the test writes. */
function eventStream(status = 200) {
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
  const encoder = new TextEncoder();
  return {
    response: new Response(status === 200 ? body : null, { status }),
    write: (text: string) => controller.enqueue(encoder.encode(text)),
    end: () => controller.close(),
  };
}

function bridgeHost(fetchFails = false) {
  const sent: Sent[] = [];
  const requests: { url: string; init: RequestInit }[] = [];
  const answers = new Map<number, (response: Response) => void>();
  const streams: ReturnType<typeof eventStream>[] = [];
  let retry: () => void = () => {};
  const shell = createShell(
    bridgeTransport("tok", {
      fetch: (url, init) => {
        requests.push({ url, init });
        if (fetchFails) return Promise.reject(new TypeError("Failed to fetch"));
        if (url === "/_ipc/events") {
          const stream = eventStream(streams.length < 2 ? 200 : 403);
          streams.push(stream);
          return Promise.resolve(stream.response);
        }
        if (url.startsWith("/_asset/")) return Promise.resolve(new Response("ab"));
        const envelope = JSON.parse(String(init.body)) as Sent;
        sent.push(envelope);
        if (envelope.id === undefined) return Promise.resolve(new Response(null, { status: 204 }));
        return new Promise((resolve) => answers.set(envelope.id!, resolve));
      },
      retryDelay: () => new Promise<void>((resolve) => (retry = resolve)),
    }),
  );
  const host: FakeHost = {
    shell,
    sent,
    reply: (envelope) =>
      answers.get((envelope as { id: number }).id)!(new Response(JSON.stringify(envelope))),
    push: async (envelope) => {
      await shell.ready;
      streams.at(-1)!.write(`data: ${JSON.stringify(envelope)}\n\n`);
      await settled();
    },
  };
  return { ...host, requests, streams, retry: () => retry() };
}

describe.each([
  ["webkit", webkitHost],
  ["bridge", () => bridgeHost()],
] as const)("shell over %s", (_, makeHost) => {
  it("greets the host once and sends invoke envelopes", async () => {
    const host = makeHost();
    await host.shell.ready;
    void host.shell.invoke("config_get");
    void host.shell.invoke("history_get", { id: "x" });
    expect(host.sent).toEqual([
      { t: "hello" },
      { t: "invoke", id: 1, cmd: "config_get", args: {} },
      { t: "invoke", id: 2, cmd: "history_get", args: { id: "x" } },
    ]);
  });

  it("resolves with the value and rejects with either error form unchanged", async () => {
    const host = makeHost();
    const coreError = { code: "IO", message: "读写失败：x", detail: null };
    const refusal = "invalid args `id` for command `history_get`: command history_get missing required key id";
    const calls = [host.shell.invoke("a"), host.shell.invoke("b"), host.shell.invoke("c")];
    host.reply({ t: "reply", id: 3, ok: false, error: refusal });
    host.reply({ t: "reply", id: 1, ok: true, value: { theme: "dark" } });
    host.reply({ t: "reply", id: 2, ok: false, error: coreError });
    const results = await Promise.allSettled(calls);
    expect(results).toEqual([
      { status: "fulfilled", value: { theme: "dark" } },
      { status: "rejected", reason: coreError },
      { status: "rejected", reason: refusal },
    ]);
  });

  it("delivers channel messages in index order whatever the arrival order", async () => {
    const host = makeHost();
    const got: string[] = [];
    const channel = new Channel<string>((message) => got.push(message));
    const other = new Channel<string>();
    for (const index of [2, 0, 3, 0, 1, 5]) {
      await host.push({ t: "channel", channel: channel.id, index, message: `m${index}` });
    }
    await host.push({ t: "channel", channel: other.id, index: 4, message: "other" });
    expect(got).toEqual(["m0", "m1", "m2", "m3"]);
    await host.push({ t: "channel", channel: channel.id, index: 4, message: "m4" });
    expect(got).toEqual(["m0", "m1", "m2", "m3", "m4", "m5"]);
  });

  it("frees a call's channels when the call settles, either way", async () => {
    const host = makeHost();
    const got: string[] = [];
    const before = openChannelCount();
    const ok = new Channel<string>((message) => got.push(message));
    const failing = new Channel<string>((message) => got.push(message));
    const calls = [
      host.shell.invoke("tts_synthesize_stream", { request: {}, channel: ok }),
      host.shell.invoke("tts_synthesize_stream", { request: {}, channel: failing }),
    ];
    expect(openChannelCount()).toBe(before + 2);
    await host.push({ t: "channel", channel: ok.id, index: 0, message: "live" });
    host.reply({ t: "reply", id: 1, ok: true, value: {} });
    host.reply({ t: "reply", id: 2, ok: false, error: "refused" });
    await Promise.allSettled(calls);
    expect(openChannelCount()).toBe(before);
    await host.push({ t: "channel", channel: ok.id, index: 1, message: "late" });
    await host.push({ t: "channel", channel: failing.id, index: 0, message: "late" });
    expect(got).toEqual(["live"]);
  });

  it("passes event payloads to listeners until they unlisten", async () => {
    const host = makeHost();
    const got: unknown[] = [];
    const unlisten = await host.shell.listen("engine://status", (payload) => got.push(payload));
    await host.shell.listen("tts://state", () => got.push("wrong"));
    await host.push({ t: "event", event: "engine://status", payload: { running: true } });
    unlisten();
    await host.push({ t: "event", event: "engine://status", payload: { running: false } });
    expect(got).toEqual([{ running: true }]);
  });

  it("yields the chosen path, or null on cancel and on failure", async () => {
    const host = makeHost();
    const filters = [{ name: "WAV 参考音频", extensions: ["wav"] }];
    const picks = [
      host.shell.openDialog({ filters }),
      host.shell.openDialog({ directory: true }),
      host.shell.openDialog(),
    ];
    expect(host.sent.filter((e) => e.t === "dialog").map((e) => e.options)).toEqual([
      { directory: false, multiple: false, filters },
      { directory: true, multiple: false, filters: [] },
      { directory: false, multiple: false, filters: [] },
    ]);
    host.reply({ t: "reply", id: 1, ok: true, value: "/home/u/ref.wav" });
    host.reply({ t: "reply", id: 2, ok: true, value: null });
    host.reply({ t: "reply", id: 3, ok: false, error: "dialog failed" });
    expect(await Promise.all(picks)).toEqual(["/home/u/ref.wav", null, null]);
  });
});

describe("bridge transport", () => {
  it("sends the token in a header on every request and in no URL", async () => {
    const host = bridgeHost();
    await host.shell.ready;
    void host.shell.windowOp("minimize");
    void host.shell.fetchAsset("/home/u/a b.wav", { headers: { Range: "bytes=0-1" } });
    expect(host.requests.map((r) => r.url)).toEqual([
      "/_ipc/events",
      "/_ipc",
      "/_ipc",
      "/_asset/%2Fhome%2Fu%2Fa%20b.wav",
    ]);
    for (const { init } of host.requests) {
      expect(new Headers(init.headers).get("X-Bridge-Token")).toBe("tok");
    }
    expect(host.requests[0].init.headers).toEqual({
      "X-Bridge-Token": "tok",
      Accept: "text/event-stream",
    });
    expect(host.requests[2].init).toEqual({
      method: "POST",
      headers: { "X-Bridge-Token": "tok", "Content-Type": "application/json" },
      body: '{"t":"window","id":1,"op":"minimize"}',
    });
    expect(new Headers(host.requests[3].init.headers).get("Range")).toBe("bytes=0-1");
  });

  it("reads events however the stream is cut into pieces", async () => {
    const host = bridgeHost();
    const got: unknown[] = [];
    await host.shell.listen("e", (payload) => got.push(payload));
    await host.shell.ready;
    const stream = host.streams[0];
    for (const piece of [
      ": ok\n\n",
      'data: {"t":"event","ev',
      'ent":"e","payload":1}\r',
      "\n\r\n:\n",
      'data: {"t":"event","event":"e","payload":"\u00e9"}\n\ndata: not json\n\n',
    ]) {
      stream.write(piece);
      await settled();
    }
    expect(got).toEqual([1, "é"]);
  });

  it("opens the stream again when it ends, but not after a refusal", async () => {
    const host = bridgeHost();
    await host.shell.ready;
    host.streams[0].end();
    await settled();
    expect(host.streams).toHaveLength(1);
    host.retry();
    await settled();
    expect(host.streams).toHaveLength(2);
    host.streams[1].end();
    await settled();
    host.retry();
    await settled();
    expect(host.streams).toHaveLength(3); // answered 403
    host.retry();
    await settled();
    expect(host.streams).toHaveLength(3);
  });

  it("fails requests with a text when the host cannot be reached", async () => {
    const host = bridgeHost(true);
    await expect(host.shell.invoke("config_get")).rejects.toBe("Failed to fetch");
    expect(await host.shell.openDialog()).toBeNull();
  });
});

it("parses event-stream fields and line ends", () => {
  const got: string[] = [];
  const parser = new EventStreamParser((data) => got.push(data));
  parser.push("data: a\ndata:b\r\nid: 7\nevent: x\n\n");
  parser.push("data: c\r");
  parser.push("\n\r");
  parser.push("\ndata\n\n: note\n\n");
  expect(got).toEqual(["a\nb", "c", ""]);
});

it("serialises a channel in invoke arguments as its id", () => {
  const host = webkitHost();
  const channel = new Channel();
  void host.shell.invoke("tts_synthesize_stream", { request: { text: "你好" }, channel });
  expect(host.sent[0]).toEqual({
    t: "invoke",
    id: 1,
    cmd: "tts_synthesize_stream",
    args: { request: { text: "你好" }, channel: { __channel__: channel.id } },
  });
  expect(new Channel().id).toBe(channel.id + 1);
});

it.each([
  ["webkit", webkitTransport({ postMessage() {} }, {}), "vantrel://app/_asset/%2Fhome%2Fu%2F%E9%9F%B3%20a%231.wav"],
  ["bridge", bridgeTransport("t0k", {} as never), "/_asset/%2Fhome%2Fu%2F%E9%9F%B3%20a%231.wav"],
])("makes local-file URLs over %s", (_, transport, url) => {
  expect(createShell(transport).convertFileSrc("/home/u/音 a#1.wav")).toBe(url);
});

function page(href: string, stored: string | null = null) {
  const storage = new Map<string, string>(stored ? [[TOKEN_STORAGE_KEY, stored]] : []);
  const addresses: string[] = [];
  const win = {
    location: { href },
    history: { state: null, replaceState: (_: unknown, __: string, url: string) => addresses.push(url) },
    sessionStorage: {
      getItem: (k: string) => storage.get(k) ?? null,
      setItem: (k: string, v: string) => void storage.set(k, v),
    },
    fetch: () => Promise.reject(new Error("unused")),
  };
  return { win: win as unknown as PageGlobal, storage, addresses };
}

it.each([
  ["http://127.0.0.1:9/?token=x", null, "bridge", "x", ["/"]],
  ["http://127.0.0.1:9/index.html?a=1&token=x#top", null, "bridge", "x", ["/index.html?a=1#top"]],
  ["http://127.0.0.1:9/", "y", "bridge", "y", []],
  ["http://127.0.0.1:9/", null, "detached", undefined, []],
])("takes the token from the address, else from session storage (%s, %s)", (href, stored, kind, kept, addresses) => {
  const p = page(href, stored);
  expect(detectTransport(p.win).kind).toBe(kind);
  expect(p.storage.get(TOKEN_STORAGE_KEY)).toBe(kept);
  expect(p.addresses).toEqual(addresses);
});

it("prefers the WebKit host", () => {
  const p = page("vantrel://app/index.html?token=x");
  (p.win as { webkit?: unknown }).webkit = { messageHandlers: { vantrel: { postMessage() {} } } };
  expect(detectTransport(p.win).kind).toBe("webkit");
  expect(p.addresses).toEqual([]);
});

it("fails every request without a host", async () => {
  await expect(createShell(detachedTransport()).invoke("config_get")).rejects.toBe("no native host");
});

it("drags from drag regions but not from their controls", () => {
  document.body.innerHTML =
    '<header data-drag-region><span id="title">t</span><button id="close">x</button></header><main id="body"></main>';
  const ops: WindowOp[] = [];
  installDragRegionsOn(document, (op) => (ops.push(op), Promise.resolve()));
  installDragRegionsOn(document, (op) => (ops.push(op), Promise.resolve()));
  const fire = (id: string, type: string, init: MouseEventInit) =>
    document.getElementById(id)!.dispatchEvent(new MouseEvent(type, { bubbles: true, ...init }));
  const press = (id: string, init: MouseEventInit) => fire(id, "mousedown", { screenX: 5, screenY: 5, ...init });
  const move = (x: number, buttons: number) => fire("body", "mousemove", { screenX: x, screenY: 5, buttons });
  const release = () => fire("body", "mouseup", { button: 0 });
  // A press alone moves nothing, so that the second press of a double click reaches the page.
  press("title", { button: 0, detail: 1 });
  move(5, 1);
  release();
  expect(ops).toEqual([]);
  press("title", { button: 0, detail: 2 });
  expect(ops).toEqual(["toggleMaximize"]);
  release();
  // Each move with the button held asks the host, which starts the move past its drag threshold.
  press("title", { button: 0, detail: 1 });
  move(7, 1);
  move(7, 1);
  move(14, 1);
  release();
  move(20, 0);
  const dragged = ["toggleMaximize", "startDragging", "startDragging"];
  expect(ops).toEqual(dragged);
  // Not from other buttons, controls or the rest of the page; a move after the release is no drag.
  for (const [id, button] of [["title", 2], ["close", 0], ["body", 0]] as const) {
    press(id, { button, detail: 1 });
    move(30, 1);
    release();
  }
  press("title", { button: 0, detail: 1 });
  release();
  move(40, 1);
  expect(ops).toEqual(dragged);
});
