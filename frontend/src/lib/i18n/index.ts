export {
  translate,
  locale,
  getLocale,
  setLocale,
  initLocale,
  localeSettled,
  LOCALE_STORAGE_KEY,
  type TranslationKey
} from './locale';
export { localeManager } from './locale_manager';
export { translateRelativeTime, formatRelativeTime, type Moment } from './relative_time';
export {
  LANGUAGE_CODES,
  DEFAULT_LANGUAGE,
  isLanguageCode,
  loadTable,
  loadedTable,
  type LanguageCode
} from './languages';
export type { TranslationTree, TranslationShape, TranslationValues, TranslationKeyOf } from './types';
