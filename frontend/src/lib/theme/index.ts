// The two theme stores of the interface, created (and applied to the document) when this module
// first loads, which the root layout makes happen before anything is drawn.

import { trackEvent } from '$lib/ipc';
import { browserEnvironment, ColorThemeStore, ThemeModeStore } from './theme.svelte';

export * from './theme.svelte';

const environment = browserEnvironment((event, properties) => void trackEvent(event, properties));

export const themeModeStore = new ThemeModeStore(environment);
export const colorThemeStore = new ColorThemeStore(environment);
