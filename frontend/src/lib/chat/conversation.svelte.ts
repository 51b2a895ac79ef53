// The state behind the conversation page: one stored conversation, the user's sends and the
// streamed answers. Each conversation may have a turn of its own running: while one streams, the
// user may open another and chat there; only the conversation whose turn runs is locked. The chat
// events carry no conversation id: the core announces a turn's user message and then, right after
// it, the answer's placeholder, so the placeholder belongs to the send whose user message came last;
// the deltas, tool activity and completion name the answer by its id. A tool that failed stays
// marked on the answer, as the core stores it with the answer: opened again, it is marked alike.
// A failed turn leaves the list as reopening the conversation shows it: the core keeps no part of an
// answer that did not complete, so the answer it announced goes (whatever text it had streamed), and
// the user's message stays, marked failed. Sent again (Retry, or the same text typed anew), that
// question is answered where the core holds it: the core names it by its stored id, and the list
// keeps one copy of it.
// Opened again, the conversation reads the same way: a last question with no answer after it was
// left by a failed turn (the model failing, a stream cut off, a sign-out or a quit mid-answer), and
// it is shown failed with Retry, unless a send of it still runs. A send outlives the view that
// started it (the user may open another page while the answer streams): a view opened meanwhile
// shows that question as being sent and loads the conversation again once the send has ended.
// A send also outlives the page (a reload, a full load of another page and back): the core says
// that a turn of the conversation still runs or waits ("answering"), and the page loaded anew shows
// the question as being sent too. It cannot see that turn end (the chat events carry no
// conversation id), so it asks again after any chat turn ends and every ANSWER_RECHECK_MS, and loads
// the conversation again once the core no longer answers it.
// Deltas are applied once per frame (see FrameBatch): every other event applies the waiting ones
// first, and a delta after its answer's completion is dropped.

import { tracker } from '$lib/analytics/track';
import * as api from '$lib/ipc';
import { getErrorMessage, type ChatMessage, type ChatMessageComplete, type ChatMessageDelta, type ChatToolActivity } from '$lib/ipc';
import { translate, type TranslationKey } from '$lib/i18n';
import { toast } from '$lib/components/ui/notifications.svelte';
import { aiEnergyStore } from '$lib/stores/ai-energy.svelte';
import { assistantStore } from '$lib/stores/assistants.svelte';
import { conversationSidebarStore } from '$lib/stores/conversation-sidebar.svelte';
import { registerUserBoundStore } from '$lib/stores/user-bound';
import { errorSummary } from '$lib/errors/explain';
import { FrameBatch } from './frame-batch';
import { refusedAtTheDoor, returned, type Returned } from './refusal';

export interface ShownMessage {
  id: string;
  content: string;
  role: 'user' | 'assistant';
  timestamp: number;
  streaming: boolean;
  status?: 'sending' | 'sent' | 'failed';
  /** Tools that failed while this answer was written (their names, each once). */
  failedTools?: string[];
  /** A failed local user message that the core had stored: the core's id of it. */
  storedId?: string;
}

/**
 * A text to show: a key of the tables, or a text as it stands (a locked reason); `cause` is the
 * failure behind it, told under it in the user's words.
 */
export type ShownError = ({ key: TranslationKey } | { text: string }) & { cause?: unknown };

/** A send that runs: its conversation, the local user message and, once announced, the answer. */
interface Turn {
  conversationId: string;
  local: ShownMessage;
  /** The core's id of the user message, from its "chat-message". */
  userId: string | null;
  answer: ShownMessage | null;
}

/** An answer long enough that its copy button is offered at its end as well. */
export function isLongAnswer(content: string): boolean {
  return content.length > 700 || content.split('\n').length > 12;
}

const ID_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-';

/** A local id of 21 characters drawn from the platform's cryptographic random source. */
export function localId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(21));
  let id = '';
  for (const byte of bytes) id += ID_ALPHABET[byte & 63];
  return id;
}

export const TOOL_CLEAR_DELAY_MS = 500;
/** How often a conversation answered by a turn no view of this page runs is asked about again. */
export const ANSWER_RECHECK_MS = 2000;

/** The sends that run, in any view of the page, by conversation (how many of each). */
const running = new Map<string, number>();
/** The views shown: the ones whose listeners are registered. */
const views = new Set<ConversationState>();
// The sends of the previous user never end for the interface (their answers are dropped).
registerUserBoundStore('conversations', { reset: () => running.clear() });

export class ConversationState {
  conversationId = $state('');
  messages = $state<ShownMessage[]>([]);
  title = $state('');
  assistantName = $state<string | null>(null);
  loading = $state(true);
  error = $state<ShownError | null>(null);
  locked = $state(false);
  lockedReason = $state<string | null>(null);
  retryText = $state<string | null>(null);
  toolActivity = $state<ChatToolActivity | null>(null);
  listenersReady = $state(false);
  deleting = $state(false);
  renaming = $state(false);
  /** The core does not know the conversation shown. */
  missing = $state(false);
  /** The conversations whose send runs now. */
  sendingIds = $state<string[]>([]);
  /** Grows with every change that should scroll the list to its end. */
  scrollTick = $state(0);
  /** The conversations whose title is being asked for (one entry per request). */
  titleIds = $state<string[]>([]);

  /** A send of the shown conversation started in a view left since runs (see the file's head). */
  sendingElsewhere = $state(false);

  /** A send of the shown conversation runs: its input waits for the answer. */
  readonly sendingHere = $derived(this.sendingIds.includes(this.conversationId) || this.sendingElsewhere);
  /** The shown conversation's title may still change: its header is busy. */
  readonly titlePending = $derived(this.titleIds.includes(this.conversationId));

  /** Whether the last load of the shown conversation succeeded. */
  #loadedOk = false;
  #assistantId: string | null = null;
  #loadGeneration = 0;
  /** The sends that run, by conversation. */
  #turns = new Map<string, Turn>();
  /** The turn whose user message was announced last, its answer not yet. */
  #announced: Turn | null = null;
  #toolTimer: ReturnType<typeof setTimeout> | null = null;
  /** The failed local message whose text Retry sends again. */
  #retryId: string | null = null;
  /** Grows with every rename the core took: a title asked for before it is not shown over the user's. */
  #renames = 0;
  /** The deltas that wait for the next frame. */
  #deltas = new FrameBatch(
    (id, text) => this.#applyDelta(id, text),
    () => this.#afterDeltas()
  );
  /** A flush of deltas changed an answer shown: the list scrolls once for all of them. */
  #deltaShown = false;
  /** The view went away (its listeners were removed): what its sends end with is told elsewhere. */
  #gone = false;
  /** The load whose conversation the core answers in a turn no view of this page runs, and its next check. */
  #watch: { id: string; generation: number; timer: ReturnType<typeof setTimeout> } | null = null;

  /** Registers the chat listeners; answers the function that removes them. */
  async subscribe(): Promise<() => void> {
    const removers = [
      await api.listenTo('chat-message', (p) => this.onMessage(p)),
      await api.listenTo('chat-message-delta', (p) => this.onDelta(p)),
      await api.listenTo('chat-message-complete', (p) => this.onComplete(p)),
      await api.listenTo('chat-tool-activity', (p) => this.onToolActivity(p)),
      await api.listenTo('chat-error', () => this.#turnEnded())
    ];
    this.listenersReady = true;
    this.#gone = false;
    views.add(this);
    return () => {
      this.#gone = true;
      views.delete(this);
      this.listenersReady = false;
      this.#unwatch();
      this.#deltas.flush();
      if (this.#toolTimer !== null) clearTimeout(this.#toolTimer);
      for (const remove of removers) remove();
    };
  }

  async load(id: string): Promise<void> {
    const generation = ++this.#loadGeneration;
    this.conversationId = id;
    this.loading = true;
    this.error = null;
    // A Retry belongs to the failure shown, which the load clears: it never sends into another conversation.
    this.retryText = null;
    this.#retryId = null;
    this.missing = false;
    this.sendingElsewhere = false;
    this.#loadedOk = false;
    this.#unwatch();
    try {
      const detail = await api.getConversation({ conversationId: id });
      if (generation !== this.#loadGeneration) return;
      if (detail === null) {
        this.missing = true;
        this.messages = [];
        this.title = '';
        this.error = { key: 'conversations.conversationNotFound' };
        return;
      }
      const history = await api.getConversationHistory({ conversationId: id });
      if (generation !== this.#loadGeneration) return;
      const stored: ShownMessage[] = history.map((m) => ({
        id: m.id,
        content: m.content,
        role: m.role === 'user' ? 'user' : 'assistant',
        timestamp: m.timestamp,
        streaming: false,
        // The tools that failed while the answer was written, kept with it by the core.
        ...(m.failedTools && m.failedTools.length > 0 ? { failedTools: m.failedTools } : {})
      }));
      this.#deltas.flush();
      const turn = this.#turns.get(id);
      // A turn that no view of this page runs: sent before the page was loaded.
      const answering = detail.answering === true && !turn && !running.has(id);
      this.messages = turn ? withTurn(stored, turn) : this.#unanswered(id, stored, answering);
      if (answering) this.#watchAnswer(id, generation);
      this.title = detail.title ?? '';
      this.#assistantId = detail.assistantId ?? null;
      this.locked = detail.locked ?? false;
      this.lockedReason = detail.lockedReason ?? null;
      if (detail.deletedAssistantName) {
        this.assistantName = `[Deleted] ${detail.deletedAssistantName}`;
      } else if (detail.assistantId) {
        this.assistantName = await this.#assistantName(detail.assistantId);
        if (generation !== this.#loadGeneration) return;
      } else {
        this.assistantName = null;
      }
      this.#loadedOk = true;
      if (!detail.hasStoredTitle && this.messages.length >= 2) {
        void this.#generateTitle('Failed to generate AI title for existing conversation:', false);
      }
    } catch (error) {
      if (generation !== this.#loadGeneration) return;
      console.error('Failed to load conversation:', error);
      this.error = { key: 'conversations.failedToLoad', cause: error };
    } finally {
      if (generation === this.#loadGeneration) this.loading = false;
    }
  }

  /**
   * The stored conversation as shown when no send of this view runs for it: a last question without
   * an answer is being sent from a view left since or from before the page was loaded (`answering`),
   * or else its turn failed (Retry sends it again, and the core answers it where it stands). While
   * the core answers, the input waits, also for a question it has not stored yet.
   */
  #unanswered(id: string, stored: ShownMessage[], answering: boolean): ShownMessage[] {
    const last = stored[stored.length - 1];
    if (answering) this.sendingElsewhere = true;
    if (last?.role !== 'user') return stored;
    if (running.has(id) || answering) {
      this.sendingElsewhere = true;
      return stored.with(-1, { ...last, status: 'sending' });
    }
    this.retryText = last.content;
    this.#retryId = last.id;
    this.error = { key: 'conversations.failedToSend' };
    return stored.with(-1, { ...last, status: 'failed', storedId: last.id });
  }

  async #assistantName(id: string): Promise<string | null> {
    try {
      return (await api.getAssistant({ id }))?.name ?? null;
    } catch {
      return null;
    }
  }

  /**
   * Sends one message of the input bar (already trimmed, not empty). A text the core refuses at the
   * door (see refusal.ts) is handed back to the field with the reason; it leaves no message behind.
   */
  async send(text: string): Promise<Returned | void> {
    if (this.locked) {
      this.error = this.lockedReason ? { text: this.lockedReason } : { key: 'conversations.lockedDefault' };
      return returned(null);
    }
    const conversationId = this.conversationId;
    if (this.#turns.has(conversationId)) return returned(null);
    const local: ShownMessage = { id: localId(), content: text, role: 'user', timestamp: Date.now() / 1000, streaming: false, status: 'sending' };
    const turn: Turn = { conversationId, local, userId: null, answer: null };
    this.#turns.set(conversationId, turn);
    running.set(conversationId, (running.get(conversationId) ?? 0) + 1);
    this.sendingIds = [...this.sendingIds, conversationId];
    this.messages = [...this.messages, local];
    this.scrollTick++;
    tracker.track('chat.message_sent');
    try {
      await api.sendMessage({ message: text, conversationId });
      this.#setStatus(turn, 'sent');
    } catch (error) {
      console.error('Failed to send message:', error);
      const message = getErrorMessage(error);
      const locked = /locked/i.test(message);
      // Refused before the core kept the question (it never announced it): nothing to send again.
      // The view it came from takes the text back; a view left since cannot, and tells it below.
      if (turn.userId === null && refusedAtTheDoor(error) && !this.#gone && conversationId === this.conversationId) {
        this.#dropUnfinishedAnswer(turn);
        if (this.messages.some((m) => m.id === turn.local.id)) this.messages = this.messages.filter((m) => m.id !== turn.local.id);
        if (locked) this.locked = true;
        return returned(errorSummary(error));
      }
      this.#setStatus(turn, 'failed');
      this.#dropUnfinishedAnswer(turn);
      if (this.#gone || conversationId !== this.conversationId) {
        // The user is elsewhere: the failure is told where they are (a view of this conversation
        // opened meanwhile shows it when it loads the conversation again).
        if (!shownElsewhere(this, conversationId)) {
          toast.failure(error, (summary) => `${translate('conversations.failedToSend')}: ${summary}`);
        }
        return;
      }
      this.retryText = text;
      this.#retryId = turn.local.id;
      this.error = locked
        ? this.lockedReason
          ? { text: this.lockedReason }
          : { key: 'conversations.lockedDefault' }
        : { key: 'conversations.failedToSend', cause: error };
    } finally {
      this.#turns.delete(conversationId);
      if (this.#announced === turn) this.#announced = null;
      this.sendingIds = this.sendingIds.filter((id) => id !== conversationId);
      sendEnded(this, conversationId);
    }
  }

  async retry(): Promise<void> {
    const text = this.retryText;
    if (text === null) return;
    tracker.track('chat.retried');
    this.error = null;
    // The message of the failed send being retried (not an older failure the user let stand).
    const failed = this.#retryId;
    if (this.messages.some((m) => m.id === failed)) this.messages = this.messages.filter((m) => m.id !== failed);
    this.retryText = null;
    this.#retryId = null;
    await this.send(text);
  }

  dismissError(): void {
    this.error = null;
    this.retryText = null;
    this.#retryId = null;
  }

  /** Deletes the conversation; answers whether it is gone. */
  async deleteConversation(): Promise<boolean> {
    this.deleting = true;
    try {
      await api.deleteConversation({ conversationId: this.conversationId });
      tracker.track('chat.deleted');
      this.#refreshLists(this.#assistantId);
      return true;
    } catch (error) {
      console.error('Failed to delete conversation:', error);
      this.error = { key: 'conversations.failedToDelete', cause: error };
      this.deleting = false;
      return false;
    }
  }

  /**
   * A conversation opened and left without a message is not kept. Only a conversation that loaded
   * well and holds nothing counts (after a failed load its messages are unknown), and none whose
   * send runs in any view or that the core answers (its question may not be stored yet).
   */
  shouldCleanUp(): boolean {
    return (
      this.conversationId !== '' &&
      !this.deleting &&
      !this.loading &&
      this.#loadedOk &&
      this.messages.length === 0 &&
      !running.has(this.conversationId) &&
      !this.sendingElsewhere
    );
  }

  cleanUp(): void {
    if (!this.shouldCleanUp()) return;
    const assistantId = this.#assistantId;
    api.deleteConversation({ conversationId: this.conversationId }).then(
      () => this.#refreshLists(assistantId),
      (error: unknown) => console.warn('Failed to cleanup empty conversation:', error)
    );
  }

  /**
   * Gives the conversation the user's title: the core keeps it in the conversation's file, the
   * header and both sidebar lists show it. Answers the failure, or null when the title is kept.
   */
  async rename(text: string): Promise<unknown> {
    const title = text.trim();
    if (title === '' || this.renaming) return null;
    const id = this.conversationId;
    this.renaming = true;
    try {
      const summary = await api.renameConversation({ conversationId: id, title });
      this.#renames++;
      if (id === this.conversationId) this.title = summary.title ?? title;
      this.#refreshLists(summary.assistantId ?? this.#assistantId);
      return null;
    } catch (error) {
      console.error('Failed to rename conversation:', error);
      return error ?? new Error('rename failed');
    } finally {
      this.renaming = false;
    }
  }

  /** The sidebar's lists (the recent one and the assistant's) show what the core now holds. */
  #refreshLists(assistantId: string | null): void {
    const refreshes: Promise<unknown>[] = [conversationSidebarStore.refreshAllConversations(assistantStore.assistants)];
    if (assistantId && conversationSidebarStore.conversationCache.has(assistantId)) {
      refreshes.push(conversationSidebarStore.refreshCacheForAssistant(assistantId));
    }
    Promise.all(refreshes).catch((error: unknown) => console.warn('Failed to refresh conversations:', error));
  }

  // ---- events

  /** Applies the deltas that wait for the next frame now. */
  flush(): void {
    this.#deltas.flush();
  }

  onMessage(payload: ChatMessage): void {
    this.#deltas.flush();
    if (payload.role === 'user') {
      const open = [...this.#turns.values()].filter((t) => t.userId === null);
      const turn = open.find((t) => t.local.content === payload.content) ?? (open.length === 1 ? open[0]! : null);
      if (turn) {
        turn.userId = payload.id;
        this.#announced = turn;
        if (turn.conversationId === this.conversationId) this.#dropCopies(turn.local.id, payload.id);
      }
      return;
    }
    if (this.messages.some((m) => m.id === payload.id)) return;
    // Without a send of ours waiting for its answer, the answer belongs to another page.
    const unanswered = [...this.#turns.values()].filter((t) => t.answer === null);
    const turn = this.#announced ?? (unanswered.length === 1 ? unanswered[0]! : null);
    this.#announced = null;
    if (!turn || turn.answer !== null) return;
    turn.answer = { id: payload.id, content: payload.content, role: 'assistant', timestamp: payload.timestamp, streaming: payload.streaming ?? true };
    if (turn.conversationId !== this.conversationId) return;
    this.messages = [...this.messages, turn.answer];
    this.scrollTick++;
  }

  onDelta(payload: ChatMessageDelta): void {
    this.#deltas.add(payload.id, payload.content);
  }

  onComplete(payload: ChatMessageComplete): void {
    this.#deltas.close(payload.id);
    this.#turnEnded();
    if (!this.#updateAnswer(payload.id, (m) => ({ ...m, content: payload.content, streaming: false, status: 'sent' }))) return;
    this.scrollTick++;
    aiEnergyStore.refreshAfterActivity();
    if (this.messages.length === 2) void this.#generateTitle('Failed to generate AI title:');
  }

  onToolActivity(payload: ChatToolActivity): void {
    this.#deltas.flush();
    if (payload.status === 'error') {
      this.#updateAnswer(payload.id, (m) =>
        m.failedTools?.includes(payload.tool) ? m : { ...m, failedTools: [...(m.failedTools ?? []), payload.tool] }
      );
    }
    if (this.#toolTimer !== null) clearTimeout(this.#toolTimer);
    this.#toolTimer = null;
    if (payload.status === 'complete' || payload.status === 'error') {
      this.#toolTimer = setTimeout(() => {
        this.#toolTimer = null;
        this.toolActivity = null;
      }, TOOL_CLEAR_DELAY_MS);
    } else {
      this.toolActivity = payload;
    }
  }

  /** The tool activity shown on a message: only its own, on the last one, and only while it streams. */
  activityFor(message: ShownMessage): ChatToolActivity | null {
    const last = this.messages[this.messages.length - 1];
    if (last?.id !== message.id || !message.streaming) return null;
    return this.toolActivity?.id === message.id ? this.toolActivity : null;
  }

  // ---- helpers

  /** Asks the core again in a while whether it still answers the conversation of load `generation`. */
  #watchAnswer(id: string, generation: number): void {
    this.#unwatch();
    this.#watch = { id, generation, timer: setTimeout(() => void this.#recheck(), ANSWER_RECHECK_MS) };
  }

  #unwatch(): void {
    if (this.#watch !== null) clearTimeout(this.#watch.timer);
    this.#watch = null;
  }

  /**
   * A chat turn ended (its completion or its error, which name no conversation): it may be the one
   * the core answered the shown conversation in, and the conversation is loaded again as it stands.
   */
  #turnEnded(): void {
    const watch = this.#watch;
    if (watch === null) return;
    this.#unwatch();
    if (!this.#gone && watch.generation === this.#loadGeneration) void this.load(watch.id);
  }

  /** Loads the watched conversation again once the core no longer answers it; else asks again later. */
  async #recheck(): Promise<void> {
    const watch = this.#watch;
    this.#watch = null;
    if (watch === null || this.#gone || watch.generation !== this.#loadGeneration) return;
    // A refusal (signed out, another account's library, the conversation gone) ends the watch: the
    // conversation is loaded again and shows what stands, and nothing keeps asking for a user who left.
    let answering = false;
    try {
      answering = (await api.getConversation({ conversationId: watch.id }))?.answering === true;
    } catch (error) {
      console.warn('Failed to ask whether the conversation is still answered:', error);
    }
    if (this.#gone || watch.generation !== this.#loadGeneration || this.#watch !== null) return;
    if (answering) this.#watchAnswer(watch.id, watch.generation);
    else void this.load(watch.id);
  }

  #applyDelta(id: string, text: string): void {
    if (this.#updateAnswer(id, (m) => ({ ...m, content: m.content + text, streaming: true }))) this.#deltaShown = true;
  }

  #afterDeltas(): void {
    if (!this.#deltaShown) return;
    this.#deltaShown = false;
    this.scrollTick++;
  }

  /**
   * Changes an answer where it is held: in its running turn and in the list shown. Answers whether
   * the list shown holds it.
   */
  #updateAnswer(id: string, change: (message: ShownMessage) => ShownMessage): boolean {
    for (const turn of this.#turns.values()) {
      if (turn.answer?.id === id) turn.answer = change(turn.answer);
    }
    const index = this.messages.findIndex((m) => m.id === id);
    if (index < 0) return false;
    this.messages[index] = change(this.messages[index]!);
    return true;
  }

  #setStatus(turn: Turn, status: 'sent' | 'failed'): void {
    // A failed message that the core holds keeps the core's id: sent again, the core names it by it.
    const stored = status === 'failed' && turn.userId !== null ? { storedId: turn.userId } : {};
    turn.local = { ...turn.local, status, ...stored };
    const index = this.messages.findIndex((m) => m.id === turn.local.id);
    if (index >= 0) this.messages[index] = { ...this.messages[index]!, status, ...stored };
  }

  /**
   * The core answers the user message `storedId` of the send whose local message is `localId`: when
   * that is a question it already held (a failed turn's, sent again), the list may show it already,
   * as loaded or as the failed message; the local message now stands for it alone.
   */
  #dropCopies(localId: string, storedId: string): void {
    const copy = (m: ShownMessage) => m.id !== localId && (m.id === storedId || m.storedId === storedId);
    if (this.messages.some(copy)) this.messages = this.messages.filter((m) => !copy(m));
  }

  /**
   * The answer of a failed turn leaves the list unless it completed (then the core stored it): the
   * core keeps nothing of an unfinished one, and the list shows what reopening it would show.
   */
  #dropUnfinishedAnswer(turn: Turn): void {
    this.#deltas.flush();
    const answer = turn.answer;
    if (answer === null || this.toolActivity?.id === answer.id) {
      if (this.#toolTimer !== null) clearTimeout(this.#toolTimer);
      this.#toolTimer = null;
      this.toolActivity = null;
    }
    if (answer === null) return;
    turn.answer = null;
    this.#deltas.close(answer.id);
    if (answer.status === 'sent') return;
    if (this.messages.some((m) => m.id === answer.id)) this.messages = this.messages.filter((m) => m.id !== answer.id);
  }

  /**
   * Asks the core for a title when the conversation has none stored. Whether one is stored is asked
   * again unless the caller has just read it (`hasStoredTitle`): the user may have named the
   * conversation since it was loaded. The core answers a title the user gave as it stands, also
   * when the user's title lands while the model writes one.
   */
  async #generateTitle(warning: string, hasStoredTitle?: boolean): Promise<void> {
    const id = this.conversationId;
    const renames = this.#renames;
    this.titleIds = [...this.titleIds, id];
    try {
      const stored = hasStoredTitle ?? (await api.getConversation({ conversationId: id }))?.hasStoredTitle ?? true;
      if (stored) return;
      const title = await api.generateConversationTitle({ conversationId: id });
      if (id !== this.conversationId) return;
      if (renames === this.#renames) this.title = title;
      this.#refreshLists(this.#assistantId);
    } catch (error) {
      console.warn(warning, error);
    } finally {
      const at = this.titleIds.indexOf(id);
      this.titleIds = this.titleIds.filter((_, i) => i !== at);
    }
  }
}

/**
 * A stored conversation as shown while a send of it runs: the core already holds the user message
 * (shown as the local one, with its status), and the answer streams after it.
 */
function withTurn(stored: ShownMessage[], turn: Turn): ShownMessage[] {
  const list = [...stored];
  const user = turn.userId === null ? -1 : list.findIndex((m) => m.id === turn.userId);
  if (user >= 0) list[user] = turn.local;
  else list.push(turn.local);
  const answer = turn.answer;
  if (answer !== null && !list.some((m) => m.id === answer.id)) list.push(answer);
  return list;
}

/** Whether a view other than `view` shows the conversation. */
function shownElsewhere(view: ConversationState, conversationId: string): boolean {
  for (const other of views) if (other !== view && other.conversationId === conversationId) return true;
  return false;
}

/**
 * A send of `view` has ended: the other views that show its conversation (opened after `view` was
 * left) load it again, as it is stored now.
 */
function sendEnded(view: ConversationState, conversationId: string): void {
  const left = (running.get(conversationId) ?? 0) - 1;
  if (left > 0) running.set(conversationId, left);
  else running.delete(conversationId);
  for (const other of views) {
    if (other !== view && other.conversationId === conversationId) void other.load(conversationId);
  }
}
