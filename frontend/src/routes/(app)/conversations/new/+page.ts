import { redirect } from '@sveltejs/kit';

// Conversations are opened from the assistants library.
export function load(): never {
  redirect(307, '/assistants');
}
