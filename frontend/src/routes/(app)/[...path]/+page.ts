import { error } from '@sveltejs/kit';
import type { PageLoad } from './$types';

// A path that no page answers: the not-found page, drawn inside the application frame.
export const load: PageLoad = ({ url }) => {
  console.error(`[Router] 404 Not Found: ${url.pathname}`);
  error(404, 'Not Found');
};
