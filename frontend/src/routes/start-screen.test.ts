import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

// The start-up state must be on screen from the first paint: the page shell draws it before any
// script runs, however long the interface's scripts or the start-up check take.
describe('the start page', () => {
  const html = readFileSync(join(__dirname, '../app.html'), 'utf8');
  // The page as it is served: the router's start script stands where the interface will draw.
  const startScript = '<script>{ const element = document.currentScript.parentElement; }</script>';
  const parse = (body: string) =>
    new DOMParser().parseFromString(html.replace('%sveltekit.head%', '').replace('%sveltekit.body%', body), 'text/html');
  const style = parse('').head.querySelector('style')?.textContent ?? '';
  const hiding = [...style.matchAll(/([^{}]+)\{\s*display: none;\s*\}/g)].map((rule) => rule[1].replace(/\/\*[\s\S]*?\*\//g, '').trim());

  it('shows the start-up state without scripts, before the interface mounts', () => {
    const page = parse(startScript);
    const boot = page.getElementById('lanternix-boot');
    expect(boot?.textContent?.trim()).toBe('Initializing...');
    expect(boot?.parentElement).toBe(page.body);
    expect(boot?.nextElementSibling?.getAttribute('style')).toBe('display: contents');
    // Its look comes with the page itself, in both modes.
    expect(style).toMatch(/#lanternix-boot \{[^}]*background: oklch\(100% 0 0\)/);
    expect(style).toMatch(/\.dark #lanternix-boot \{[^}]*background: oklch\(12\.9% 0\.042 264\.695\)/);
  });

  it('stays while only the start script stands after it, and steps aside once the interface draws', () => {
    expect(hiding).toHaveLength(1);
    const waiting = parse(startScript);
    expect(waiting.getElementById('lanternix-boot')?.matches(hiding[0])).toBe(false);
    const drawn = parse(`${startScript}<div class="contents" data-app-started></div>`);
    expect(drawn.getElementById('lanternix-boot')?.matches(hiding[0])).toBe(true);
  });
});
