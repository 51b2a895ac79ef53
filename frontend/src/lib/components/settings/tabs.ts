export const SETTINGS_TABS = ['general', 'appearance', 'about'] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];

/** The tab that the address's "tab" parameter names; General when it is absent or names none. */
export function settingsTab(value: string | null): SettingsTab {
  return (SETTINGS_TABS as readonly string[]).includes(value ?? '') ? (value as SettingsTab) : 'general';
}
