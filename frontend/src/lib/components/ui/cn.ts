import type { ClassValue } from 'svelte/elements';

/** Joins class values (texts, lists, and objects of class name to condition) into one class list. */
export function cn(...values: (ClassValue | false | null | undefined)[]): string {
  const out: string[] = [];
  const add = (value: ClassValue | false | null | undefined): void => {
    if (!value) return;
    if (typeof value === 'string' || typeof value === 'number') out.push(String(value));
    else if (Array.isArray(value)) value.forEach(add);
    else if (typeof value === 'object') for (const [name, on] of Object.entries(value)) if (on) out.push(name);
  };
  values.forEach(add);
  return out.join(' ');
}
