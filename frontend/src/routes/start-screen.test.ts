import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

// The start-up state must be on screen from the first paint: the page shell draws it before any
// script runs, however long the interface's scripts or the start-up check take.
describe('the start page', () => {
  const html = readFileSync(join(__dirname, '../app.html'), 'utf8');
  const page = new DOMParser().parseFromString(html.replace('%sveltekit.head%', '').replace('%sveltekit.body%', ''), 'text/html');

  it('shows the start-up state without scripts, before the interface mounts', () => {
    const boot = page.getElementById('lanternix-boot');
    expect(boot?.textContent?.trim()).toBe('Initializing...');
    expect(boot?.parentElement).toBe(page.body);
    expect(boot?.nextElementSibling?.getAttribute('style')).toBe('display: contents');
    // Its look comes with the page itself, in both modes, and it steps aside once the interface draws.
    const style = page.head.querySelector('style')?.textContent ?? '';
    expect(style).toMatch(/#lanternix-boot \{[^}]*background: oklch\(100% 0 0\)/);
    expect(style).toMatch(/\.dark #lanternix-boot \{[^}]*background: oklch\(12\.9% 0\.042 264\.695\)/);
    expect(style).toMatch(/#lanternix-boot:has\(~ div > \*\) \{\s*display: none;/);
  });
});
