// The look of the interface: a theme mode (light, dark, or following the system) and an accent
// colour. Both are kept in the web view's local storage, read when this module loads and applied
// to the document's root element, where the style sheet's custom properties turn them into
// colours (see app.css). Nothing of this reaches the core apart from one analytics event.

export type ThemeMode = 'light' | 'dark' | 'auto';
export type EffectiveMode = 'light' | 'dark';
export type AccentId = 'slate' | 'rose' | 'blue' | 'green' | 'orange' | 'violet';

export const THEME_MODE_KEY = 'ai-chat-theme-mode';
export const LEGACY_THEME_KEY = 'ai-chat-theme';
export const COLOR_THEME_KEY = 'ai-chat-color-theme';

export const THEME_MODES: readonly ThemeMode[] = ['light', 'dark', 'auto'];

/** The accents in the order in which they are offered, with the colour of their swatch. */
export const ACCENTS: readonly { id: AccentId; swatch: string }[] = [
  { id: 'slate', swatch: 'oklch(44.6% .043 257.281)' },
  { id: 'rose', swatch: 'oklch(64.5% .246 16.439)' },
  { id: 'blue', swatch: 'oklch(62.3% .214 259.815)' },
  { id: 'green', swatch: 'oklch(72.3% .219 149.579)' },
  { id: 'orange', swatch: 'oklch(70.5% .213 47.604)' },
  { id: 'violet', swatch: 'oklch(60.6% .25 292.717)' }
];

// Colour schemes of earlier versions, by the mode they stand for today.
const LEGACY_LIGHT = ['catppuccin-latte', 'solarized-light', 'tokyo-night-day'];
const LEGACY_DARK = ['catppuccin-mocha', 'github-dark', 'nord', 'dracula', 'gruvbox-dark'];

export function isThemeMode(value: unknown): value is ThemeMode {
  return typeof value === 'string' && (THEME_MODES as readonly string[]).includes(value);
}

/** The mode that a colour scheme name of an earlier version stands for. */
export function migrateOldTheme(name: string): ThemeMode {
  if (LEGACY_LIGHT.includes(name)) return 'light';
  if (LEGACY_DARK.includes(name)) return 'dark';
  return 'auto';
}

/** What the stores touch outside themselves; the browser's own objects unless a test gives others. */
export interface ThemeEnvironment {
  storage(): Storage;
  root(): HTMLElement | null;
  /** The system's dark colour-scheme preference, or null where it cannot be asked. */
  darkPreference(): MediaQueryList | null;
  prefersReducedMotion(): boolean;
  /**
   * False when the window must never start a view transition: WebKit without accelerated
   * compositing crashes in one, so the desktop shell says so before the page's scripts run.
   */
  viewTransitionsAllowed(): boolean;
  /** The view-transition entry of the document, when the web view has one and the page is shown. */
  document(): Document | null;
  track(event: string, properties: Record<string, string>): void;
}

function media(query: string): MediaQueryList | null {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(query) : null;
}

/** What the desktop shell tells the page about itself before the page's own scripts run. */
interface ShellFacts {
  viewTransitions?: boolean;
}

function shellFacts(): ShellFacts | undefined {
  return typeof window === 'undefined'
    ? undefined
    : (window as unknown as { __LANTERNIX_SHELL__?: ShellFacts }).__LANTERNIX_SHELL__;
}

export function browserEnvironment(track: ThemeEnvironment['track']): ThemeEnvironment {
  return {
    storage: () => window.localStorage,
    root: () => (typeof document === 'undefined' ? null : document.documentElement),
    darkPreference: () => media('(prefers-color-scheme: dark)'),
    prefersReducedMotion: () => media('(prefers-reduced-motion: reduce)')?.matches ?? false,
    viewTransitionsAllowed: () => shellFacts()?.viewTransitions !== false,
    document: () => (typeof document === 'undefined' ? null : document),
    track
  };
}

type TransitionDocument = Document & { startViewTransition?: (update: () => void) => unknown };

/** Runs `change` inside an animated view transition where the web view can and should show one. */
function withViewTransition(env: ThemeEnvironment, change: () => void): void {
  const doc = env.document() as TransitionDocument | null;
  if (
    doc !== null &&
    env.viewTransitionsAllowed() &&
    typeof doc.startViewTransition === 'function' &&
    !env.prefersReducedMotion() &&
    doc.visibilityState === 'visible'
  ) {
    doc.startViewTransition(change);
  } else {
    change();
  }
}

export class ThemeModeStore {
  mode = $state<ThemeMode>('auto');
  readonly #env: ThemeEnvironment;

  constructor(env: ThemeEnvironment) {
    this.#env = env;
    this.loadFromStorage();
    // The first paint shows the stored look at once: nothing to animate from.
    this.#apply(false);
    this.watchSystemPreference();
  }

  getMode(): ThemeMode {
    return this.mode;
  }

  setMode(mode: ThemeMode): void {
    this.mode = mode;
    this.saveToStorage();
    this.applyMode();
    this.#env.track('settings.theme_changed', { theme: mode });
  }

  getEffectiveMode(): EffectiveMode {
    if (this.mode !== 'auto') return this.mode;
    return this.#env.darkPreference()?.matches ? 'dark' : 'light';
  }

  applyMode(): void {
    this.#apply(true);
  }

  #apply(animated: boolean): void {
    const effective = this.getEffectiveMode();
    const root = this.#env.root();
    if (root === null) return;
    const change = () => {
      root.classList.toggle('dark', effective === 'dark');
      root.setAttribute('data-theme', effective);
    };
    if (animated) withViewTransition(this.#env, change);
    else change();
  }

  loadFromStorage(): void {
    try {
      const storage = this.#env.storage();
      const stored = storage.getItem(THEME_MODE_KEY);
      if (isThemeMode(stored)) {
        this.mode = stored;
        return;
      }
      const legacy = storage.getItem(LEGACY_THEME_KEY);
      if (legacy !== null && legacy !== '') {
        this.mode = this.migrateOldTheme(legacy);
        // The old entry goes only once the new one is written.
        storage.setItem(THEME_MODE_KEY, this.mode);
        storage.removeItem(LEGACY_THEME_KEY);
      }
    } catch (error) {
      console.error('Failed to load theme mode from localStorage:', error);
    }
  }

  saveToStorage(): void {
    try {
      this.#env.storage().setItem(THEME_MODE_KEY, this.mode);
    } catch (error) {
      console.error('Failed to save theme mode to localStorage:', error);
    }
  }

  migrateOldTheme(name: string): ThemeMode {
    return migrateOldTheme(name);
  }

  watchSystemPreference(): void {
    // Never removed: the store lives as long as the page.
    this.#env.darkPreference()?.addEventListener('change', () => {
      if (this.mode === 'auto') this.applyMode();
    });
  }
}

export class ColorThemeStore {
  theme = $state<string>('slate');
  readonly #env: ThemeEnvironment;

  constructor(env: ThemeEnvironment) {
    this.#env = env;
    this.loadFromStorage();
    this.applyTheme();
  }

  isValidTheme(id: unknown): id is AccentId {
    return typeof id === 'string' && ACCENTS.some((accent) => accent.id === id);
  }

  /** Takes the id as given: the Appearance tab only offers valid ones. */
  setTheme(id: string): void {
    this.theme = id;
    this.saveToStorage();
    this.applyTheme();
  }

  applyTheme(): void {
    const root = this.#env.root();
    if (root === null) return;
    if (this.theme === 'slate') root.removeAttribute('data-color');
    else root.setAttribute('data-color', this.theme);
  }

  loadFromStorage(): void {
    try {
      const stored = this.#env.storage().getItem(COLOR_THEME_KEY);
      if (this.isValidTheme(stored)) this.theme = stored;
    } catch (error) {
      console.error('Failed to load color theme from localStorage:', error);
    }
  }

  saveToStorage(): void {
    try {
      this.#env.storage().setItem(COLOR_THEME_KEY, this.theme);
    } catch (error) {
      console.error('Failed to save color theme to localStorage:', error);
    }
  }
}
