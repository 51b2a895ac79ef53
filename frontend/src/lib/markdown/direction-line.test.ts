import bidiFactory from 'bidi-js';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it, vi } from 'vitest';
import { separateDirections, visualOrder } from './direction';
import { renderMarkdown } from './render';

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

/** The marks app.css draws as generated content, by element, attribute and value: `bdi:before:al`, `span:trail:l`. */
const MARKS = new Map<string, string>();
for (const [, selectors, body] of css.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
  const content = /content:\s*'\\([0-9a-f]+)'/i.exec(body!);
  if (!content) continue;
  for (const selector of selectors!.split(',')) {
    const kind = /(bdi|span)\[data-(\w+)='(\w+)'\]::(before|after)\s*$/.exec(selector.trim());
    if (kind) MARKS.set(`${kind[1]}:${kind[2]}:${kind[3]}:${kind[4]}`, String.fromCodePoint(parseInt(content[1]!, 16)));
  }
}
/** The marks drawn before and after `element`'s content. */
function marksOf(element: Element): [string, string] {
  const of = (side: 'before' | 'after') =>
    Object.entries((element as HTMLElement).dataset)
      .map(([name, value]) => MARKS.get(`${element.localName}:${name}:${value}:${side}`) ?? '')
      .join('');
  return [of('before'), of('after')];
}

/** The direction `element` is drawn in: its own `dir`, or the one it inherits. */
const directionOf = (element: Element): 'ltr' | 'rtl' => (element.closest('[dir]')?.getAttribute('dir') === 'rtl' ? 'rtl' : 'ltr');

/** Whether `text` holds a right-to-left letter or mark, or a control that opens right-to-left text. */
const holdsRightToLeft = (text: string) => [...text].some((c) => c === '\u202b' || c === '\u202e' || c === '\u2067' || ['R', 'AL'].includes(bidi.getBidiCharTypeName(c)));

/**
 * The characters of `block` (each numbered in the order written, zero-width spaces left out) in
 * the order the engine draws them from left to right, as if each of its paragraphs stood on one
 * line: a `<bdi>` is one object to its line and a paragraph of its own direction inside (with the
 * marks app.css draws at its edges), a `[data-direction]` span an isolate of its direction, a
 * span's generated marks characters of its line, a `<br>` the end of a paragraph, a
 * `[data-lines]` span a block of its own. A block (or a box laid out as one) of the left-to-right
 * direction that holds no right-to-left letter, mark or box is drawn in the order written, as
 * WebKit draws it, whatever Arabic numbers it holds.
 */
function drawnOrder(block: Element): number[] {
  const numbered = new Map<Text, number>();
  let count = 0;
  const number = (node: Node) => {
    if (node.nodeType === Node.TEXT_NODE) {
      numbered.set(node as Text, count);
      count += (node as Text).data.replaceAll('\u200b', '').length;
    } else node.childNodes.forEach(number);
  };
  number(block);
  /** `nodes` drawn as one paragraph of `direction`, between `before` and `after`. */
  const draw = (nodes: Node[], direction: 'ltr' | 'rtl', before = '', after = ''): number[] => {
    let text = before;
    const items: (number | Element | null)[] = [...before].map(() => null);
    const put = (chars: string, item: number | Element | null) => {
      text += chars;
      for (let i = 0; i < chars.length; i++) items.push(item);
    };
    const walk = (node: Node) => {
      if (node.nodeType === Node.TEXT_NODE) {
        let index = numbered.get(node as Text)!;
        for (const unit of (node as Text).data.split('')) put(unit, unit === '\u200b' ? null : index++);
        return;
      }
      if (!(node instanceof Element)) return;
      if (node.localName === 'bdi') return put('\ufffc', node);
      if (node.localName === 'br') return put('\u2029', null);
      const [open, close] = marksOf(node);
      const isolate = node.hasAttribute('data-direction');
      put(open + (isolate ? (node.getAttribute('dir') === 'rtl' ? '\u2067' : '\u2066') : ''), null);
      node.childNodes.forEach(walk);
      put((isolate ? '\u2069' : '') + close, null);
    };
    nodes.forEach(walk);
    put(after, null);
    const levels = direction === 'ltr' && !holdsRightToLeft(text) ? new Uint8Array(text.length) : bidi.getEmbeddingLevels(text, direction).levels;
    // Each paragraph (ended by a line break) in its order, one after the other.
    const order: number[] = [];
    for (let start = 0; start <= text.length; ) {
      let end = text.indexOf('\u2029', start);
      if (end < 0) end = text.length;
      order.push(...visualOrder(levels.subarray(start, end)).map((i) => start + i));
      start = end + 1;
    }
    return order.flatMap((i) => {
      const item = items[i]!;
      if (!(item instanceof Element)) return item === null ? [] : [item];
      return draw([...item.childNodes], item.getAttribute('dir') === 'rtl' ? 'rtl' : 'ltr', ...marksOf(item));
    });
  };
  const lines = [...block.children].filter((child) => child.matches('span[data-lines]'));
  return lines.length > 0 ? lines.flatMap((line) => draw([line], directionOf(block))) : draw([block], directionOf(block));
}

const BLOCKS = 'p, li, td, th, h1, h2, h3, h4, h5, h6, pre';
/**
 * The neighbouring characters of `markdown` (but white space) that the drawing with the display's
 * parts shows in the other order than the drawing without them, each with the characters around
 * it; the pairs compared; the pieces set apart.
 */
function swapped(markdown: string): { pairs: number; swapped: string[]; pieces: number } {
  const host = (html: string) => Object.assign(document.createElement('div'), { innerHTML: html });
  const [parted, plain] = [host(renderMarkdown(markdown)), host(without(() => renderMarkdown(markdown)))];
  const [blocks, plainBlocks] = [[...parted.querySelectorAll(BLOCKS)], [...plain.querySelectorAll(BLOCKS)]];
  expect(blocks.length).toBe(plainBlocks.length);
  const out = { pairs: 0, swapped: [] as string[], pieces: parted.querySelectorAll('bdi').length };
  blocks.forEach((block, b) => {
    const text = plainBlocks[b]!.textContent!.replaceAll('\u200b', '');
    expect(block.textContent!.replaceAll('\u200b', '')).toBe(text);
    const places = [drawnOrder(block), drawnOrder(plainBlocks[b]!)].map((order) => {
      const at = new Map<number, number>();
      order.forEach((index, place) => at.set(index, place));
      return at;
    });
    const shown = [...text.split('').keys()].filter((i) => /\S/.test(text[i]!));
    expect(shown.length).toBeGreaterThan(0);
    for (let i = 1; i < shown.length; i++) {
      const [a, c] = [shown[i - 1]!, shown[i]!];
      out.pairs++;
      const [drawn, without] = places.map((at) => Math.sign(at.get(c)! - at.get(a)!));
      if (drawn !== without) out.swapped.push(text.slice(Math.max(0, a - 12), c + 12));
    }
  });
  return out;
}

/** `sentence` `times` over, as one paragraph: past the bound of changes of direction. */
const again = (sentence: string, times: number) => Array.from({ length: times }, () => sentence).join(' ');

/** A sentence of each language with a place for a word between its words. */
const FRAMES: [string, (word: string) => string][] = [
  ['Arabic', (word) => `افتح الملف ${word} الآن`],
  ['Persian', (word) => `فایل ${word} را باز کن`],
  ['Urdu', (word) => `فائل ${word} ابھی کھولیں`],
  ['Hebrew', (word) => `פתח את ${word} עכשיו`]
];
/**
 * Words whose box, one neutral character to its line, would let the line read its place or its
 * neighbours otherwise: Latin at both ends with right-to-left letters inside (a neutral between two
 * right-to-left words goes to their other side), and a piece first in its right-to-left stretch
 * (after a Latin word) followed by a number and a sign (the number looks back past it for an
 * Arabic letter).
 */
const WORDS = ['file_ملف.txt', 'www.مثال.com', 'user@موقع.com', 'IMG_صورة.jpg', 'report_תקציר.pdf', 'WebKit و۱۰۰$ 100₪', 'Chrome و١٠٠ريال 50€'];
/** Prices, percentages, signs, dates, versions and tags among the words of a line, in Latin and Arabic-Indic digits. */
const PRICES: [string, string][] = [
  ['Arabic', 'السعر $100 والخصم 50% والضريبة 3.5% والشحن 1,000$ والمنتج #5 والنمو +7 في 2024-01-15 والإصدار v2.1.3 والوسم #وسم_جديد والسعر $١٠٠ و٥٠٪ و#٥ و$۱۰۰ و۵۰% في Chrome وFirefox.'],
  ['Persian', 'قیمت $100 و تخفیف 50% و مالیات 3.5% و هزینه 1,000$ و شماره #5 و رشد +7 در ۱۴۰۲/۰۱/۱۵ و نسخه v2.1.3 و برچسب #برچسب_نو و قیمت $۱۰۰ و ۵۰% و #۵ در Chrome و Firefox.'],
  ['Urdu', 'قیمت $100 اور رعایت 50% اور ٹیکس 3.5% اور خرچ 1,000$ اور نمبر #5 اور اضافہ +7 بتاریخ 2024-01-15 اور ورژن v2.1.3 اور ٹیگ #نیا_ٹیگ اور قیمت $۱۰۰ اور ۵۰% اور #۵ میں Chrome اور Firefox۔'],
  ['Hebrew', 'המחיר $100 וההנחה 50% והמס 3.5% והמשלוח 1,000$ והמוצר #5 והצמיחה +7 בתאריך 2024-01-15 והגרסה v2.1.3 והתג #תג_חדש ב-Chrome וב-Firefox ו-API_v2.']
];

/** Latin letters glued to Arabic-Indic digits around a sign. */
const GLUED_WORDS = ['PDF#٥$١٠٠', 'ID#٥$١٠٠', 'x+٥$١٠٠', 'v2#١$١'];
/** A line of each direction past the bound of changes, to hold them. */
const GLUED: [string, string][] = [
  ['Arabic', again('أرسل طلبًا إلى الـAPI على الخادم مع المعرف id_7ب و#وسم_جديد، ثم يعود JSON من config.yaml.', 3)],
  ['English', again('The request to השרת uses id_א1ב2 and #tag_שלום, then مرحبا123 answers with v2.1 (שלום עולם).', 3)]
];

describe('a line drawn with pieces set apart', () => {
  it.each([
    ...FRAMES.flatMap(([language, frame]) => WORDS.map((word) => [language, word, again(frame(word), 24)] as const)),
    ...PRICES.map(([language, sentence]) => [language, 'prices', again(sentence, 6)] as const),
    // After a Latin word, the first piece of a stretch: its number's look-back reaches that word.
    ['Persian', 'بWebKit و۱۰۰$ 100₪ بChrome', again('بWebKit و۱۰۰$ 100₪ بChrome', 14)] as const,
    ['Arabic', 'a file name between Latin words', again('افتح report_تقرير.pdf في Chrome الآن', 20)] as const,
    // The same words in left-to-right paragraphs.
    ...WORDS.slice(0, 4).map((word) => ['English', word, again(`Open the file ${word} now, ${FRAMES[0]![1](word)}`, 16)] as const),
    // Latin letters glued to Arabic-Indic digits around a sign, at the end of a line and inside it,
    // in paragraphs of either direction: alone in a box of its own, without a right-to-left letter,
    // such a word is drawn by WebKit in the order written.
    ...GLUED.flatMap(([direction, line]) => [
      [direction, 'glued words at the end of lines', GLUED_WORDS.map((word) => `${again(line, 3)} ${word}`).join('\n')] as const,
      [direction, 'glued words inside lines', GLUED_WORDS.map((word) => `${line} ${word} ${line}`).join(' ')] as const
    ])
  ])('%s, %s: every character keeps its order in the line', (_, __, markdown) => {
    const seen = swapped(markdown);
    expect(seen.pieces).toBeGreaterThan(0);
    expect(seen.pairs).toBeGreaterThan(100);
    expect(seen.swapped).toEqual([]);
  });
});
