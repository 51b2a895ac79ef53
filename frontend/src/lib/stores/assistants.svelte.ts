// The user's library of assistants, shared by the sidebar, the library pages and the marketplace
// dialogs, with the marketplace update state of the installed ones. Every answer that lands after
// the user changed (sign-out, another sign-in) is dropped: a reset starts a new generation, and an
// operation writes only while its generation is still the current one.

import { tracker } from '$lib/analytics/track';
import * as api from '$lib/ipc';
import type { AssistantResponse, InstallListItemDto } from '$lib/ipc';
import { authStore } from './auth.svelte';
import { registerUserBoundStore } from './user-bound';

export interface MarketplaceInstallInfo {
  installId: string;
  marketplaceAssistantId: string;
  installType: string;
  installedVersionNumber: number;
  hasUpdate: boolean;
  currentVersionNumber: number | null;
}

/** How many installs one request asks for; the rest follow through the page cursor. */
const INSTALL_PAGE_SIZE = 100;
/** A guard against a server that never ends its pages. */
const MAX_INSTALL_PAGES = 100;

/**
 * The most assistants the sidebar draws (favourites first; a search looks through all of them): a
 * library may hold thousands (the core's bound on an import is 10,000), and every one drawn is an
 * element of its own. The rest are a click away in the library.
 */
export const SIDEBAR_ASSISTANTS = 200;

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

export function sortByName(assistants: readonly AssistantResponse[]): AssistantResponse[] {
  return [...assistants].sort((a, b) => collator.compare(a.name, b.name));
}

export class AssistantStore {
  assistants = $state<AssistantResponse[]>([]);
  isLoading = $state(false);
  /** Set once a load has succeeded for the current user. */
  isLoaded = $state(false);
  marketplaceInstalls = $state<Map<string, MarketplaceInstallInfo>>(new Map());
  updateCount = $state(0);
  isCheckingUpdates = $state(false);

  #generation = 0;

  /** Loads the list sorted by name; a failure is logged and rethrown to the page. */
  async loadAssistants(): Promise<void> {
    const generation = this.#generation;
    this.isLoading = true;
    try {
      const list = await api.listAssistants();
      if (generation !== this.#generation) return;
      this.assistants = sortByName(list);
      this.isLoaded = true;
    } catch (error) {
      console.error('Failed to load assistants:', error);
      throw error;
    } finally {
      if (generation === this.#generation) this.isLoading = false;
    }
  }

  /** Replaces (or adds) one record after the page changed it, keeping the order by name. */
  upsert(assistant: AssistantResponse): void {
    this.assistants = sortByName([...this.assistants.filter((a) => a.id !== assistant.id), assistant]);
  }

  find(id: string): AssistantResponse | undefined {
    return this.assistants.find((a) => a.id === id);
  }

  /** Deletes one assistant; answers false (after logging) when the core refuses. */
  async deleteAssistant(id: string): Promise<boolean> {
    try {
      await this.remove(id);
      return true;
    } catch {
      return false;
    }
  }

  /** Deletes one assistant; the core's refusal is logged and reaches the caller (to show its reason). */
  async remove(id: string): Promise<void> {
    const generation = this.#generation;
    try {
      await api.deleteAssistant({ id });
    } catch (error) {
      console.error('Failed to delete assistant:', error);
      throw error;
    }
    if (generation === this.#generation) this.forget(id);
    tracker.track('assistant.deleted');
  }

  /** Drops one record that no longer exists in the core (deleted or uninstalled elsewhere). */
  forget(id: string): void {
    this.assistants = this.assistants.filter((a) => a.id !== id);
    if (this.marketplaceInstalls.has(id)) {
      const next = new Map(this.marketplaceInstalls);
      next.delete(id);
      this.#setInstalls(next);
    }
  }

  /** Flips the favourite mark; the core's answer replaces the record. Failures reach the caller. */
  async toggleFavorite(id: string): Promise<void> {
    const generation = this.#generation;
    const updated = await api.toggleAssistantFavorite({ id });
    if (generation === this.#generation) this.upsert(updated);
  }

  /**
   * Reads every install page (following the cursor) and records the update state of the local
   * copies; answers the number of updates. Never throws: a failure keeps the previous state.
   */
  async checkForUpdates(): Promise<number> {
    if (!authStore.isAuthenticated) return 0;
    const generation = this.#generation;
    this.isCheckingUpdates = true;
    try {
      const items: InstallListItemDto[] = [];
      let cursor: string | null = null;
      for (let page = 0; page < MAX_INSTALL_PAGES; page++) {
        const answer = await api.marketplaceListInstalls({ cursor, limit: INSTALL_PAGE_SIZE });
        items.push(...answer.items);
        // A page that says there is more but gives no cursor would only repeat the first page.
        if (!answer.hasMore || !answer.nextCursor) break;
        cursor = answer.nextCursor;
      }
      if (generation !== this.#generation) return 0;
      const next = new Map<string, MarketplaceInstallInfo>();
      for (const item of items) {
        const local = this.assistants.find((a) => a.marketplaceId === item.assistantId);
        if (!local) continue;
        next.set(local.id, {
          installId: item.id,
          marketplaceAssistantId: item.assistantId,
          installType: item.installType,
          installedVersionNumber: item.installedVersion.versionNumber,
          hasUpdate: item.hasUpdate,
          currentVersionNumber: item.assistant.currentVersion?.versionNumber ?? null
        });
      }
      this.#setInstalls(next);
      return this.updateCount;
    } catch (error) {
      console.error('Failed to check for marketplace updates:', error);
      return 0;
    } finally {
      if (generation === this.#generation) this.isCheckingUpdates = false;
    }
  }

  hasUpdate(localId: string): boolean {
    return this.marketplaceInstalls.get(localId)?.hasUpdate ?? false;
  }

  /** Marks one local copy as up to date (after its update was applied). */
  markUpdated(localId: string): void {
    const info = this.marketplaceInstalls.get(localId);
    if (!info?.hasUpdate) return;
    const next = new Map(this.marketplaceInstalls);
    next.set(localId, { ...info, hasUpdate: false, installedVersionNumber: info.currentVersionNumber ?? info.installedVersionNumber });
    this.#setInstalls(next);
  }

  /**
   * Updates every installed assistant with an update, one after another; answers how many were
   * updated. An update that succeeded counts even when the reload after it fails.
   */
  async updateAll(): Promise<number> {
    const pending = this.assistants.filter((a) => a.marketplaceId && this.hasUpdate(a.id));
    if (pending.length === 0) return 0;
    let updated = 0;
    for (const assistant of pending) {
      try {
        await api.marketplaceUpdateInstall({ assistantId: assistant.marketplaceId!, localAssistantId: assistant.id });
        updated++;
      } catch (error) {
        console.error(`Failed to update assistant ${assistant.id}:`, error);
      }
    }
    try {
      await this.loadAssistants();
    } catch {
      // Logged by the load; the updates themselves are done.
    }
    await this.checkForUpdates();
    return updated;
  }

  reset(): void {
    this.#generation++;
    this.assistants = [];
    this.isLoading = false;
    this.isLoaded = false;
    this.isCheckingUpdates = false;
    this.#setInstalls(new Map());
  }

  #setInstalls(next: Map<string, MarketplaceInstallInfo>): void {
    this.marketplaceInstalls = next;
    let count = 0;
    for (const info of next.values()) if (info.hasUpdate) count++;
    this.updateCount = count;
  }
}

export const assistantStore = new AssistantStore();
registerUserBoundStore('assistants', assistantStore);
