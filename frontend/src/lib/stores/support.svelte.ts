// The support chat: one conversation at a time, the answer streamed in by the core's support
// events. The answer's id is known only when `support_send_message` answers, and its events may come
// before that: they are kept until then, and afterwards only the events of that answer count.
// A failed answer leaves no empty bubble behind (what had arrived stays) and can be asked again.
// A question the core did not take (refused at the door, such as while nobody is signed in, or the
// send failing before the core confirmed it) leaves no bubble either: it goes back to the field,
// with the reason in the error box; sending it again is the field's Send.
// Deltas are applied once per frame (see FrameBatch); the other events apply the waiting ones first.
// A change of user disposes of the store with everything it held (the page starts it again).

import {
  getErrorMessage,
  isCommandError,
  listenTo,
  supportGetHistory,
  supportNewConversation,
  supportSendMessage,
  type SupportMessageDto,
  type SupportToolActivity
} from '$lib/ipc';
import { FrameBatch } from '$lib/chat/frame-batch';
import { refusedAtTheDoor, returned, type Returned } from '$lib/chat/refusal';
import { explainError, summaryText, tellsOfServerHangingUp, tellsOfSlowServer, tellsOfUnreadableAnswer, type Explanation } from '$lib/errors/explain';
import type { TranslationKey } from '$lib/i18n';
import { registerUserBoundStore } from './user-bound';

/** An id that stands for the answer until the core has named it. */
export const PENDING = 'pending';

type EarlyEvent =
  | { kind: 'delta'; id: string; content: string }
  | { kind: 'complete'; id: string; content: string }
  | { kind: 'error'; message: string };

/** The failure's text when it is an error of the interface itself, else the fixed text. */
function failureText(error: unknown, fixed: string): string {
  return error instanceof Error ? error.message : fixed;
}

/** The support chat's own wording of a failure text, by what it contains. */
function supportRule(text: string): TranslationKey | null {
  // The core's own words for a call made while nobody is signed in count as a refused sign-in too.
  if (text.includes('401') || text.includes('Authentication') || text.includes('User not authenticated')) {
    return 'support.errors.unauthorized';
  }
  if (text.includes('429') || text.includes('RateLimit')) return 'support.errors.rateLimit';
  // A server that was reached and then ended the connection, or sent what cannot be read, failed
  // on its side.
  if (text.includes('500') || text.includes('Internal') || tellsOfServerHangingUp(text) || tellsOfUnreadableAnswer(text)) {
    return 'support.errors.serverError';
  }
  // A server that was reached and took too long is no connection problem: the common wording says so.
  if (tellsOfSlowServer(text)) return null;
  if (text.includes('Network') || text.includes('network')) return 'support.errors.network';
  return null;
}

/** The error box's wording of a failure text, with the text itself as the details when reworded. */
export function explainSupportError(text: string): Explanation {
  const key = supportRule(text);
  return key ? { summary: { key }, details: text } : explainError(text);
}

/** The error box's short text of a failure text. */
export function supportErrorText(text: string, language?: string): string {
  return summaryText(explainSupportError(text).summary, language);
}

export class SupportStore {
  currentSessionId = $state<string | null>(null);
  messages = $state<SupportMessageDto[]>([]);
  /** The messages a stored conversation opened with: drawn still, without the entrance of a message that comes. */
  openedWith = $state.raw<ReadonlySet<string>>(new Set());
  isLoading = $state(false);
  streamingMessageId = $state<string | null>(null);
  streamingContent = $state('');
  error = $state<string | null>(null);
  toolActivity = $state<SupportToolActivity | null>(null);
  /** The text of the message whose answer failed, offered to be asked again. */
  retryText = $state<string | null>(null);

  readonly isStreaming = $derived(this.streamingMessageId !== null);

  #disposed = false;
  #unsubscribe: (() => void) | null = null;
  #sending = false;
  #early: EarlyEvent[] = [];
  #generation = 0;
  /** The user message of the turn being answered, and of the one whose answer failed. */
  #askedId: string | null = null;
  #failedId: string | null = null;
  /** The deltas of the streaming answer that wait for the next frame. */
  #deltas = new FrameBatch((id, text) => {
    if (id === this.streamingMessageId) this.streamingContent += text;
  });

  async initialize(): Promise<void> {
    this.#disposed = false;
    const generation = this.#generation;
    const removers: (() => void)[] = [];
    try {
      removers.push(
        await listenTo('support-message-delta', (p) => this.onDelta(p.id, p.content)),
        await listenTo('support-message-complete', (p) => this.onComplete(p.id, p.content)),
        await listenTo('support-error', (p) => this.onError(p.message)),
        await listenTo('support-tool-activity', (p) => this.onToolActivity(p))
      );
    } catch (error) {
      console.error('Failed to subscribe to support events:', error);
    }
    const unsubscribe = () => {
      for (const remove of removers) {
        try {
          remove();
        } catch (error) {
          console.warn('Error unsubscribing from support event:', error);
        }
      }
    };
    if (generation !== this.#generation) unsubscribe();
    else this.#unsubscribe = unsubscribe;
  }

  async selectSession(id: string): Promise<void> {
    await this.loadHistory(id);
  }

  async loadHistory(id: string): Promise<void> {
    const generation = this.#generation;
    this.currentSessionId = id;
    this.isLoading = true;
    this.error = null;
    try {
      const history = await supportGetHistory({ sessionId: id });
      if (generation !== this.#generation) return;
      this.openedWith = new Set(history.map((message) => message.id));
      this.messages = history;
    } catch (error) {
      if (generation !== this.#generation) return;
      this.error = failureText(error, 'Failed to load history');
    } finally {
      if (generation === this.#generation) this.isLoading = false;
    }
  }

  /** Sends one question; answers `returned` when the core did not take it (see the file's head). */
  async sendMessage(text: string): Promise<Returned | void> {
    if (this.#sending || this.isStreaming) return returned(null);
    const generation = this.#generation;
    this.#sending = true;
    this.error = null;
    this.retryText = null;
    this.#failedId = null;
    this.#early = [];
    try {
      if (this.currentSessionId === null) {
        const session = await supportNewConversation();
        if (generation !== this.#generation) return;
        this.currentSessionId = session.id;
      }
      const sessionId = this.currentSessionId;
      const tempId = `temp-${Date.now()}`;
      this.messages = [...this.messages, { id: tempId, sessionId, role: 'user', content: text, createdAt: new Date().toISOString() }];
      this.streamingMessageId = PENDING;
      this.streamingContent = '';
      this.#deltas.clear();
      const answer = await supportSendMessage({ sessionId, message: text });
      if (generation !== this.#generation) return;
      this.messages = [
        ...this.messages.map((m) => (m.id === tempId ? { ...m, id: answer.userMessageId } : m)),
        { id: answer.assistantMessageId, sessionId, role: 'assistant', content: '', createdAt: new Date().toISOString() }
      ];
      this.streamingMessageId = answer.assistantMessageId;
      this.#askedId = answer.userMessageId;
      // What came before the answer's id was known, in order; other answers' events are dropped.
      const early = this.#early;
      this.#early = [];
      for (const event of early) {
        if (event.kind === 'delta') this.onDelta(event.id, event.content);
        else if (event.kind === 'complete') this.onComplete(event.id, event.content);
        else this.onError(event.message);
      }
    } catch (error) {
      if (generation !== this.#generation) return;
      this.messages = this.messages.filter((m) => !m.id.startsWith('temp-'));
      // A refusal is told in its own words (a missing sign-in as the page's, a bound as the
      // interface's); any other failure as the failure to send.
      this.error =
        refusedAtTheDoor(error) || (isCommandError(error) && error.type === 'Authentication')
          ? getErrorMessage(error)
          : failureText(error, 'Failed to send message');
      this.streamingMessageId = null;
      this.streamingContent = '';
      this.#early = [];
      return returned(null);
    } finally {
      if (generation === this.#generation) this.#sending = false;
    }
  }

  /**
   * Asks the message whose answer failed once more, as a new message of the same session (the
   * failed one leaves the list; the core keeps it in the session's history).
   */
  async retry(): Promise<void> {
    const text = this.retryText;
    if (text === null || this.#sending || this.isStreaming) return;
    const failed = this.#failedId;
    if (failed !== null) this.messages = this.messages.filter((m) => m.id !== failed);
    await this.sendMessage(text);
  }

  newConversation(): void {
    this.currentSessionId = null;
    this.error = null;
    this.retryText = null;
    this.#failedId = null;
    this.streamingMessageId = null;
    this.toolActivity = null;
    this.messages = [];
    this.streamingContent = '';
    this.#deltas.clear();
  }

  dispose(): void {
    this.#disposed = true;
    this.#generation++;
    this.#unsubscribe?.();
    this.#unsubscribe = null;
    this.#sending = false;
    this.#early = [];
    this.#deltas.clear();
    this.currentSessionId = null;
    this.messages = [];
    this.openedWith = new Set();
    this.isLoading = false;
    this.streamingMessageId = null;
    this.streamingContent = '';
    this.error = null;
    this.toolActivity = null;
    this.retryText = null;
    this.#askedId = null;
    this.#failedId = null;
  }

  // ---- events

  onDelta(id: string, content: string): void {
    if (this.#disposed) return;
    if (this.streamingMessageId === PENDING) {
      this.#early.push({ kind: 'delta', id, content });
      return;
    }
    if (id !== this.streamingMessageId) return;
    this.#deltas.add(id, content);
  }

  /** Applies the deltas that wait for the next frame now. */
  flush(): void {
    this.#deltas.flush();
  }

  onComplete(id: string, content: string): void {
    if (this.#disposed) return;
    if (this.streamingMessageId === PENDING) {
      this.#early.push({ kind: 'complete', id, content });
      return;
    }
    if (id !== this.streamingMessageId) return;
    this.#deltas.close(id);
    const index = this.messages.findIndex((m) => m.id === id);
    if (index >= 0) this.messages[index] = { ...this.messages[index]!, content };
    this.streamingMessageId = null;
    this.streamingContent = '';
    this.toolActivity = null;
  }

  onError(message: string): void {
    if (this.#disposed) return;
    if (this.streamingMessageId === PENDING) {
      this.#early.push({ kind: 'error', message });
      return;
    }
    this.#deltas.flush();
    this.error = message;
    // What had arrived stays; an answer with nothing in it leaves no bubble.
    const id = this.streamingMessageId;
    const partial = this.streamingContent;
    if (id !== null) {
      this.messages =
        partial === ''
          ? this.messages.filter((m) => m.id !== id)
          : this.messages.map((m) => (m.id === id ? { ...m, content: partial } : m));
    }
    const asked = this.messages.find((m) => m.id === this.#askedId);
    this.retryText = asked?.content ?? null;
    this.#failedId = asked?.id ?? null;
    this.streamingMessageId = null;
    this.streamingContent = '';
    this.toolActivity = null;
    this.isLoading = false;
  }

  onToolActivity(activity: SupportToolActivity): void {
    if (this.#disposed) return;
    this.#deltas.flush();
    this.toolActivity = activity;
  }
}

export const supportStore = new SupportStore();
registerUserBoundStore('support', { reset: () => supportStore.dispose() });
