// Forms validate themselves (`novalidate`): the web view shows no validation bubbles of its own, so
// a refused field would otherwise fail silently. Each check answers the locale key of the message
// shown under the field, or null when the value passes.

import { isStrongPassword } from '$lib/stores/auth.svelte';

// The form the web platform itself accepts for an e-mail input.
const EMAIL =
  /^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$/;

export function isEmailAddress(text: string): boolean {
  return EMAIL.test(text.trim());
}

/** An e-mail field: empty is left to the submit button's rule; anything else must be an address. */
export function emailProblem(text: string): string | null {
  return text.trim() === '' || isEmailAddress(text) ? null : 'auth.errors.invalidEmail';
}

/** A new password: the password rule, shown in full. */
export function newPasswordProblem(password: string): string | null {
  return password === '' || isStrongPassword(password) ? null : 'auth.weakPassword';
}

/** The messages of one form, by field id, and the focus on the first field that has one. */
export class FieldMessages {
  messages = $state<Record<string, string>>({});

  /** Sets the messages of the given fields (null clears one); true when none of them has one. */
  check(problems: Record<string, string | null>, focusFirst = true): boolean {
    const next = { ...this.messages };
    let first: string | null = null;
    for (const [field, problem] of Object.entries(problems)) {
      if (problem === null) delete next[field];
      else {
        next[field] = problem;
        first ??= field;
      }
    }
    this.messages = next;
    if (first !== null && focusFirst && typeof document !== 'undefined') document.getElementById(first)?.focus();
    return first === null;
  }

  of(field: string): string | null {
    return this.messages[field] ?? null;
  }

  clear(field?: string): void {
    if (field === undefined) this.messages = {};
    else if (field in this.messages) {
      const next = { ...this.messages };
      delete next[field];
      this.messages = next;
    }
  }
}
