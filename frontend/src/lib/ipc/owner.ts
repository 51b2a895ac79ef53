// Whose work a command call or an event listener is. A sign-in, a sign-out and a switch of user
// start a new generation of the signed-in user; every call and listener is stamped with the
// generation current when it starts, and what belongs to an earlier one never reaches the
// interface again: a call answered (or failed) after the change never settles, so nothing that
// awaited it goes on for the next user, and a listener registered before the change receives no
// further event. The boundary between users is a security boundary: a page or store that outlives
// it must not rely on the core alone to keep the previous user's answers away.

let generation = 0;

/** The generation of the user signed in now (or of nobody signed in). */
export function userGeneration(): number {
  return generation;
}

/** Starts a new generation: called by the account store whenever the signed-in user changes. */
export function startUserGeneration(): number {
  return ++generation;
}

/** A promise that never settles: what a call of an earlier user answers instead of its answer. */
export function dropped<T>(): Promise<T> {
  return new Promise<T>(() => {});
}
