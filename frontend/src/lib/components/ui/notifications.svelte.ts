// Short success, error and information messages that pages and dialogs raise; the application
// frame shows them (Toaster.svelte). They need no answer and go away by themselves.

export type NotificationKind = 'success' | 'error' | 'info';

export interface Notification {
  id: number;
  kind: NotificationKind;
  text: string;
}

export interface NotifyOptions {
  /** Milliseconds until the message goes; 0 keeps it until it is dismissed. */
  duration?: number;
}

export const DEFAULT_DURATION = 4000;

export class Notifications {
  items = $state<Notification[]>([]);
  #nextId = 1;
  #timers = new Map<number, ReturnType<typeof setTimeout>>();

  show(kind: NotificationKind, text: string, options: NotifyOptions = {}): number {
    const id = this.#nextId++;
    this.items = [...this.items, { id, kind, text }];
    const duration = options.duration ?? DEFAULT_DURATION;
    if (duration > 0) this.#timers.set(id, setTimeout(() => this.dismiss(id), duration));
    return id;
  }

  success(text: string, options?: NotifyOptions): number {
    return this.show('success', text, options);
  }

  error(text: string, options?: NotifyOptions): number {
    return this.show('error', text, options);
  }

  info(text: string, options?: NotifyOptions): number {
    return this.show('info', text, options);
  }

  dismiss(id: number): void {
    clearTimeout(this.#timers.get(id));
    this.#timers.delete(id);
    this.items = this.items.filter((item) => item.id !== id);
  }
}

export const toast = new Notifications();
