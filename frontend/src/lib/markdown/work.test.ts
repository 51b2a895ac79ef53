import { describe, expect, it } from 'vitest';
import { renderMarkdown } from './render';
import { turnsOf, work } from './work';

describe("the engine's direction work in what the display wrote", () => {
  it.each([
    ['left-to-right text', '<p>the lantern, code_42 and v2.1</p>', 0],
    ['a digit after a right-to-left letter, and after a left-to-right one', '<p>א1b2</p>', 2 * 4],
    ['each block on its own, a line break inside one', '<p>aא</p><ul><li>b<br>ב</li></ul>', 1 * 2 + 1 * 2],
    ['a piece set apart as an inline block, and lines drawn as blocks', '<p>ab <bdi dir="rtl">א1</bdi> c</p><span data-lines>dד</span>', 1 * 2 + 1 * 2],
    ['a character reference as one character, inline elements as text around them', '<p>&lt;א&gt; <em>a</em></p>', 1 * 5]
  ])('%s', (_, html, turns) => {
    expect(turnsOf(html)).toBe(turns);
  });
});

describe('the counts of what the display writes', () => {
  /** What `renderMarkdown(text)` adds to the counts. */
  const counted = (text: string) => {
    const before = { ...work };
    renderMarkdown(text);
    return { read: work.read - before.read, breaking: work.breaking - before.breaking, turns: work.turns - before.turns };
  };
  /** Hebrew letters, each followed by a digit or a Latin letter. */
  const alternating = (length: number) => Array.from({ length }, (_, i) => (i % 2 === 0 ? 'אב'[i % 3 === 0 ? 0 : 1] : i % 4 === 1 ? '1' : 'a')).join('');

  it.each([
    // A word without a place to break gets the display's breaks: the engine breaks parts of it, not all of it.
    ['one long word', (length: number) => 'Zm9vYmFy'.repeat(length / 8), 'breaking' as const],
    // A run changing direction at every letter is drawn in pieces the engine resolves apart.
    ['a run changing direction at every letter', alternating, 'turns' as const]
  ])('%s: four times the text costs the engine about four times the work', (_, text, count) => {
    const small = counted(text(4096));
    const large = counted(text(16_384));
    expect(large.read).toBe(4 * small.read);
    expect(small[count]).toBeGreaterThan(0);
    expect(large[count]).toBeLessThanOrEqual(4.5 * small[count]);
  });
});
