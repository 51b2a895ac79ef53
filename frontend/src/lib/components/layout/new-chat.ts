// What the sidebar's "New Chat" does, and starting a chat from the sidebar.

import { tracker } from '$lib/analytics/track';
import { createNewConversation, type AssistantResponse } from '$lib/ipc';
import { assistantStore } from '$lib/stores/assistants.svelte';
import { conversationSidebarStore } from '$lib/stores/conversation-sidebar.svelte';

export type NewChatChoice =
  | { kind: 'context'; assistantId: string }
  | { kind: 'single'; assistantId: string }
  | { kind: 'quick' }
  | { kind: 'picker' };

/** The assistant whose page (detail or editor) the path shows; "/assistants/new" shows none. */
export function assistantOfPath(path: string): string | null {
  const match = /^\/assistants\/([^/]+)(?:\/edit)?\/?$/.exec(path);
  if (!match || match[1] === 'new') return null;
  return decodeURIComponent(match[1]!);
}

export function decideNewChat(path: string, assistants: readonly AssistantResponse[]): NewChatChoice {
  const onPage = assistantOfPath(path);
  if (onPage !== null) return { kind: 'context', assistantId: onPage };
  if (assistants.length === 1) return { kind: 'single', assistantId: assistants[0]!.id };
  if (assistants.length === 0) return { kind: 'quick' };
  return { kind: 'picker' };
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

/** Favourites first, then by name. */
export function favouritesFirst(assistants: readonly AssistantResponse[]): AssistantResponse[] {
  return [...assistants].sort(
    (a, b) => Number(b.isFavorite) - Number(a.isFavorite) || collator.compare(a.name, b.name)
  );
}

/**
 * Creates a conversation (with the assistant, or a quick chat without one), refreshes the lists
 * that show it and opens it. A failure is logged and leaves the user where they are.
 */
export async function startChat(assistantId: string | null, open: (path: string) => unknown): Promise<void> {
  if (assistantId) tracker.track('new_chat.assistant_selected', { assistantId });
  else tracker.track('new_chat.quick_chat_selected');
  conversationSidebarStore.closePicker();
  await openNewConversation(assistantId, open);
}

/** The conversation part of a start: create, refresh both lists, open. */
export async function openNewConversation(assistantId: string | null, open: (path: string) => unknown): Promise<void> {
  let id: string;
  try {
    id = await createNewConversation(assistantId ? { assistantId } : {});
  } catch (error) {
    console.error('Failed to create conversation:', error);
    return;
  }
  const refreshes: Promise<unknown>[] = [conversationSidebarStore.refreshAllConversations(assistantStore.assistants)];
  if (assistantId) refreshes.push(conversationSidebarStore.refreshCacheForAssistant(assistantId));
  for (const outcome of await Promise.allSettled(refreshes)) {
    if (outcome.status === 'rejected') console.error('Failed to refresh conversations:', outcome.reason);
  }
  await open(`/conversations/${encodeURIComponent(id)}`);
}
