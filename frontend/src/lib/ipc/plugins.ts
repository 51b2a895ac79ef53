// The desktop shell's own plug-in commands that the interface uses. Which of them a page may call
// is decided by the shell's permission set; a refused call rejects with a plain text.

import { invoke, openChannel, type InvokeArgs } from './bridge';
import type { PluginCommand } from './commands.generated';

/** Calls one of the plug-in commands that the permission set allows (a typed name). */
function invokePlugin<T>(cmd: PluginCommand, args?: InvokeArgs): Promise<T> {
  return invoke<T>(cmd, args);
}

/** The shell's code for the application-data directory. */
export const APP_DATA_DIRECTORY = 14;

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
  multiple?: boolean;
  directory?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

export const getAppVersion = () => invokePlugin<string>('plugin:app|version');

export const appDataDir = () => invokePlugin<string>('plugin:path|resolve_directory', { directory: APP_DATA_DIRECTORY });

/** The picked path (a list when `multiple`), or null when the user cancelled. */
export const openDialog = (options: OpenDialogOptions = {}) =>
  invokePlugin<string | string[] | null>('plugin:dialog|open', { options });

export const saveDialog = (options: SaveDialogOptions = {}) => invokePlugin<string | null>('plugin:dialog|save', { options });

/**
 * The file's text. Its bytes are read as UTF-8, malformed ones replaced; with `fatal` a file that is
 * not UTF-8 text is refused instead, with the place of its first malformed byte.
 */
export const readTextFile = (path: string, options: { fatal?: boolean } = {}) =>
  invokePlugin<string>('plugin:fs|read_text_file', { path, options });

export const writeTextFile = (path: string, contents: string, options: { append?: boolean } = {}) =>
  invokePlugin<null>('plugin:fs|write_text_file', { path, contents, options });

export const mkdir = (path: string, options: { recursive?: boolean } = {}) =>
  invokePlugin<null>('plugin:fs|mkdir', { path, options });

export const relaunch = () => invokePlugin<null>('plugin:process|restart');

/** The update offered by the update endpoint, or null when there is none. */
export interface UpdateRecord {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: Record<string, unknown>;
}

export const checkForUpdate = () => invokePlugin<UpdateRecord | null>('plugin:updater|check');

/** The events of an update's download, as its channel receives them. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/**
 * Downloads, verifies and installs the update that a check returned (`rid`); `onEvent` receives the
 * download's events. Resolves once the new version is installed; rejects with the shell's text.
 */
export async function downloadAndInstall(rid: number, onEvent: (event: DownloadEvent) => void): Promise<null> {
  const channel = await openChannel<DownloadEvent>(onEvent);
  try {
    return await invokePlugin<null>('plugin:updater|download_and_install', { onEvent: channel.id, rid });
  } finally {
    channel.close();
  }
}
