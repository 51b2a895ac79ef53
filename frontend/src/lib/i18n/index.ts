export {
  translate,
  locale,
  getLocale,
  setLocale,
  initLocale,
  LOCALE_STORAGE_KEY,
  type TranslationKey
} from './locale';
export { localeManager } from './locale_manager';
export { translateRelativeTime, formatRelativeTime, type Moment } from './relative_time';
export {
  LANGUAGE_CODES,
  DEFAULT_LANGUAGE,
  TRANSLATIONS,
  isLanguageCode,
  type LanguageCode
} from './languages';
export type { TranslationTree, TranslationShape, TranslationValues, TranslationKeyOf } from './types';
