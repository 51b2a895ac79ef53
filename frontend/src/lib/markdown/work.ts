// The work the message display does, counted as it does it: the characters it reads and writes,
// the elements it writes, the work it leaves the engine in what it writes (breaking long runs of
// characters into lines, resolving directions), and its drawings with what they put into the page.
//
// A cost that grows faster than the text (a block read and laid out again at every drawing, a run
// laid out as one paragraph whose directions change at every letter) shows in these counts as it
// does in time, but a count is the same on any machine, busy or idle, where a time is not: the
// window tests judge the display by them (`window.__LANTERNIX_WORK__`). Most are plain additions to
// numbers the display has at hand; two take a pass of their own, each far cheaper than the work it
// follows: the elements of the blocks a drawing puts into the page (a look for tags in HTML the page
// is about to parse), and the engine's direction work, taken only of text that holds right-to-left
// letters, once the direction pass has read it whole.

import { tagAt } from './tag-scan';

/** What the drawings of one kind (of a streaming text, of a finished one) did. */
export interface DrawingWork {
  /** Drawings: each new list of blocks a message shows. */
  count: number;
  /** Characters of HTML of the blocks they put into the page, and of those they took out. */
  inserted: number;
  removed: number;
  /** Elements of the blocks they put into the page. */
  elements: number;
  /** The most one drawing put into the page: characters of HTML, elements. */
  largest: { inserted: number; elements: number };
}

/** The display's work since the page was loaded. Confined to the page's thread. */
export interface DisplayWork {
  /** Characters passed through the Markdown reader. */
  read: number;
  /** Characters of sanitised HTML written. */
  written: number;
  /** Elements written. */
  elements: number;
  /**
   * The engine's work breaking what was written into lines: for every run of characters without a
   * place to break (white space, a zero-width space, a tag that ends a line), its length squared.
   * The engine looks for where to break a run that does not fit its line at every character of it,
   * for every line it ends.
   */
  breaking: number;
  /** Characters of HTML that the direction pass read (text holding right-to-left letters). */
  directed: number;
  /**
   * The engine's work resolving directions in what was written: for every paragraph the engine
   * resolves on its own (a block, a piece set apart as an inline block), its changes of direction
   * times its characters.
   */
  turns: number;
  /** Layouts forced by reading geometry (scroll positions, sizes). */
  forced: number;
  /** The drawings of streaming texts and of finished ones (a streamed text's end, an answer opened again). */
  streaming: DrawingWork;
  finished: DrawingWork;
  /** Displays with drawings left to do. */
  behind: number;
  /** The last drawing was of a streaming text. */
  streamingLast: boolean;
  /** The length of the text of the last drawing of a streaming text. */
  shown: number;
}

const drawings = (): DrawingWork => ({ count: 0, inserted: 0, removed: 0, elements: 0, largest: { inserted: 0, elements: 0 } });

export const work: DisplayWork = {
  read: 0,
  written: 0,
  elements: 0,
  breaking: 0,
  directed: 0,
  turns: 0,
  forced: 0,
  streaming: drawings(),
  finished: drawings(),
  behind: 0,
  streamingLast: false,
  shown: 0
};

declare global {
  interface Window {
    __LANTERNIX_WORK__?: DisplayWork;
  }
}

if (typeof window !== 'undefined') window.__LANTERNIX_WORK__ = work;

/** The elements of `html` written by the display (its opening tags: a `<` of its text is written `&lt;`). */
export function elementsIn(html: string): number {
  let count = 0;
  for (let at = html.indexOf('<'); at >= 0; at = html.indexOf('<', at + 1)) {
    const c = html.charCodeAt(at + 1);
    if ((c >= 97 && c <= 122) || (c >= 65 && c <= 90)) count++;
  }
  return count;
}

/** Notes a drawing that put `inserted` characters of HTML of `elements` elements into the page, and took out `removed`. */
export function noteDrawing(streaming: boolean, inserted: number, removed: number, elements: number): void {
  const kind = streaming ? work.streaming : work.finished;
  work.streamingLast = streaming;
  kind.count++;
  kind.inserted += inserted;
  kind.removed += removed;
  kind.elements += elements;
  kind.largest.inserted = Math.max(kind.largest.inserted, inserted);
  kind.largest.elements = Math.max(kind.largest.elements, elements);
}

/** Elements that the engine lays out as a paragraph of their own: blocks, and pieces set apart as inline blocks. */
const OWN_PARAGRAPH = new Set([
  'p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'li', 'blockquote', 'pre', 'table', 'thead', 'tbody', 'tr',
  'th', 'td', 'div', 'bdi'
]);
const VOID = new Set(['br', 'hr', 'input', 'wbr']);

/** A character's direction as resolution sees it, roughly: 1 right-to-left, 0 left-to-right, 2 a digit, -1 neither. */
function directionOf(c: number): number {
  if (c >= 0x30 && c <= 0x39) return 2;
  if ((c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a)) return 0;
  if (c < 0xc0) return -1;
  if ((c >= 0x660 && c <= 0x669) || (c >= 0x6f0 && c <= 0x6f9)) return 2;
  if ((c >= 0x590 && c <= 0x8ff) || (c >= 0xfb1d && c <= 0xfdff) || (c >= 0xfe70 && c <= 0xfefe)) return 1;
  // Spaces, punctuation and format characters of the general blocks are neither.
  if ((c >= 0x2000 && c <= 0x2bff) || (c >= 0x3000 && c <= 0x303f) || (c >= 0xd800 && c <= 0xdfff) || c === 0xfeff) return -1;
  return 0;
}

/**
 * The engine's direction work in `html` (written by the display: well-formed, its attributes
 * quoted): for each paragraph it resolves on its own, its changes of level times its characters.
 * Levels as a left-to-right paragraph resolves them, roughly: a left-to-right letter 0, a
 * right-to-left one 1, a digit 2 after a right-to-left letter and 0 otherwise; characters that are
 * neither, and pieces set apart inside a paragraph, take the level beside them.
 */
export function turnsOf(html: string): number {
  type Paragraph = { changes: number; characters: number; level: number; rightToLeft: boolean };
  const paragraph = (): Paragraph => ({ changes: 0, characters: 0, level: -1, rightToLeft: false });
  let turns = 0;
  const open: (Paragraph | null)[] = [];
  const paragraphs: Paragraph[] = [paragraph()];
  let current = paragraphs[0]!;
  const length = html.length;
  for (let at = 0; at < length; at++) {
    const c = html.charCodeAt(at);
    if (c === 60 /* < */) {
      const { name, closing, end } = tagAt(html, at);
      const own = OWN_PARAGRAPH.has(name) || (name === 'span' && !closing && html.startsWith('data-lines', at + 6));
      at = end;
      if (VOID.has(name)) continue;
      if (!closing) {
        if (own) paragraphs.push((current = paragraph()));
        open.push(own ? current : null);
      } else if (open.pop()) {
        const done = paragraphs.pop()!;
        turns += done.changes * done.characters;
        current = paragraphs.at(-1)!;
      }
      continue;
    }
    if (c === 38 /* & */) {
      // A character reference is one character.
      let semi = at + 1;
      while (semi < length && semi - at < 10 && html.charCodeAt(semi) !== 59 /* ; */) semi++;
      if (html.charCodeAt(semi) === 59) at = semi;
      current.characters++;
      continue;
    }
    current.characters++;
    const direction = directionOf(c);
    if (direction < 0) continue;
    const level = direction === 2 ? (current.rightToLeft ? 2 : 0) : direction;
    if (direction !== 2) current.rightToLeft = direction === 1;
    if (current.level >= 0 && level !== current.level) current.changes++;
    current.level = level;
  }
  for (const rest of paragraphs) turns += rest.changes * rest.characters;
  return turns;
}
