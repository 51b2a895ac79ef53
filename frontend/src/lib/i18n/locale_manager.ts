// Start-up and Settings entry to the interface language: chooses the language once per page life
// and reports every change the user makes.

import { tracker } from '$lib/analytics/track';
import { getLocale, initLocale, localeSettled, setLocale } from './locale';
import type { LanguageCode } from './languages';

let initialized = false;

export const localeManager = {
  get initialized(): boolean {
    return initialized;
  },

  /**
   * Chooses the start-up language; only the first call acts. Falls back to English on failure.
   * Settles once the start-up language's texts are in place: the first screen waits for it.
   */
  init(): Promise<void> {
    if (initialized) return localeSettled();
    try {
      initLocale();
    } catch (error) {
      console.error('Failed to initialize locale:', error);
      void setLocale('en');
    }
    initialized = true;
    return localeSettled();
  },

  /**
   * Switches the language (an unknown code changes nothing) and records the change. Settles once
   * the interface shows the new language.
   */
  setLocale(code: string): Promise<void> {
    const switched = setLocale(code);
    tracker.track('settings.language_changed', { language: code });
    return switched;
  },

  getLocale(): LanguageCode {
    return getLocale();
  }
};
