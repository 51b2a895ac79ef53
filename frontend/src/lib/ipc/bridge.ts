// The desktop shell's command bridge as the interface sees it. The shell injects a small object,
// `window.__LANTERNIX_IPC__`, into the main frame before the page's own scripts run; it offers
// `invoke` (a command call answered by a promise) and `listen` (an event subscription). Both are
// looked up on first use and kept for the life of the page. Opened outside the application, every
// call fails with one fixed text.

export type InvokeArgs = Record<string, unknown>;
export type InvokeFn = (cmd: string, args?: InvokeArgs) => Promise<unknown>;

/** What a listener receives: the payload and the rest of the envelope. */
export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}
export type EventCallback<T> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => void;
export type ListenFn = <T>(event: string, handler: EventCallback<T>) => Promise<UnlistenFn>;

/** A handler that the messages of one call reach; the call names it by `id`. */
export interface Channel {
  readonly id: number;
  close(): void;
}
export type ChannelFn = <T>(handler: (message: T) => void) => Channel;

interface ShellBridge {
  invoke?: unknown;
  listen?: unknown;
  channel?: unknown;
}

declare global {
  interface Window {
    __LANTERNIX_IPC__?: ShellBridge;
  }
}

export const DESKTOP_REQUIRED =
  'This application requires the desktop version. Browser mode is not fully supported.';

/** Whether the page runs inside the desktop shell. */
export function isDesktop(): boolean {
  return typeof window !== 'undefined' && window.__LANTERNIX_IPC__ !== undefined;
}

type Facility<F> = { state: 'not-loaded' } | { state: 'loading'; pending: Promise<F> } | { state: 'loaded'; fn: F } | { state: 'failed' };

function facility<F>(member: keyof ShellBridge, what: string) {
  let current: Facility<F> = { state: 'not-loaded' };

  async function load(): Promise<F> {
    // The shell's object is there from the first script on; a microtask keeps the lookup
    // asynchronous, so that every call that arrives meanwhile shares this one load.
    await Promise.resolve();
    const bridge = typeof window === 'undefined' ? undefined : window.__LANTERNIX_IPC__;
    if (bridge === undefined || bridge === null) {
      throw new Error(DESKTOP_REQUIRED);
    }
    return bridge[member] as F;
  }

  return async function get(): Promise<F> {
    switch (current.state) {
      case 'loaded':
        return current.fn;
      case 'failed':
        throw new Error(DESKTOP_REQUIRED);
      case 'loading':
        return current.pending;
      case 'not-loaded': {
        const pending = load().then(
          (fn) => {
            if (typeof fn !== 'function') {
              // Remembered like a failed load: nothing will make it appear later.
              current = { state: 'failed' };
              throw new Error(`The desktop shell is not initialised properly: its ${what} function is missing`);
            }
            current = { state: 'loaded', fn };
            return fn;
          },
          (error) => {
            console.warn('[IPC] The desktop shell interface is not available:', error);
            current = { state: 'failed' };
            throw new Error(DESKTOP_REQUIRED);
          }
        );
        current = { state: 'loading', pending };
        return pending;
      }
    }
  };
}

const loadInvoke = facility<InvokeFn>('invoke', 'invoke');
const loadListen = facility<ListenFn>('listen', 'listen');
const loadChannel = facility<ChannelFn>('channel', 'channel');

/**
 * Calls a command of the core (or, named "plugin:<plugin>|<command>", of a shell plug-in). Resolves
 * with the command's JSON result; rejects with the core's CommandError object, or with a plain text
 * from the shell (a refused or unknown command).
 */
export async function invoke<T>(cmd: string, args?: InvokeArgs): Promise<T> {
  const fn = await loadInvoke();
  return (args === undefined ? fn(cmd) : fn(cmd, args)) as Promise<T>;
}

/** Registers a handler for the events of one name; answers the function that removes it again. */
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const fn = await loadListen();
  return fn<T>(event, handler);
}

/** Opens a channel for the messages of one call (an update's download events); close it after the call. */
export async function openChannel<T>(handler: (message: T) => void): Promise<Channel> {
  const fn = await loadChannel();
  return fn<T>(handler);
}
