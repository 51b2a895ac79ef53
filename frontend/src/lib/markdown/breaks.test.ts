import { describe, expect, it } from 'vitest';
import { renderMarkdown, RUN_BREAK } from './render';

/** The nodes a page gets from `html`. */
function drawn(html: string): HTMLElement {
  const host = document.createElement('div');
  host.innerHTML = html;
  return host;
}

const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
const words = new Intl.Segmenter(undefined, { granularity: 'word' });
/** Where the segments of `text` begin (and where it ends). */
const edges = (segmenter: Intl.Segmenter, text: string) => new Set([...[...segmenter.segment(text)].map((s) => s.index), text.length]);

/** Arabic letters that join on both sides, and a letter that joins only the one before it. */
const DUAL = 'بتثجحخسشصضطظعغفقكلمنهي';
const joins = (before: string, after: string) => DUAL.includes(before) && (DUAL.includes(after) || 'اأإآدذرزو'.includes(after));

/**
 * Where the display put something inside the text: its breaks, and the edges of the parts it draws
 * direction in (the model's own markup, emphasis and the like, left out). Answers the text without
 * the display's breaks and those places in it.
 */
function placesIn(html: string): { text: string; places: number[] } {
  const host = drawn(html);
  let text = '';
  const places: number[] = [];
  const visit = (node: Node) => {
    if (node.nodeType === Node.TEXT_NODE) {
      for (const char of (node as Text).data) {
        if (char === RUN_BREAK && !node.parentElement?.closest('[data-written]')) places.push(text.length);
        else text += char;
      }
      return;
    }
    const element = node as Element;
    const part = element.matches('bdi, span[data-direction], span[data-lines], span:not([class]):not([data-written])');
    if (part) places.push(text.length);
    node.childNodes.forEach(visit);
    if (part) places.push(text.length);
  };
  visit(host);
  return { text, places };
}

describe('the places the display adds to a text', () => {
  // Long runs without a space (so that the display breaks them), each past the bound of changes of
  // direction beside Hebrew (so that it draws them in parts too).
  const hebrew = (run: string) => `${run} ${'א1ב2ג3ד4'.repeat(20)} ${run}`;
  it.each([
    ['Thai, written without spaces', 'ภาษาไทยเป็นภาษาที่เขียนติดกันโดยไม่มีช่องว่างระหว่างคำน้ำจำนวนมากทำให้ต้องใช้พจนานุกรมตัดคำ'.repeat(3)],
    ['Lao', 'ພາສາລາວຂຽນຕິດກັນໂດຍບໍ່ມີຍະຫວ່າງລະຫວ່າງຄຳ'.repeat(4)],
    ['Khmer', 'ភាសាខ្មែរសរសេរជាប់គ្នាដោយគ្មានដកឃ្លារវាងពាក្យ'.repeat(4)],
    ['Korean written as decomposed jamo', '\u1112\u1161\u11ab\u1100\u1173\u11af'.repeat(30)],
    ['Arabic letters that join, with underscores', `${'بسم_'.repeat(10)}${'لالالا'.repeat(10)}${'تمنيت'.repeat(10)}`],
    ['Arabic with harakat', 'بِسْمِ'.repeat(40)],
    ['Hebrew with niqqud', 'שָׁלוֹם'.repeat(30)],
    ['Devanagari conjuncts', 'क्षत्रिय'.repeat(20)],
    ['Tamil', 'தமிழ்நாடு'.repeat(20)],
    ['Latin letters with combining marks', 'e\u0301a\u0300o\u0302'.repeat(40)],
    ['emoji sequences, skin tones and flags', '👨‍👩‍👧‍👦👍🏽🇫🇷🇺🇸'.repeat(15)]
  ])('%s: on grapheme cluster boundaries, never between letters that join, Thai and its kin where their words end', (name, run) => {
    for (const text of [run, hebrew(run)]) {
      const { text: shown, places } = placesIn(renderMarkdown(text));
      expect(shown.replace(/\n/g, '')).toBe(text);
      const clusters = edges(graphemes, shown);
      const ends = edges(words, shown);
      for (const at of places) {
        expect(clusters.has(at), `${name}: ${JSON.stringify(shown.slice(at - 3, at))} | ${JSON.stringify(shown.slice(at, at + 3))}`).toBe(true);
        expect(joins(shown[at - 1]!, shown[at]!), `${name}: between ${shown[at - 1]} and ${shown[at]}`).toBe(false);
        if (/[\p{sc=Thai}\p{sc=Lao}\p{sc=Khmer}]/u.test(shown.slice(at - 1, at + 1))) expect(ends.has(at), `${name}: inside a word at ${at}`).toBe(true);
      }
    }
  });

  it('breaks a long run of any script, and a run of letters that all join nowhere', () => {
    for (const run of ['x'.repeat(200), 'ภาษาไทยเป็นภาษา'.repeat(10), '👍🏽'.repeat(60), 'שָׁלוֹם'.repeat(30)]) {
      expect(placesIn(renderMarkdown(run)).places.length, run.slice(0, 20)).toBeGreaterThan(2);
    }
    expect(placesIn(renderMarkdown('بتثجحخ'.repeat(40))).places).toEqual([]);
  });
});
