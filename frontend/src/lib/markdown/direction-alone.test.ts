import bidiFactory from 'bidi-js';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it, vi } from 'vitest';
import { APART_PIECE, CONTEXT_MARKS, DIRECTION_CHANGES, separateDirections, type Context } from './direction';
import { renderMarkdown, RUN_BREAK, RUN_PIECE } from './render';

// The drawing of a text without the parts (see `without`).
vi.mock('./direction', async (original) => {
  const real = await original<typeof import('./direction')>();
  return { ...real, separateDirections: vi.fn(real.separateDirections) };
});
const real = vi.mocked(separateDirections).getMockImplementation()!;
/** What `render` draws of a text without the parts the direction pass adds. */
function without<T>(render: () => T): T {
  vi.mocked(separateDirections).mockImplementation((html) => html);
  try {
    return render();
  } finally {
    vi.mocked(separateDirections).mockImplementation(real);
  }
}

const bidi = bidiFactory();
const css = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'app.css'), 'utf8');
const drawn = (html: string) => {
  const host = document.createElement('div');
  host.innerHTML = html;
  return host;
};

/** The marks app.css draws before or after a piece's text for each value of `data-before` and `data-after`. */
function marksDrawn(side: 'before' | 'after'): Map<string, string> {
  const marks = new Map<string, string>();
  for (const [, selectors, body] of css.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const content = /content:\s*'\\([0-9a-f]+)'/i.exec(body!);
    if (!content) continue;
    for (const selector of selectors!.split(',')) {
      const kind = new RegExp(`bdi\\[data-${side}='(\\w+)'\\]::${side}\\s*$`).exec(selector.trim());
      if (kind) marks.set(kind[1]!, String.fromCodePoint(parseInt(content[1]!, 16)));
    }
  }
  return marks;
}
const BEFORE = marksDrawn('before');
const AFTER = marksDrawn('after');

const BLOCKS = 'p, li, td, th, h1, h2, h3, h4, h5, h6, pre';
/** A block's text as a line's resolution reads it (a line break as the end of a paragraph), and where each element of `marked` begins in it. */
function flat(block: Element, marked: Set<Element> = new Set()): { text: string; starts: Map<Element, number> } {
  let text = '';
  const starts = new Map<Element, number>();
  const walk = (node: Node) => {
    if (node instanceof Element) {
      if (marked.has(node)) starts.set(node, text.length);
      if (node.localName === 'br') text += '\u2029';
      node.childNodes.forEach(walk);
    } else if (node.nodeType === Node.TEXT_NODE) text += (node as Text).data.replaceAll('\n', block.localName === 'pre' ? '\u2029' : ' ');
  };
  walk(block);
  return { text, starts };
}
/** Whether `text` holds a right-to-left letter or mark. */
const holdsRightToLeft = (text: string) => [...text].some((c) => ['R', 'AL'].includes(bidi.getBidiCharTypeName(c)));
/**
 * `text` from `start` to `end` as drawn from left to right in its line (the display's breaks left
 * out), each mirrored character as drawn. WebKit draws a left-to-right box without a right-to-left
 * letter, mark or box (`ordered`: none) in the order written.
 */
function drawnAs(text: string, start: number, end: number, direction: 'ltr' | 'rtl', ordered = true): string {
  if (direction === 'ltr' && !ordered && !holdsRightToLeft(text)) return text.slice(start, end).replaceAll(RUN_BREAK, '');
  const levels = bidi.getEmbeddingLevels(text, direction);
  return bidi.getReorderedString(text, levels, start, end - 1).slice(start, end).replaceAll(RUN_BREAK, '');
}

/**
 * Every piece the display sets apart in the drawing of `markdown`: its text, as it is drawn in its
 * line without the pass, and as its box draws it alone (its paragraph of its own direction, with the
 * marks app.css draws at its edges).
 */
function piecesOf(markdown: string): { text: string; inLine: string; alone: string; marked: boolean }[] {
  const parted = drawn(renderMarkdown(markdown));
  const plain = drawn(without(() => renderMarkdown(markdown)));
  const [blocks, plainBlocks] = [[...parted.querySelectorAll(BLOCKS)], [...plain.querySelectorAll(BLOCKS)]];
  expect(blocks.length).toBe(plainBlocks.length);
  const out: ReturnType<typeof piecesOf> = [];
  blocks.forEach((block, i) => {
    const pieces = [...block.querySelectorAll('bdi')].filter((piece) => piece.closest(BLOCKS) === block);
    if (pieces.length === 0) return;
    const { text, starts } = flat(block, new Set(pieces));
    const line = flat(plainBlocks[i]!).text;
    // Where each character without the display's breaks stands in the line without the pass.
    const at: number[] = [];
    for (let k = 0; k < line.length; k++) if (line[k] !== RUN_BREAK) at.push(k);
    for (const piece of pieces) {
      const own = piece.textContent!;
      const start = at[text.slice(0, starts.get(piece)).replaceAll(RUN_BREAK, '').length]!;
      const end = at[text.slice(0, starts.get(piece)).replaceAll(RUN_BREAK, '').length + own.length - 1]! + 1;
      const before = piece.dataset.before ? BEFORE.get(piece.dataset.before)! : '';
      const after = piece.dataset.after ? AFTER.get(piece.dataset.after)! : '';
      const box = `${before}${own}${after}`;
      out.push({
        text: own,
        inLine: drawnAs(line, start, end, block.closest('[dir]')?.getAttribute('dir') === 'rtl' ? 'rtl' : 'ltr'),
        alone: drawnAs(box, 0, box.length, piece.dir as 'ltr' | 'rtl', piece.querySelector('[data-direction]') !== null).replace(/[\u200e\u200f\u061c]/g, ''),
        marked: before !== '' || after !== ''
      });
    }
  });
  return out;
}

/** `sentence` `times` over, as one paragraph: past the bound of changes of direction. */
const again = (sentence: string, times: number) => Array.from({ length: times }, () => sentence).join(' ');
/** Prices, percentages, signs, dates, versions and tags in Latin and Arabic-Indic digits, among the words of a line. */
const SENTENCES: [string, string][] = [
  ['Arabic', 'السعر $100 والخصم 50% والضريبة 3.5% والشحن 1,000$ والمنتج #5 والنمو +7 في 2024-01-15 والإصدار v2.1.3 والوسم #وسم_جديد والسعر $١٠٠ و٥٠٪ و#٥ و$۱۰۰ و۵۰% في Chrome وFirefox.'],
  ['Persian', 'قیمت $100 و تخفیف 50% و مالیات 3.5% و هزینه 1,000$ و شماره #5 و رشد +7 در ۱۴۰۲/۰۱/۱۵ و نسخه v2.1.3 و برچسب #برچسب_نو و قیمت $۱۰۰ و ۵۰% و #۵ در Chrome و Firefox.'],
  ['Urdu', 'قیمت $100 اور رعایت 50% اور ٹیکس 3.5% اور خرچ 1,000$ اور نمبر #5 اور اضافہ +7 بتاریخ 2024-01-15 اور ورژن v2.1.3 اور ٹیگ #نیا_ٹیگ اور قیمت $۱۰۰ اور ۵۰% اور #۵ میں Chrome اور Firefox۔'],
  ['Hebrew', 'המחיר $100 וההנחה 50% והמס 3.5% והמשלוח 1,000$ והמוצר #5 והצמיחה +7 בתאריך 2024-01-15 והגרסה v2.1.3 והתג #תג_חדש ב-Chrome וב-Firefox ו-API_v2.']
];
/** Where the pieces stand: paragraphs, lines joined by line ends, a list, a table cell, emphasis, and a line alone that only just passes the bound. */
const SHAPES: [string, (sentence: string) => string][] = [
  ['a paragraph', (sentence) => again(sentence, 6)],
  ['lines joined by line ends', (sentence) => Array.from({ length: 6 }, () => again(sentence, 3)).join('\n')],
  ['a list item', (sentence) => `- ${again(sentence, 6)}`],
  ['a table cell', (sentence) => `| a | b |\n|---|---|\n| ${again(sentence, 6)} | x |`],
  ['emphasis around the numbers', (sentence) => again(sentence.replace(/(\$100|50%|#5)/g, '**$1**'), 6)],
  // Joined by no-break spaces, dates written with dots (a hyphen or a slash is a place to break).
  ['a long run of words and numbers joined', (sentence) => again(sentence.replaceAll(' ', '\u00a0').replace(/[-/]/g, '.'), 3)]
];

describe('a piece set apart', () => {
  it.each(SENTENCES.flatMap(([language, sentence]) => SHAPES.map(([shape, make]) => [language, shape, make(sentence)] as const)))(
    '%s, %s: every piece is drawn alone as it stands in its line',
    (_, __, markdown) => {
      const pieces = piecesOf(markdown);
      expect(pieces.length).toBeGreaterThan(0);
      for (const piece of pieces) expect(piece.alone, `"${piece.text}"`).toBe(piece.inLine);
    }
  );

  it('carries what its neighbours decide with the marks app.css draws, and sets apart after an Arabic letter the prices it draws so', () => {
    // Each mark the pass may give a box is drawn, as itself, before or after its text.
    for (const [context, mark] of Object.entries(CONTEXT_MARKS) as [Context, string][]) {
      expect(BEFORE.get(context)).toBe(mark);
      if (context !== 'al') expect(AFTER.get(context)).toBe(mark);
    }
    const pieces = SENTENCES.filter(([language]) => language !== 'Hebrew').flatMap(([, sentence]) => piecesOf(again(sentence, 6)));
    for (const price of ['$100', '50%', '#5', '1,000$', '$۱۰۰', '#۵']) {
      const set = pieces.filter((piece) => piece.text === price);
      expect(set.length, price).toBeGreaterThan(0);
      // After an Arabic letter its digits are Arabic numbers, and `$` or `%` stays on the far side.
      for (const piece of set) expect([piece.alone, piece.marked], price).toEqual([piece.inLine, true]);
    }
  });

  it('is set apart only where the line still passes the bound, the pieces of most changes first', () => {
    // Each piece changes direction once inside (`file_1א`), and its line once more after it.
    const line = (pieces: number) => Array.from({ length: pieces }, (_, i) => (i % 10 === 0 ? `id_${i}א${i}ב` : `file_${i}א`)).join(' ');
    const changes = (text: string) => {
      const levels = bidi.getEmbeddingLevels(text, 'ltr').levels;
      let count = 0;
      for (let i = 1; i < text.length; i++) if (levels[i] !== levels[i - 1]) count++;
      return count;
    };
    for (const pieces of [40, 60, 400]) {
      const text = line(pieces);
      const shown = drawn(renderMarkdown(text));
      const set = [...shown.querySelectorAll('bdi')].map((piece) => piece.textContent!);
      // Those of three changes first, then one change each until the line's are within the bound.
      const most = set.filter((piece) => piece.startsWith('id_'));
      expect(most).toHaveLength(Math.ceil(pieces / 10));
      const inside = 3 * most.length + set.length - most.length;
      expect(set.length, `${pieces} pieces`).toBe(Math.min(pieces, most.length + Math.max(0, changes(text) - DIRECTION_CHANGES - 3 * most.length)));
      expect(changes(text) - inside).toBeLessThanOrEqual(Math.max(DIRECTION_CHANGES, changes(text) - 3 * most.length - (pieces - most.length)));
      // The others are only put in spans.
      expect(shown.querySelectorAll('span:not([data-direction]):not([data-lines])')).toHaveLength(pieces - set.length);
    }
  });

  it.each([4096, 65_536])('of a run of %i letters that changes direction at every letter is at least APART_PIECE letters long', (length) => {
    const run = Array.from({ length }, (_, i) => (i % 2 === 0 ? 'אבגדابتث'[i % 8] : 'a1b2c3d4'[i % 8])).join('');
    const shown = drawn(renderMarkdown(`The key is ${run}, as written.`));
    // A run longer than a part of a paragraph is written in parts (render.ts, PARAGRAPH_PART), each
    // a paragraph of its own to the pass.
    const paragraphs = [...shown.querySelectorAll('p')].map((part) => [...part.querySelectorAll('bdi')].map((piece) => [...piece.textContent!].length));
    const pieces = paragraphs.flat();
    // All of the run is set apart, in boxes of at least APART_PIECE letters but the last of each part.
    expect(pieces.reduce((a, b) => a + b, 0)).toBeGreaterThan(length - 2 * paragraphs.length * APART_PIECE);
    expect(paragraphs.every((part) => part.slice(0, -1).every((letters) => letters >= APART_PIECE))).toBe(true);
    expect(pieces.length).toBeLessThanOrEqual(Math.ceil(length / APART_PIECE) + paragraphs.length - 1);
    // Of two or three of the display's parts: narrower than a line, so that the line's words stand
    // beside its last line as they do without the parts (a box wider than its line is as wide as
    // the line, and nothing stands beside it).
    expect(Math.max(...pieces), pieces.join(' ')).toBeLessThanOrEqual(3 * RUN_PIECE);
  });
});

describe('where the display breaks lines in a line drawn in parts', () => {
  /** The places (counted in characters but the display's breaks) where a break stands in `html`'s text. */
  const breaks = (html: string) => {
    const text = drawn(html).textContent!;
    const at = new Set<number>();
    for (let i = 0, count = 0; i < text.length; i++) {
      if (text[i] === RUN_BREAK) at.add(count);
      else count++;
    }
    return at;
  };
  /** A run alternating Hebrew or Arabic letters with digits or Latin letters, drawn from a seeded sequence. */
  const run = (length: number, seed = length) => {
    let state = seed;
    const next = (of: string) => of[(state = (state * 1_103_515_245 + 12_345) % 2_147_483_648) % of.length]!;
    return Array.from({ length }, (_, i) => next(i % 2 === 0 ? 'אבגדהוזחטابتثجحخد' : '0123456789abcdefgh')).join('');
  };

  it.each([
    ['one long run', `The key is ${run(4000)}, as written.`],
    ['runs of 90 letters between words', Array.from({ length: 40 }, (_, i) => `word ${run(90 + (i % 7))} next`).join(' ')]
  ])('%s: a piece ends where the display broke the run without the parts', (_, text) => {
    const [parted, plain] = [breaks(renderMarkdown(text)), breaks(without(() => renderMarkdown(text)))];
    expect(parted.size).toBeGreaterThan(0);
    for (const place of parted) expect(plain.has(place), `a break after ${place} characters`).toBe(true);
  });

  it('writes no span around all the text between two elements, which would leave its text node as it is', () => {
    const text = again('בקשה ל-**API**_v2 עם [הקישור_1](https://example.org/a) ו-`code_א1` ב-*מצב*_x.', 12);
    const spans = [...drawn(renderMarkdown(text)).querySelectorAll('span:not([data-direction]):not([data-lines]):not([data-written])')];
    expect(spans.length).toBeGreaterThan(10);
    for (const span of spans) {
      const beside = [span.previousSibling, span.nextSibling].filter((node) => node?.nodeType === Node.TEXT_NODE && (node as Text).data !== '');
      expect(beside.length, span.outerHTML).toBeGreaterThan(0);
    }
  });
});

