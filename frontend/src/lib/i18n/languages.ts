import type { TranslationTree } from './types';
import { en } from './tables/en';
import { pl } from './tables/pl';
import { de } from './tables/de';
import { ru } from './tables/ru';
import { fr } from './tables/fr';
import { uk } from './tables/uk';

/** The interface languages, in the order in which their tables are kept. */
export const LANGUAGE_CODES = ['en', 'pl', 'de', 'ru', 'fr', 'uk'] as const;

export type LanguageCode = (typeof LANGUAGE_CODES)[number];

export const DEFAULT_LANGUAGE: LanguageCode = 'en';

/** Every table, keyed by language code. */
export const TRANSLATIONS: Readonly<Record<LanguageCode, TranslationTree>> = { en, pl, de, ru, fr, uk };

export function isLanguageCode(value: unknown): value is LanguageCode {
  return typeof value === 'string' && Object.hasOwn(TRANSLATIONS, value);
}
