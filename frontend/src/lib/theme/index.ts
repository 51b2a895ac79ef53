// The two theme stores of the interface, created (and applied to the document) when this module
// first loads, which the root layout makes happen before anything is drawn.

import { tracker } from '$lib/analytics/track';
import { browserEnvironment, ColorThemeStore, ThemeModeStore } from './theme.svelte';

export * from './theme.svelte';

const environment = browserEnvironment((event, properties) => tracker.track(event, properties));

export const themeModeStore = new ThemeModeStore(environment);
export const colorThemeStore = new ColorThemeStore(environment);
