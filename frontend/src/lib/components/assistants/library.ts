// The library's pure rules: the order of the cards, the origin filter, the card's short
// description, the export file's name and the delete confirmation's text.

import { translate } from '$lib/i18n';
import type { AssistantResponse } from '$lib/ipc';

export type OriginFilter = 'all' | 'local' | 'marketplace';

/** Favourites first; within each group the given order (the store's order by name) is kept. */
export function favouritesFirst(assistants: readonly AssistantResponse[]): AssistantResponse[] {
  return [...assistants.filter((a) => a.isFavorite), ...assistants.filter((a) => !a.isFavorite)];
}

export function isMarketplace(assistant: AssistantResponse): boolean {
  return !!assistant.marketplaceId;
}

export function byOrigin(assistants: readonly AssistantResponse[], filter: OriginFilter): AssistantResponse[] {
  if (filter === 'all') return [...assistants];
  return assistants.filter((a) => isMarketplace(a) === (filter === 'marketplace'));
}

/** The cards the library page draws at a time; a button draws the next as many. */
export const LIBRARY_PAGE = 200;

export const DESCRIPTION_LIMIT = 100;

/** The description cut to its first 100 characters, with "..." when it was longer. */
export function shortDescription(text: string | undefined): string {
  if (!text) return '';
  const chars = [...text];
  return chars.length > DESCRIPTION_LIMIT ? `${chars.slice(0, DESCRIPTION_LIMIT).join('')}...` : text;
}

export const EXPORT_EXTENSION = '.lanternix.yaml';
export const EXPORT_FILTERS = [{ name: 'Lanternix', extensions: ['lanternix.yaml', 'yaml'] }];

/** Every character outside A-Z, a-z and 0-9 becomes "-", then lower case; "assistant" when empty. */
export function exportFileStem(name: string | undefined | null): string {
  const stem = (name ?? '').replace(/[^A-Za-z0-9]/gu, '-').toLowerCase();
  return stem === '' ? 'assistant' : stem;
}

/**
 * The delete confirmation's text, wherever an assistant is deleted: the question, and what becomes
 * of its conversations (the core keeps them, locked).
 */
export function deleteConfirmText(name: string, language?: string): string {
  return `${translate('assistants.deleteConfirmMessage', language, { name })} ${translate('assistants.deleteConfirmConversations', language)}`;
}
