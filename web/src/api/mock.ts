// A host in memory for unit tests: answers commands from handlers, records every call, pushes
// events and channel messages. Install it with `installMockHost()`.

import { createShell, type HostEnvelope, type Shell, type Transport } from "@/shell";
import { useShell, type CommandArgs, type CommandName, type CommandReply } from "./commands";
import type { EventMap, EventName } from "./events";

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

/** Answers a call: the reply, or a throw (the thrown value is the rejection). */
type Handler = (args: Record<string, unknown>) => unknown;

export interface MockHost {
  shell: Shell;
  calls: RecordedCall[];
  /** Sets the handler of one command; a command without one is refused with a text. */
  on<K extends CommandName>(
    cmd: K,
    handler: (args: CommandArgs<K>) => CommandReply<K> | Promise<CommandReply<K>>,
  ): MockHost;
  /** Makes a command fail with this value (an error record or a text). */
  fail(cmd: CommandName, error: unknown): MockHost;
  /** Names of the commands called, in order. */
  names(): string[];
  emit<E extends EventName>(event: E, payload: EventMap[E]): void;
  /** Sends a message on a channel, as the core does during a streamed call. */
  channel(channelId: number, index: number, message: unknown): void;
  /** Answers of the dialog; null stands for a cancel. */
  dialogResult: string | null;
  dialogs: unknown[];
  windowOps: string[];
}

export function createMockHost(): MockHost {
  let receive: (envelope: unknown) => void = () => {};
  const handlers = new Map<string, Handler>();
  const deliver = (envelope: HostEnvelope) => receive(envelope);

  async function answer(id: number, run: () => unknown): Promise<void> {
    try {
      deliver({ t: "reply", id, ok: true, value: await run() });
    } catch (error) {
      deliver({ t: "reply", id, ok: false, error });
    }
  }

  const transport: Transport = {
    kind: "detached",
    connect(next) {
      receive = next;
      return Promise.resolve();
    },
    send(text) {
      const envelope = JSON.parse(text) as Record<string, unknown>;
      const id = envelope.id as number;
      if (envelope.t === "invoke") {
        const cmd = envelope.cmd as string;
        const args = envelope.args as Record<string, unknown>;
        host.calls.push({ cmd, args });
        const handler = handlers.get(cmd);
        void answer(id, () => {
          if (!handler) throw `command ${cmd} not handled`;
          return handler(args);
        });
      } else if (envelope.t === "dialog") {
        host.dialogs.push(envelope.options);
        void answer(id, () => host.dialogResult);
      } else if (envelope.t === "window") {
        const direction = envelope.direction as string | undefined;
        host.windowOps.push(direction ? `${envelope.op as string}:${direction}` : (envelope.op as string));
        void answer(id, () => null);
      }
      return Promise.resolve();
    },
    assetUrl: (path) => "asset://" + encodeURIComponent(path),
    fetchAsset: () => Promise.resolve(new Response("")),
  };

  const host: MockHost = {
    shell: createShell(transport),
    calls: [],
    on(cmd, handler) {
      handlers.set(cmd, handler as Handler);
      return host;
    },
    fail(cmd, error) {
      handlers.set(cmd, () => {
        throw error;
      });
      return host;
    },
    names: () => host.calls.map((c) => c.cmd),
    emit(event, payload) {
      deliver({ t: "event", event, payload });
    },
    channel(channelId, index, message) {
      deliver({ t: "channel", channel: channelId, index, message });
    },
    dialogResult: null,
    dialogs: [],
    windowOps: [],
  };
  return host;
}

/** A fresh mock host through which every binding goes. */
export function installMockHost(): MockHost {
  const host = createMockHost();
  useShell(host.shell);
  return host;
}

/** A promise with its settle functions, for replies that a test releases later. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
