// Text that changes direction often, drawn in time linear in its length and exactly as WebKit draws
// it without help.
//
// WebKit resolves the directions of a paragraph (a block's inline content, its lines joined by
// `<br>` included) as one piece of work. It costs more than the paragraph's length in two ways,
// measured in the window: with the square of the paragraph's runs of one direction (2,000 to 8,000
// lines of mixed-script words joined by `<br>` laid out in 1.4 to 17 s, as separate paragraphs in
// 0.4 to 1.1 s; a run of 16 KB changing direction at every letter, 1 to 4 s, 64 KB not drawn), and
// with the changes inside one text node times that node's length (Hebrew words joined to Latin
// terms, `ב-API`, in a paragraph of 64 KB: 6.6 s, each such word in an element of its own: 0.16 s).
// A box with `unicode-bidi: isolate` leaves both as they are; what the engine resolves apart is a
// block, or a box laid out inline as a block (an inline-block), which is one atom to its line.
//
// So a paragraph past DIRECTION_CHANGES changes of direction (resolved at its block's own direction,
// see `directBlocks` below) is drawn so that each part is resolved on its own, without changing what
// the reader sees:
//   - its lines (ended by `<br>`, in a code block by a line end) become blocks of their own
//     (`[data-lines]`), a few lines to a block up to the bound of changes (a block costs the engine
//     a paragraph's work of its own): WebKit resolves the lines of one paragraph as separate ones
//     already, so each line is drawn as before;
//   - in a line still past the bound, each piece of a word that changes direction inside (a word,
//     or a piece of a long run of at least APART_PIECE letters, ending where the display broke the
//     run) is set apart as an inline-block `<bdi>` of the direction it stands in, where that keeps
//     its place: it holds whole runs of its line's resolved levels (computed here by the Unicode
//     algorithm, bidi-js), so that the line orders its boxes as it ordered their letters; a piece
//     inside a stretch of the other direction than its paragraph's (right to left in a left-to-right
//     paragraph, left to right in a right-to-left one) is set apart inside a box of that direction
//     around the stretch (`[data-direction]`, an inline isolate), so that the stretch still runs in
//     its direction around it. A piece is set apart only where the line could not break inside it anyway (its
//     edges are spaces or the display's breaks, and it holds no character a line breaks after),
//     so that lines break where they did; and a long run's pieces are short enough to be narrower
//     than a line: a box wider than its line wraps inside and is as wide as the line, so what
//     follows it goes to the next line where, without the box, it stands beside the run's end;
//   - and only where its box draws it as the line does: a box begins a paragraph of its own, whose
//     characters lose what stands before and after them in the line (after an Arabic letter, the
//     digits of `$100` are Arabic numbers and `$` stays on the far side, drawn `100$`; alone, they
//     are European numbers joined to their sign, drawn `$100`). Each piece is resolved alone by the
//     same algorithm, at its box's direction, and set apart where every character is drawn in the
//     same order (a mirrored one facing the same way) as in the line; else with the mark of the
//     strong type that stands before it, or after it, in the line (`data-before`, `data-after`: an
//     Arabic letter, right-to-left or left-to-right mark that app.css draws as the box's generated
//     content, which takes no room and is never copied) where that draws it so; else it stays in
//     the line, in a span; a box that holds an Arabic number and no right-to-left letter gets an empty
//     right-to-left isolate, without which WebKit draws it in the order written (see `RESOLVED`);
//   - and only where its line still draws every character in its order around the box, which its
//     neighbours read as one neutral character: the line is resolved once more as the engine then
//     sees it (each box an object, each stretch's box an isolate). Where a box moves one (a file
//     name `report_تقرير.pdf` between Arabic words, read as a neutral between them, goes to their
//     other side; the number after `و۱۰۰$` no longer looks back to its Arabic letter), the box
//     stands between the marks of what its edges are to the line (`data-lead`, `data-trail` on a
//     span around it, drawn by app.css as generated content again); the pieces that still move
//     one stay in the line, and where even that does not keep the order, all of them do;
//   - only as many pieces are set apart as bring the line within the bound, those of most changes
//     first: where a span does as well, no box is laid out;
//   - the display's breaks in such a line's long runs are put where a piece may end so;
//   - every other piece that changes direction inside is put in an element of its own (a `<span>`
//     without style), which changes nothing drawn but the engine's text nodes (none around all of
//     a text node, which it would leave as it is).
// Ordinary prose, whose paragraphs change direction a few times, is drawn exactly as before; the
// characters are never changed, so what a reader copies is the text as written. What no part that
// keeps the order can hide is a line's turns between right-to-left stretches of several words and
// the left-to-right words between them (each stretch breaks where its words do, so it cannot be one
// atom): a single line of thousands of such turns still costs the engine more than its length.

import bidiFactory from 'bidi-js';
import type { Token } from 'markdown-it';
import { LONG_RUN, mayBreakAt, RUN_BREAK } from './breaks';
import { tagAt } from './tag-scan';
import { turnsOf, work } from './work';

/** The changes of direction a paragraph, and then each of its lines, keeps as written; past them, it is drawn in parts. */
export const DIRECTION_CHANGES = 64;
/** In a code block, the characters of a word after which it is cut where a piece may end. */
export const PRE_PIECE = 16;
/**
 * In a line's long run, the fewest characters of a piece (the display's breaks move to its edges):
 * it ends at the first of the display's breaks from there on that stands beside a character of the
 * run's lowest level or of the piece's own (render.ts puts its breaks there where it can), so that
 * most pieces hold two of the display's parts, about 32 characters. A run that changes direction at
 * every letter costs the engine a box for each piece set apart: a run of 256 KB in pieces of 16
 * characters (15,552 boxes) was laid out in 3.5 to 6.7 s on a busy machine, in pieces of 64 (4,046)
 * in 2.3 to 3.8 s. But 64 of its characters are wider than a message at the window's first size
 * (545 to 629 px against 508 at 14 px), and a piece wider than its line changes where the line's
 * other words stand (see above); 32 are about 300 px. Measured side by side on one busy machine, a
 * run of 256 KB opened again took 2.8 to 3.3 s in pieces of about 32 (7,239 boxes) and 3.1 to 4.4 s
 * in pieces of 64 or more (3,208 boxes, each wrapping inside), prose 1.1 to 2.8 s.
 */
export const APART_PIECE = 32;

/** Elements that begin a paragraph of their own for the engine. */
const PARAGRAPHS = new Set([
  'p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'li', 'blockquote', 'hr', 'pre', 'table', 'thead', 'tbody',
  'tr', 'th', 'td', 'div'
]);
/** Elements without a closing tag. */
const VOID = new Set(['br', 'input', 'hr', 'wbr']);

/** Any character of a right-to-left script or a control that opens right-to-left text: a text without one is left as it is. */
const RIGHT_TO_LEFT = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefe\u202b\u202e\u2067\u2068]|[\ud802\ud803\ud83a\ud83b][\udc00-\udfff]/;
/** Controls that embed or override directions: a line holding one is left to the engine (no piece set apart). */
const EXPLICIT = /[\u202a-\u202e\u2066-\u2069]/;
/** Where a line may break: white space, an object, a paragraph's end. A no-break space does not end a word. */
const SPACE = /[\t\n\f\r \u1680\u2000-\u2006\u2008-\u200a\u2028\u2029\u205f\u3000\ufffc]/;
/**
 * What a piece set apart may not hold: characters a line may break after or between. Letters of the
 * scripts whose words break between any two characters or by a dictionary are among them, and a
 * hyphen, a slash, brackets or other punctuation a line may break after. (Looked for one character
 * at a time: a pattern that matched a whole piece of allowed characters took JavaScriptCore time
 * growing with the square of the piece, 0.7 ms for one of 80.)
 */
const BREAKABLE = /[^\p{L}\p{M}\p{Nd}_.,:;#@&*='"`~^%$+<>\u00a0\u200c\u200d\u200e\u200f\u061c\u0640]|[\p{sc=Han}\p{sc=Hiragana}\p{sc=Katakana}\p{sc=Hangul}\p{sc=Thai}\p{sc=Lao}\p{sc=Khmer}\p{sc=Myanmar}\p{sc=Tai_Tham}\p{sc=Tai_Viet}\p{sc=New_Tai_Lue}\p{sc=Yi}\p{sc=Bopomofo}]/u;

let bidi: ReturnType<typeof bidiFactory> | null = null;
const algorithm = () => (bidi ??= bidiFactory());
/** Resolved levels of `text` in a paragraph of the base level `base` (0, left to right; 1, right to left), one per code unit. */
function levelsOf(text: string, base: number): Uint8Array {
  return algorithm().getEmbeddingLevels(text, base === 1 ? 'rtl' : 'ltr').levels;
}

/** Characters left out of a count of changes: format characters that resolution passes over. */
const skipped = (c: number) => c === 0x200b || c === 0x200c || c === 0x200d || c === 0xad || c === 0x2060 || c === 0xfeff || (c >= 0x202a && c <= 0x202e);

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0' };

/** A tag of the paragraph: where it is, what it is. */
interface Tag {
  at: number;
  end: number;
  name: string;
  closing: boolean;
}

/** A paragraph as the engine reads it: its text, where each of its code units stands in the HTML, and its tags. */
interface Flat {
  text: string;
  /** For each code unit: where its character begins and ends in the HTML. */
  from: Int32Array;
  to: Int32Array;
  /** For each code unit: a zero-width space the display added (a break it may move). */
  display: Uint8Array;
  tags: Tag[];
}

/** The text of `html` between `start` and `end` (one paragraph) as the engine resolves it. */
function flatten(html: string, start: number, end: number, pre: boolean): Flat {
  const parts: string[] = [];
  const from = new Int32Array(end - start + 1);
  const to = new Int32Array(end - start + 1);
  const display = new Uint8Array(end - start + 1);
  const tags: Tag[] = [];
  let length = 0;
  /** How deep inside the model's own marked spaces. */
  let written = 0;
  /** For each code span open, whether it is an isolate. */
  const isolates: boolean[] = [];
  /** Adds the characters of `html` from `at` to `after`, each standing for itself. */
  const text = (at: number, after: number) => {
    if (after <= at) return;
    const chars = html.slice(at, after);
    parts.push(chars.replaceAll('\n', pre ? '\u2029' : ' '));
    for (let i = 0; i < chars.length; i++, length++) {
      from[length] = at + i;
      to[length] = at + i + 1;
      if (chars.charCodeAt(i) === 0x200b && written === 0 && !pre) display[length] = 1;
    }
  };
  /** Adds `chars` standing for the HTML from `at` to `after` (a tag, a character reference). */
  const stand = (chars: string, at: number, after: number) => {
    parts.push(chars);
    for (let i = 0; i < chars.length; i++, length++) {
      from[length] = at;
      to[length] = after;
    }
  };
  let at = start;
  while (at < end) {
    let next = at;
    while (next < end) {
      const c = html.charCodeAt(next);
      if (c === 60 /* < */ || c === 38 /* & */) break;
      next++;
    }
    text(at, next);
    at = next;
    if (at >= end) break;
    if (html.charCodeAt(at) === 60) {
      const tag = tagAt(html, at);
      tags.push({ at, end: tag.end + 1, name: tag.name, closing: tag.closing });
      if (tag.name === 'span' && !tag.closing && html.startsWith('data-written', at + 6)) written++;
      else if (tag.name === 'span' && tag.closing && written > 0) written--;
      if (!tag.closing && tag.name === 'br') stand('\u2029', at, tag.end + 1);
      if (!tag.closing && tag.name === 'input') stand('\ufffc', at, tag.end + 1);
      // A code span of a right-to-left block is a left-to-right isolate (see `directBlocks`).
      if (tag.name === 'code' && !pre) {
        if (!tag.closing) isolates.push(html.startsWith(' dir="ltr"', at + 5));
        if (!tag.closing && isolates.at(-1)) stand('\u2066', at, tag.end + 1);
        if (tag.closing && isolates.pop()) stand('\u2069', at, tag.end + 1);
      }
      at = tag.end + 1;
      continue;
    }
    const semi = html.indexOf(';', at);
    if (semi > at && semi - at <= 10) {
      const name = html.slice(at + 1, semi);
      const hex = name[1] === 'x' || name[1] === 'X';
      const chars = name.startsWith('#') ? String.fromCodePoint(parseInt(name.slice(hex ? 2 : 1), hex ? 16 : 10) || 0xfffd) : (ENTITIES[name] ?? '&');
      stand(chars, at, semi + 1);
      at = semi + 1;
    } else {
      text(at, at + 1);
      at++;
    }
  }
  return { text: parts.join(''), from: from.subarray(0, length), to: to.subarray(0, length), display: display.subarray(0, length), tags };
}

/** The changes of level between `start` and `end` of `text`, format characters passed over. */
function changesIn(text: string, levels: Uint8Array, start: number, end: number): number {
  let changes = 0;
  let last = -1;
  for (let i = start; i < end; i++) {
    if (skipped(text.charCodeAt(i))) continue;
    if (last >= 0 && levels[i] !== last) changes++;
    last = levels[i]!;
  }
  return changes;
}

/** Whether the tags between HTML offsets `start` and `end` close what they open and nothing more. */
function balanced(tags: Tag[], start: number, end: number): boolean {
  const open: string[] = [];
  let low = 0;
  for (let high = tags.length; low < high; ) {
    const middle = (low + high) >> 1;
    if (tags[middle]!.at < start) low = middle + 1;
    else high = middle;
  }
  for (let i = low; i < tags.length; i++) {
    const tag = tags[i]!;
    if (tag.at >= end) break;
    if (VOID.has(tag.name)) continue;
    if (!tag.closing) open.push(tag.name);
    else if (open.pop() !== tag.name) return false;
  }
  return open.length === 0;
}

/** An edit of a paragraph's HTML: text put in at an offset, or the character there left out. */
interface Edit {
  at: number;
  /** Among edits at one offset: closings before the break, the break before openings, outer boxes outside inner ones. */
  rank: number;
  text: string;
  /** Leaves out the HTML from `at` to this offset. */
  drop?: number;
}

const CLOSE_PIECE = 1;
const CLOSE_MARKS = 1.5;
const CLOSE_BOX = 2;
const BREAK = 3;
const OPEN_BOX = 4;
const OPEN_MARKS = 4.5;
const OPEN_PIECE = 5;
const DROP = 6;

/** The level of the nearest character before `i` (or after, `step` 1) within `start`..`end` that resolution does not pass over; the line's own outside it. */
function levelBeside(text: string, levels: Uint8Array, i: number, step: number, start: number, end: number): number {
  for (let at = i + step; at >= start && at < end; at += step) if (!skipped(text.charCodeAt(at))) return levels[at]!;
  return 0;
}

/** A strong type that a piece's box may begin or end with, drawn as a mark before or after its text (`data-before`, `data-after`). */
export type Context = 'l' | 'r' | 'al';
/**
 * The mark app.css draws, as the box's generated content, for each context: the left-to-right,
 * right-to-left and Arabic letter marks. They are drawn as nothing, and a copy leaves them out as it
 * leaves out all generated content.
 */
export const CONTEXT_MARKS: Readonly<Record<Context, string>> = { l: '\u200e', r: '\u200f', al: '\u061c' };

/**
 * An empty right-to-left isolate. WebKit lays out a box's text (a block's, an inline-block's) left to
 * right in the order it is written when it holds no right-to-left letter, mark or box, where the
 * algorithm draws its Arabic numbers otherwise: `٥$١٠٠` after a Latin word is drawn `١٠٠$٥` in a
 * paragraph that holds an Arabic word, `٥$١٠٠` alone. With one such isolate anywhere in it, the
 * engine resolves the box by the algorithm, and the isolate itself, empty, moves nothing. A box of
 * the pass's own (a piece, a block of lines) that holds an Arabic number and may hold no
 * right-to-left letter gets one, so that the engine draws it as the pass resolved it.
 */
export const RESOLVED = '<span dir="rtl" data-direction></span>';
/** Characters of the Arabic number type of the algorithm (Arabic-Indic digits and their separators, number signs). */
const ARABIC_NUMBER = /[\u0600-\u0605\u0660-\u0669\u066b\u066c\u06dd\u0890\u0891\u08e2]|\ud803[\udd30-\udd39\ude60-\ude7e]/;

/** Whether `text` from `start` to `end` holds a right-to-left letter or mark, or a control that opens right-to-left text. */
function holdsRightToLeft(text: string, start: number, end: number): boolean {
  for (let i = start; i < end; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x590 || (c >= 0x900 && c < 0x200f) || (c > 0x200f && c < 0x202b) || (c > 0x202e && c < 0x2067) || (c > 0x2067 && c < 0xd800) || (c >= 0xe000 && c < 0xfb1d) || c >= 0xfeff) continue;
    if (c === 0x202b || c === 0x202e || c === 0x2067) return true;
    const type = algorithm().getBidiCharTypeName(String.fromCodePoint(text.codePointAt(i)!));
    if (type === 'R' || type === 'AL') return true;
  }
  return false;
}

/** Whether a left-to-right box of `text`, with the marks of `contexts` at its edges, is drawn by the algorithm only with `RESOLVED` in it. */
function resolvedOnlyWith(text: string, contexts: (Context | undefined)[]): boolean {
  return ARABIC_NUMBER.test(text) && !contexts.some((context) => context === 'r' || context === 'al') && !holdsRightToLeft(text, 0, text.length);
}

/**
 * A piece of a line that may be set apart: its code units, the level it stands at, its changes of
 * direction, the marks its box draws inside (`before`, `after`) and those drawn around its box in
 * the line (`lead`, `trail`).
 */
interface Piece {
  start: number;
  end: number;
  level: number;
  changes: number;
  before?: Context;
  after?: Context;
  lead?: Context;
  trail?: Context;
}

/** Strong types: they resolve as themselves, and what follows them inside a piece looks back no further. */
const STRONG = new Set(['L', 'R', 'AL']);

/** The indices of characters at `levels` (one line) in the order they are drawn from left to right: the algorithm's rule L2. */
export function visualOrder(levels: ArrayLike<number>): number[] {
  const order = Array.from({ length: levels.length }, (_, i) => i);
  const at = Uint8Array.from(levels);
  let highest = 0;
  let lowestOdd = Infinity;
  for (const level of at) {
    highest = Math.max(highest, level);
    if (level % 2 === 1) lowestOdd = Math.min(lowestOdd, level);
  }
  for (let level = highest; level >= lowestOdd; level--) {
    for (let i = 0; i < at.length; i++) {
      if (at[i]! < level) continue;
      let j = i;
      while (j + 1 < at.length && at[j + 1]! >= level) j++;
      for (let a = i, b = j; a < b; a++, b--) {
        [order[a], order[b]] = [order[b]!, order[a]!];
        [at[a], at[b]] = [at[b]!, at[a]!];
      }
      i = j;
    }
  }
  return order;
}

/**
 * Whether characters `chars`, resolved at `inLine` in their line and at `alone` in a box of their
 * own, are drawn alike: in the same order, and each that mirrors facing the same way.
 */
export function drawnAlike(chars: string[], inLine: number[], alone: number[]): boolean {
  for (let i = 0; i < chars.length; i++) {
    if ((inLine[i]! - alone[i]!) % 2 !== 0 && algorithm().getMirroredCharacter(chars[i]!) !== null) return false;
  }
  const [a, b] = [visualOrder(inLine), visualOrder(alone)];
  return a.every((index, i) => index === b[i]);
}

/**
 * Of `pieces` (of the line of `flat` resolved as `levels`), those that are drawn set apart as they
 * are in the line: resolved by the same algorithm as a paragraph of their own at their level, with
 * the marks their boxes draw (`before`, `after`), every character stands where it stands in the line.
 */
function drawnAlone(flat: Flat, levels: Uint8Array, pieces: Piece[]): Piece[] {
  const { text, display } = flat;
  const alike: Piece[] = [];
  const batches = [0, 1].map(() => ({ parts: [] as string[], length: 0, at: [] as number[], pieces: [] as { piece: Piece; units: number[] }[] }));
  const strong = (k: number) => STRONG.has(algorithm().getBidiCharTypeName(text[k]!));
  for (const piece of pieces) {
    // Beginning and ending with a strong letter, it resolves alone as in line: the rules on numbers
    // and on neutrals look no further than its letters, and its levels follow from its types as the
    // line's do (a piece at level 1 holds no left-to-right letter).
    let first = piece.start;
    let last = piece.end - 1;
    while (first < last && skipped(text.charCodeAt(first))) first++;
    while (last > first && skipped(text.charCodeAt(last))) last--;
    if (!piece.before && !piece.after && strong(first) && strong(last)) {
      alike.push(piece);
      continue;
    }
    // The code units its box holds: the display's breaks inside it move to its edges.
    const units: number[] = [];
    for (let k = piece.start; k < piece.end; k++) if (display[k] !== 1) units.push(k);
    // Resolved together with the others of its direction, each a paragraph of its own.
    const batch = batches[piece.level % 2]!;
    const before = piece.before ? CONTEXT_MARKS[piece.before] : '';
    const part = `${before}${units.map((k) => text[k]).join('')}${piece.after ? CONTEXT_MARKS[piece.after] : ''}`;
    batch.at.push(batch.length + before.length);
    batch.pieces.push({ piece, units });
    batch.parts.push(part);
    batch.length += part.length + 1;
  }
  for (const [level, batch] of batches.entries()) {
    if (batch.parts.length === 0) continue;
    const resolved = algorithm().getEmbeddingLevels(batch.parts.join('\u2029'), level === 1 ? 'rtl' : 'ltr').levels;
    batch.pieces.forEach(({ piece, units }, i) => {
      const at = batch.at[i]!;
      // Its box's own level stands for the piece's level in the line (a left-to-right piece of a
      // right-to-left line stands at 2, its box is resolved from 0).
      const offset = piece.level - (piece.level % 2);
      // Resolved to the same levels, it is drawn alike; else its order is compared.
      if (units.every((k, j) => levels[k]! - offset === resolved[at + j] || skipped(text.charCodeAt(k)))) {
        alike.push(piece);
        return;
      }
      const chars: string[] = [];
      const inLine: number[] = [];
      const alone: number[] = [];
      units.forEach((k, j) => {
        if (skipped(text.charCodeAt(k))) return;
        chars.push(text[k]!);
        inLine.push(levels[k]! - offset);
        alone.push(resolved[at + j]!);
      });
      if (drawnAlike(chars, inLine, alone)) alike.push(piece);
    });
  }
  return alike;
}

/** What stands around each character of the line `start`..`end` of `flat` (of the base level `base`): the strong type before it and the one after it. */
function contextsOf(flat: Flat, start: number, end: number, base: number): { before: Context[]; after: Context[] } {
  const { text } = flat;
  const types = Array.from({ length: end - start }, (_, i) => algorithm().getBidiCharTypeName(text[start + i]!));
  const edge: Context = base === 1 ? 'r' : 'l';
  // Before: the last strong letter, as the rules on numbers look back to it (the line's start is of its base direction).
  const before: Context[] = new Array(end - start + 1);
  let last: Context = edge;
  for (let i = 0; i <= end - start; i++) {
    before[i] = last;
    const type = types[i];
    if (type === 'L') last = 'l';
    else if (type === 'R') last = 'r';
    else if (type === 'AL') last = 'al';
  }
  // After: the next letter or number, as the rule on neutrals looks ahead to it (numbers as
  // right-to-left unless a left-to-right letter before them makes them left-to-right).
  const after: Context[] = new Array(end - start + 1);
  let next: Context = edge;
  for (let i = end - start; i >= 0; i--) {
    after[i] = next;
    const type = types[i - 1];
    if (type === 'L') next = 'l';
    else if (type === 'R' || type === 'AL' || type === 'AN') next = 'r';
    else if (type === 'EN') next = before[i - 1] === 'l' ? 'l' : 'r';
  }
  return { before, after };
}

/**
 * The pieces of `candidates` (of the line `start`..`end` of `flat`, resolved as `levels`, which
 * changes direction `changes` times) to set apart, in order: only pieces that are drawn alone as
 * they are in the line, at first without context, then where that is not so with the marks of the
 * strong types that stand before and after them in the line; and of those only as many as bring the
 * line within the bound of changes, the pieces of most changes first (where a span does as well,
 * no box is laid out).
 */
function setApart(flat: Flat, levels: Uint8Array, start: number, end: number, candidates: Piece[], changes: number, base: number): Piece[] {
  const queue = [...candidates].sort((a, b) => b.changes - a.changes);
  const chosen: Piece[] = [];
  let contexts: ReturnType<typeof contextsOf> | null = null;
  for (let next = 0, left = changes; left > DIRECTION_CHANGES && next < queue.length; ) {
    const batch: Piece[] = [];
    for (let projected = left; projected > DIRECTION_CHANGES && next < queue.length; next++) {
      batch.push(queue[next]!);
      projected -= queue[next]!.changes;
    }
    const alike = drawnAlone(flat, levels, batch);
    const drawn = new Set(alike);
    const refused: Piece[] = [];
    for (const piece of batch) {
      if (drawn.has(piece)) continue;
      contexts ??= contextsOf(flat, start, end, base);
      // The marks that carry what the box's edges would lose: each where it differs from the box's own direction.
      const own: Context = piece.level % 2 === 1 ? 'r' : 'l';
      const before = contexts.before[piece.start - start]!;
      const after = contexts.after[piece.end - start]!;
      if (before !== own) piece.before = before;
      if (after !== own) piece.after = after;
      if (piece.before || piece.after) refused.push(piece);
    }
    const marked = refused.length > 0 ? drawnAlone(flat, levels, refused) : [];
    const carried = new Set(marked);
    for (const piece of refused) {
      if (carried.has(piece)) continue;
      delete piece.before;
      delete piece.after;
    }
    for (const piece of [...alike, ...marked]) {
      chosen.push(piece);
      left -= piece.changes;
    }
  }
  return chosen.sort((a, b) => a.start - b.start);
}

/**
 * Of `pieces` chosen in the line `start`..`end` of `flat` (resolved as `levels`, of the base level
 * `base`), those that may be set apart, and the boxes around the stretches of the other direction
 * that hold them; a piece inside a stretch whose tags allow no box is added to `spans`.
 */
function boxesOf(flat: Flat, levels: Uint8Array, start: number, end: number, chosen: Piece[], spans: { start: number; end: number }[], base: number): { pieces: Piece[]; boxed: { start: number; end: number }[] } {
  const { text, from, to, tags } = flat;
  const boxes: { start: number; end: number }[] = [];
  for (const set of chosen) {
    if (set.level === base || (boxes.length > 0 && boxes.at(-1)!.end >= set.end)) continue;
    let s = set.start;
    const bound = Math.max(start, boxes.at(-1)?.end ?? start);
    while (s > bound && (levels[s - 1]! > base || skipped(text.charCodeAt(s - 1)))) s--;
    while (s < set.start && skipped(text.charCodeAt(s))) s++;
    let e = set.end;
    while (e < end && (levels[e]! > base || skipped(text.charCodeAt(e)))) e++;
    while (e > set.end && skipped(text.charCodeAt(e - 1))) e--;
    boxes.push({ start: s, end: e });
  }
  const boxed = boxes.filter((box) => balanced(tags, from[box.start]!, to[box.end - 1]!));
  const pieces: Piece[] = [];
  let box = 0;
  for (const set of chosen) {
    while (box < boxed.length && boxed[box]!.end < set.end) box++;
    if (set.level === base || (box < boxed.length && boxed[box]!.start <= set.start && set.end <= boxed[box]!.end)) pieces.push(set);
    else spans.push({ start: set.start, end: set.end });
  }
  return { pieces, boxed };
}

/**
 * Gives `set` the marks its box stands between in its line: before it, the first letter or number
 * it holds as the rule on neutrals sees it from before (a number as right-to-left unless it follows
 * a left-to-right letter); after it, the strong type of the last letter it holds, or the one before
 * it in the line, as the rules on numbers and neutrals look back to it. `first` and `last` are the
 * line's strong types before the piece's first and after its last character.
 */
function sides(flat: Flat, set: Piece, first: Context, last: Context): void {
  const { text } = flat;
  let strong = first;
  for (let k = set.start; k < set.end; k++) {
    const type = algorithm().getBidiCharTypeName(text[k]!);
    if (type === 'L') set.lead ??= 'l';
    else if (type === 'R' || type === 'AL' || type === 'AN') set.lead ??= 'r';
    else if (type === 'EN') set.lead ??= strong === 'l' ? 'l' : 'r';
    if (type === 'L') strong = 'l';
    else if (type === 'R') strong = 'r';
    else if (type === 'AL') strong = 'al';
  }
  set.trail = last;
}

const OBJECT = '\ufffc';
const LEFT_TO_RIGHT_ISOLATE = '\u2066';
const RIGHT_TO_LEFT_ISOLATE = '\u2067';
const POP_ISOLATE = '\u2069';
/** White space, which the order of a line's characters leaves out (it is drawn as nothing). */
const WHITE = /\s/;

/**
 * Whether the line `start`..`end` of `flat` (resolved as `levels`) is drawn as it is with `pieces`
 * set apart, in `boxes`: resolved as the engine then sees it (each piece one object, a neutral, with
 * the marks around it; each box an isolate), every character but white space stands in the same
 * order as in the line, each that mirrors facing the same way (inside a piece, as its box draws it:
 * see `drawnAlone`). Null where it is; else the pieces to blame: those between a character resolved
 * to another level and the nearest strong character on either side, which is as far as the rules
 * that decide its level look (none where no character changed level).
 */
function misplaced(flat: Flat, levels: Uint8Array, start: number, end: number, pieces: Piece[], boxes: { start: number; end: number }[], base: number): Set<Piece> | null {
  const { text, display } = flat;
  /** A box around a stretch of the other direction than the line's. */
  const isolate = base === 1 ? LEFT_TO_RIGHT_ISOLATE : RIGHT_TO_LEFT_ISOLATE;
  const parts: string[] = [];
  /** For each code unit of the line as drawn: the line's code unit it is, -1 - the index of the piece whose object it is, or NONE (a mark, an isolate's edge). */
  const source = new Int32Array(end - start + 3 * pieces.length + 2 * boxes.length);
  const NONE = -1 - pieces.length;
  let length = 0;
  const put = (chars: string, from: number) => {
    parts.push(chars);
    source[length++] = from;
  };
  /** Where each piece's object stands in the line as drawn. */
  const objects = new Int32Array(pieces.length);
  for (let k = start, p = 0, b = 0; k < end; ) {
    if (b < boxes.length && boxes[b]!.start === k) put(isolate, NONE);
    if (p < pieces.length && pieces[p]!.start === k) {
      const set = pieces[p]!;
      if (set.lead) put(CONTEXT_MARKS[set.lead], NONE);
      objects[p] = length;
      put(OBJECT, -1 - p);
      if (set.trail) put(CONTEXT_MARKS[set.trail], NONE);
      k = set.end;
      p++;
    } else {
      // The characters up to the next piece or box's edge, as they are.
      let next = Math.min(end, p < pieces.length ? pieces[p]!.start : end, b < boxes.length ? boxes[b]!.end : end);
      if (b < boxes.length && boxes[b]!.start > k) next = Math.min(next, boxes[b]!.start);
      parts.push(text.slice(k, next));
      for (; k < next; k++) source[length++] = k;
    }
    if (b < boxes.length && boxes[b]!.end === k) {
      put(POP_ISOLATE, NONE);
      b++;
    }
  }
  const drawnText = parts.join('');
  const resolved = algorithm().getEmbeddingLevels(drawnText, base === 1 ? 'rtl' : 'ltr').levels;
  /** Whether the character drawn at `i` stands at another level than in the line (a piece's object, than the piece). */
  const moved = (i: number) => {
    const unit = source[i]!;
    return unit !== NONE && resolved[i] !== (unit >= 0 ? levels[unit]! : pieces[-1 - unit]!.level);
  };
  // Every character at its level, and each piece's object at the piece's, draws the line as it was:
  // a piece holds whole runs of the line's levels.
  let first = 0;
  while (first < length && !moved(first)) first++;
  if (first === length) return null;

  // Else the order of the line's characters (a piece as one) as drawn without the parts, and with them.
  const pieceAt = new Int32Array(end - start).fill(-1);
  pieces.forEach((set, index) => pieceAt.fill(index, set.start - start, set.end - start));
  const shown = (k: number) => {
    const c = text.charCodeAt(k);
    return !skipped(c) && display[k] !== 1 && !WHITE.test(text[k]!);
  };
  const before: number[] = [];
  for (const i of visualOrder(levels.subarray(start, end))) {
    const k = start + i;
    if (!shown(k)) continue;
    const unit = pieceAt[i]! >= 0 ? -1 - pieceAt[i]! : k;
    if (unit < 0 && before.at(-1) === unit) continue;
    before.push(unit);
  }
  let alike = true;
  let at = 0;
  for (const i of visualOrder(resolved)) {
    const unit = source[i]!;
    if (unit === NONE || (unit >= 0 && !shown(unit))) continue;
    if (unit >= 0 && (resolved[i]! - levels[unit]!) % 2 !== 0 && algorithm().getMirroredCharacter(text[unit]!) !== null) alike = false;
    if (before[at++] !== unit) alike = false;
  }
  if (alike && at === before.length) return null;

  // Where the rules that resolve a character stop looking: a strong character, an isolate's edge.
  const stops: number[] = [];
  for (let i = 0; i < length; i++) {
    const c = drawnText[i]!;
    if (c === isolate || c === POP_ISOLATE || STRONG.has(algorithm().getBidiCharTypeName(c))) stops.push(i);
  }
  /** The index of the first of `sorted` that is at least `value`. */
  const lowest = (sorted: ArrayLike<number>, value: number) => {
    let low = 0;
    for (let high = sorted.length; low < high; ) {
      const middle = (low + high) >> 1;
      if (sorted[middle]! < value) low = middle + 1;
      else high = middle;
    }
    return low;
  };
  const blamed = new Set<Piece>();
  // Each stretch between two stops is looked at once.
  for (let i = first, upTo = -1; i < length; i++) {
    if (i <= upTo || !moved(i)) continue;
    const stop = lowest(stops, i);
    const after = stop > 0 ? stops[stop - 1]! : -1;
    upTo = stop < stops.length ? stops[stop]! : length;
    for (let object = lowest(objects, after); object < objects.length && objects[object]! < upTo; object++) blamed.add(pieces[object]!);
  }
  return blamed;
}

/**
 * The edits that draw the line `start`..`end` of `flat` (resolved as `levels`, of the base level
 * `base`) in parts: pieces set apart, boxes around the stretches of the other direction that hold
 * them, spans around the other pieces that change direction, and the display's breaks of its long
 * runs where pieces may end.
 */
function lineEdits(flat: Flat, levels: Uint8Array, start: number, end: number, pre: boolean, base: number): Edit[] {
  const { text, from, to, display, tags } = flat;
  const edits: Edit[] = [];
  const apart = !EXPLICIT.test(text.slice(start, end));
  /** Pieces that may be set apart: their code units, the level they stand at, their changes of direction. */
  const candidates: Piece[] = [];
  /** Other pieces that change direction, put in spans. */
  const spans: { start: number; end: number }[] = [];

  /** Judges the piece `s`..`e` (code units, without breaks at its edges). */
  const piece = (s: number, e: number) => {
    const changes = changesIn(text, levels, s, e);
    if (changes === 0) return;
    let level = Infinity;
    let first = -1;
    let last = -1;
    for (let i = s; i < e; i++) {
      if (skipped(text.charCodeAt(i))) continue;
      level = Math.min(level, levels[i]!);
      if (first < 0) first = i;
      last = i;
    }
    const whole =
      apart &&
      level <= base + 1 &&
      !(levels[first]! > level && levelBeside(text, levels, first, -1, start, end) > level) &&
      !(levels[last]! > level && levelBeside(text, levels, last, 1, start, end) > level) &&
      (pre || !BREAKABLE.test(text.slice(s, e).replaceAll(RUN_BREAK, ''))) &&
      balanced(tags, from[s]!, to[e - 1]!);
    if (whole) candidates.push({ start: s, end: e, level, changes });
    else spans.push({ start: s, end: e });
  };

  for (let i = start; i < end; ) {
    if (SPACE.test(text[i]!)) {
      i++;
      continue;
    }
    let w = i;
    while (w < end && !SPACE.test(text[w]!)) w++;
    // The word i..w.
    let long = false;
    if (!pre && w - i > LONG_RUN) for (let k = i; k < w && !long; k++) long = display[k] === 1;
    if (long || (pre && w - i > PRE_PIECE)) {
      // Its pieces end where the word's own level meets a piece's edge and breaks.ts allows it: the
      // display's breaks move there (in a code block, which never wraps, nothing is put in).
      const kept: number[] = [];
      for (let k = i; k < w; k++) {
        if (display[k] === 1) edits.push({ at: from[k]!, rank: DROP, text: '', drop: to[k]! });
        else kept.push(k);
      }
      const clean = kept.map((k) => text[k]).join('');
      let least = Infinity;
      for (const k of kept) if (!skipped(text.charCodeAt(k))) least = Math.min(least, levels[k]!);
      let pieceStart = 0;
      /** The lowest level of the piece so far. */
      let pieceLeast = Infinity;
      for (let j = 1; j < kept.length; j++) {
        const since = j - pieceStart;
        if (!skipped(text.charCodeAt(kept[j - 1]!))) pieceLeast = Math.min(pieceLeast, levels[kept[j - 1]!]!);
        if (clean.charCodeAt(j) === 0x200b) {
          // The model's own break ends a piece where it stands.
          piece(kept[pieceStart]!, kept[j]!);
          pieceStart = j + 1;
          pieceLeast = Infinity;
          continue;
        }
        if (since < (pre ? PRE_PIECE : APART_PIECE)) continue;
        const edge = Math.min(levels[kept[j - 1]!]!, levels[kept[j]!]!);
        const keepsLevels = edge === least;
        // Where the display broke the run, so that the line breaks where the text without the parts
        // may: where the run's own level meets, or the piece's own (so that it stays whole: a piece
        // inside a right-to-left stretch ends beside a letter of it), else past three times the
        // piece; past four times, wherever a piece may end.
        const broken = display[kept[j]! - 1] === 1;
        if (!pre && since < 4 * APART_PIECE && !(broken && (edge <= pieceLeast || since >= 3 * APART_PIECE))) continue;
        if ((!keepsLevels && pre) || !mayBreakAt(clean, j)) continue;
        piece(kept[pieceStart]!, kept[j - 1]! + 1);
        if (!pre) edits.push({ at: from[kept[j]!]!, rank: BREAK, text: RUN_BREAK });
        pieceStart = j;
        pieceLeast = Infinity;
      }
      if (pieceStart < kept.length) piece(kept[pieceStart]!, kept[kept.length - 1]! + 1);
    } else {
      // Pieces between the breaks it holds (the model's, or none).
      let s = i;
      for (let k = i; k <= w; k++) {
        if (k < w && text.charCodeAt(k) !== 0x200b) continue;
        if (k > s) piece(s, k);
        s = k + 1;
      }
    }
    i = w;
  }

  // The pieces set apart: those that draw alone as they stand in the line, as many as bring the
  // line's changes within the bound (the most changes first); the others are put in spans.
  const changes = changesIn(text, levels, start, end);

  // A piece set apart inside a right-to-left stretch stands in a box of that direction around the
  // stretch; where the stretch's tags do not allow one, its pieces are put in spans instead. The
  // line as it is then drawn is resolved once more: where a box moves a character of it (its
  // neighbours read it as one neutral character), the box stands between the marks of what its
  // edges are to the line; where that is not enough, the pieces still to blame stay in the line,
  // and where even that is not, all of them.
  const chosen = setApart(flat, levels, start, end, candidates, changes, base);
  const taken = new Set(chosen);
  for (const refused of candidates) if (!taken.has(refused)) spans.push(refused);
  let { pieces, boxed } = boxesOf(flat, levels, start, end, chosen, spans, base);
  let contexts: ReturnType<typeof contextsOf> | null = null;
  for (let attempt = 0; pieces.length > 0; attempt++) {
    const blamed = misplaced(flat, levels, start, end, pieces, boxed, base);
    if (blamed === null) break;
    let kept: Piece[] = [];
    if (attempt === 0 && blamed.size > 0) {
      contexts ??= contextsOf(flat, start, end, base);
      for (const set of blamed) sides(flat, set, contexts.before[set.start - start]!, contexts.before[set.end - start]!);
      kept = pieces;
    } else if (attempt === 1 && blamed.size > 0) kept = pieces.filter((set) => !blamed.has(set));
    if (kept === pieces) continue;
    for (const set of pieces) if (kept.length === 0 || blamed.has(set)) spans.push({ start: set.start, end: set.end });
    ({ pieces, boxed } = boxesOf(flat, levels, start, end, kept, spans, base));
  }
  for (const set of pieces) {
    const context = `${set.before ? ` data-before="${set.before}"` : ''}${set.after ? ` data-after="${set.after}"` : ''}`;
    if (set.lead || set.trail) {
      const marks = `${set.lead ? ` data-lead="${set.lead}"` : ''}${set.trail ? ` data-trail="${set.trail}"` : ''}`;
      edits.push({ at: from[set.start]!, rank: OPEN_MARKS, text: `<span${marks}>` });
      edits.push({ at: to[set.end - 1]!, rank: CLOSE_MARKS, text: '</span>' });
    }
    // A left-to-right box that holds an Arabic number and no right-to-left letter is drawn by the
    // algorithm only with an empty right-to-left isolate in it (see `RESOLVED`).
    const resolved = set.level % 2 === 0 && resolvedOnlyWith(text.slice(set.start, set.end), [set.before, set.after]) ? RESOLVED : '';
    edits.push({ at: from[set.start]!, rank: OPEN_PIECE, text: `<bdi dir="${set.level % 2 === 1 ? 'rtl' : 'ltr'}"${context}>${resolved}` });
    edits.push({ at: to[set.end - 1]!, rank: CLOSE_PIECE, text: '</bdi>' });
  }
  for (const box of boxed) {
    edits.push({ at: from[box.start]!, rank: OPEN_BOX, text: `<span dir="${base === 1 ? 'ltr' : 'rtl'}" data-direction>` });
    edits.push({ at: to[box.end - 1]!, rank: CLOSE_BOX, text: '</span>' });
  }
  // Spans hold text between tags, cut at the boxes' edges, so that every element nests; none is
  // written around all of a text node (between elements), which it would leave as it is.
  const edges = new Set<number>();
  for (const box of boxed) edges.add(from[box.start]!).add(to[box.end - 1]!);
  /** Whether an element begins or ends before the code unit `k` (a tag, a box's edge, a line's end). */
  const elementAt = (k: number) => k <= 0 || k >= text.length || from[k] !== to[k - 1] || edges.has(from[k]!) || text.charCodeAt(k - 1) === 0x2029 || text.charCodeAt(k) === 0x2029;
  for (const span of spans) {
    let s = -1;
    for (let k = span.start; k <= span.end; k++) {
      const cut = k === span.end || (k > span.start && from[k] !== from[k - 1] && (from[k] !== to[k - 1] || edges.has(from[k]!))) || display[k] === 1;
      if (cut && s >= 0 && elementAt(s) && elementAt(k)) s = -1;
      if (cut && s >= 0) {
        edits.push({ at: from[s]!, rank: OPEN_PIECE, text: '<span>' });
        edits.push({ at: to[k - 1]!, rank: CLOSE_PIECE, text: '</span>' });
        s = -1;
      }
      if (k < span.end && s < 0 && display[k] !== 1) s = k;
    }
  }
  return edits;
}

/**
 * The paragraph `html`[`start`..`end`], of the base level `base`, drawn in parts when it is past the
 * bound of changes of direction (see above); as it is otherwise.
 */
function paragraph(html: string, start: number, end: number, pre: boolean, base: number): string {
  const source = html.slice(start, end);
  if (end - start <= DIRECTION_CHANGES || !RIGHT_TO_LEFT.test(source)) return source;
  const flat = flatten(html, start, end, pre);
  const { text, from, to, tags } = flat;
  // Left to right without a right-to-left letter, the engine draws it in the order written.
  if (base === 0 && !holdsRightToLeft(text, 0, text.length)) return source;
  const levels = levelsOf(text, base);
  if (changesIn(text, levels, 0, text.length) <= DIRECTION_CHANGES) return source;

  // Its lines: the code units of each, and the HTML offset after its end (a `<br>` or line end included).
  const lines: { start: number; end: number; after: number }[] = [];
  for (let s = 0, i = 0; i <= text.length; i++) {
    if (i < text.length && text.charCodeAt(i) !== 0x2029) continue;
    lines.push({ start: s, end: i, after: i < text.length ? to[i]! : end });
    s = i + 1;
  }
  // A last line without a character (after a closing `<br>`) is none: the line before ends the paragraph.
  if (lines.length > 1 && lines.at(-1)!.start === lines.at(-1)!.end && !/\S/.test(html.slice(lines.at(-2)!.after, end).replace(/<[^>]*>/g, ''))) {
    lines.pop();
    lines.at(-1)!.after = end;
  }
  // Lines that change direction a few times each go together into blocks of up to the bound; a
  // line past it is a block of its own, drawn in parts.
  const edits: Edit[] = [];
  const blocks: { after: number; changes: number; start: number; end: number }[] = [];
  for (const line of lines) {
    const changes = changesIn(text, levels, line.start, line.end);
    if (changes > DIRECTION_CHANGES) edits.push(...lineEdits(flat, levels, line.start, line.end, pre, base));
    const last = blocks.at(-1);
    if (last && last.changes + changes <= DIRECTION_CHANGES) {
      last.after = line.after;
      last.changes += changes;
      last.end = line.end;
    } else blocks.push({ after: line.after, changes, start: line.start, end: line.end });
  }
  edits.sort((a, b) => a.at - b.at || a.rank - b.rank);
  // A block of lines, or a line whose right-to-left letters went into pieces, that holds an Arabic
  // number is drawn by the algorithm only with an empty right-to-left isolate in it (see `RESOLVED`).
  const resolved = (block: { start: number; end: number }) => base === 0 && ARABIC_NUMBER.test(text.slice(block.start, block.end));
  const out: string[] = [];
  if (blocks.length === 1 && edits.some((each) => each.text.startsWith('<bdi')) && resolved(blocks[0]!)) out.push(RESOLVED);

  // Written line by line, the inline elements open at a line's end closed there and opened again on the next.
  const open: { name: string; markup: string }[] = [];
  let tag = 0;
  let edit = 0;
  let at = start;
  for (const [index, block] of blocks.entries()) {
    if (blocks.length > 1) out.push('<span data-lines>', resolved(block) ? RESOLVED : '', ...open.map((element) => element.markup));
    const after = index === blocks.length - 1 ? end : block.after;
    while (at < after) {
      const nextEdit = edit < edits.length ? edits[edit]!.at : Infinity;
      const nextTag = tag < tags.length ? tags[tag]!.at : Infinity;
      const next = Math.min(nextEdit, nextTag, after);
      if (next > at) {
        out.push(html.slice(at, next));
        at = next;
        continue;
      }
      if (nextEdit <= at) {
        const { text: put, drop } = edits[edit++]!;
        out.push(put);
        if (drop !== undefined) at = drop;
        continue;
      }
      const { end: tagEnd, name, closing } = tags[tag++]!;
      out.push(html.slice(at, tagEnd));
      if (!VOID.has(name)) {
        if (!closing) open.push({ name, markup: html.slice(at, tagEnd) });
        else {
          const index = open.findLastIndex((element) => element.name === name);
          if (index >= 0) open.splice(index);
        }
      }
      at = tagEnd;
    }
    while (edit < edits.length && edits[edit]!.at <= after && edits[edit]!.rank <= CLOSE_BOX) out.push(edits[edit++]!.text);
    if (blocks.length > 1) out.push(...open.map((element) => `</${element.name}>`).reverse(), '</span>');
  }
  return out.join('');
}

/**
 * `html` (written by render.ts: well-formed, its attributes quoted, its blocks' directions written by
 * `directBlocks`, long runs already broken) with every paragraph past DIRECTION_CHANGES changes of
 * direction drawn in parts (see above), each resolved at its block's direction. Text, attributes
 * and tags are kept as they are. Linear in the length of `html`.
 */
export function separateDirections(html: string): string {
  if (!RIGHT_TO_LEFT.test(html)) return html;
  work.directed += html.length;
  const out: string[] = [];
  let start = 0;
  let pre = 0;
  /** The base level of each block open (1 where it is right to left, as written or as it inherits). */
  const bases: number[] = [];
  const base = () => (pre > 0 ? 0 : (bases.at(-1) ?? 0));
  for (let at = html.indexOf('<'); at >= 0; at = html.indexOf('<', at + 1)) {
    const tag = tagAt(html, at);
    if (!PARAGRAPHS.has(tag.name)) {
      at = tag.end;
      continue;
    }
    out.push(paragraph(html, start, at, pre > 0, base()), html.slice(at, tag.end + 1));
    if (tag.name === 'pre') pre = Math.max(0, pre + (tag.closing ? -1 : 1));
    if (tag.closing) bases.pop();
    else if (!VOID.has(tag.name)) bases.push(html.startsWith(' dir="', at + 1 + tag.name.length) ? (html.startsWith('rtl', at + 7 + tag.name.length) ? 1 : 0) : base());
    start = tag.end + 1;
    at = tag.end;
  }
  out.push(paragraph(html, start, html.length, pre > 0, base()));
  const drawn = out.join('');
  work.turns += turnsOf(drawn);
  return drawn;
}

// ------------------------------------------------------------------ each block's own direction
//
// Every block the display writes takes its base direction from its own text, as `dir="auto"` would:
// from its first letter of a strong direction (a Latin, Cyrillic or CJK letter is left to right, a
// Hebrew or Arabic one right to left), its blocks' text included and code left out. A code block is
// always left to right. A block without such a letter (a number, a sign) takes the direction of the
// block it stands in, as a top-level one takes the window's, left to right. The direction is written
// as the block's `dir` where it is not the one it would inherit; the sanitiser has left no `dir`
// the model wrote, so every `dir` is the display's own. A code span of a right-to-left block is an
// isolate written left to right (`dir="ltr"`): the signs at its edges (`-v`, `$HOME`, `print()`)
// would else stand on the far side of its letters, taken into the right-to-left text around it. The parts of one long block (render.ts,
// `markPart`) all take the direction of the whole block, marked on each by the writer (`data-rtl`,
// `data-ltr`, see render.ts `markPartDirections`), and a block continued from a piece drawn before
// it (blocks.ts) takes the direction that piece gave it. A right-to-left block is aligned right,
// its list markers, its table's first column and its last punctuation on the right: the page's
// styles are written by start and end (app.css, the typography plug-in).

/** A block's base direction. */
export type Direction = 'ltr' | 'rtl';

/** Elements that take their base direction from their own text. */
const DIRECTED = new Set(['p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'li', 'blockquote', 'table', 'th', 'td', 'div']);
/** The writer's marks of the direction of a long block written in parts, as the sanitiser leaves them. */
const PART_DIRECTION = / data-(rtl|ltr)=""/;

/** The direction of the strong letter of `text` at `at`, or none (a digit, a sign, a mark, a space). */
function strongAt(text: string, at: number): Direction | null {
  const c = text.charCodeAt(at);
  if (c < 0x80) return (c >= 65 && c <= 90) || (c >= 97 && c <= 122) ? 'ltr' : null;
  if (c >= 0xdc00 && c <= 0xdfff) return null;
  const type = algorithm().getBidiCharTypeName(String.fromCodePoint(text.codePointAt(at)!));
  return type === 'L' ? 'ltr' : type === 'R' || type === 'AL' ? 'rtl' : null;
}

/** The direction of the first strong letter of `text`, or none. */
export function firstStrong(text: string): Direction | null {
  for (let at = 0; at < text.length; at++) {
    const direction = strongAt(text, at);
    if (direction) return direction;
  }
  return null;
}

/**
 * The base direction of a text the user wrote, for the element that holds it: its first strong
 * letter's, as `dir="auto"` takes it. Given as such, since `dir="auto"` looks past every
 * descendant with a `dir` of its own, and the display gives each of its blocks one.
 */
export function ownDirection(text: string): Direction | 'auto' {
  return firstStrong(text) ?? 'auto';
}

/**
 * `html` (sanitised: well-formed, its attributes quoted) with each block's direction written (see
 * above), and the direction of its last top-level block (none where it has no strong letter).
 * With `continuing`, its first top-level block goes on with a block of that direction. Linear in
 * the length of `html`: a character is looked at only while a block open around it has no
 * direction yet.
 */
export function directBlocks(html: string, continuing: Direction | null = null): { html: string; last: Direction | null } {
  const out: string[] = [];
  /** Every block opened, in order: its direction (as decided), the block it stands in, and where its `dir` goes in `out`. */
  const blocks: { direction: Direction | null; parent: number; slot: number }[] = [];
  /** The blocks open, innermost last, and those of them without a direction yet. */
  const open: number[] = [];
  const waiting: number[] = [];
  /** The code spans: the block each stands in, and where its `dir` goes in `out`. */
  const spans: { block: number; slot: number }[] = [];
  let pre = 0;
  let from = 0;
  let last = -1;
  for (let at = 0; at < html.length; ) {
    const c = html.charCodeAt(at);
    if (c === 60 /* < */) {
      const tag = tagAt(html, at);
      const code = tag.name === 'pre';
      if (tag.name === 'code' && !tag.closing && pre === 0) {
        // Where its direction goes, once that of the block around it is known.
        const nameEnd = at + 1 + tag.name.length;
        out.push(html.slice(from, nameEnd), '');
        from = nameEnd;
        spans.push({ block: open.at(-1) ?? -1, slot: out.length - 1 });
      } else if (code || DIRECTED.has(tag.name)) {
        if (tag.closing) {
          const index = open.pop();
          if (index !== undefined && waiting.at(-1) === index) waiting.pop();
          if (code) pre = Math.max(0, pre - 1);
        } else {
          const nameEnd = at + 1 + tag.name.length;
          const rest = html.slice(nameEnd, tag.end + 1);
          const marked = PART_DIRECTION.exec(rest);
          out.push(html.slice(from, nameEnd), '', marked ? rest.replace(PART_DIRECTION, '') : rest);
          from = tag.end + 1;
          const top = open.length === 0;
          const direction: Direction | null = code ? 'ltr' : marked ? (marked[1] as Direction) : top && blocks.length === 0 ? continuing : null;
          blocks.push({ direction, parent: open.at(-1) ?? -1, slot: out.length - 2 });
          if (top) last = blocks.length - 1;
          if (direction === null) waiting.push(blocks.length - 1);
          open.push(blocks.length - 1);
          if (code) pre++;
        }
      }
      at = tag.end + 1;
      continue;
    }
    if (waiting.length === 0 || pre > 0) {
      const next = html.indexOf('<', at);
      at = next < 0 ? html.length : next;
      continue;
    }
    if (c === 38 /* & */) {
      // A character reference of the sanitised text: `&amp;`, `&lt;`, `&gt;`, `&nbsp;`, none strong.
      const semi = html.indexOf(';', at);
      at = semi > at && semi - at <= 10 ? semi + 1 : at + 1;
      continue;
    }
    const direction = strongAt(html, at);
    if (direction) {
      for (const index of waiting) blocks[index]!.direction = direction;
      waiting.length = 0;
    }
    at += c >= 0xd800 && c <= 0xdbff ? 2 : 1;
  }
  if (blocks.length === 0) return { html, last: null };
  out.push(html.slice(from));
  // What each block draws in: its own direction, else the one it inherits.
  const drawn: Direction[] = [];
  for (const block of blocks) {
    const inherited = block.parent < 0 ? 'ltr' : drawn[block.parent]!;
    drawn.push(block.direction ?? inherited);
    if (block.direction !== null && block.direction !== inherited) out[block.slot] = ` dir="${block.direction}"`;
  }
  for (const span of spans) if (span.block >= 0 && drawn[span.block] === 'rtl') out[span.slot] = ' dir="ltr"';
  return { html: out.join(''), last: last < 0 ? null : blocks[last]!.direction };
}

/**
 * The direction of the first strong letter of the text that `tokens` (block tokens, as read) write,
 * or none: their text, code spans and images' descriptions, in order. Raw tags are left out (what
 * the writer keeps of them draws no text).
 */
export function tokensDirection(tokens: readonly Token[]): Direction | null {
  for (const token of tokens) {
    if (token.type === 'text' || token.type === 'code_inline') {
      const direction = firstStrong(token.content);
      if (direction) return direction;
    } else if (token.children && token.type !== 'html_inline') {
      const direction = tokensDirection(token.children);
      if (direction) return direction;
    }
  }
  return null;
}
