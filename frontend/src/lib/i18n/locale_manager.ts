// Start-up and Settings entry to the interface language: chooses the language once per page life
// and reports every change the user makes.

import { tracker } from '$lib/analytics/track';
import { getLocale, initLocale, setLocale } from './locale';
import type { LanguageCode } from './languages';

let initialized = false;

export const localeManager = {
  get initialized(): boolean {
    return initialized;
  },

  /** Chooses the start-up language; only the first call acts. Falls back to English on failure. */
  init(): void {
    if (initialized) return;
    try {
      initLocale();
    } catch (error) {
      console.error('Failed to initialize locale:', error);
      setLocale('en');
    }
    initialized = true;
  },

  /** Switches the language (an unknown code changes nothing) and records the change. */
  setLocale(code: string): void {
    setLocale(code);
    tracker.track('settings.language_changed', { language: code });
  },

  getLocale(): LanguageCode {
    return getLocale();
  }
};
