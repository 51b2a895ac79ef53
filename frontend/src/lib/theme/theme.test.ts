import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  browserEnvironment,
  ColorThemeStore,
  COLOR_THEME_KEY,
  LEGACY_THEME_KEY,
  THEME_MODE_KEY,
  ThemeModeStore,
  type ThemeEnvironment
} from './theme.svelte';

/** A system colour-scheme preference that a test can flip. */
function fakePreference(dark: boolean) {
  const listeners: (() => void)[] = [];
  const query = {
    matches: dark,
    addEventListener: (_: string, listener: () => void) => listeners.push(listener)
  };
  return {
    query: query as unknown as MediaQueryList,
    set(value: boolean) {
      query.matches = value;
      for (const listener of listeners) listener();
    }
  };
}

interface Setup {
  systemDark?: boolean;
  reducedMotion?: boolean;
  transitions?: boolean;
  /** What the shell says; allowed unless given. */
  shellAllows?: boolean;
  visible?: boolean;
  storage?: Storage;
}

function environment(setup: Setup = {}) {
  const preference = fakePreference(setup.systemDark ?? false);
  const startViewTransition = vi.fn((update: () => void) => update());
  const doc = {
    visibilityState: setup.visible === false ? 'hidden' : 'visible',
    ...(setup.transitions ? { startViewTransition } : {})
  } as unknown as Document;
  const track = vi.fn();
  const env: ThemeEnvironment = {
    storage: () => setup.storage ?? localStorage,
    root: () => document.documentElement,
    darkPreference: () => preference.query,
    prefersReducedMotion: () => setup.reducedMotion ?? false,
    viewTransitionsAllowed: () => setup.shellAllows ?? true,
    document: () => doc,
    track
  };
  return { env, preference, startViewTransition, track };
}

const root = document.documentElement;
const look = () => ({
  dark: root.classList.contains('dark'),
  theme: root.getAttribute('data-theme'),
  color: root.getAttribute('data-color')
});

beforeEach(() => {
  localStorage.clear();
  root.className = '';
  root.removeAttribute('data-theme');
  root.removeAttribute('data-color');
});
afterEach(() => vi.restoreAllMocks());

describe('theme mode from storage', () => {
  // [stored mode entry, stored legacy entry] -> [mode, mode entry afterwards, legacy entry afterwards]
  const cases: [string | null, string | null, string, string | null, string | null][] = [
    [null, null, 'auto', null, null],
    [null, 'dracula', 'dark', 'dark', null],
    [null, 'gruvbox-dark', 'dark', 'dark', null],
    [null, 'tokyo-night-day', 'light', 'light', null],
    [null, 'auto', 'auto', 'auto', null],
    [null, 'midnight-neon', 'auto', 'auto', null],
    ['light', 'dracula', 'light', 'light', 'dracula'],
    ['auto', 'nord', 'auto', 'auto', 'nord'],
    ['sepia', null, 'auto', 'sepia', null],
    ['sepia', 'catppuccin-mocha', 'dark', 'dark', null]
  ];
  it.each(cases)('mode entry %j, legacy entry %j -> %s', (stored, legacy, mode, storedAfter, legacyAfter) => {
    if (stored !== null) localStorage.setItem(THEME_MODE_KEY, stored);
    if (legacy !== null) localStorage.setItem(LEGACY_THEME_KEY, legacy);
    const store = new ThemeModeStore(environment().env);
    expect(store.getMode()).toBe(mode);
    expect(localStorage.getItem(THEME_MODE_KEY)).toBe(storedAfter);
    expect(localStorage.getItem(LEGACY_THEME_KEY)).toBe(legacyAfter);
  });

  it('keeps the legacy entry when the migrated mode cannot be written', () => {
    localStorage.setItem(LEGACY_THEME_KEY, 'nord');
    const storage = {
      getItem: (key: string) => localStorage.getItem(key),
      setItem: () => {
        throw new Error('quota');
      },
      removeItem: (key: string) => localStorage.removeItem(key)
    } as unknown as Storage;
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = new ThemeModeStore(environment({ storage }).env);
    expect(store.getMode()).toBe('dark');
    expect(localStorage.getItem(LEGACY_THEME_KEY)).toBe('nord');
    expect(error).toHaveBeenCalledWith('Failed to load theme mode from localStorage:', expect.any(Error));
  });

  it('falls back to the defaults when storage refuses access and still applies a choice', () => {
    const storage = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      }
    } as unknown as Storage;
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { env } = environment({ storage, systemDark: true });
    const mode = new ThemeModeStore(env);
    const color = new ColorThemeStore(env);
    expect([mode.getMode(), color.theme]).toEqual(['auto', 'slate']);
    mode.setMode('light');
    color.setTheme('blue');
    expect(look()).toEqual({ dark: false, theme: 'light', color: 'blue' });
    expect(error.mock.calls.map((call) => call[0])).toEqual([
      'Failed to load theme mode from localStorage:',
      'Failed to load color theme from localStorage:',
      'Failed to save theme mode to localStorage:',
      'Failed to save color theme to localStorage:'
    ]);
  });
});

describe('applying the mode', () => {
  it('follows the system in "auto" and ignores it otherwise', () => {
    const { env, preference } = environment({ systemDark: false });
    const store = new ThemeModeStore(env);
    expect(look()).toEqual({ dark: false, theme: 'light', color: null });
    preference.set(true);
    expect(look()).toEqual({ dark: true, theme: 'dark', color: null });
    expect(store.getEffectiveMode()).toBe('dark');

    store.setMode('light');
    preference.set(false);
    preference.set(true);
    expect(look()).toEqual({ dark: false, theme: 'light', color: null });
  });

  it('saves every change and records it for analytics', () => {
    const { env, track } = environment();
    const store = new ThemeModeStore(env);
    store.setMode('dark');
    expect(localStorage.getItem(THEME_MODE_KEY)).toBe('dark');
    expect(look()).toMatchObject({ dark: true, theme: 'dark' });
    store.setMode('auto');
    expect(track.mock.calls).toEqual([
      ['settings.theme_changed', { theme: 'dark' }],
      ['settings.theme_changed', { theme: 'auto' }]
    ]);
  });

  // [view transitions available, shell allows them, reduced motion asked for, document visible] -> animated
  const transitions: [boolean, boolean, boolean, boolean, boolean][] = [
    [true, true, false, true, true],
    [true, true, true, true, false],
    [true, true, false, false, false],
    [false, true, false, true, false],
    // WebKit without compositing: the shell forbids them.
    [true, false, false, true, false]
  ];
  it.each(transitions)(
    'transitions %s, allowed by the shell %s, reduced motion %s, visible %s -> animated %s',
    (available, allowed, reduced, visible, animated) => {
      localStorage.setItem(THEME_MODE_KEY, 'dark');
      const { env, startViewTransition } = environment({
        transitions: available,
        shellAllows: allowed,
        reducedMotion: reduced,
        visible
      });
      const store = new ThemeModeStore(env);
      // The first application at start paints the stored look without a transition.
      expect(startViewTransition).not.toHaveBeenCalled();
      expect(look()).toMatchObject({ dark: true, theme: 'dark' });
      store.setMode('light');
      expect(startViewTransition).toHaveBeenCalledTimes(animated ? 1 : 0);
      expect(look()).toMatchObject({ dark: false, theme: 'light' });
    }
  );

  it('reads what the desktop shell says about view transitions', () => {
    const shell = window as unknown as { __LANTERNIX_SHELL__?: { viewTransitions: boolean } };
    const env = browserEnvironment(() => {});
    expect(env.viewTransitionsAllowed()).toBe(true);
    shell.__LANTERNIX_SHELL__ = { viewTransitions: false };
    try {
      expect(env.viewTransitionsAllowed()).toBe(false);
    } finally {
      delete shell.__LANTERNIX_SHELL__;
    }
  });
});

describe('accent', () => {
  it.each([
    [null, 'slate', null],
    ['violet', 'violet', 'violet'],
    ['teal', 'slate', null]
  ])('stored %j -> %s', (stored, theme, attribute) => {
    if (stored !== null) localStorage.setItem(COLOR_THEME_KEY, stored);
    const store = new ColorThemeStore(environment().env);
    expect(store.theme).toBe(theme);
    expect(look().color).toBe(attribute);
    // An unknown stored id is left alone.
    expect(localStorage.getItem(COLOR_THEME_KEY)).toBe(stored);
  });

  it('removes the attribute again for slate and stores the choice', () => {
    const store = new ColorThemeStore(environment().env);
    store.setTheme('rose');
    expect(look().color).toBe('rose');
    store.setTheme('slate');
    expect(look().color).toBeNull();
    expect(localStorage.getItem(COLOR_THEME_KEY)).toBe('slate');
  });
});

describe('the page start script', () => {
  const html = readFileSync(join(__dirname, '../../app.html'), 'utf8');
  const script = /<script>([\s\S]*?)<\/script>/.exec(html)![1];

  // Stored entries and the system preference; the start script must mark what the stores apply.
  const cases: [Record<string, string>, boolean][] = [
    [{}, false],
    [{}, true],
    [{ [THEME_MODE_KEY]: 'dark' }, false],
    [{ [THEME_MODE_KEY]: 'light', [COLOR_THEME_KEY]: 'green' }, true],
    [{ [LEGACY_THEME_KEY]: 'github-dark' }, false],
    [{ [LEGACY_THEME_KEY]: 'solarized-light', [COLOR_THEME_KEY]: 'slate' }, true],
    [{ [THEME_MODE_KEY]: 'sepia', [COLOR_THEME_KEY]: 'teal' }, true]
  ];
  it.each(cases)('%j with a dark system %s', (entries, systemDark) => {
    const seed = () => {
      localStorage.clear();
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    };
    seed();
    vi.stubGlobal('matchMedia', () => ({ matches: systemDark }));
    new Function(script)();
    const early = look();
    vi.unstubAllGlobals();

    seed();
    root.className = '';
    root.removeAttribute('data-color');
    const { env } = environment({ systemDark });
    new ThemeModeStore(env);
    new ColorThemeStore(env);
    expect(early).toEqual(look());
  });
});

describe('colour tokens', () => {
  const css = readFileSync(join(__dirname, '../../app.css'), 'utf8');
  const rule = (selector: string) => {
    const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    const body = new RegExp(`^${escaped} \\{([^}]*)\\}`, 'm').exec(css)?.[1];
    if (body === undefined) throw new Error(`no rule ${selector}`);
    return Object.fromEntries([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
  };

  it('gives dark values for every light colour token', () => {
    const light = Object.keys(rule(':root')).filter((token) => token !== '--radius');
    expect(Object.keys(rule('.dark')).sort()).toEqual(light.sort());
  });

  it.each(['rose', 'blue', 'green', 'orange', 'violet'])('%s changes only the primary colours and the ring', (id) => {
    for (const selector of [`[data-color='${id}']`, `.dark[data-color='${id}']`]) {
      const tokens = rule(selector);
      expect(Object.keys(tokens).sort()).toEqual(['--primary', '--primary-foreground', '--ring']);
      expect(tokens['--ring']).toBe(tokens['--primary']);
    }
  });
});
