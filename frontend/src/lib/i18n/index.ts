export {
  translate,
  translateCount,
  locale,
  getLocale,
  setLocale,
  initLocale,
  localeSettled,
  LOCALE_STORAGE_KEY,
  type TranslationKey,
  type CountKey
} from './locale';
export { localeManager } from './locale_manager';
export { translateRelativeTime, formatRelativeTime, clock, CLOCK_TICK_MS, type Moment } from './relative_time';
export {
  LANGUAGE_CODES,
  DEFAULT_LANGUAGE,
  isLanguageCode,
  loadTable,
  loadedTable,
  type LanguageCode
} from './languages';
export type { TranslationTree, TranslationShape, TranslationValues, TranslationKeyOf } from './types';
