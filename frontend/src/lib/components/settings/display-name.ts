// The stored display name, as the settings' General tab reads and saves it, through the core's
// settings commands.

import { getDisplayName as readDisplayName, saveDisplayName as storeDisplayName } from '$lib/ipc';

/** The stored name, or null when there is none or it cannot be read. */
export async function getDisplayName(): Promise<string | null> {
  try {
    return await readDisplayName();
  } catch {
    return null;
  }
}

/** Stores the name (null clears it); a failure is passed on. */
export async function saveDisplayName(name: string | null): Promise<void> {
  await storeDisplayName({ name });
}
