import { localeManager } from '$lib/i18n';

// Served from the executable by the desktop shell: no server rendering, no prerendered pages.
export const ssr = false;
export const prerender = false;

// The start-up language's texts are in place before anything is drawn (the static start-up state
// stays until then); English is at hand at once.
export const load = () => localeManager.init();
