// The state behind the conversation page: one stored conversation, the user's sends and the
// streamed answer. The chat events carry no conversation id, so an announced answer is taken only
// while this page has a send of the shown conversation running; a failed turn ends the answer it
// announced (and drops it when nothing arrived).

import { tracker } from '$lib/analytics/track';
import * as api from '$lib/ipc';
import { getErrorMessage, type ChatMessage, type ChatMessageComplete, type ChatMessageDelta, type ChatToolActivity } from '$lib/ipc';
import type { TranslationKey } from '$lib/i18n';
import { aiEnergyStore } from '$lib/stores/ai-energy.svelte';
import { assistantStore } from '$lib/stores/assistants.svelte';
import { conversationSidebarStore } from '$lib/stores/conversation-sidebar.svelte';

export interface ShownMessage {
  id: string;
  content: string;
  role: 'user' | 'assistant';
  timestamp: number;
  streaming: boolean;
  status?: 'sending' | 'sent' | 'failed';
}

/** A text to show: a key of the tables, or a text as it stands (a locked reason). */
export type ShownError = { key: TranslationKey } | { text: string };

const ID_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-';

/** A local id of 21 characters drawn from the platform's cryptographic random source. */
export function localId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(21));
  let id = '';
  for (const byte of bytes) id += ID_ALPHABET[byte & 63];
  return id;
}

export const TOOL_CLEAR_DELAY_MS = 500;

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
  /** Grows with every change that should scroll the list to its end. */
  scrollTick = $state(0);

  /** Whether the last load of the shown conversation succeeded. */
  #loadedOk = false;
  #assistantId: string | null = null;
  #loadGeneration = 0;
  /** The conversation whose send runs now, and the answer it announced. */
  #sendingFor: string | null = null;
  #placeholderId: string | null = null;
  #toolTimer: ReturnType<typeof setTimeout> | null = null;

  /** Registers the four chat listeners; answers the function that removes them. */
  async subscribe(): Promise<() => void> {
    const removers = [
      await api.listenTo('chat-message', (p) => this.onMessage(p)),
      await api.listenTo('chat-message-delta', (p) => this.onDelta(p)),
      await api.listenTo('chat-message-complete', (p) => this.onComplete(p)),
      await api.listenTo('chat-tool-activity', (p) => this.onToolActivity(p))
    ];
    this.listenersReady = true;
    return () => {
      this.listenersReady = false;
      if (this.#toolTimer !== null) clearTimeout(this.#toolTimer);
      for (const remove of removers) remove();
    };
  }

  async load(id: string): Promise<void> {
    const generation = ++this.#loadGeneration;
    this.conversationId = id;
    this.loading = true;
    this.error = null;
    this.#loadedOk = false;
    try {
      const detail = await api.getConversation({ conversationId: id });
      if (generation !== this.#loadGeneration) return;
      if (detail === null) {
        this.error = { key: 'conversations.conversationNotFound' };
        return;
      }
      const history = await api.getConversationHistory({ conversationId: id });
      if (generation !== this.#loadGeneration) return;
      this.messages = history.map((m) => ({
        id: m.id,
        content: m.content,
        role: m.role === 'user' ? 'user' : 'assistant',
        timestamp: m.timestamp,
        streaming: false
      }));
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
        void this.#generateTitle('Failed to generate AI title for existing conversation:');
      }
    } catch (error) {
      if (generation !== this.#loadGeneration) return;
      console.error('Failed to load conversation:', error);
      this.error = { key: 'conversations.failedToLoad' };
    } finally {
      if (generation === this.#loadGeneration) this.loading = false;
    }
  }

  async #assistantName(id: string): Promise<string | null> {
    try {
      return (await api.getAssistant({ id }))?.name ?? null;
    } catch {
      return null;
    }
  }

  /** Sends one message of the input bar (already trimmed, not empty). */
  async send(text: string): Promise<void> {
    if (this.locked) {
      this.error = this.lockedReason ? { text: this.lockedReason } : { key: 'conversations.lockedDefault' };
      return;
    }
    const conversationId = this.conversationId;
    const local: ShownMessage = { id: localId(), content: text, role: 'user', timestamp: Date.now() / 1000, streaming: false, status: 'sending' };
    this.messages = [...this.messages, local];
    this.scrollTick++;
    tracker.track('chat.message_sent');
    this.#sendingFor = conversationId;
    this.#placeholderId = null;
    try {
      await api.sendMessage({ message: text, conversationId });
      this.#setStatus(local.id, 'sent');
    } catch (error) {
      console.error('Failed to send message:', error);
      this.#setStatus(local.id, 'failed');
      this.#endFailedAnswer();
      if (conversationId !== this.conversationId) return;
      this.retryText = text;
      const message = getErrorMessage(error);
      this.error = /locked/i.test(message)
        ? this.lockedReason
          ? { text: this.lockedReason }
          : { key: 'conversations.lockedDefault' }
        : { key: 'conversations.failedToSend' };
    } finally {
      this.#sendingFor = null;
      this.#placeholderId = null;
    }
  }

  async retry(): Promise<void> {
    const text = this.retryText;
    if (text === null) return;
    tracker.track('chat.retried');
    this.error = null;
    const failed = this.messages.findIndex((m) => m.status === 'failed');
    if (failed >= 0) this.messages = this.messages.filter((_, i) => i !== failed);
    this.retryText = null;
    await this.send(text);
  }

  dismissError(): void {
    this.error = null;
    this.retryText = null;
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
      this.error = { key: 'conversations.failedToDelete' };
      this.deleting = false;
      return false;
    }
  }

  /**
   * A conversation opened and left without a message is not kept. Only a conversation that loaded
   * well and holds nothing counts: after a failed load its messages are unknown.
   */
  shouldCleanUp(): boolean {
    return this.conversationId !== '' && !this.deleting && !this.loading && this.#loadedOk && this.messages.length === 0 && this.#sendingFor === null;
  }

  cleanUp(): void {
    if (!this.shouldCleanUp()) return;
    const assistantId = this.#assistantId;
    api.deleteConversation({ conversationId: this.conversationId }).then(
      () => this.#refreshLists(assistantId),
      (error: unknown) => console.warn('Failed to cleanup empty conversation:', error)
    );
  }

  /** The sidebar stops listing a conversation that is gone. */
  #refreshLists(assistantId: string | null): void {
    const refreshes: Promise<unknown>[] = [conversationSidebarStore.refreshAllConversations(assistantStore.assistants)];
    if (assistantId && conversationSidebarStore.conversationCache.has(assistantId)) {
      refreshes.push(conversationSidebarStore.refreshCacheForAssistant(assistantId));
    }
    Promise.all(refreshes).catch((error: unknown) => console.warn('Failed to refresh conversations:', error));
  }

  // ---- events

  onMessage(payload: ChatMessage): void {
    if (payload.role === 'user') return;
    if (this.messages.some((m) => m.id === payload.id)) return;
    // Without a send of the shown conversation, the answer belongs to another one.
    if (this.#sendingFor === null || this.#sendingFor !== this.conversationId || this.#placeholderId !== null) return;
    this.#placeholderId = payload.id;
    this.messages = [
      ...this.messages,
      { id: payload.id, content: payload.content, role: 'assistant', timestamp: payload.timestamp, streaming: payload.streaming ?? true }
    ];
    this.scrollTick++;
  }

  onDelta(payload: ChatMessageDelta): void {
    const index = this.messages.findIndex((m) => m.id === payload.id);
    if (index < 0) return;
    const message = this.messages[index]!;
    this.messages[index] = { ...message, content: message.content + payload.content, streaming: true };
    this.scrollTick++;
  }

  onComplete(payload: ChatMessageComplete): void {
    const index = this.messages.findIndex((m) => m.id === payload.id);
    if (index < 0) return;
    this.messages[index] = { ...this.messages[index]!, content: payload.content, streaming: false, status: 'sent' };
    this.scrollTick++;
    aiEnergyStore.refreshAfterActivity();
    if (this.messages.length === 2) void this.#generateTitle('Failed to generate AI title:');
  }

  onToolActivity(payload: ChatToolActivity): void {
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

  /** The tool activity shown on a message: only the last one, and only while it streams. */
  activityFor(message: ShownMessage): ChatToolActivity | null {
    const last = this.messages[this.messages.length - 1];
    return last?.id === message.id && message.streaming ? this.toolActivity : null;
  }

  // ---- helpers

  #setStatus(id: string, status: 'sent' | 'failed'): void {
    const index = this.messages.findIndex((m) => m.id === id);
    if (index >= 0) this.messages[index] = { ...this.messages[index]!, status };
  }

  /** The answer of a failed turn stops streaming; an empty one is dropped. */
  #endFailedAnswer(): void {
    const id = this.#placeholderId;
    if (this.#toolTimer !== null) clearTimeout(this.#toolTimer);
    this.#toolTimer = null;
    this.toolActivity = null;
    if (id === null) return;
    const index = this.messages.findIndex((m) => m.id === id);
    if (index < 0) return;
    const message = this.messages[index]!;
    if (message.content === '') this.messages = this.messages.filter((m) => m.id !== id);
    else this.messages[index] = { ...message, streaming: false };
  }

  async #generateTitle(warning: string): Promise<void> {
    const id = this.conversationId;
    try {
      const title = await api.generateConversationTitle({ conversationId: id });
      if (id !== this.conversationId) return;
      this.title = title;
      await conversationSidebarStore.refreshAllConversations(assistantStore.assistants);
    } catch (error) {
      console.warn(warning, error);
    }
  }
}
