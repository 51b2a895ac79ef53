// The stored display name, as the settings' General tab reads and saves it. The core's settings
// commands are not in the generated contract of this tree yet, so they are called by name here;
// when the contract carries `get_display_name` and `save_display_name`, this file gives way to the
// generated wrappers.

import { invoke } from '$lib/ipc/bridge';

/** The stored name, or null when there is none or it cannot be read. */
export async function getDisplayName(): Promise<string | null> {
  try {
    return await invoke<string | null>('get_display_name');
  } catch {
    return null;
  }
}

/** Stores the name (null clears it); a failure is passed on. */
export async function saveDisplayName(name: string | null): Promise<void> {
  await invoke<null>('save_display_name', { name });
}
