// A stand-in for the desktop shell's bridge object: commands are answered by handlers per name,
// listeners are kept per event name and can be fed events.

import { vi } from 'vitest';

type Handler = (args: Record<string, unknown> | undefined) => unknown;

export interface FakeBridge {
  invoke: ReturnType<typeof vi.fn>;
  listen: ReturnType<typeof vi.fn>;
  channel: ReturnType<typeof vi.fn>;
  /** The handlers of the channels that are open, by id. */
  channels: Map<number, (message: unknown) => void>;
  /** Answers `cmd` with the handler's value; a thrown value becomes the rejection. */
  on(cmd: string, handler: Handler): void;
  /** Delivers an event to every listener of its name. */
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  /** The event names in the order in which listeners were registered. */
  registered: string[];
}

export function installFakeBridge(): FakeBridge {
  const handlers = new Map<string, Handler>();
  const listeners = new Map<string, Map<number, (e: unknown) => void>>();
  const registered: string[] = [];
  const channels = new Map<number, (message: unknown) => void>();
  let nextId = 1;

  const fake: FakeBridge = {
    registered,
    invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      const handler = handlers.get(cmd);
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    }),
    listen: vi.fn(async (event: string, handler: (e: unknown) => void) => {
      const id = nextId++;
      registered.push(event);
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, handler);
      return () => listeners.get(event)!.delete(id);
    }),
    channels,
    channel: vi.fn((handler: (message: unknown) => void) => {
      const id = nextId++;
      channels.set(id, handler);
      return { id, close: () => channels.delete(id) };
    }),
    on(cmd, handler) {
      handlers.set(cmd, handler);
    },
    emit(event, payload) {
      for (const [id, handler] of listeners.get(event) ?? []) handler({ event, id, payload });
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    }
  };
  window.__LANTERNIX_IPC__ = { invoke: fake.invoke, listen: fake.listen, channel: fake.channel };
  return fake;
}

export function removeBridge(): void {
  delete window.__LANTERNIX_IPC__;
}
