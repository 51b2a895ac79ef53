// The self-update flow: one shared state that the update dialog and the About tab of the settings
// follow. A check asks the shell's updater for a newer version; an installation downloads,
// verifies and installs it through the shell and relaunches the application. A declined update is
// not offered again for seven days, also across restarts (the record "lanternix_update" in local
// storage). Every step goes to the update log. No operation throws: failures end in `error` or
// `lastCheckError`.

import { isDesktop } from '$lib/ipc/bridge';
import { checkForUpdate, downloadAndInstall, relaunch, type DownloadEvent, type UpdateRecord } from '$lib/ipc/plugins';
import { log } from './logger';

export type CheckStatus = 'idle' | 'checking' | 'update-available' | 'up-to-date' | 'error';

export const POSTPONE_STORAGE_KEY = 'lanternix_update';
export const POSTPONE_MS = 604_800_000;

function messageOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === 'object' && 'message' in error) return String(error.message);
  return String(error);
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export class UpdateStore {
  available = $state(false);
  version = $state<string | null>(null);
  notes = $state<string | null>(null);
  postponedUntil = $state<number | null>(null);
  downloading = $state(false);
  progress = $state(0);
  totalSize = $state<number | null>(null);
  downloadedSize = $state(0);
  error = $state<string | null>(null);
  installing = $state(false);
  checkStatus = $state<CheckStatus>('idle');
  lastCheckError = $state<string | null>(null);

  /** The update that the last successful check returned, as the shell names it. */
  #update: UpdateRecord | null = null;

  constructor() {
    this.#loadPostponement();
  }

  get isAvailable() {
    return this.available;
  }
  get isDownloading() {
    return this.downloading;
  }
  get isInstalling() {
    return this.installing;
  }

  /** Whether the update dialog is open. A postponement that has run out is cleared (and saved). */
  get shouldShow(): boolean {
    if (!this.available) return false;
    if (this.downloading || this.installing) return true;
    if (this.postponedUntil !== null) {
      if (Date.now() < this.postponedUntil) return false;
      // Not while the dialog is being drawn: the state changes right after.
      queueMicrotask(() => {
        if (this.postponedUntil !== null && Date.now() >= this.postponedUntil) {
          this.postponedUntil = null;
          this.#savePostponement();
        }
      });
    }
    return true;
  }

  async checkForUpdates(options: { manual?: boolean } = {}): Promise<void> {
    if (!isDesktop() || this.downloading || this.installing) return;
    const manual = options.manual === true;
    if (manual) {
      this.postponedUntil = null;
      this.#savePostponement();
    }
    this.error = null;
    this.checkStatus = 'checking';
    this.lastCheckError = null;
    await log('INFO', 'Update check started', { manual });
    try {
      const update = await checkForUpdate();
      this.#update = update;
      if (update) {
        this.available = true;
        this.version = update.version;
        this.notes = update.body ?? null;
        this.checkStatus = 'update-available';
        void log('INFO', 'Update available', { version: update.version });
      } else {
        this.available = false;
        this.version = null;
        this.notes = null;
        this.checkStatus = 'up-to-date';
        void log('INFO', 'Already up-to-date');
      }
    } catch (error) {
      const message = messageOf(error);
      console.error('[Lanternix] Update check failed:', message);
      void log('ERROR', 'Update check failed', { message });
      this.available = false;
      this.checkStatus = 'error';
      this.lastCheckError = message;
    }
  }

  async installUpdate(): Promise<void> {
    const update = this.#update;
    if (!update) {
      this.error = 'No update available';
      return;
    }
    this.error = null;
    this.downloading = true;
    this.progress = 0;
    this.downloadedSize = 0;
    this.totalSize = null;
    await log('INFO', 'Download started', { version: update.version });
    let loggedQuarter = 0;
    const onEvent = (event: DownloadEvent) => {
      switch (event.event) {
        case 'Started':
          this.totalSize = event.data.contentLength ?? null;
          void log('INFO', 'Download progress: Started', { contentLength: event.data.contentLength ?? null });
          break;
        case 'Progress': {
          this.downloadedSize += event.data.chunkLength;
          if (this.totalSize !== null && this.totalSize > 0) {
            this.progress = Math.round((this.downloadedSize / this.totalSize) * 100);
            const quarter = Math.floor(this.progress / 25) * 25;
            if (quarter > loggedQuarter) {
              loggedQuarter = quarter;
              void log('INFO', `Download progress: ${this.progress}%`);
            }
          }
          break;
        }
        case 'Finished':
          this.progress = 100;
          this.downloading = false;
          this.installing = true;
          void log('INFO', 'Download finished, starting install');
          break;
      }
    };
    try {
      await downloadAndInstall(update.rid, onEvent);
      await log('INFO', 'Install complete, relaunching');
      await relaunch();
    } catch (error) {
      console.error('Failed to install update:', error);
      void log(
        'ERROR',
        'Install failed',
        error instanceof Error ? { name: error.name, message: error.message, stack: error.stack } : { raw: String(error) }
      );
      this.error = messageOf(error);
      this.downloading = false;
      this.installing = false;
      this.progress = 0;
    }
  }

  postpone(): void {
    this.postponedUntil = Date.now() + POSTPONE_MS;
    this.#savePostponement();
  }

  dismiss(): void {
    this.available = false;
  }

  retry(): void {
    this.error = null;
    this.downloading = false;
    this.installing = false;
    this.progress = 0;
    this.downloadedSize = 0;
  }

  clearCheckStatus(): void {
    this.checkStatus = 'idle';
    this.lastCheckError = null;
  }

  reset(): void {
    this.available = false;
    this.version = null;
    this.notes = null;
    this.postponedUntil = null;
    this.downloading = false;
    this.progress = 0;
    this.totalSize = null;
    this.downloadedSize = 0;
    this.error = null;
    this.installing = false;
    this.checkStatus = 'idle';
    this.lastCheckError = null;
    this.#update = null;
    try {
      storage()?.removeItem(POSTPONE_STORAGE_KEY);
    } catch {
      // nothing to remove
    }
  }

  #loadPostponement(): void {
    try {
      const raw = storage()?.getItem(POSTPONE_STORAGE_KEY);
      if (!raw) return;
      const record = JSON.parse(raw) as { postponedUntil?: unknown };
      if (typeof record.postponedUntil === 'number') this.postponedUntil = record.postponedUntil;
    } catch {
      // A missing or unreadable record is ignored.
    }
  }

  #savePostponement(): void {
    try {
      storage()?.setItem(
        POSTPONE_STORAGE_KEY,
        JSON.stringify({ postponedUntil: this.postponedUntil, skippedVersion: null })
      );
    } catch {
      // Local storage refused: the postponement lasts for this run only.
    }
  }
}

export const updateStore = new UpdateStore();
