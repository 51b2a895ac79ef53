// The interface language: the current code as an observable value, the choice kept in local
// storage, and the lookup of texts by dot-separated key with English as the fallback.

import { readonly, writable, type Readable } from 'svelte/store';
import { DEFAULT_LANGUAGE, TRANSLATIONS, isLanguageCode, type LanguageCode } from './languages';
import type { en } from './tables/en';
import type { TranslationKeyOf, TranslationTree, TranslationValues } from './types';

/** A key of the English table's texts: `translate` takes no other. */
export type TranslationKey = TranslationKeyOf<typeof en>;

/** Local-storage entry that holds the last chosen language code as plain text. */
export const LOCALE_STORAGE_KEY = 'ai-chat-locale';

const current = writable<LanguageCode>(DEFAULT_LANGUAGE);
let currentCode: LanguageCode = DEFAULT_LANGUAGE;
current.subscribe((code) => {
  currentCode = code;
});

/** The current language code; subscribers are called at once and after every change. */
export const locale: Readable<LanguageCode> = readonly(current);

export function getLocale(): LanguageCode {
  return currentCode;
}

/**
 * Switches to `code` and remembers it, when a table exists for it; any other code changes nothing.
 * A storage that refuses access leaves the choice unremembered for this run but still switches.
 */
export function setLocale(code: string): void {
  if (!isLanguageCode(code)) return;
  current.set(code);
  try {
    if (typeof localStorage !== 'undefined') localStorage.setItem(LOCALE_STORAGE_KEY, code);
  } catch (error) {
    console.warn('Failed to store the language choice:', error);
  }
}

/**
 * Chooses the start-up language: the stored choice, else the web view's language when it is one of
 * ours, else English. Sets `locale` to it without writing local storage and returns it. Throws when
 * local storage refuses access (the locale manager falls back to English then).
 */
export function initLocale(): LanguageCode {
  let result: LanguageCode = DEFAULT_LANGUAGE;
  let stored = false;
  if (typeof localStorage !== 'undefined') {
    const saved = localStorage.getItem(LOCALE_STORAGE_KEY);
    if (isLanguageCode(saved)) {
      result = saved;
      stored = true;
    }
  }
  if (!stored && typeof navigator !== 'undefined' && typeof navigator.language === 'string') {
    const base = navigator.language.split('-')[0];
    if (isLanguageCode(base)) result = base;
  }
  current.set(result);
  return result;
}

type Node = string | TranslationTree;

/** Follows the key's segments from the table's root; undefined at the first one that is missing. */
function walk(table: TranslationTree | undefined, segments: readonly string[]): Node | undefined {
  let node: Node | undefined = table;
  for (const segment of segments) {
    // Own members only: "constructor" or "toString" must not reach the object prototype.
    if (node === undefined || typeof node === 'string' || !Object.hasOwn(node, segment)) return undefined;
    node = node[segment];
  }
  return node;
}

const MARKER = /\{([A-Za-z0-9_]+)\}/g;

function fill(text: string, values: TranslationValues): string {
  return text.replace(MARKER, (marker, name: string) => {
    if (!Object.hasOwn(values, name)) return marker;
    const value = values[name];
    return value === null || value === undefined ? marker : String(value);
  });
}

/**
 * The text for `key` in the given language (the current one when no code is given), falling back
 * to English; with values, every `{name}` marker whose value is set is replaced by it. A key that
 * no table has, or that names a group, gives the key itself and a warning.
 */
export function translate(key: TranslationKey, values?: TranslationValues): string;
export function translate(key: TranslationKey, language?: string, values?: TranslationValues): string;
export function translate(
  key: TranslationKey,
  languageOrValues?: string | TranslationValues,
  maybeValues?: TranslationValues
): string {
  let language: string = currentCode;
  let values: TranslationValues | undefined = maybeValues;
  if (typeof languageOrValues === 'string') language = languageOrValues;
  else if (languageOrValues !== undefined && languageOrValues !== null) values = languageOrValues;

  const segments = key.split('.');
  const table = isLanguageCode(language) ? TRANSLATIONS[language] : undefined;
  let node = walk(table, segments);
  if (node === undefined) node = walk(TRANSLATIONS[DEFAULT_LANGUAGE], segments);
  if (node === undefined) {
    console.warn(`Translation key not found: ${key}`);
    return key;
  }
  if (typeof node !== 'string') {
    console.warn(`Translation value is not a string: ${key}`);
    return key;
  }
  return values ? fill(node, values) : node;
}
