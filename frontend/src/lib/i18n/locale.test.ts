import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';

import * as shared from './index';
import type { TranslationKey } from './index';

let i18n: typeof import('./index') = shared;

// Keys from the case tables arrive as plain texts; the missing ones are passed on purpose.
const asKey = (text: string) => text as TranslationKey;

beforeEach(() => {
  i18n = shared;
  i18n.setLocale('en');
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function systemLanguage(tag: string) {
  vi.spyOn(navigator, 'language', 'get').mockReturnValue(tag);
}

function storageRefusingAccess() {
  vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
    throw new DOMException('The operation is insecure.', 'SecurityError');
  });
}

describe('translate', () => {
  it.each([
    ['app.title', undefined, 'Lanternix'],
    ['settings.language.label', undefined, 'Display Language'],
    ['time.minutesAgo', 'en', '{minutes}m ago'],
    ['app.title', 'es', 'Lanternix'],
    ['settings.language.changed', 'xx', 'Language changed'],
    ['sidebar.assistants', 'pl', 'Asystenci'],
    ['sidebar.assistants', 'de', 'Assistenten'],
    ['settings.language.title', 'pl', 'Język'],
    ['settings.language.title', 'de', 'Sprache'],
    ['settings.language.title', 'ru', 'Язык'],
    ['settings.language.title', 'fr', 'Langue'],
    ['settings.language.title', 'uk', 'Мова'],
    ['wizard.creation.pipkinSubtitle', 'uk', 'Створіть свого асистента в розмові з Піпкіним']
  ])('%s in %s gives %j', (key, language, expected) => {
    expect(i18n.translate(asKey(key), language)).toBe(expected);
    expect(console.warn).not.toHaveBeenCalled();
  });

  it('uses the current language when no code is given', () => {
    i18n.setLocale('pl');
    expect(i18n.translate('app.title')).toBe(i18n.translate('app.title', 'pl'));
    expect(i18n.translate('auth.guard.signInToAccess', { feature: 'x' })).toBe(
      i18n.translate('auth.guard.signInToAccess', 'pl', { feature: 'x' })
    );
  });

  it.each([
    [{ downloaded: 5 }, 'Downloaded 5 of {total}'],
    [{ downloaded: 0, total: 0 }, 'Downloaded 0 of 0'],
    [{ downloaded: null, total: '10 MB' }, 'Downloaded {downloaded} of 10 MB'],
    [{ downloaded: undefined, total: '1 KB' }, 'Downloaded {downloaded} of 1 KB'],
    [{ downloaded: 1234567.5, total: -2 }, 'Downloaded 1234567.5 of -2'],
    [{ downloaded: '{total}', total: 'x' }, 'Downloaded {total} of x'],
    [{ downloaded: true, speed: 3 }, 'Downloaded true of {total}'],
    [{}, 'Downloaded {downloaded} of {total}']
  ])('fills update.progress with %j', (values, expected) => {
    expect(i18n.translate('update.progress', 'en', values)).toBe(expected);
  });

  it.each([
    ['en', 'install.update.title', { oldVersion: '1.2', newVersion: 3 }, 'Update from v1.2 to v3'],
    ['de', 'update.progress', { downloaded: 1234567, total: 0.5 }, '1234567 von 0.5 heruntergeladen'],
    ['ru', 'auth.guard.signInToAccess', { feature: 'настройкам' }, 'Войдите, чтобы получить доступ к настройкам'],
    ['fr', 'explore.card.installs', { count: 1 }, '1 installations']
  ])('fills the markers of a %s text', (language, key, values, expected) => {
    expect(i18n.translate(asKey(key), language, values)).toBe(expected);
  });

  it.each([
    ['no.such.key', 'en'],
    ['settings.language.nope', 'de'],
    ['app.title.deeper', 'en'],
    ['toString', 'en'],
    ['app.constructor', 'fr'],
    ['', 'en']
  ])('answers a missing key %j (%s) with the key itself and a warning', (key, language) => {
    expect(i18n.translate(asKey(key), language)).toBe(key);
    expect(console.warn).toHaveBeenCalledWith(`Translation key not found: ${key}`);
  });

  it.each(['en', 'pl', 'uk', 'xx'])('answers a group key with the key itself and a warning (%s)', (language) => {
    expect(i18n.translate(asKey('settings.language'), language)).toBe('settings.language');
    expect(console.warn).toHaveBeenCalledWith('Translation value is not a string: settings.language');
    expect(console.warn).toHaveBeenCalledTimes(1);
  });
});

describe('translateCount', () => {
  it.each([
    ['en', 0, '0 installs'],
    ['en', 1, '1 install'],
    ['en', 2, '2 installs'],
    ['de', 1, '1 Installation'],
    ['de', 7, '7 Installationen'],
    ['fr', 0, '0 installation'],
    ['fr', 1, '1 installation'],
    ['fr', 2, '2 installations'],
    ['pl', 1, '1 instalacja'],
    ['pl', 3, '3 instalacje'],
    ['pl', 5, '5 instalacji'],
    ['pl', 12, '12 instalacji'],
    ['pl', 22, '22 instalacje'],
    ['ru', 1, '1 установка'],
    ['ru', 21, '21 установка'],
    ['ru', 4, '4 установки'],
    ['ru', 11, '11 установок'],
    ['uk', 2, '2 встановлення'],
    ['uk', 5, '5 встановлень'],
    ['uk', 31, '31 встановлення']
  ])('counts installs in %s: %i', (language, count, expected) => {
    expect(i18n.translateCount('explore.card.installs', count, language)).toBe(expected);
    expect(i18n.translateCount('publish.card.installs', count, language)).toBe(expected);
  });

  it('follows the current language when no code is given', async () => {
    await i18n.setLocale('pl');
    expect(i18n.translateCount('explore.card.installs', 2)).toBe('2 instalacje');
  });
});

describe('initLocale', () => {
  it.each([
    ['fr', 'de-DE', 'fr'],
    [null, 'de-AT', 'de'],
    [null, 'es-ES', 'en'],
    [null, 'zh-CN', 'en'],
    [null, 'uk', 'uk'],
    ['en', 'de-DE', 'en'],
    ['xx', 'ru-RU', 'ru'],
    ['', 'pl-PL', 'pl']
  ])('stored %j and system %s open in %s', (stored, system, expected) => {
    if (stored !== null) localStorage.setItem('ai-chat-locale', stored);
    systemLanguage(system);
    expect(i18n.initLocale()).toBe(expected);
    expect(i18n.getLocale()).toBe(expected);
    expect(get(i18n.locale)).toBe(expected);
    expect(localStorage.getItem('ai-chat-locale')).toBe(stored);
  });

  it('throws when local storage refuses access', () => {
    storageRefusingAccess();
    expect(() => i18n.initLocale()).toThrow();
  });
});

describe('setLocale', () => {
  it('switches, notifies subscribers and stores the choice', () => {
    const seen: string[] = [];
    const stop = i18n.locale.subscribe((code) => seen.push(code));
    i18n.setLocale('de');
    stop();
    expect(seen).toEqual(['en', 'de']);
    expect(i18n.getLocale()).toBe('de');
    expect(localStorage.getItem('ai-chat-locale')).toBe('de');
  });

  it.each(['es', 'DE', '', 'de-AT', 'constructor'])('ignores %j', (code) => {
    i18n.setLocale('fr');
    const seen: string[] = [];
    const stop = i18n.locale.subscribe((c) => seen.push(c));
    i18n.setLocale(code);
    stop();
    expect(seen).toEqual(['fr']);
    expect(localStorage.getItem('ai-chat-locale')).toBe('fr');
  });

  it('still switches when storage refuses access', () => {
    storageRefusingAccess();
    i18n.setLocale('uk');
    expect(i18n.getLocale()).toBe('uk');
  });

  it('is read back by the next start', async () => {
    i18n.setLocale('ru');
    vi.resetModules();
    systemLanguage('de-DE');
    const next = await import('./index');
    expect(next.getLocale()).toBe('en');
    expect(next.initLocale()).toBe('ru');
  });
});

describe('localeManager', () => {
  // A fresh module per test, so that the manager's once-only flag starts anew.
  let analytics: typeof import('$lib/analytics/track');
  beforeEach(async () => {
    vi.resetModules();
    i18n = await import('./index');
    analytics = await import('$lib/analytics/track');
    await Promise.all(i18n.LANGUAGE_CODES.map((code) => i18n.loadTable(code)));
  });

  it('initialises once', () => {
    localStorage.setItem('ai-chat-locale', 'pl');
    expect(i18n.localeManager.initialized).toBe(false);
    i18n.localeManager.init();
    expect(i18n.localeManager.initialized).toBe(true);
    expect(i18n.localeManager.getLocale()).toBe('pl');
    localStorage.setItem('ai-chat-locale', 'fr');
    i18n.localeManager.init();
    expect(i18n.getLocale()).toBe('pl');
  });

  it('falls back to English when the start-up choice fails', () => {
    systemLanguage('de-DE');
    storageRefusingAccess();
    expect(() => i18n.localeManager.init()).not.toThrow();
    expect(console.error).toHaveBeenCalledWith('Failed to initialize locale:', expect.any(DOMException));
    expect(i18n.getLocale()).toBe('en');
    expect(i18n.localeManager.initialized).toBe(true);
  });

  it('records every change, also one that was refused', () => {
    const events: unknown[][] = [];
    analytics.setAnalyticsRecorder((...event) => events.push(event));
    i18n.localeManager.setLocale('de');
    i18n.localeManager.setLocale('es');
    expect(i18n.getLocale()).toBe('de');
    expect(events).toEqual([
      ['settings.language_changed', { language: 'de' }],
      ['settings.language_changed', { language: 'es' }]
    ]);
  });

  it('switches even when the recorder fails', () => {
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    analytics.setAnalyticsRecorder(() => {
      throw new Error('bridge missing');
    });
    expect(() => i18n.localeManager.setLocale('fr')).not.toThrow();
    expect(i18n.getLocale()).toBe('fr');
  });
});

describe('loading a language', () => {
  // A fresh module per test: only English is at hand, as at the start of the interface.
  beforeEach(async () => {
    vi.resetModules();
    i18n = await import('./index');
  });
  afterEach(() => vi.doUnmock('./tables/de'));

  it('switches once the new texts have arrived, never showing a key or a mix', async () => {
    expect(i18n.loadedTable('de')).toBeUndefined();
    const seen: string[] = [];
    const titles: string[] = [];
    const stop = i18n.locale.subscribe((code) => {
      seen.push(code);
      titles.push(i18n.translate('settings.language.title'));
    });
    document.documentElement.lang = 'en';
    const switched = i18n.setLocale('de');
    expect(i18n.getLocale()).toBe('en');
    expect(i18n.translate('settings.language.title', 'de')).toBe('Language');
    expect(localStorage.getItem('ai-chat-locale')).toBe('de');
    expect(document.documentElement.lang).toBe('en');
    await switched;
    stop();
    expect(seen).toEqual(['en', 'de']);
    expect(titles).toEqual(['Language', 'Sprache']);
    expect(document.documentElement.lang).toBe('de');
    expect(console.warn).not.toHaveBeenCalled();

    // Back and forth again: both tables are at hand, the switches are immediate.
    void i18n.setLocale('en');
    expect(i18n.getLocale()).toBe('en');
    void i18n.setLocale('de');
    expect(i18n.getLocale()).toBe('de');
  });

  it('ends in the language chosen last, whichever table arrives first', async () => {
    const first = i18n.setLocale('de');
    const second = i18n.setLocale('fr');
    await Promise.all([second, first]);
    expect(i18n.getLocale()).toBe('fr');

    const late = i18n.setLocale('uk');
    void i18n.setLocale('en');
    await late;
    expect(i18n.getLocale()).toBe('en');
    expect(i18n.loadedTable('uk')).toBeDefined();
  });

  it('opens in the stored language once its texts are in place', async () => {
    localStorage.setItem('ai-chat-locale', 'ru');
    const ready = i18n.localeManager.init();
    expect(i18n.translate('settings.language.title')).toBe('Language');
    await ready;
    expect(i18n.getLocale()).toBe('ru');
    expect(i18n.translate('settings.language.title')).toBe('Язык');
    await expect(i18n.localeManager.init()).resolves.toBeUndefined();
  });

  it('stays in the current language when the texts cannot be fetched, and tries again later', async () => {
    vi.doMock('./tables/de', () => {
      throw new Error('offline');
    });
    document.documentElement.lang = 'de';
    await i18n.setLocale('de');
    expect(i18n.getLocale()).toBe('en');
    expect(document.documentElement.lang).toBe('en');
    expect(console.error).toHaveBeenCalledWith('Failed to load the de texts:', expect.any(Error));

    vi.doUnmock('./tables/de');
    await i18n.setLocale('de');
    expect(i18n.getLocale()).toBe('de');
    expect(document.documentElement.lang).toBe('de');
  });
});

describe("the page's language", () => {
  const html = readFileSync(join(__dirname, '../../app.html'), 'utf8');
  const startScript = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]!).find((s) => s.includes(shared.LOCALE_STORAGE_KEY))!;
  const lang = () => document.documentElement.lang;

  beforeEach(async () => {
    vi.resetModules();
    i18n = await import('./index');
    // The page as it is served.
    document.documentElement.lang = 'en';
  });

  // Stored choice (null: none; 'refused': storage refusing access) and the web view's language.
  const cases: [string | null, string][] = [
    ...shared.LANGUAGE_CODES.map((code): [string, string] => [code, code === 'de' ? 'fr-FR' : 'de-AT']),
    [null, 'pl-PL'],
    [null, 'uk'],
    [null, 'es-ES'],
    ['xx', 'ru-RU'],
    ['', 'en-GB'],
    ['refused', 'de-DE']
  ];
  it.each(cases)('is marked before the first paint as the interface then opens: stored %j, system %s', async (stored, system) => {
    systemLanguage(system);
    if (stored === 'refused') storageRefusingAccess();
    else if (stored !== null) localStorage.setItem(shared.LOCALE_STORAGE_KEY, stored);
    new Function(startScript)();
    const early = lang();

    await i18n.localeManager.init();
    expect(early).toBe(i18n.getLocale());
    expect(lang()).toBe(early);
  });

  it('follows every switch of the interface language', async () => {
    await i18n.setLocale('pl');
    expect(lang()).toBe('pl');
    await i18n.localeManager.setLocale('uk');
    expect(lang()).toBe('uk');
    await i18n.setLocale('es');
    expect(lang()).toBe('uk');
    await i18n.setLocale('en');
    expect(lang()).toBe('en');
  });
});

describe('relative time', () => {
  const now = new Date('2026-03-10T12:00:00Z');
  const ago = (ms: number) => new Date(now.getTime() - ms);
  const MIN = 60_000;
  const HOUR = 60 * MIN;
  const DAY = 24 * HOUR;

  it.each([
    [-5 * MIN, 'Just now', 'just now'],
    [0, 'Just now', 'just now'],
    [59_999, 'Just now', 'just now'],
    [MIN, '1m ago', '1m ago'],
    [HOUR - 1, '59m ago', '59m ago'],
    [HOUR, '1h ago', '1h ago'],
    [DAY - 1, '23h ago', '23h ago'],
    [DAY, '1d ago', '1d ago'],
    [7 * DAY - 1, '6d ago', '6d ago']
  ])('%i ms ago reads %j (fixed English %j)', (ms, translated, fixed) => {
    vi.useFakeTimers({ now });
    expect(i18n.translateRelativeTime(ago(ms), 'en')).toBe(translated);
    expect(i18n.formatRelativeTime(ago(ms).toISOString())).toBe(fixed);
  });

  it.each([
    ['pl', 30 * MIN, '30 min temu'],
    ['de', 5 * HOUR, 'vor 5 Std.'],
    ['fr', 0, "À l'instant"],
    ['uk', 3 * DAY, '3 дн. тому']
  ])('reads in %s', (language, ms, expected) => {
    vi.useFakeTimers({ now });
    expect(i18n.translateRelativeTime(ago(ms), language)).toBe(expected);
    i18n.setLocale(language);
    expect(i18n.translateRelativeTime(ago(ms))).toBe(expected);
  });

  it('shows the date alone from a week on', () => {
    vi.useFakeTimers({ now });
    const then = ago(7 * 24 * 60 * 60_000);
    expect(i18n.translateRelativeTime(then.getTime())).toBe(then.toLocaleDateString());
    expect(i18n.formatRelativeTime(then)).toBe(then.toLocaleDateString());
  });
});
