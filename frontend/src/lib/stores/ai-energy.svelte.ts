// The user's AI usage level, shown by the sidebar's bar and the profile dialog's panel. It refreshes
// itself every five minutes while a user is signed in and two seconds after the last burst of chat
// activity. An answer that lands after a reset (sign-out) is dropped.

import * as api from '$lib/ipc';
import { isCommandError, type AIEnergyStatusDto } from '$lib/ipc';
import { registerUserBoundStore } from './user-bound';

export type EnergyLevel = 'low' | 'medium' | 'high';

export const AUTO_REFRESH_MS = 300_000;
export const ACTIVITY_DEBOUNCE_MS = 2_000;

/** "low" up to 10 %, "medium" up to 20 %, else "high". */
export function energyLevelOf(percent: number): EnergyLevel {
  if (percent <= 10) return 'low';
  if (percent <= 20) return 'medium';
  return 'high';
}

export class AiEnergyStore {
  status = $state<AIEnergyStatusDto | null>(null);
  isLoading = $state(false);
  lastUpdated = $state<Date | null>(null);

  #interval: ReturnType<typeof setInterval> | null = null;
  #debounce: ReturnType<typeof setTimeout> | null = null;
  #generation = 0;

  get hasStatus(): boolean {
    return this.status !== null;
  }

  get isAvailable(): boolean {
    return this.status?.isAvailable ?? false;
  }

  /** The remaining percentage when the status says available and carries one, else 100. */
  get percentRemaining(): number {
    const status = this.status;
    if (status?.isAvailable && typeof status.percentRemaining === 'number') return status.percentRemaining;
    return 100;
  }

  get energyLevel(): EnergyLevel {
    return energyLevelOf(this.percentRemaining);
  }

  get resetAt(): string | null {
    return this.status?.resetAt ?? null;
  }

  get period(): string | null {
    return this.status?.period ?? null;
  }

  /** Fetches the status; never throws. A sign-in failure (or nobody signed in) clears it and stops refreshing. */
  async refresh(): Promise<void> {
    const generation = this.#generation;
    this.isLoading = true;
    try {
      const status = await api.getAiEnergyStatus();
      if (generation !== this.#generation) return;
      this.status = status;
      this.lastUpdated = new Date();
    } catch (error) {
      if (generation !== this.#generation) return;
      console.error('[AIEnergy:Store] Failed to fetch AI Energy status:', error);
      // A refused sign-in, or nobody signed in any more: nothing to show until the next sign-in.
      if (isCommandError(error) && (error.type === 'Authentication' || error.type === 'Unauthorized')) {
        console.log('[AIEnergy:Store] Authentication error detected, clearing status');
        this.status = null;
        this.stopAutoRefresh();
      }
    } finally {
      if (generation === this.#generation) this.isLoading = false;
    }
  }

  startAutoRefresh(): void {
    this.stopAutoRefresh();
    void this.refresh();
    this.#interval = setInterval(() => void this.refresh(), AUTO_REFRESH_MS);
  }

  stopAutoRefresh(): void {
    if (this.#interval !== null) clearInterval(this.#interval);
    this.#interval = null;
    this.#cancelDebounce();
  }

  /** One refresh two seconds after the last call of a burst. */
  refreshAfterActivity(): void {
    this.#cancelDebounce();
    this.#debounce = setTimeout(() => {
      this.#debounce = null;
      void this.refresh();
    }, ACTIVITY_DEBOUNCE_MS);
  }

  reset(): void {
    this.#generation++;
    this.stopAutoRefresh();
    this.status = null;
    this.isLoading = false;
    this.lastUpdated = null;
  }

  start(): void {
    this.startAutoRefresh();
  }

  #cancelDebounce(): void {
    if (this.#debounce !== null) clearTimeout(this.#debounce);
    this.#debounce = null;
  }
}

export const aiEnergyStore = new AiEnergyStore();
registerUserBoundStore('aiEnergy', aiEnergyStore);
