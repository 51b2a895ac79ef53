// The core's limits on an assistant's texts. The core measures the text after trimming, in bytes of
// its UTF-8 form, so a letter with an accent counts twice. The fields carry the same numbers as a
// `maxlength` (which counts UTF-16 units, never more than the bytes: it only stops what must fail)
// and a counter once the text comes near the limit; whatever the core still refuses comes back as
// its reason, told in the user's words under the field it names (the core's text in the details).

import { errorSummary } from '$lib/errors/explain';
import { getErrorMessage, isCommandError, UNKNOWN_ERROR } from '$lib/ipc';

export const ASSISTANT_LIMITS = {
  name: 100,
  description: 500,
  systemPrompt: 4000
} as const;

export type LimitedField = keyof typeof ASSISTANT_LIMITS;

/** The counter shows from this share of the limit on. */
const NEAR = 0.8;

const encoder = new TextEncoder();

/** The length the core compares with the limit. */
export function measuredLength(text: string): number {
  return encoder.encode(text.trim()).length;
}

export interface LimitState {
  used: number;
  limit: number;
  /** Close enough to the limit (or past it) to show the counter. */
  near: boolean;
  over: boolean;
  /** Some character takes more than one byte, so the count is more than the characters typed. */
  wide: boolean;
}

export function limitState(text: string, limit: number): LimitState {
  const used = measuredLength(text);
  const wide = used > [...text.trim()].length;
  return { used, limit, near: used >= limit * NEAR, over: used > limit, wide };
}

/** The field a refusal of the core is about: its Validation names it; anything else goes to the name. */
export function refusedField(error: unknown): LimitedField {
  if (isCommandError(error)) {
    if (error.data.field === 'description') return 'description';
    // The command's own bound names the key sent (`systemPrompt`); the assistant's rule, its field.
    if (error.data.field === 'systemPrompt' || error.data.field === 'system_prompt') return 'systemPrompt';
  }
  return 'name';
}

/** The core's reason for a refusal in the user's words, or `fallback` when the failure carries none. */
export function refusalText(error: unknown, fallback: string): string {
  const reason = getErrorMessage(error);
  return reason && reason !== UNKNOWN_ERROR ? errorSummary(error) : fallback;
}
