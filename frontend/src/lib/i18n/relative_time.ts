// How long ago a moment was, in whole minutes, hours or days (each rounded down); a moment in the
// future counts as "just now"; from a week on, the date alone in the web view's default format.

import { readable, type Readable } from 'svelte/store';
import { translate } from './locale';

export type Moment = Date | string | number;

/** How often the shared clock moves on. */
export const CLOCK_TICK_MS = 30_000;

/**
 * The moment that views measure relative times from, in milliseconds since the epoch. One clock for
 * every view, so that the sidebar and the library say the same of the same conversation, and a label
 * does not stay at what it said when it was first drawn: it moves on every 30 seconds while any view
 * reads it (one timer, whatever the number of labels), and stops when none does.
 */
export const clock: Readable<number> = readable(Date.now(), (set) => {
  set(Date.now());
  const timer = setInterval(() => set(Date.now()), CLOCK_TICK_MS);
  return () => clearInterval(timer);
});

type Age =
  | { unit: 'now' }
  | { unit: 'minutes' | 'hours' | 'days'; count: number }
  | { unit: 'date'; date: Date };

function age(moment: Moment, now: number): Age {
  const date = moment instanceof Date ? moment : new Date(moment);
  const minutes = Math.floor((now - date.getTime()) / 60_000);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (minutes < 1) return { unit: 'now' };
  if (minutes < 60) return { unit: 'minutes', count: minutes };
  if (hours < 24) return { unit: 'hours', count: hours };
  if (days < 7) return { unit: 'days', count: days };
  return { unit: 'date', date };
}

/**
 * The age in the texts of the `time` group, in the given language or the current one, as of `now`
 * (a view passes the shared `clock`).
 */
export function translateRelativeTime(moment: Moment, language?: string, now: number = Date.now()): string {
  const a = age(moment, now);
  switch (a.unit) {
    case 'now':
      return translate('time.justNow', language);
    case 'minutes':
      return translate('time.minutesAgo', language, { minutes: a.count });
    case 'hours':
      return translate('time.hoursAgo', language, { hours: a.count });
    case 'days':
      return translate('time.daysAgo', language, { days: a.count });
    case 'date':
      return a.date.toLocaleDateString();
  }
}

/** The age in fixed English ("just now", "5m ago", "3h ago", "2d ago"), as lists show it. */
export function formatRelativeTime(moment: Moment, now: number = Date.now()): string {
  const a = age(moment, now);
  switch (a.unit) {
    case 'now':
      return 'just now';
    case 'minutes':
      return `${a.count}m ago`;
    case 'hours':
      return `${a.count}h ago`;
    case 'days':
      return `${a.count}d ago`;
    case 'date':
      return a.date.toLocaleDateString();
  }
}
