import { describe, expect, it } from 'vitest';
import { DRAW_BUDGET, DRAW_ELEMENTS, StreamingMarkdown, type MarkdownBlock } from './blocks';
import { MAX_TABLE_CELLS, PARAGRAPH_PART, renderMarkdown, TABLE_PART } from './render';

const fence = '```';
const joined = (blocks: readonly MarkdownBlock[]) => blocks.map((block) => block.html).join('');
const drawn = (html: string) => {
  const template = document.createElement('template');
  template.innerHTML = html;
  return template.content;
};
const letters = (html: string) => (drawn(html).textContent ?? '').replace(/[^\p{L}\p{N}]/gu, '');

const row = (cells: string[]) => `| ${cells.join(' | ')} |`;
/** A table of `columns` columns and `rows` rows, past the bound of cells when long enough. */
const table = (columns: number, rows: number) =>
  [row(Array.from({ length: columns }, (_, i) => `h${i}`)), row(Array.from({ length: columns }, () => '---')), ...Array.from({ length: rows }, (_, r) => row(Array.from({ length: columns }, (_, i) => `r${r}c${i}`)))].join('\n');
const code = (lines: number) => `${fence}js\n${Array.from({ length: lines }, (_, i) => `const line${i} = compute(${i}, 'value');`).join('\n')}\n${fence}`;

/** Long tables and code blocks, each the whole answer but for a closing line. */
const BLOCKS: [string, string][] = [
  ['a table of 4 columns past its bound of cells', table(4, 1500)],
  ['a table of 64 columns', table(64, 60)],
  ['a table wider than the display draws, as its text', table(80, 200)],
  ['a code block', code(4000)]
];
const answer = (block: string) => `Before it.\n\n${block}\n\nThat is all.`;

/** How much a drawing put in: its rows and lines (table rows and code lines), elements and characters. */
function added(blocks: readonly MarkdownBlock[], before: readonly MarkdownBlock[]): { rows: number; elements: number; characters: number } {
  const html = joined(blocks.filter((block) => !before.includes(block)));
  const content = drawn(html);
  const text = content.textContent ?? '';
  let lines = 0;
  for (const pre of content.querySelectorAll('pre')) lines += pre.textContent!.split('\n').length;
  return { rows: content.querySelectorAll('tr').length + lines, elements: content.querySelectorAll('*').length, characters: text.length };
}

/** The most a drawing may put in: a drawing's budget and one part past it (the most one step may write). */
const MOST = { elements: DRAW_ELEMENTS + 2 * TABLE_PART, characters: DRAW_BUDGET + 2 * PARAGRAPH_PART };

describe('a long table or code block', () => {
  it.each(BLOCKS)('%s is written as parts of rows or lines that show it all, the header once', (_, block) => {
    const html = renderMarkdown(answer(block));
    const shown = drawn(html);
    const parts = [...shown.querySelectorAll('table, pre')];
    expect(parts.length).toBeGreaterThan(3);
    expect(letters(html)).toBe(letters(renderMarkdown(answer(block)).replace(/ data-parts?(ed)?=""/g, '')));
    // Each part is a block of its own, marked as the part it is; only the first table has a header.
    parts.forEach((part, i) => {
      expect(part.hasAttribute('data-part'), `part ${i}`).toBe(i > 0 && part.localName === parts[i - 1]!.localName);
      if (part.localName === 'table') expect(part.querySelectorAll('th').length === 0, `part ${i}`).toBe(i > 0);
      expect(part.textContent!.length, `part ${i}`).toBeLessThanOrEqual(3 * Math.max(TABLE_PART, PARAGRAPH_PART));
    });
    // A code block's parts read as its lines: one line end between two parts, none left out.
    if (block.startsWith(fence)) expect(parts.map((part) => part.textContent).join('\n')).toBe(`${block.slice(block.indexOf('\n') + 1, -fence.length)}`);
    // A table's rows past its bound of cells follow it as their text.
    if (block === BLOCKS[0]![1]) expect(shown.querySelectorAll('td, th')).toHaveLength(MAX_TABLE_CELLS);
  });

  it('is written whole while it is short', () => {
    for (const block of [table(4, 40), code(100)]) {
      expect(drawn(renderMarkdown(answer(block))).querySelectorAll('[data-part], [data-parted]')).toHaveLength(0);
    }
  });

  it.each(BLOCKS)('%s, opened again from its end, is drawn a part at a time', (_, block) => {
    const text = answer(block);
    const view = new StreamingMarkdown({ endFirst: true });
    let blocks = view.update(text, false);
    let before: readonly MarkdownBlock[] = [];
    let drawings = 0;
    for (;;) {
      const put = added(blocks, before);
      expect(put.elements, `drawing ${drawings}`).toBeLessThanOrEqual(MOST.elements);
      expect(put.characters, `drawing ${drawings}`).toBeLessThanOrEqual(MOST.characters);
      if (!view.behind) break;
      before = blocks;
      blocks = view.update(text, false);
      expect(++drawings).toBeLessThan(500);
    }
    expect(drawings).toBeGreaterThan(2);
    expect(joined(blocks)).toBe(renderMarkdown(text));
  });

  it.each(BLOCKS)('%s, streamed, is finished a part at a time, the pieces streamed as its parts kept', (_, block) => {
    const text = answer(block);
    const view = new StreamingMarkdown();
    let streamed: readonly MarkdownBlock[] = [];
    for (let at = 1000; at < text.length + 1000; at += 1000) do streamed = view.update(text.slice(0, at), true); while (view.behind);
    let before = view.update(text, false);
    let drawings = 0;
    while (view.behind) {
      const blocks = view.update(text, false);
      const put = added(blocks, before);
      expect(put.elements, `drawing ${drawings}`).toBeLessThanOrEqual(MOST.elements);
      expect(put.characters, `drawing ${drawings}`).toBeLessThanOrEqual(MOST.characters);
      expect(letters(joined(blocks)), `drawing ${drawings}`).toBe(letters(joined(before)));
      before = blocks;
      expect(++drawings).toBeLessThan(500);
    }
    expect(joined(before)).toBe(renderMarkdown(text));
    // Most of what it streamed stays: only the pieces that do not begin and end where a part does
    // are laid out again.
    const kept = before.filter((shown) => streamed.includes(shown));
    expect(kept.length, `${kept.length} of ${before.length} blocks kept`).toBeGreaterThanOrEqual(before.length / 2);
  });
});
