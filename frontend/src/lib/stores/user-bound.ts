// The stores that hold one user's data. Each registers itself here under its name when its module
// loads. Whenever the signed-in user changes (a sign-in, a sign-out, a switch) `changeUser` starts
// a new user generation, so that no answer or event of work started for the previous user lands
// anywhere (see $lib/ipc/owner.ts), and empties every store in one fixed order; the application
// frame draws its sidebar and page anew for the new user, so that nothing a page held stays either.
// The root layout starts and stops the stores that run on their own (the AI usage refresh) as the
// signed-in state changes.

import { startUserGeneration } from '$lib/ipc/owner';

export type UserBoundStoreName =
  | 'aiEnergy'
  | 'assistants'
  | 'creation'
  | 'wizard'
  | 'conversationSidebar'
  | 'support'
  | 'conversations'
  | 'notifications';

export interface UserBoundStore {
  /** Stops whatever the store runs and forgets the user's data. */
  reset(): void;
  /** Starts the store's own work for a signed-in user. */
  start?(): void;
}

/** The order in which a change of user empties the stores. */
export const SIGN_OUT_ORDER: readonly UserBoundStoreName[] = [
  'aiEnergy',
  'assistants',
  'creation',
  'wizard',
  'conversationSidebar',
  'support',
  'conversations',
  'notifications'
];

const stores = new Map<UserBoundStoreName, UserBoundStore>();

export function registerUserBoundStore(name: UserBoundStoreName, store: UserBoundStore): void {
  stores.set(name, store);
}

export function unregisterUserBoundStore(name: UserBoundStoreName): void {
  stores.delete(name);
}

function run(name: UserBoundStoreName, what: 'reset' | 'start'): void {
  const store = stores.get(name);
  try {
    store?.[what]?.();
  } catch (error) {
    // One store failing must not keep the others holding the previous user's data.
    console.error(`Failed to ${what} the ${name} store:`, error);
  }
}

export function resetUserBoundStore(name: UserBoundStoreName): void {
  run(name, 'reset');
}

export function startUserBoundStore(name: UserBoundStoreName): void {
  run(name, 'start');
}

/**
 * The signed-in user changed: what was started for the previous user is dropped from now on, and
 * every registered store forgets what it held, in the sign-out order.
 */
export function changeUser(): void {
  startUserGeneration();
  for (const name of SIGN_OUT_ORDER) run(name, 'reset');
}
