import type { TranslationTree } from './types';
import { en } from './tables/en';

/** The interface languages, in the order in which their tables are kept. */
export const LANGUAGE_CODES = ['en', 'pl', 'de', 'ru', 'fr', 'uk'] as const;

export type LanguageCode = (typeof LANGUAGE_CODES)[number];

export const DEFAULT_LANGUAGE: LanguageCode = 'en';

export function isLanguageCode(value: unknown): value is LanguageCode {
  return typeof value === 'string' && (LANGUAGE_CODES as readonly string[]).includes(value);
}

// English is part of the interface's code, as the fallback of every lookup; every other table is a
// module of its own, fetched the first time its language is wanted.
const LOADERS: Readonly<Record<Exclude<LanguageCode, 'en'>, () => Promise<TranslationTree>>> = {
  pl: () => import('./tables/pl').then((m) => m.pl),
  de: () => import('./tables/de').then((m) => m.de),
  ru: () => import('./tables/ru').then((m) => m.ru),
  fr: () => import('./tables/fr').then((m) => m.fr),
  uk: () => import('./tables/uk').then((m) => m.uk)
};

const loaded: Partial<Record<LanguageCode, TranslationTree>> = { en };
const loading = new Map<LanguageCode, Promise<TranslationTree>>();

/** The language's table when it has been loaded, else undefined. */
export function loadedTable(code: LanguageCode): TranslationTree | undefined {
  return loaded[code];
}

/**
 * The language's table, fetched once; concurrent callers share one fetch. A fetch that fails is
 * tried again by the next call.
 */
export function loadTable(code: LanguageCode): Promise<TranslationTree> {
  const table = loaded[code];
  if (table) return Promise.resolve(table);
  let pending = loading.get(code);
  if (!pending) {
    pending = LOADERS[code as Exclude<LanguageCode, 'en'>]().then(
      (tree) => {
        loaded[code] = tree;
        loading.delete(code);
        return tree;
      },
      (error: unknown) => {
        loading.delete(code);
        throw error;
      }
    );
    loading.set(code, pending);
  }
  return pending;
}
