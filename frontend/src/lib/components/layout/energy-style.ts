// The colours of the AI usage level, shared by the sidebar's bar and the profile's panel.

import type { EnergyLevel } from '$lib/stores/ai-energy.svelte';

export const LEVEL_BAR: Record<EnergyLevel, string> = {
  low: 'bg-destructive',
  medium: 'bg-yellow-500',
  high: 'bg-green-500'
};
export const LEVEL_TEXT: Record<EnergyLevel, string> = {
  low: 'text-destructive',
  medium: 'text-yellow-600 dark:text-yellow-400',
  high: 'text-green-600 dark:text-green-400'
};
export const LEVEL_GLOW: Record<EnergyLevel | 'unavailable', string> = {
  low: 'oklch(0.704 0.191 22.216)',
  medium: 'oklch(0.769 0.188 70.08)',
  high: 'oklch(0.696 0.17 162.48)',
  unavailable: 'oklch(0.5 0 0)'
};

export const clampPercent = (percent: number) => Math.min(100, Math.max(0, percent));
