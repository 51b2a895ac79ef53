// Short success, error and information messages that pages and dialogs raise; the application
// frame shows them (Toaster.svelte). They need no answer and go away by themselves. A failure is
// told in the user's words, with the core's own text under "Details" (`failure`). A message may
// name the user's data (an assistant, a failure's details): a change of user takes them all away.

import { errorSummary, explainError } from '$lib/errors/explain';
import { registerUserBoundStore } from '$lib/stores/user-bound';

export type NotificationKind = 'success' | 'error' | 'info';

export interface Notification {
  id: number;
  kind: NotificationKind;
  text: string;
  /** The core's own text of a failure, shown folded under the message. */
  details?: string | null;
}

export interface NotifyOptions {
  /** Milliseconds until the message goes; 0 keeps it until it is dismissed. */
  duration?: number;
  details?: string | null;
}

export const DEFAULT_DURATION = 4000;
/** A message with details stays longer, so that there is time to open them. */
export const DETAILED_DURATION = 8000;

export class Notifications {
  items = $state<Notification[]>([]);
  #nextId = 1;
  #timers = new Map<number, ReturnType<typeof setTimeout>>();

  show(kind: NotificationKind, text: string, options: NotifyOptions = {}): number {
    const id = this.#nextId++;
    const details = options.details ?? null;
    this.items = [...this.items, details === null ? { id, kind, text } : { id, kind, text, details }];
    const duration = options.duration ?? (details === null ? DEFAULT_DURATION : DETAILED_DURATION);
    if (duration > 0) this.#timers.set(id, setTimeout(() => this.dismiss(id), duration));
    return id;
  }

  success(text: string, options?: NotifyOptions): number {
    return this.show('success', text, options);
  }

  error(text: string, options?: NotifyOptions): number {
    return this.show('error', text, options);
  }

  /**
   * An error message for a failure: its short text (put into a sentence by `wrap` where the page
   * says what failed), with the core's text as the details.
   */
  failure(error: unknown, wrap: (summary: string) => string = (summary) => summary, options: NotifyOptions = {}): number {
    return this.error(wrap(errorSummary(error)), { ...options, details: explainError(error).details });
  }

  info(text: string, options?: NotifyOptions): number {
    return this.show('info', text, options);
  }

  /** Keeps a message until it is dismissed (its details were opened). */
  hold(id: number): void {
    clearTimeout(this.#timers.get(id));
    this.#timers.delete(id);
  }

  dismiss(id: number): void {
    clearTimeout(this.#timers.get(id));
    this.#timers.delete(id);
    this.items = this.items.filter((item) => item.id !== id);
  }

  /** Takes every message away. */
  clear(): void {
    for (const timer of this.#timers.values()) clearTimeout(timer);
    this.#timers.clear();
    this.items = [];
  }
}

export const toast = new Notifications();
registerUserBoundStore('notifications', { reset: () => toast.clear() });
