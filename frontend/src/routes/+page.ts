import { redirect } from '@sveltejs/kit';

// The start address shows the assistants library.
export function load(): never {
  redirect(307, '/assistants');
}
