import { afterEach, describe, expect, it, vi } from 'vitest';
import { copyWithoutBreaks } from './copy';
import { DIRECTION_CHANGES, PRE_PIECE, separateDirections } from './direction';
import { plainHtml, renderMarkdown, RUN_BREAK, RUN_PIECE } from './render';

/** The nodes a page gets from `html`. */
function drawn(html: string): HTMLElement {
  const host = document.createElement('div');
  host.innerHTML = html;
  return host;
}
const withoutPieces = (html: string) => html.replaceAll('<bdi>', '').replaceAll('</bdi>', '');
const pieces = (html: string) => [...drawn(html).querySelectorAll('bdi')].map((bdi) => bdi.textContent ?? '');

/** A run without spaces: a Hebrew or Arabic letter, then a digit or a Latin letter, and again. */
const mixedRun = (length: number) => Array.from({ length }, (_, i) => (i % 2 === 0 ? 'אבגדابتث'[i % 8] : 'a1b2c3d4'[i % 8])).join('');
const HEBREW = 'שלום עולם הזה כתב מערכת קובץ תשובה שאלה'.split(' ');
/** Hebrew words, every `glued`-th carrying a Latin term in the same word (`ב-API`), the others beside one. */
const hebrewProse = (words: number, glued: number) =>
  Array.from({ length: words }, (_, i) => (i % glued === glued - 1 ? `ב-API${i}` : i % 5 === 4 ? `JSON ${HEBREW[i % 8]}` : HEBREW[i % 8])).join(' ');

describe('pieces of text that change direction', () => {
  it.each([
    ['a run alternating right-to-left letters with digits and Latin', `The key is ${mixedRun(2000)}, as written.`, true],
    ['a long paragraph of Hebrew with Latin terms beside its words', hebrewProse(3000, Infinity), false],
    ['Hebrew with a few Latin terms inside its words', hebrewProse(300, 10), false],
    ['a paragraph with more terms inside its words than it keeps in line', hebrewProse(3000, 10), true],
    ['a long run of Latin letters and digits', 'Zm9vYmFyYmF6cXV4'.repeat(200), false],
    ['a long run of Hebrew letters', 'שלוםעולם'.repeat(400), false],
    ['a code block of one long line', `\`\`\`\n${mixedRun(2000)}\n\`\`\``, true],
    ['a table', `| a | b |\n|---|---|\n| ${mixedRun(500)} | ${mixedRun(500)} |`, true],
    ['a link', `[${mixedRun(1000)}](https://example.org/${mixedRun(300)})`, true],
    ['emphasis, code and deletion', `**${mixedRun(300)}** \`${mixedRun(300)}\` ~~${mixedRun(300)}~~`, true],
    ['a run with character references', `${mixedRun(200)}&<>"'${mixedRun(200)}\u00a0${mixedRun(200)}`, true]
  ])('%s: only sets pieces apart, never changes the text', (_, text, setApart) => {
    const html = renderMarkdown(text);
    expect(pieces(html).length > 0, html.slice(0, 200)).toBe(setApart);
    // Apart from the pieces' tags, the display is the one it was: text, breaks, attributes.
    expect(separateDirections(withoutPieces(html))).toBe(html);
    for (const a of drawn(html).querySelectorAll('a')) expect(decodeURI(a.getAttribute('href')!)).toBe(`https://example.org/${mixedRun(300)}`);
    // Every piece set apart holds a change of direction: the rest are drawn as before.
    for (const piece of pieces(html)) expect(piece).toMatch(/[\u0590-\u08ff][^\s]*[a-z0-9]|[a-z0-9][^\s]*[\u0590-\u08ff]/);
  });

  it('keeps the first changes of every paragraph in line, and sets apart whole words or whole pieces of a long run', () => {
    // Each glued word changes direction once: the first DIRECTION_CHANGES stay, every later one is a piece.
    const words = 200;
    const paragraph = Array.from({ length: words }, (_, i) => `ב-API${i}`).join(' ');
    for (const text of [`${paragraph}\n\n${paragraph}`, `${paragraph}\n${paragraph}`]) {
      const shown = pieces(renderMarkdown(text));
      expect(shown).toHaveLength(2 * (words - DIRECTION_CHANGES));
      expect(shown.slice(0, 2)).toEqual([`ב-API${DIRECTION_CHANGES}`, `ב-API${DIRECTION_CHANGES + 1}`]);
    }
    // A long run is set apart in the pieces its breaks already cut.
    const run = mixedRun(4000);
    const shown = pieces(renderMarkdown(run));
    expect(shown.length).toBeGreaterThan(4000 / RUN_PIECE - DIRECTION_CHANGES);
    for (const piece of shown) expect([...piece].length).toBeLessThanOrEqual(RUN_PIECE);
    expect(shown.join('')).toBe(run.slice(run.length - shown.join('').length));
  });

  it('cuts a code block only where its direction changes, never before a mark that belongs to a letter', () => {
    const line = 'אָaבּ1'.repeat(400);
    const html = renderMarkdown(`\`\`\`\n${line}\n\`\`\``);
    const shown = pieces(html);
    expect(shown.length).toBeGreaterThan(10);
    for (const piece of shown) {
      expect(piece).not.toMatch(/^\p{M}/u);
      expect([...piece].length).toBeLessThanOrEqual(PRE_PIECE + 6);
    }
    expect(drawn(html).textContent!.trim()).toBe(line);
  });

  it('sets pieces apart in the plain text a failed reading falls back to', () => {
    const run = mixedRun(2000);
    const html = plainHtml(`one\n\n${run}`);
    expect(pieces(html).length).toBeGreaterThan(0);
    expect(drawn(html).textContent!.replaceAll(RUN_BREAK, '')).toBe(`one\n${run}\n`);
  });

  it('takes time linear in the length of the text', () => {
    const html = (length: number) => renderMarkdown(`${mixedRun(length)}\n\n${hebrewProse(length / 8, 3)}`);
    const timed = (input: string) => {
      let best = Infinity;
      for (let i = 0; i < 3; i++) {
        const t0 = performance.now();
        separateDirections(input);
        best = Math.min(best, performance.now() - t0);
      }
      return best;
    };
    const [small, large] = [html(64 * 1024), html(256 * 1024)];
    timed(small);
    // Four times the text in well under sixteen times the time (its square).
    expect(timed(large)).toBeLessThan(8 * timed(small) + 5);
  });
});

describe('copying text set apart by direction', () => {
  afterEach(() => {
    document.getSelection()?.removeAllRanges();
    document.body.replaceChildren();
  });

  it('copies the text as the model wrote it', () => {
    const run = mixedRun(1000);
    const text = `The key is ${run}, and ${hebrewProse(400, 2)}.`;
    const host = drawn(renderMarkdown(text));
    document.body.append(host);
    expect(host.querySelectorAll('bdi').length).toBeGreaterThan(0);
    const range = document.createRange();
    range.selectNodeContents(host);
    document.getSelection()!.addRange(range);
    const data = new Map<string, string>();
    const event = { clipboardData: { setData: (type: string, value: string) => data.set(type, value) }, preventDefault: vi.fn() };
    copyWithoutBreaks(event as unknown as ClipboardEvent);
    expect(data.get('text/plain')?.trim()).toBe(text);
  });
});
