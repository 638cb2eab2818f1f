import { describe, expect, it } from "vitest";
import { installDragRegionsOn } from "./drag";
import type { HostEnvelope, WindowOp } from "./envelopes";
import { Channel, createShell, type Shell } from "./shell";
import {
  bridgeTransport,
  detachedTransport,
  detectTransport,
  webkitTransport,
  type EventSourceLike,
  type PageGlobal,
  type ReceiveSlot,
} from "./transport";

type Sent = Record<string, unknown> & { id?: number };

interface FakeHost {
  shell: Shell;
  sent: Sent[];
  /** Answers the request with this reply's id. */
  reply(envelope: HostEnvelope): void;
  /** Pushes an event or channel envelope. */
  push(envelope: HostEnvelope): void;
}

function webkitHost(): FakeHost {
  const sent: Sent[] = [];
  const slot: ReceiveSlot = {};
  const shell = createShell(
    webkitTransport({ postMessage: (text) => sent.push(JSON.parse(text)) }, slot),
  );
  const deliver = (envelope: HostEnvelope) => slot.__vantrelReceive!(envelope);
  return { shell, sent, reply: deliver, push: deliver };
}

class FakeEventSource implements EventSourceLike {
  static last: FakeEventSource;
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  readyState = 0;
  constructor(readonly url: string) {
    FakeEventSource.last = this;
  }
}

function bridgeHost(fetchFails = false) {
  const sent: Sent[] = [];
  const requests: { url: string; init: RequestInit }[] = [];
  const answers = new Map<number, (response: Response) => void>();
  const shell = createShell(
    bridgeTransport("tok", {
      fetch: (url, init) => {
        requests.push({ url, init });
        const envelope = JSON.parse(String(init.body)) as Sent;
        sent.push(envelope);
        if (fetchFails) return Promise.reject(new TypeError("Failed to fetch"));
        if (envelope.id === undefined) return Promise.resolve(new Response(null, { status: 204 }));
        return new Promise((resolve) => answers.set(envelope.id!, resolve));
      },
      EventSource: FakeEventSource,
    }),
  );
  const source = FakeEventSource.last;
  source.onopen!(new Event("open"));
  const host: FakeHost = {
    shell,
    sent,
    reply: (envelope) =>
      answers.get((envelope as { id: number }).id)!(new Response(JSON.stringify(envelope))),
    push: (envelope) => source.onmessage!(new MessageEvent("message", { data: JSON.stringify(envelope) })),
  };
  return { ...host, requests, source };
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

  it("delivers channel messages in index order whatever the arrival order", () => {
    const host = makeHost();
    const got: string[] = [];
    const channel = new Channel<string>((message) => got.push(message));
    const other = new Channel<string>();
    for (const index of [2, 0, 3, 0, 1, 5]) {
      host.push({ t: "channel", channel: channel.id, index, message: `m${index}` });
    }
    host.push({ t: "channel", channel: other.id, index: 4, message: "other" });
    expect(got).toEqual(["m0", "m1", "m2", "m3"]);
    host.push({ t: "channel", channel: channel.id, index: 4, message: "m4" });
    expect(got).toEqual(["m0", "m1", "m2", "m3", "m4", "m5"]);
  });

  it("passes event payloads to listeners until they unlisten", async () => {
    const host = makeHost();
    const got: unknown[] = [];
    const unlisten = await host.shell.listen("engine://status", (payload) => got.push(payload));
    await host.shell.listen("tts://state", () => got.push("wrong"));
    host.push({ t: "event", event: "engine://status", payload: { running: true } });
    unlisten();
    host.push({ t: "event", event: "engine://status", payload: { running: false } });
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
  it("posts to /_ipc with the token and listens on the event stream", () => {
    const host = bridgeHost();
    void host.shell.windowOp("minimize");
    expect(host.source.url).toBe("/_ipc/events?token=tok");
    expect(host.requests.at(-1)).toEqual({
      url: "/_ipc",
      init: {
        method: "POST",
        headers: { "X-Bridge-Token": "tok", "Content-Type": "application/json" },
        body: '{"t":"window","id":1,"op":"minimize"}',
      },
    });
  });

  it("fails requests with a text when the host cannot be reached", async () => {
    const host = bridgeHost(true);
    await expect(host.shell.invoke("config_get")).rejects.toBe("Failed to fetch");
    expect(await host.shell.openDialog()).toBeNull();
  });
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
  ["bridge", bridgeTransport("t0k", {} as never), "/_asset/%2Fhome%2Fu%2F%E9%9F%B3%20a%231.wav?token=t0k"],
])("makes local-file URLs over %s", (_, transport, url) => {
  expect(createShell(transport).convertFileSrc("/home/u/音 a#1.wav")).toBe(url);
});

it.each([
  [{ webkit: { messageHandlers: { vantrel: { postMessage() {} } } }, location: { search: "?token=x" } }, "webkit"],
  [{ location: { search: "?token=x" } }, "bridge"],
  [{ location: { search: "" } }, "detached"],
])("picks the transport from the page (%#)", (win, kind) => {
  expect(detectTransport(win as unknown as PageGlobal).kind).toBe(kind);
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
  const press = (id: string, init: MouseEventInit) =>
    document.getElementById(id)!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, ...init }));
  press("title", { button: 0, detail: 1 });
  press("title", { button: 0, detail: 2 });
  press("title", { button: 2, detail: 1 });
  press("close", { button: 0, detail: 1 });
  press("body", { button: 0, detail: 1 });
  expect(ops).toEqual(["startDragging", "toggleMaximize"]);
});
