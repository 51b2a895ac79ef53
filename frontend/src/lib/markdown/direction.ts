// Text that changes direction inside its words, drawn in time linear in its length.
//
// WebKit resolves the directions of a paragraph's text as one piece of work, and its cost grows with
// the number of places inside a word (text without white space between) where the direction
// changes, times the length of the paragraph around them. Prose that changes direction between
// words costs what any prose costs; a run in which right-to-left letters alternate with digits or
// Latin letters (a hash or an identifier mixing scripts) held the window for 5 to 12 s at 16 KB, 17
// to 23 s at 32 KB, and was not drawn at 64 KB; Hebrew and Arabic prose whose words carry Latin terms
// (`ב-API`) held it two to four times as long as prose once its paragraphs were long. Cutting the
// runs with zero-width spaces or `<wbr>`, or their text nodes with comments, only made it cheaper;
// setting the pieces apart with `unicode-bidi: isolate` too. What bounds it is a paragraph of the
// engine's own for each piece: a box laid out inline as a block (app.css draws `.prose bdi` so),
// whose directions are resolved apart from the paragraph around it, where it stands as one neutral
// character.
//
// So a paragraph keeps DIRECTION_CHANGES changes inside its words as they are written; past them,
// each piece of text that changes direction inside is drawn in a `<bdi>` of its own. A piece is a
// word, or the RUN_PIECE characters of a long run between two of the zero-width spaces that
// `breakLongRuns` adds, where the line may already break (a box of the same characters takes the
// same room on its line); in a code block, whose lines never wrap, a word is cut where its direction
// changes once it holds PRE_PIECE characters (so never between two letters of one direction, which an Arabic word joins, nor before a mark).
// Ordinary prose, whose words seldom change direction inside, is drawn exactly as before; the
// characters are never changed, so what a reader copies is the text as written.

import { tagAt } from './tag-scan';

/** The changes of direction inside words that a paragraph keeps in line; past them, pieces are set apart. */
export const DIRECTION_CHANGES = 64;
/** In a code block, the characters of a word after which it is cut where its direction changes. */
export const PRE_PIECE = 16;

/** Elements that begin a paragraph of their own for the engine's direction resolution, and line breaks. */
const PARAGRAPHS = new Set([
  'p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'li', 'blockquote', 'hr', 'pre', 'table', 'thead', 'tbody',
  'tr', 'th', 'td', 'div', 'br'
]);

/** Any character of a right-to-left script; a text without one is left as it is without a look at each character. */
const RIGHT_TO_LEFT = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefe]|[\ud802\ud803\ud83a\ud83b][\udc00-\udfff]/;

const NEUTRAL = 1;
const LEFT = 2;
const RIGHT = 3;
/** The side of each character of the first plane seen so far (0: not yet known). */
const sides = new Uint8Array(0x10000);
const isRightToLeft = (code: number) =>
  (code >= 0x590 && code <= 0x8ff) || (code >= 0xfb1d && code <= 0xfdff) || (code >= 0xfe70 && code <= 0xfefe) || (code >= 0x10800 && code <= 0x10fff) || (code >= 0x1e800 && code <= 0x1efff);
/** Letters and digits, of any script: what sets a direction. Marks, punctuation and symbols take the one around them. */
const STRONG = /^[\p{L}\p{N}]$/u;

/** Which way a character runs: a letter or digit of a right-to-left script, one of any other, or neither. */
function sideOf(code: number): number {
  if (code < 0x80) return (code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 97 && code <= 122) ? LEFT : NEUTRAL;
  if (code < 0x10000 && sides[code] !== 0) return sides[code]!;
  const side = !STRONG.test(String.fromCodePoint(code)) ? NEUTRAL : isRightToLeft(code) ? RIGHT : LEFT;
  if (code < 0x10000) sides[code] = side;
  return side;
}

/** White space, where a word ends and the engine's pieces of text end too. */
const isSpace = (c: number) => c === 32 || c === 10 || c === 9 || c === 13 || c === 12;

/**
 * `html` (written by render.ts: well-formed, its attributes quoted, long runs already broken) with
 * every piece of text that changes direction inside, past the first DIRECTION_CHANGES changes of
 * its paragraph, in a `<bdi>` of its own. Text, attributes and tags are kept as they are. Linear in
 * the length of `html`.
 */
export function separateDirections(html: string): string {
  if (!RIGHT_TO_LEFT.test(html)) return html;
  const pieces: string[] = [];
  let from = 0;
  /** Changes of direction left in line in the current paragraph. */
  let changes = 0;
  /** The side of the last letter or digit of the current word (none at a word's start, or after a piece set apart). */
  let last = NEUTRAL;
  /** The current piece: where it begins (-1: none), its changes of direction and its characters. */
  let start = -1;
  let pieceChanges = 0;
  let pieceLength = 0;
  let inPre = 0;
  const length = html.length;

  /** Ends the current piece at `end`: in line while its paragraph has changes to spare, else set apart. */
  const endPiece = (end: number) => {
    if (start >= 0 && pieceChanges > 0) {
      if (changes + pieceChanges <= DIRECTION_CHANGES) changes += pieceChanges;
      else {
        pieces.push(html.slice(from, start), '<bdi>', html.slice(start, end), '</bdi>');
        from = end;
        last = NEUTRAL;
      }
    }
    start = -1;
    pieceChanges = 0;
    pieceLength = 0;
  };

  for (let at = 0; at < length; ) {
    const c = html.charCodeAt(at);
    if (c === 60 /* < */) {
      endPiece(at);
      const { name, closing, end } = tagAt(html, at);
      if (PARAGRAPHS.has(name)) {
        changes = 0;
        last = NEUTRAL;
      }
      if (name === 'pre') inPre = Math.max(0, inPre + (closing ? -1 : 1));
      at = end + 1;
      continue;
    }
    if (isSpace(c)) {
      // In a code block a line break is no new paragraph for the engine: only a word's end.
      endPiece(at);
      last = NEUTRAL;
      at++;
      continue;
    }
    if (c === 0x200b) {
      // A place the line may break inside a long run: the piece ends, the word goes on.
      endPiece(at);
      at++;
      continue;
    }
    let next: number;
    let side = NEUTRAL;
    if (c === 38 /* & */) {
      // A character reference (`&amp;`, `&nbsp;`) is one character, and never a letter.
      let end = at + 1;
      while (end < length && end - at < 10 && html.charCodeAt(end) !== 59 /* ; */) end++;
      next = html.charCodeAt(end) === 59 ? end + 1 : at + 1;
    } else {
      const wide = c >= 0xd800 && c <= 0xdbff && at + 1 < length;
      next = at + (wide ? 2 : 1);
      side = sideOf(wide ? html.codePointAt(at)! : c);
    }
    if (side !== NEUTRAL && last !== NEUTRAL && side !== last) {
      // In a code block a long word is cut where its direction changes, so that no piece holds many changes.
      if (inPre > 0 && pieceLength >= PRE_PIECE) endPiece(at);
      if (last !== NEUTRAL) pieceChanges++;
    }
    if (side !== NEUTRAL) last = side;
    if (start < 0) start = at;
    pieceLength++;
    at = next;
  }
  endPiece(length);
  if (from === 0) return html;
  pieces.push(html.slice(from));
  return pieces.join('');
}
