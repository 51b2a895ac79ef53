// The interface language: the current code as an observable value, the choice kept in local
// storage, and the lookup of texts by dot-separated key with English as the fallback.
//
// English is always at hand; another language's table is fetched the first time it is chosen and
// the interface switches once it has arrived, so nothing is ever shown half in the old and half in
// the new language. Until then, and when the fetch fails, the current language stays.
//
// The page's `lang` attribute names the language its texts are shown in (screen readers, hyphenation
// and spelling go by it): the page's start script sets it from the stored choice before the first
// paint, and every switch sets it from then on.

import { readonly, writable, type Readable } from 'svelte/store';
import { DEFAULT_LANGUAGE, isLanguageCode, loadTable, loadedTable, type LanguageCode } from './languages';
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

// The language asked for last: a table that arrives after another language was chosen is kept but
// not switched to.
let wanted: LanguageCode = DEFAULT_LANGUAGE;
let lastSwitch: Promise<void> = Promise.resolve();

/** Marks the page as written in the current language. */
function markPage(): void {
  if (typeof document !== 'undefined') document.documentElement.lang = currentCode;
}

function switchTo(code: LanguageCode): Promise<void> {
  wanted = code;
  if (loadedTable(code)) {
    current.set(code);
    markPage();
    lastSwitch = Promise.resolve();
  } else {
    lastSwitch = loadTable(code).then(
      () => {
        if (wanted === code) current.set(code);
        markPage();
      },
      (error: unknown) => {
        console.error(`Failed to load the ${code} texts:`, error);
        if (wanted === code) wanted = currentCode;
        markPage();
      }
    );
  }
  return lastSwitch;
}

/** Settles once the language chosen last is in place (or could not be loaded). */
export function localeSettled(): Promise<void> {
  return lastSwitch;
}

/**
 * Switches to `code` and remembers it, when a table exists for it; any other code changes nothing.
 * The switch is immediate when the table is at hand, else it happens once the table has been
 * fetched; the promise settles then. A storage that refuses access leaves the choice unremembered
 * for this run but still switches.
 */
export function setLocale(code: string): Promise<void> {
  if (!isLanguageCode(code)) return Promise.resolve();
  const switched = switchTo(code);
  try {
    if (typeof localStorage !== 'undefined') localStorage.setItem(LOCALE_STORAGE_KEY, code);
  } catch (error) {
    console.warn('Failed to store the language choice:', error);
  }
  return switched;
}

/**
 * Chooses the start-up language: the stored choice, else the web view's language when it is one of
 * ours, else English. Switches `locale` to it without writing local storage (once its table is at
 * hand: `localeSettled`) and returns it. Throws when local storage refuses access (the locale
 * manager falls back to English then).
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
  void switchTo(result);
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
 * to English (also while the language's table has not been loaded); with values, every `{name}`
 * marker whose value is set is replaced by it. A key that no table has, or that names a group,
 * gives the key itself and a warning.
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
  const table = isLanguageCode(language) ? loadedTable(language) : undefined;
  let node = walk(table, segments);
  if (node === undefined) node = walk(loadedTable(DEFAULT_LANGUAGE), segments);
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

/**
 * A key whose text counts something and that has its plural forms beside it: the key itself holds
 * the general form ("{count} installs") and `<key>One`, `<key>Few`, `<key>Many` hold the forms the
 * language's plural rules choose for other counts ("{count} install"; Polish, Russian and Ukrainian
 * use all three).
 */
export type CountKey = {
  [K in TranslationKey]: `${K}One` extends TranslationKey ? (`${K}Few` extends TranslationKey ? (`${K}Many` extends TranslationKey ? K : never) : never) : never;
}[TranslationKey];

const FORM_SUFFIX: Partial<Record<Intl.LDMLPluralRule, string>> = { one: 'One', few: 'Few', many: 'Many' };
const pluralRules = new Map<string, Intl.PluralRules>();

function pluralCategory(language: string, count: number): Intl.LDMLPluralRule {
  let rules = pluralRules.get(language);
  if (!rules) {
    rules = new Intl.PluralRules(language);
    pluralRules.set(language, rules);
  }
  return rules.select(count);
}

/**
 * The text of a counting key for `count`, in the form the language's plural rules choose, with
 * `{count}` (and any other values) filled in; in the given language or the current one. A form the
 * language's table lacks is taken from the key's general form in that language, never from another
 * language's form.
 */
export function translateCount(key: CountKey, count: number, language?: string, values?: TranslationValues): string {
  const code = language ?? currentCode;
  const lookup = isLanguageCode(code) ? code : DEFAULT_LANGUAGE;
  const suffix = FORM_SUFFIX[pluralCategory(lookup, count)];
  let form: TranslationKey = key;
  if (suffix) {
    const candidate = `${key}${suffix}` as TranslationKey;
    if (typeof walk(loadedTable(lookup) ?? loadedTable(DEFAULT_LANGUAGE), candidate.split('.')) === 'string') form = candidate;
  }
  return translate(form, code, { ...values, count });
}

