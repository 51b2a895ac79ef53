// The sidebar's conversation lists: every conversation of the user (for the recent list and the
// quick chats), the conversations of each expanded assistant (fetched once, then cached), the
// expanded items, the search text and the new-chat picker. Command failures reach the caller. An
// answer that lands after a reset (sign-out, another user) is dropped.

import * as api from '$lib/ipc';
import type { AssistantResponse, ConversationResponse } from '$lib/ipc';
import { registerUserBoundStore } from './user-bound';

/** The quick-chats item's key in the expanded set; it never loads anything. */
export const QUICK_CHATS_ID = '__quick_chats__';
export const RECENT_LIMIT = 5;

export type SidebarConversation = ConversationResponse & { assistantName?: string };

function newestFirst<T extends { updatedAt: string }>(list: readonly T[]): T[] {
  return [...list].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
}

/** Whether a title contains the search text, ignoring case; a missing title counts as empty. */
export function titleMatches(title: string | null | undefined, query: string): boolean {
  if (query === '') return true;
  return (title ?? '').toLowerCase().includes(query.toLowerCase());
}

export class ConversationSidebarStore {
  expandedAssistants = $state<Set<string>>(new Set());
  conversationCache = $state<Map<string, ConversationResponse[]>>(new Map());
  loadingAssistants = $state<Set<string>>(new Set());
  allConversations = $state<SidebarConversation[]>([]);
  allConversationsLoaded = $state(false);
  /** True while the list of all conversations is being fetched. */
  allConversationsLoading = $state(false);
  searchQuery = $state('');
  isPickerOpen = $state(false);

  #generation = 0;

  readonly recentConversations = $derived(newestFirst(this.allConversations).slice(0, RECENT_LIMIT));

  readonly recentConversationsByAssistant = $derived.by(() => {
    const map = new Map<string, SidebarConversation>();
    for (const conversation of newestFirst(this.allConversations)) {
      if (conversation.assistantId && !map.has(conversation.assistantId)) map.set(conversation.assistantId, conversation);
    }
    return map;
  });

  readonly quickChatsAll = $derived(
    newestFirst(this.allConversations.filter((c) => !c.assistantId && titleMatches(c.title, this.searchQuery)))
  );

  isExpanded(id: string): boolean {
    return this.expandedAssistants.has(id);
  }

  isLoading(id: string): boolean {
    return this.loadingAssistants.has(id);
  }

  /**
   * Collapses an expanded item, or expands it and fetches its list the first time. Ignored while
   * the item's list is loading. A failed fetch leaves the item expanded with nothing cached.
   */
  async toggleExpanded(id: string): Promise<void> {
    if (this.loadingAssistants.has(id)) return;
    if (this.expandedAssistants.has(id)) {
      this.#setExpanded(id, false);
      return;
    }
    this.#setExpanded(id, true);
    if (id === QUICK_CHATS_ID || this.conversationCache.has(id)) return;
    await this.#fetchForAssistant(id);
  }

  /** Expands an item without collapsing it (following the conversation shown). */
  async expand(id: string): Promise<void> {
    if (this.expandedAssistants.has(id)) return;
    await this.toggleExpanded(id);
  }

  async refreshCacheForAssistant(id: string): Promise<void> {
    await this.#fetchForAssistant(id);
  }

  removeFromCache(id: string): void {
    if (!this.conversationCache.has(id)) return;
    const next = new Map(this.conversationCache);
    next.delete(id);
    this.conversationCache = next;
  }

  filteredConversations(assistantId: string): ConversationResponse[] {
    return (this.conversationCache.get(assistantId) ?? []).filter((c) => titleMatches(c.title, this.searchQuery));
  }

  findConversation(id: string): SidebarConversation | undefined {
    return this.allConversations.find((c) => c.id === id);
  }

  async loadAllConversations(): Promise<void> {
    if (this.allConversationsLoaded) return;
    await this.#loadAll();
  }

  async refreshAllConversations(assistants?: readonly AssistantResponse[]): Promise<void> {
    const loaded = await this.#loadAll();
    if (loaded && assistants && assistants.length > 0) this.enrichAssistantNames(assistants);
  }

  enrichAssistantNames(assistants: readonly AssistantResponse[]): void {
    if (!this.allConversationsLoaded || assistants.length === 0) return;
    const names = new Map(assistants.map((a) => [a.id, a.name]));
    this.allConversations = this.allConversations.map((c) => {
      const name = c.assistantId ? names.get(c.assistantId) : undefined;
      const { assistantName: _, ...rest } = c;
      return name === undefined ? rest : { ...rest, assistantName: name };
    });
  }

  setSearchQuery(text: string): void {
    this.searchQuery = text;
  }

  openPicker(): void {
    this.isPickerOpen = true;
  }

  closePicker(): void {
    this.isPickerOpen = false;
  }

  reset(): void {
    this.#generation++;
    this.expandedAssistants = new Set();
    this.conversationCache = new Map();
    this.loadingAssistants = new Set();
    this.allConversations = [];
    this.allConversationsLoaded = false;
    this.allConversationsLoading = false;
    this.searchQuery = '';
    this.isPickerOpen = false;
  }

  /** Answers whether the list was taken (false when the user changed meanwhile). */
  async #loadAll(): Promise<boolean> {
    const generation = this.#generation;
    this.allConversationsLoading = true;
    try {
      const list = await api.listConversations();
      if (generation !== this.#generation) return false;
      this.allConversations = list;
      this.allConversationsLoaded = true;
      return true;
    } finally {
      if (generation === this.#generation) this.allConversationsLoading = false;
    }
  }

  async #fetchForAssistant(id: string): Promise<void> {
    const generation = this.#generation;
    this.#setLoading(id, true);
    try {
      const list = await api.listConversationsByAssistant({ assistantId: id });
      if (generation !== this.#generation) return;
      const next = new Map(this.conversationCache);
      next.set(id, list);
      this.conversationCache = next;
    } finally {
      if (generation === this.#generation) this.#setLoading(id, false);
    }
  }

  #setExpanded(id: string, expanded: boolean): void {
    const next = new Set(this.expandedAssistants);
    if (expanded) next.add(id);
    else next.delete(id);
    this.expandedAssistants = next;
  }

  #setLoading(id: string, loading: boolean): void {
    const next = new Set(this.loadingAssistants);
    if (loading) next.add(id);
    else next.delete(id);
    this.loadingAssistants = next;
  }
}

export const conversationSidebarStore = new ConversationSidebarStore();
registerUserBoundStore('conversationSidebar', conversationSidebarStore);
