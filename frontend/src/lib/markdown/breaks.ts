// Where the display may put a place to break a line, or the edge of a box, inside a word of its own
// choosing: never inside a character as the reader sees it, nor between two letters that join.
//
// A zero-width space is a place to break, not a joiner: put inside a grapheme cluster (before Thai
// SARA AM, between Korean jamo written apart, before a mark) it splits what is drawn as one
// character, and put between two Arabic letters that join it draws them apart. Thai, Lao, Khmer and
// Myanmar are written without spaces between words, and WebKit breaks them where their words end:
// the display breaks them there too, never every so many characters.

/** A run longer than this many characters, without a place to break, gets the display's breaks (render.ts, `breakLongRuns`). */
export const LONG_RUN = 64;
/** The characters between two of those breaks, about. */
export const RUN_PIECE = 16;
/** The display's break. */
export const RUN_BREAK = '\u200b';

/** The characters a grapheme, joining or word question looks at on each side of a place. */
const CONTEXT = 32;

const graphemes = typeof Intl !== 'undefined' && 'Segmenter' in Intl ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;
const words = typeof Intl !== 'undefined' && 'Segmenter' in Intl ? new Intl.Segmenter(undefined, { granularity: 'word' }) : null;

/** Scripts written without spaces between words, broken by a dictionary of their words. */
const DICTIONARY_SCRIPT = /[\p{sc=Thai}\p{sc=Lao}\p{sc=Khmer}\p{sc=Myanmar}\p{sc=Tai_Tham}\p{sc=Tai_Viet}\p{sc=New_Tai_Lue}]/u;

/** Scripts whose letters join their neighbours in a word (Arabic and its kin). */
const JOINING_SCRIPT = /[\p{sc=Arabic}\p{sc=Syriac}\p{sc=Nko}\p{sc=Mandaic}\p{sc=Mongolian}\p{sc=Phags_Pa}\p{sc=Manichaean}\p{sc=Psalter_Pahlavi}\p{sc=Hanifi_Rohingya}\p{sc=Sogdian}\p{sc=Adlam}]/u;
/** Letters that join the letter before them but never the one after (Arabic alef, dal, reh, waw and their kin; Syriac's). */
const JOINS_BACK_ONLY = new Set([
  0x622, 0x623, 0x624, 0x625, 0x627, 0x629, 0x62f, 0x630, 0x631, 0x632, 0x648, 0x671, 0x672, 0x673, 0x675, 0x676, 0x677,
  ...range(0x688, 0x699), 0x6c0, ...range(0x6c3, 0x6cb), 0x6cd, 0x6cf, 0x6d2, 0x6d3, 0x6d5, 0x6ee, 0x6ef, 0x759, 0x75a, 0x75b,
  0x76b, 0x76c, 0x771, 0x773, 0x774, 0x778, 0x779, ...range(0x870, 0x882), 0x88e, 0x8aa, 0x8ab, 0x8ac, 0x8ae, 0x8b1, 0x8b2, 0x8b9,
  0x710, 0x715, 0x716, 0x717, 0x718, 0x719, 0x71e, 0x728, 0x72a, 0x72c, 0x72f, 0x74d
]);
/** Letters of those scripts that join neither side (hamza and its kin). */
const JOINS_NEITHER = new Set([0x621, 0x674, 0x6fd, 0x6fe, 0x8ad]);
/** Characters that make their neighbours join: tatweel, the NKo lajanyalan, the zero-width joiner. */
const JOIN_CAUSING = new Set([0x640, 0x7fa, 0x180a, 0x200d]);
const LETTER = /\p{L}/u;
const TRANSPARENT = /\p{Mn}|\p{Me}/u;

function range(from: number, to: number): number[] {
  return Array.from({ length: to - from + 1 }, (_, i) => from + i);
}

const joinsForward = (c: number, s: string) =>
  JOIN_CAUSING.has(c) || (JOINING_SCRIPT.test(s) && LETTER.test(s) && !JOINS_BACK_ONLY.has(c) && !JOINS_NEITHER.has(c));
const joinsBackward = (c: number, s: string) => JOIN_CAUSING.has(c) || (JOINING_SCRIPT.test(s) && LETTER.test(s) && !JOINS_NEITHER.has(c));

/** The code point that ends before `at` in `text`, and where it begins. */
function before(text: string, at: number): [number, number] {
  const low = text.charCodeAt(at - 1);
  const begin = low >= 0xdc00 && low <= 0xdfff && at >= 2 ? at - 2 : at - 1;
  return [text.codePointAt(begin)!, begin];
}

/** Whether the letters on each side of `at` join: the one before (past its marks) joins forward, the one after backward. */
export function joinsAcross(text: string, at: number): boolean {
  if (at <= 0 || at >= text.length) return false;
  const next = text.codePointAt(at)!;
  const nextText = String.fromCodePoint(next);
  if (!joinsBackward(next, nextText) && !TRANSPARENT.test(nextText)) return false;
  let [previous, begin] = before(text, at);
  while (TRANSPARENT.test(String.fromCodePoint(previous)) && begin > 0) [previous, begin] = before(text, begin);
  return joinsForward(previous, String.fromCodePoint(previous)) && (joinsBackward(next, nextText) || TRANSPARENT.test(nextText));
}

/** Whether `at` ends a segment of `segmenter` in `text`, judged from the CONTEXT characters around it. */
function segmentEdge(segmenter: Intl.Segmenter, text: string, at: number): boolean {
  const from = Math.max(0, at - CONTEXT);
  const window = text.slice(from, Math.min(text.length, at + CONTEXT));
  return segmenter.segment(window).containing(at - from)!.index === at - from;
}

/** Code points of the scripts written right to left (Hebrew, Arabic and their kin): their letters, marks and digits. */
export const isRightToLeftScript = (c: number) =>
  (c >= 0x590 && c <= 0x8ff) || (c >= 0xfb1d && c <= 0xfdff) || (c >= 0xfe70 && c <= 0xfefe) || (c >= 0x10800 && c <= 0x10fff) || (c >= 0x1e800 && c <= 0x1efff);
/** The Arabic script's digits (Arabic-Indic and extended Arabic-Indic): numbers, not letters. */
export const isArabicDigit = (c: number) => (c >= 0x660 && c <= 0x669) || (c >= 0x6f0 && c <= 0x6f9);
/** A letter of a script written left to right. */
export const isLeftToRightLetter = (c: number) =>
  (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a) || (c >= 0xaa && !isRightToLeftScript(c) && LETTER.test(String.fromCodePoint(c)));

/** Plain ASCII letters, digits and punctuation on both sides: a place between characters, and no word of a dictionary script. */
const isPlain = (c: number) => c > 0x20 && c < 0x7f;

/**
 * Whether the display may add a place to break (or a box's edge) at `at` in `text`, between two of
 * its characters: at a grapheme cluster boundary, not between two letters that join, and in a run
 * of a script written without spaces only where one of its words ends.
 */
export function mayBreakAt(text: string, at: number): boolean {
  if (at <= 0 || at >= text.length) return true;
  const low = text.charCodeAt(at);
  if (low >= 0xdc00 && low <= 0xdfff) return false;
  if (isPlain(text.charCodeAt(at - 1)) && isPlain(low)) return true;
  if (joinsAcross(text, at)) return false;
  const [previous] = before(text, at);
  const next = text.codePointAt(at)!;
  if (words && (DICTIONARY_SCRIPT.test(String.fromCodePoint(previous)) || DICTIONARY_SCRIPT.test(String.fromCodePoint(next)))) {
    if (!segmentEdge(words, text, at)) return false;
  }
  return graphemes ? segmentEdge(graphemes, text, at) : true;
}
