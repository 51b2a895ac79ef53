// @vitest-environment node
// The styles of a message bubble (the interface's style sheet built for the classes the bubbles
// use), read for what they cost the page while an answer streams.
import { compile, optimize } from '@tailwindcss/node';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const src = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

async function bubbleStyles(): Promise<string> {
  const compiler = await compile(readFileSync(join(src, 'app.css'), 'utf8'), { base: src, onDependency: () => {} });
  // Flattened as the interface's build writes it (its nesting resolved to plain selectors).
  return optimize(compiler.build(['prose', 'prose-sm', 'dark:prose-invert', 'max-w-none', 'wrap-break-word'])).code;
}

/** Every selector of the style sheet's rules. */
function selectors(css: string): string[] {
  const found: string[] = [];
  for (const match of css.matchAll(/([^{}@;]+)\{/g)) found.push(...match[1]!.split(/,(?![^(]*\))/).map((s) => s.trim()));
  return found.filter((s) => s !== '' && !s.startsWith('@'));
}

describe('the message typography', () => {
  it('sorts its rules by element, so that an element is tried only against the rules for it', async () => {
    const prose = selectors(await bubbleStyles()).filter((s) => /\.prose/.test(s));
    expect(prose).toContain('.prose p');
    // A rule whose element is inside :where() or :not() is tried against every element.
    expect(prose.filter((s) => /:(where|is|not)\(/.test(s))).toEqual([]);
  });

  it('has no positional rule that restyles every block of an answer when a block is added', async () => {
    const all = selectors(await bubbleStyles());
    expect(all.filter((s) => s.includes('blockquote')).length).toBeGreaterThan(0);
    // A rule of these kinds, tried against a bubble's blocks, makes the engine restyle all of them
    // whenever one is added before or after the others (a streamed answer adds them all the time).
    const positional = /:(nth-child|nth-last-child|nth-of-type|nth-last-of-type|first-of-type|last-of-type|only-of-type)\b/;
    expect(all.filter((s) => positional.test(s))).toEqual([]);
    // The quotation marks of a block quote stay, on its first and last paragraph.
    expect(all.filter((s) => /blockquote p:(first|last)-child/.test(s))).toHaveLength(2);
  });
});
