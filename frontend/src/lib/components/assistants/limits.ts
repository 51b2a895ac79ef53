// The core's limits on an assistant's texts. The core measures the text after trimming, in bytes of
// its UTF-8 form, so a letter with an accent counts twice. The fields carry the same numbers as a
// `maxlength` (which counts UTF-16 units, never more than the bytes: it only stops what must fail)
// and a counter once the text comes near the limit; whatever the core still refuses comes back as
// its reason, told in the user's words under the field it names (the core's text in the details).

import { errorSummary } from '$lib/errors/explain';
import { getErrorMessage, isCommandError, TEXT_BOUNDS, UNKNOWN_ERROR, type TextBound } from '$lib/ipc';

export const ASSISTANT_LIMITS = {
  name: 100,
  description: 500,
  systemPrompt: 4000
} as const;

export type LimitedField = keyof typeof ASSISTANT_LIMITS;

/** The counter shows from this share of the limit on. */
const NEAR = 0.8;

/** What a limit counts: the bytes of the text's UTF-8 form, or its characters (Unicode scalar values). */
export type LimitUnit = 'bytes' | 'chars';

const encoder = new TextEncoder();

/** The number of characters (Unicode scalar values) of a text. */
function characters(text: string): number {
  let count = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    // A surrogate pair is one character.
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) i++;
    }
    count++;
  }
  return count;
}

/** The length the core compares with the limit (of the trimmed text: every field sends it so). */
export function measuredLength(text: string, unit: LimitUnit = 'bytes'): number {
  const trimmed = text.trim();
  return unit === 'chars' ? characters(trimmed) : encoder.encode(trimmed).length;
}

export interface LimitState {
  /** The measured length; -1 for a text too short to come near the limit, which is not measured. */
  used: number;
  limit: number;
  unit: LimitUnit;
  /** Close enough to the limit (or past it) to show the counter. */
  near: boolean;
  over: boolean;
  /** Some character takes more than one byte, so the count is more than the characters typed. */
  wide: boolean;
}

export function limitState(text: string, limit: number, unit: LimitUnit = 'bytes'): LimitState {
  // Far below the limit nothing is measured: a UTF-16 unit is at most three bytes and one
  // character, and a field of a chat is measured at every key.
  if (text.length * (unit === 'bytes' ? 3 : 1) < limit * NEAR) {
    return { used: -1, limit, unit, near: false, over: false, wide: false };
  }
  const used = measuredLength(text, unit);
  const wide = unit === 'bytes' && used > characters(text.trim());
  return { used, limit, unit, near: used >= limit * NEAR, over: used > limit, wide };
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

type Bounds = typeof TEXT_BOUNDS;

/**
 * The core's bound on a text that a command takes, as the command declares it (a field shows it
 * and sends nothing past it).
 */
export function textBound<C extends keyof Bounds>(command: C, key: keyof Bounds[C] & string): { max: number; unit: LimitUnit } {
  const bound = (TEXT_BOUNDS[command] as Readonly<Record<string, TextBound>>)[key]!;
  return { max: bound.max, unit: bound.unit === 'chars' ? 'chars' : 'bytes' };
}
