// What the user typed is theirs until it arrives. A send the core refuses at the door (the text past
// its bound, nobody signed in, a rule of the core) keeps nothing of it anywhere, and sending the
// same text again fails the same way: so it becomes no bubble and offers no Retry; the text goes
// back to the field it came from, with the reason beside it. A send that fails later (the server,
// the network) is shown failed where it stands, and may be sent again.

import { isCommandError } from '$lib/ipc';

/** What a field's send answers when the text was not taken: it goes back to the field. */
export interface Returned {
  returned: true;
  /** Why, shown beside the field; null when the page tells it where it tells its errors. */
  reason: string | null;
}

export const returned = (reason: string | null): Returned => ({ returned: true, reason });

export function isReturned(value: unknown): value is Returned {
  return typeof value === 'object' && value !== null && (value as Partial<Returned>).returned === true;
}

/**
 * Whether a failure is a refusal at the door: the core's Validation (a bound, an empty text, a
 * rule such as a locked conversation or a context too small for the question), its refusal of a
 * call made while nobody is signed in, or the shell's of a message it could not read (a text that
 * holds a NUL).
 */
export function refusedAtTheDoor(error: unknown): boolean {
  if (typeof error === 'string') return /^invalid command message\b/.test(error);
  return isCommandError(error) && (error.type === 'Validation' || error.type === 'Unauthorized');
}
