// Served from the executable by the desktop shell: no server rendering, no prerendered pages.
export const ssr = false;
export const prerender = false;
