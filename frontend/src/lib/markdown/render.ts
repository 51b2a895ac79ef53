// The Markdown display of messages: CommonMark with GitHub's tables, strike-through, task lists and
// bare links, every line break kept, links limited to safe targets, and the HTML sanitised to a
// small set of elements and attributes before a page inserts it.
//
// The reader is markdown-it, which reads any text in time linear in its length: its inline rules
// remember what they scanned (a bracket without its closing one, a run of delimiters without a
// partner) instead of scanning the rest of the paragraph again at every character. Our own rules
// keep that: each looks at its own token or line once.
//
// Raw HTML in a message keeps only what the display can show: a tag of an element it does not keep
// (a comment, `<title>`, `<script>`, `<input>`) is written as the text the model wrote, so that
// nothing after it is swallowed; in running text, the elements that hold blocks are text as well,
// and a phrasing element is kept only with its closing tag in the same run of text. The only check
// box shown is a task list item's own.
//
// Images are never loaded: an image shows its description, a link to its address where a link may
// keep that address. Nesting is bounded, each kind on its own: block quotes and lists together;
// emphasis, strike-through, links and images together; raw HTML elements. What stands deeper is read
// as the text it is, so that every word is drawn (the engine stops drawing about 512 levels down).
// Whatever the text, the display never throws: a text it cannot read is shown as plain text.

import DOMPurify from 'dompurify';
import MarkdownIt, { type Env, type StateBlock, type StateCore, type StateInline, type Token } from 'markdown-it';
import { isArabicDigit, isLeftToRightLetter, isRightToLeftScript, LONG_RUN, mayBreakAt, RUN_BREAK, RUN_PIECE } from './breaks';
import { directBlocks, firstStrong, separateDirections, tokensDirection, type Direction } from './direction';
import { bareLinks, linkKeepingCuts } from './links';
import { tagAt } from './tag-scan';
import { work } from './work';

/** Elements that hold blocks: kept where raw HTML begins a block, text inside running text. */
const BLOCK_ELEMENTS = new Set([
  'p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'li', 'blockquote', 'hr', 'pre', 'table', 'thead', 'tbody',
  'tr', 'th', 'td', 'div'
]);
/** Elements of running text, kept with their closing tag. */
const PHRASING_ELEMENTS = new Set(['strong', 'em', 'del', 's', 'code', 'a', 'span']);
/** Elements without content or closing tag. */
const VOID_ELEMENTS = new Set(['br', 'hr']);

// `input` only for the check box the writer draws for a task list item: a raw one is text.
// `bdi` only for the pieces of text the display sets apart by direction (direction.ts): a raw one is text.
const ALLOWED_TAGS = [...BLOCK_ELEMENTS, ...PHRASING_ELEMENTS, ...VOID_ELEMENTS, 'input', 'bdi'];
const ALLOWED_ATTR = ['href', 'target', 'rel', 'class', 'type', 'checked', 'disabled'];

/**
 * The deepest nesting the display reads, of each kind: block quotes and list items together;
 * emphasis, strike-through, links and images together; raw HTML elements. The reader recurses once
 * per level of quotes, lists and images, and the engine draws nothing below about 512 levels. No
 * answer needs a tenth of it; deeper markup is read as the text it is.
 */
export const MAX_NESTING = 32;

/**
 * The deepest nesting of quotes and lists (Markdown or raw, together) that indents: a quote or list
 * inside as many others is marked `data-flat` and drawn without an indent of its own (app.css).
 * Every level takes its indent from the width left to the text, and MAX_NESTING levels left none.
 */
export const MAX_INDENTS = 8;
/** The elements that indent what they hold. */
const INDENTING = new Set(['BLOCKQUOTE', 'UL', 'OL']);

/**
 * A target a link may keep: one the window opens, which is a web or mail address (the window hands
 * it to the system's handler; src/shell's navigation policy). Anything else, an in-app path, a
 * fragment, a relative or a phone link, would look clickable and do nothing: it is drawn as text.
 */
export function opensExternally(raw: string): boolean {
  return /^(https?:\/\/|mailto:)/i.test(raw.trim());
}

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);
}

/** Markup of a raw HTML block written as text: a character reference stays one. */
function asText(markup: string): string {
  return markup.replace(/[<>]|&(?!#\d{1,7};|#[Xx][a-fA-F0-9]{1,6};|\w+;)/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;' })[c]!);
}

/** A text as plain paragraphs with its line breaks, everything in it escaped: what the display falls back to. */
export function plainHtml(text: string): string {
  return text
    .replace(/\r\n?/g, '\n')
    .split(/\n[ \t]*\n/)
    .filter((paragraph) => paragraph.trim() !== '')
    .map((paragraph) => separateDirections(breakLongRuns(directBlocks(`<p>${escapeHtml(paragraph).replace(/\n/g, '<br>')}</p>\n`).html)))
    .join('');
}

/** Link definitions by normalised label: the target and title of the first definition of each. */
export type References = NonNullable<Env['references']>;

/** A link definition of a text, at any level: its normalised label and the line it begins on. */
export interface Definition {
  label: string;
  line: number;
}

/** What a reading noted of a text's top-level blocks, when asked to. */
interface Layout {
  /** The line each top-level block begins on, link definitions included, in order. */
  starts: number[];
  /** Where the parts of long paragraphs that begin inside a line begin in the text (see `beginsInLine`), in order. */
  inLine: number[];
  definitions: Definition[];
}

interface ReadEnv extends Env {
  references: References;
  layout?: Layout;
  /** The text begins inside a raw HTML block cut short before it (see `RawBlockCut`). */
  inRawBlock?: RawBlockCut;
  /** Where the text read begins in the whole message: a long paragraph is written in parts (see PARAGRAPH_PART). */
  textAt?: number;
  /** The raw elements open before the text read, in the message (see `raw_parts`). */
  rawOpen?: OpenElements;
}

/** The one Markdown reader of the interface; the streamed display reads with it too. */
export const markdown = new MarkdownIt('default', {
  html: true,
  linkify: true,
  breaks: true,
  // The reader's own limit on its recursion. Past it the block reader drops the rest of the text,
  // so it stands above what the bounds below let through (32 lists are 64 levels of its tokens);
  // in running text, a run of brackets nested deeper is read as text.
  maxNesting: 2 * MAX_NESTING + 8
});

// Targets are judged when the tokens are written, so that a link to a target it may not keep still
// shows its text (an image its description) instead of its markup.
markdown.validateLink = () => true;
// Bare links as GitHub finds them: web addresses with their scheme or starting with `www.`, and mail
// addresses; not every word with a dot in it (`setup.py`).
markdown.linkify = bareLinks as unknown as typeof markdown.linkify;

type BlockRule = (state: StateBlock, startLine: number, endLine: number, silent: boolean) => boolean;
type InlineRule = (state: StateInline, silent: boolean) => boolean;

/** Replaces the reader's rule `name` by `wrap` around it, on the same chains. */
function wrapRule<Rule extends BlockRule | InlineRule>(
  ruler: { __rules__: { name: string; fn: Rule; alt: string[] }[]; at(name: string, fn: Rule, options: { alt: string[] }): void },
  name: string,
  wrap: (rule: Rule) => Rule
): void {
  const rule = ruler.__rules__.find((r) => r.name === name);
  if (!rule) throw new Error(`the Markdown reader has no rule "${name}"`);
  ruler.at(name, wrap(rule.fn), { alt: rule.alt });
}

/** How many block quotes and lists, and how many images, the reader is inside. */
let blockDepth = 0;
let imageDepth = 0;

// Block quotes and lists read what they hold by calling the block reader again, one level deeper
// each: past the bound, the line is read as the paragraph it then is.
for (const name of ['blockquote', 'list']) {
  wrapRule<BlockRule>(markdown.block.ruler, name, (rule) => (state, startLine, endLine, silent) => {
    if (blockDepth >= MAX_NESTING) return false;
    blockDepth++;
    try {
      return rule(state, startLine, endLine, silent);
    } finally {
      blockDepth--;
    }
  });
}

/** The start of a raw HTML block and its tag's name, if it begins with a tag. */
const HTML_BLOCK_START = /<\/?([a-zA-Z][a-zA-Z0-9-]*)/y;

// Raw HTML begins a block only with the tag of an element that holds blocks. Anything else (an
// element the display drops, one of running text, a comment or declaration) is read as the
// paragraph it stands in, whose tags are then judged one by one.
wrapRule<BlockRule>(markdown.block.ruler, 'html_block', (rule) => (state, startLine, endLine, silent) => {
  HTML_BLOCK_START.lastIndex = state.bMarks[startLine]! + state.tShift[startLine]!;
  const start = HTML_BLOCK_START.exec(state.src);
  if (!start || !BLOCK_ELEMENTS.has(start[1]!.toLowerCase())) return false;
  return rule(state, startLine, endLine, silent);
});

/** A raw HTML block that ends at the line holding one of these closing tags; any other at a blank line. */
const RAW_BLOCK_OWN_END = { start: /^<(script|pre|style|textarea)(?=\s|>|$)/i, end: /<\/(script|pre|style|textarea)>/i };

/**
 * Where a text read on its own goes on from a raw HTML block cut short before it (a long block drawn
 * in pieces while it streams): the raw elements open at the cut, and how the block ends.
 */
export interface RawBlockCut {
  /** The raw elements open at the cut. Judging the text's first block copies them; these stay as they are. */
  readonly open: OpenElements;
  /** The block ends at the line holding its closing tag (`<pre>` and its kind), not at a blank line. */
  readonly ownEnd: boolean;
}

/**
 * How a text cut after `tokens` (top-level block tokens read from `src`, written with the raw
 * elements `open` left open) goes on from a raw HTML block: when their last block is a top-level
 * raw block that the cut ends before its own end. None otherwise.
 */
export function rawBlockCut(src: string, tokens: Token[], open: OpenElements): RawBlockCut | null {
  const last = tokens.at(-1);
  if (last?.type !== 'html_block' || last.level !== 0 || !last.map) return null;
  // As written, before its tags were judged.
  const source = String(last.meta?.source ?? last.content);
  const ownEnd = Boolean(last.meta?.ownEnd ?? RAW_BLOCK_OWN_END.start.test(source.trimStart()));
  if (ownEnd) return RAW_BLOCK_OWN_END.end.test(source) ? null : { open, ownEnd };
  // Ended by a blank line before the cut, it is not cut.
  let lines = src.endsWith('\n') ? 0 : 1;
  for (let at = src.indexOf('\n'); at >= 0; at = src.indexOf('\n', at + 1)) lines++;
  return last.map[1] >= lines ? { open, ownEnd } : null;
}

// A text that goes on from a raw HTML block cut short (`RawBlockCut`) begins with the rest of that
// block: its lines up to the block's end, read as one raw block whose tags are judged with the
// elements open at the cut.
markdown.block.ruler.before('table', 'raw_block_continued', (state, startLine, endLine, silent) => {
  const cut = (state.env as ReadEnv).inRawBlock;
  if (!cut || startLine !== 0 || state.level !== 0 || state.parentType !== 'root') return false;
  const lineText = (line: number) => state.src.slice(state.bMarks[line]! + state.tShift[line]!, state.eMarks[line]!);
  const end = cut.ownEnd ? RAW_BLOCK_OWN_END.end : /^$/;
  if (!cut.ownEnd && lineText(startLine) === '') return false;
  if (silent) return true;
  let next = startLine + 1;
  if (!end.test(lineText(startLine))) {
    for (; next < endLine; next++) {
      if (end.test(lineText(next))) {
        if (cut.ownEnd) next++;
        break;
      }
    }
  }
  state.line = next;
  const token = state.push('html_block', '', 0);
  token.map = [startLine, next];
  token.content = state.getLines(startLine, next, state.blkIndent, true);
  token.meta = { continued: cut.open, ownEnd: cut.ownEnd };
  return true;
});

/**
 * The most columns, and cells, of one table that the display draws as a table. WebKit lays out a
 * table cell by cell, every cell a box of its own, several times over: a table of 1,000 columns
 * (62,040 text nodes in 64 KB) took seconds to draw, where the same length of prose takes a tenth
 * of a second. A table with more columns is shown as the text it was written as, in a block that
 * keeps its lines and scrolls sideways like code; of a table with more cells, the rows past the
 * bound are shown so after it.
 */
export const MAX_TABLE_COLUMNS = 64;
export const MAX_TABLE_CELLS = 4096;

/** The line a table's text (its rows past the bounds) begins on: it has no map, being no block of its own. */
const tableTextLines = new WeakMap<Token, number>();

/** The source of `lines` as the block reader sees it (inside a quote or list, without their markers and indent). */
function sourceLines(state: StateBlock, from: number, to: number): string {
  const lines: string[] = [];
  for (let line = from; line < to; line++) lines.push(state.src.slice(state.bMarks[line]! + state.tShift[line]!, state.eMarks[line]!));
  return lines.join('\n');
}

// A table is drawn as a table within the bounds above; what lies past them is its text. Bounded
// before its cells are read, so that the cells past the bound cost nothing more than their text.
wrapRule<BlockRule>(markdown.block.ruler, 'table', (rule) => (state, startLine, endLine, silent) => {
  const from = state.tokens.length;
  if (!rule(state, startLine, endLine, silent)) return false;
  if (silent) return true;
  const tokens = state.tokens;
  const table = tokens[from]!;
  const end = table.map![1];
  let columns = 0;
  for (let at = from; tokens[at]!.type !== 'thead_close'; at++) if (tokens[at]!.type === 'th_open') columns++;
  // The first row past the bound: its token and line (none when the whole table is within it).
  let cut = -1;
  if (columns > MAX_TABLE_COLUMNS) cut = from;
  else {
    let cells = columns;
    for (let at = from; at < tokens.length; at++) {
      if (tokens[at]!.type !== 'tr_open' || tokens[at - 1]?.type === 'thead_open') continue;
      cells += columns;
      if (cells > MAX_TABLE_CELLS) {
        cut = at;
        break;
      }
    }
  }
  if (cut < 0) return true;
  const textFrom = cut === from ? table.map![0] : tokens[cut]!.map![0];
  tokens.length = cut;
  if (cut > from) {
    // Inside the table's body again, to close it.
    state.level = table.level + 2;
    state.push('tbody_close', 'tbody', -1);
    state.push('table_close', 'table', -1);
  }
  // No map: the text is part of the table's block, not a block of its own that could settle alone.
  const text = state.push('table_text', 'pre', 0);
  text.block = true;
  text.content = sourceLines(state, textFrom, end);
  tableTextLines.set(text, textFrom);
  return true;
});

// A link or image keeps what it was written as, for when it stands deeper than the display reads:
// the closing part of a link (`](target)`, `][label]`), an image whole. An image reads its
// description by calling the inline reader again: past the bound it is read as text.
wrapRule<InlineRule>(markdown.inline.ruler, 'link', (rule) => (state, silent) => {
  const start = state.pos;
  const from = state.tokens.length;
  if (!rule(state, silent)) return false;
  if (!silent) {
    const open = state.tokens.slice(from).find((t) => t.type === 'link_open');
    const labelEnd = markdown.helpers.parseLinkLabel(state, start, true);
    if (open && labelEnd >= 0) (open.meta ??= {}).closing = state.src.slice(labelEnd, state.pos);
  }
  return true;
});
wrapRule<InlineRule>(markdown.inline.ruler, 'image', (rule) => (state, silent) => {
  if (silent) return rule(state, silent);
  if (imageDepth >= MAX_NESTING) return false;
  const start = state.pos;
  imageDepth++;
  try {
    if (!rule(state, silent)) return false;
  } finally {
    imageDepth--;
  }
  const image = state.tokens.at(-1)!;
  (image.meta ??= {}).source = state.src.slice(start, state.pos);
  return true;
});

/**
 * Where each `text` token (and the content of each code span) of a paragraph's inline tokens begins
 * in the paragraph's text, where the reader knows it: a long paragraph is cut inside one (see
 * `paragraph_parts`). A text token is a slice of the text the inline reader reads, which holds it
 * from where its first character was taken; the places are checked against the text before they
 * are used.
 */
const textStarts = new WeakMap<Token, number>();
/** Where the text the inline reader is gathering into its next text token began. */
const pendingStarts = new WeakMap<StateInline, number>();

// The rules that begin the text gathered for a text token: its own rule, an unmatched run of
// backticks, and any other character (the last rule, which the reader would otherwise apply itself).
for (const name of ['text', 'backticks']) {
  wrapRule<InlineRule>(markdown.inline.ruler, name, (rule) => (state, silent) => {
    if (!(state as PlacedState).placed) return rule(state, silent);
    const empty = state.pending === '';
    const at = state.pos;
    const tokens = state.tokens.length;
    if (!rule(state, silent)) return false;
    if (!silent && empty && state.pending !== '') pendingStarts.set(state, at);
    const code = state.tokens.at(-1);
    if (!silent && state.tokens.length > tokens && code?.type === 'code_inline') {
      // Its content begins after the backticks, and after the space the reader strips when it is
      // written between two (it then holds two characters fewer than its text).
      const begins = at + code.markup.length;
      const stripped = state.pos - code.markup.length - begins === code.content.length + 2;
      textStarts.set(code, begins + (stripped ? 1 : 0));
    }
    return true;
  });
}
markdown.inline.ruler.push('other_character', (state, silent) => {
  if (!silent) {
    if (state.pending === '' && (state as PlacedState).placed) pendingStarts.set(state, state.pos);
    state.pending += state.src[state.pos]!;
  }
  state.pos++;
  return true;
});

/**
 * Whether a paragraph's text `src` may be cut inside a line: it is longer than a part and one of
 * its lines is at least PART_REACH long (see `inLineCuts`, which cuts nowhere a line begins within
 * that reach).
 */
function mayCutInLine(src: string): boolean {
  if (src.length <= PARAGRAPH_PART) return false;
  for (let start = 0; start < src.length; ) {
    const end = src.indexOf('\n', start);
    if ((end < 0 ? src.length : end) - start >= PART_REACH) return true;
    if (end < 0) break;
    start = end + 1;
  }
  return false;
}

/**
 * The inline reader's state, noting where its text tokens begin in a text that may be cut inside a
 * line (`placed`); elsewhere the notes would cost their time for nothing (a text dense with
 * delimiters was read three times slower).
 */
class PlacedState extends markdown.inline.State {
  readonly placed: boolean;

  constructor(...args: ConstructorParameters<typeof markdown.inline.State>) {
    super(...args);
    this.placed = (this.env as ReadEnv).textAt !== undefined && mayCutInLine(this.src);
  }

  override pushPending(): Token {
    if (!this.placed) return super.pushPending();
    const at = pendingStarts.get(this);
    pendingStarts.delete(this);
    const token = super.pushPending();
    if (at !== undefined) textStarts.set(token, at);
    return token;
  }

  override push(type: string, tag: string, nesting: Token['nesting']): Token {
    const token = super.push(type, tag, nesting);
    if (!this.placed) return token;
    // A delimiter (`*`, `~~`) is a text token of its own until it is matched, one for each of a run
    // taken at the same place.
    if (type === 'text') {
      const before = this.tokens.at(-2);
      const after = before?.type === 'text' && pushedAt.get(before) === this.pos ? textStarts.get(before) : undefined;
      textStarts.set(token, after === undefined ? this.pos : after + before!.content.length);
      pushedAt.set(token, this.pos);
    }
    return token;
  }
}
const pushedAt = new WeakMap<Token, number>();
markdown.inline.State = PlacedState;

// Text tokens side by side are joined into the last of them, which then begins where the first of
// them that holds text did (a delimiter matched with another leaves an empty one).
markdown.inline.ruler2.at(
  'fragments_join',
  ((join) => (state: StateInline) => {
    if (!(state as PlacedState).placed) return join(state);
    const tokens = state.tokens;
    for (let at = 0; at < tokens.length; at++) {
      if (tokens[at]!.type !== 'text') continue;
      let end = at;
      while (end + 1 < tokens.length && tokens[end + 1]!.type === 'text') end++;
      const first = tokens.slice(at, end + 1).find((token) => token.content !== '');
      const start = first && textStarts.get(first);
      if (start === undefined) textStarts.delete(tokens[end]!);
      else textStarts.set(tokens[end]!, start);
      at = end;
    }
    join(state);
  })(markdown.inline.ruler2.__rules__.find((rule) => rule.name === 'fragments_join')!.fn as (state: StateInline) => void)
);

/**
 * The characters after a multiple of PARAGRAPH_PART within which a paragraph whose line does not
 * end there is cut inside the line (see `inLineCuts`), and the most places tried of each kind.
 */
export const PART_REACH = 1024;
const PLACES_TRIED = 64;

/** A place to cut a paragraph inside a line: its white space, from `at` to `to` (none for a cut inside a word). */
export interface InLineCut {
  at: number;
  to: number;
}

/** What may begin a part cut inside a line: a letter or a digit that begins no list item. */
const PART_BEGINS = /[\p{L}\p{N}]/uy;
const LIST_MARKER = /\p{N}{1,9}[.)]/uy;
const beginsPart_ = (text: string, at: number) => {
  PART_BEGINS.lastIndex = LIST_MARKER.lastIndex = at;
  return PART_BEGINS.test(text) && !LIST_MARKER.test(text);
};

/**
 * Where a long paragraph of `text` (a message, or a text of it read on its own) is cut inside its
 * line after the multiple of PARAGRAPH_PART at `at`, in the order they are preferred: the places
 * within PART_REACH characters after it where white space ends (the first space there), else the
 * places where the display may break a long run (breaks.ts: not inside a character as drawn, nor
 * between letters that join), each before a letter or a digit that begins no block of its own when
 * a piece streamed from it is read alone. None where a line begins within PART_REACH characters (the
 * paragraph is cut where the line begins), or where the text ends before; `null` while the text
 * does not reach that far, and what is cut there is not yet known. Depends on the text from `at`
 * to PART_REACH after it only, so that the streamed display cuts a paragraph drawn in pieces where
 * the whole render cuts it.
 */
export function inLineCuts(text: string, at: number): InLineCut[] | null {
  const end = at + PART_REACH;
  if (text.length <= end) return null;
  for (let c = at; c <= end; c++) if (text.charCodeAt(c) === 10) return [];
  const cuts: InLineCut[] = [];
  for (let space = at; cuts.length < PLACES_TRIED && space < end; space++) {
    const c = text.charCodeAt(space);
    if (c !== 32 && c !== 9) continue;
    let to = space + 1;
    while (to < end && (text.charCodeAt(to) === 32 || text.charCodeAt(to) === 9)) to++;
    if (to < end && beginsPart_(text, to)) cuts.push({ at: space, to });
    space = to;
  }
  if (cuts.length > 0) return cuts;
  for (let place = at + 1, tried = 0; tried < PLACES_TRIED && place < end; place++) {
    if (!beginsPart_(text, place)) continue;
    tried++;
    if (mayBreakAt(text.slice(place - 32 < 0 ? 0 : place - 32, place + 32), Math.min(32, place))) cuts.push({ at: place, to: place });
  }
  return cuts;
}

/** Characters that may begin a bare link in a text token: one is not cut inside a word of such a token. */
const LINK_CANDIDATE = /www\.|:\/\/|@/i;

/**
 * The characters of a top-level paragraph past which it is written as several paragraphs (its
 * parts), cut at the first line start from each multiple of PARAGRAPH_PART of the whole message,
 * and drawn as the one paragraph it is: no margin between the parts (`[data-part]`,
 * `[data-parted]`), and lines broken where they were, since a part ends where a line did. The
 * engine lays out a paragraph as one piece of work, and a finished answer's blocks are inserted a
 * few at a time (blocks.ts): one paragraph of 256 KB of lines joined by single line ends held the
 * page for 250 to 600 ms when it replaced the pieces it had streamed in. The cuts depend on where
 * the lines stand in the message only, so that a streamed message's pieces end where the parts of
 * the whole render begin.
 */
export const PARAGRAPH_PART = 8192;

/**
 * The characters of a message after whose multiples a long table begins a part (of its rows, and of
 * the rows past its bound of cells shown as text), and of a code block after whose multiples of
 * PARAGRAPH_PART a long one does. WebKit lays out a table, and a code block, as one piece of work:
 * a table of 4,096 cells and the text after it (256 KB) held the page for 0.9 to 1.3 s when it was
 * inserted whole, a code block of 256 KB for 0.55 s. A table's part is smaller than a paragraph's,
 * since every cell is a box of its own. Its parts after the first have no header, as the pieces it
 * streamed in have none; a part of code ends without its last line end, so that a copy across two
 * parts gives one line end between their lines. A table or a code block is cut only once it is
 * longer than twice its part.
 */
export const TABLE_PART = 2048;

/** Whether the line that begins at `start` of a message, after one that begins at `before`, begins a part of a long block cut every `every` characters. */
const beginsPart = (before: number, start: number, every = PARAGRAPH_PART) => Math.floor(start / every) > Math.floor(before / every);

/**
 * A value of the parts' marks that only the writer knows (`data-part` on a part after the first,
 * `data-parted` on one before the last): the sanitiser keeps a mark with it (emptied) and drops any
 * other, so that a model's raw HTML cannot take a paragraph's margins.
 */
const PART_MARK = `part-${Math.random().toString(36).slice(2)}${Date.now().toString(36)}`;

/**
 * How a part of a long paragraph that begins inside a line goes on from the part before it: after
 * white space (`spaced`), or inside a word (`joined`).
 */
export type PartWithin = 'spaced' | 'joined';
/**
 * The marks of the parts of a long block, each kept by the sanitiser only with the writer's value;
 * `data-rtl` and `data-ltr` carry the whole block's direction to each part (see `markPartDirections`).
 */
const PART_MARKS = new Set(['data-part', 'data-parted', 'data-spaced', 'data-joined', 'data-reopened', 'data-rtl', 'data-ltr']);

/**
 * Marks a block's opening token (a paragraph's, a table's, a code block's) as a part of a long block:
 * one after its first, one before its last, and a paragraph's that begins inside a line as going
 * on with that line (`within`). A code block's part before the last loses its last line end.
 */
export function markPart(open: Token, { first, last, within }: { first: boolean; last: boolean; within?: PartWithin }): void {
  if (open.type === 'fence' || open.type === 'table_text') {
    // Its own writer puts the marks on its `<pre>` (the fence's attributes go to its `<code>`).
    (open.meta ??= {}).part = { first, last };
    if (!last && open.content.endsWith('\n')) open.content = open.content.slice(0, -1);
    return;
  }
  if (!first) open.attrSet('data-part', PART_MARK);
  if (!last) open.attrSet('data-parted', PART_MARK);
  if (within) open.attrSet(`data-${within}`, PART_MARK);
}

/** The marks of a code block written as a part of a long one (see `markPart`), as attributes of its `<pre>`. */
function partMarks(token: Token): string {
  const part = token.meta?.part as { first: boolean; last: boolean } | undefined;
  if (!part) return '';
  return `${part.first ? '' : ` data-part="${PART_MARK}"`}${part.last ? '' : ` data-parted="${PART_MARK}"`}`;
}

/**
 * The lines of a code block's content (`content`, whose first line is the message's line `first`)
 * where the block's parts begin, each after a multiple of `every` characters of the message.
 */
function codeCuts(content: string, first: number, lineAt: (line: number) => number, every: number): number[] {
  const cuts: number[] = [];
  const count = content.split('\n').length - (content.endsWith('\n') ? 1 : 0);
  if (lineAt(first + count) - lineAt(first) <= 2 * every) return cuts;
  for (let line = first + 1; line < first + count; line++) if (beginsPart(lineAt(line - 1), lineAt(line), every)) cuts.push(line - first);
  return cuts;
}

/**
 * The code block `token` as its parts, cut before the lines `cuts` of its content, whose first line
 * is the message's line `first`: the first part begins where the block does, each other at its
 * first line.
 */
function codeParts(token: Token, cuts: number[], first: number, state: StateCore): Token[] {
  const lines = token.content.split('\n');
  const ends = [...cuts, lines.length];
  return ends.map((end, k) => {
    const begin = k === 0 ? 0 : ends[k - 1]!;
    const part = new state.Token(token.type, token.tag, 0);
    Object.assign(part, { markup: token.markup, info: token.info, block: true, level: token.level, attrs: token.attrs?.map((attr) => [...attr]) ?? null });
    if (token.meta) part.meta = { ...token.meta };
    part.content = lines.slice(begin, end).join('\n');
    if (k > 0 || token.map) part.map = [k === 0 ? token.map![0] : first + begin, k < ends.length - 1 ? first + end : (token.map?.[1] ?? first + end)];
    markPart(part, { first: k === 0, last: k === ends.length - 1 });
    return part;
  });
}

/** Where a part of a long paragraph that begins inside a line begins in the text read (see `paragraph_parts`). */
const inLineBegins = new WeakMap<Token, number>();

/** Where the block `token` (a top-level block's first token) begins in the text read, when it begins inside a line: a part of a long paragraph. */
export const beginsInLine = (token: Token): number | undefined => inLineBegins.get(token);

/** The Markdown elements open at some place of a paragraph's inline tokens, innermost first: a list that shares what it holds. */
interface OpenAt {
  token: Token;
  outer: OpenAt | null;
  depth: number;
}

const depthOf = (open: OpenAt | null) => open?.depth ?? 0;

/** The elements of `open`, outermost first. */
function outermostFirst(open: OpenAt | null): Token[] {
  const tokens: Token[] = [];
  for (let at = open; at; at = at.outer) tokens.push(at.token);
  return tokens.reverse();
}

/** A place a long paragraph is cut: a line break (`line`), or the text token or code span `index` of its inline tokens between `at` and `to` (white space, or none). */
interface ParagraphCut {
  /** Where the part after it begins in the text read. */
  begins: number;
  index: number;
  line?: number;
  at?: number;
  to?: number;
  /** The elements open there: closed at the end of the part before it, and opened again at the beginning of the part after it. */
  open: OpenAt | null;
}

/** Markdown elements a part may close and open again: emphasis, strike-through, and a link written with brackets. */
const REOPENED = new Set(['em_open', 'strong_open', 's_open', 'link_open']);
const reopens = (open: Token) => REOPENED.has(open.type) && !(open.type === 'link_open' && (open.markup === 'autolink' || open.markup === 'linkify'));

/**
 * The closing token of the element `open` opens, for the end of a part, and its opening token
 * again, marked as opened again (`data-reopened`, the writer's mark), for the beginning of the next.
 */
function closedAndReopened(open: Token, state: StateCore): [Token, Token] {
  const close = Object.assign(new state.Token(open.type.replace(/_open$/, '_close'), open.tag, -1), { markup: open.markup, info: open.info, level: open.level });
  if (open.meta) close.meta = { ...open.meta };
  const again = Object.assign(new state.Token(open.type, open.tag, 1), { markup: open.markup, info: open.info, level: open.level });
  if (open.meta) again.meta = { ...open.meta };
  again.attrs = open.attrs?.map(([name, value]) => [name, value] as [string, string]) ?? null;
  again.attrSet('data-reopened', PART_MARK);
  return [close, again];
}

// A long paragraph (see PARAGRAPH_PART) becomes its parts: its inline tokens cut at the line breaks
// where parts begin, so that the parts show what the paragraph does but those breaks. A paragraph
// whose line ends are not all line breaks (one inside a code span, raw HTML or an image's
// description) is not cut where lines begin. Where no line begins within PART_REACH characters after
// a multiple, the paragraph is cut inside its line (see `inLineCuts`), inside a text token or a code
// span, at the first place that allows it: the part after it is marked as going on with the line
// (`data-spaced`, or `data-joined` inside a word), so that a copy gives the text as written there
// (copy.ts). A code span is cut only at a single space or inside a word, the rest of it written as a
// code span of its own (`data-reopened`). A heading is cut as a paragraph is.
//
// Emphasis, strike-through and links open at a cut are closed at the end of the part before it and
// opened again, marked `data-reopened`, at the beginning of the part after it: a link with its target,
// judged as it was. Nothing is cut inside an image's description, a link written in angle brackets or
// found bare, elements nested deeper than the display reads, or where a raw HTML element may be open
// (judged as the writer judges raw tags, `judgeInline`), inside a Markdown link after a raw anchor
// in it (the page ends the link there, as anchors do not nest), nor before a raw closing anchor that
// keeps the reader from finding bare links there. A text token is cut inside a word only where the
// bare links found in its halves are those found in it (`linkKeepingCuts`).
//
// A long list or quote becomes its parts too (see `containerParts`): cut where a paragraph inside it
// is, and between the blocks it holds, each part a list or quote of its own that closes what is
// open at its end and opens it again at the beginning of the next.

/**
 * Where the content of a block's inline token (its lines, whose first is the text's line `first`)
 * stands in the text read: for each line, where it begins there (-1 where it is not as written: a
 * tab the reader turned into spaces) and in the content. A paragraph inside a list item or a quote
 * leaves out their markers and indent, a heading its `#` marks, every paragraph the white space at
 * its edges.
 */
interface PlacedContent {
  at: number[];
  offset: number[];
  lengths: number[];
}

function placeContent(src: string, content: string, first: number, lineStart: (line: number) => number): PlacedContent {
  const placed: PlacedContent = { at: [], offset: [], lengths: [] };
  let offset = 0;
  const lines = content.split('\n');
  lines.forEach((line, j) => {
    const begin = lineStart(first + j);
    let text = src.slice(begin, Math.max(begin, Math.min(src.length, lineStart(first + j + 1) - 1)));
    if (j === lines.length - 1) text = text.replace(/[ \t]+$/, '');
    let at = begin + text.length - line.length;
    if (at < begin || !src.startsWith(line, at)) {
      const found = text.lastIndexOf(line);
      at = found < 0 ? -1 : begin + found;
    }
    placed.at.push(at);
    placed.offset.push(offset);
    placed.lengths.push(line.length);
    offset += line.length + 1;
  });
  return placed;
}

/** The offset in the content of `placed` of the character `at` of the text read, or -1 where the content does not hold it as written. */
function contentOffset(placed: PlacedContent, at: number): number {
  for (let j = 0; j < placed.at.length; j++) {
    const begin = placed.at[j]!;
    if (begin >= 0 && at >= begin && at <= begin + placed.lengths[j]!) return placed.offset[j]! + at - begin;
  }
  return -1;
}

/**
 * Where the long block whose inline token is `inline` (a paragraph, a heading), on the lines `first`
 * to `last` of the text read (`textAt` characters into the message), is cut into parts, in order:
 * at the line breaks after each multiple of PARAGRAPH_PART of the message, or inside a line where
 * none begins soon after one (see above). None for a block no longer than a part.
 */
function paragraphCuts(state: StateCore, inline: Token, first: number, last: number, textAt: number, lineStart: (line: number) => number, placed: PlacedContent): ParagraphCut[] {
  const src = state.src;
  if (lineStart(last) - lineStart(first) <= PARAGRAPH_PART) return [];
  const children = inline.children ?? [];
  // For each inline token, the elements open before it, and whether a part may begin at it: no raw
  // element may be open, nor an element that is not opened again.
  const openBefore: (OpenAt | null)[] = [];
  const cuttable: boolean[] = [];
  {
    let openAt: OpenAt | null = null;
    /** Elements open that are not opened again, counted. */
    let held = 0;
    /** The raw phrasing elements open in each Markdown element open (as `judgeInline` keeps them), and how many in all. */
    const raw: string[][] = [[]];
    let rawOpen = 0;
    /** The depth of the outermost Markdown link open in which a raw anchor stood, or none. */
    let anchorIn = Infinity;
    for (const child of children) {
      openBefore.push(openAt);
      cuttable.push(held === 0 && rawOpen === 0 && depthOf(openAt) < Math.min(anchorIn, MAX_NESTING + 1));
      if (child.type === 'html_inline') {
        const tag = readTag(child.content);
        const frame = raw.at(-1)!;
        if (tag === undefined || tag.name === 'br' || !PHRASING_ELEMENTS.has(tag.name) || tag.selfClosing) continue;
        if (!tag.closing) {
          frame.push(tag.name);
          rawOpen++;
          if (tag.name === 'a') {
            for (let at = openAt; at; at = at.outer) if (at.token.type === 'link_open') anchorIn = Math.min(anchorIn, at.depth);
          }
        } else if (frame.at(-1) === tag.name) {
          frame.pop();
          rawOpen--;
        }
        continue;
      }
      if (child.nesting === 1) {
        raw.push([]);
        if (!reopens(child)) held++;
        openAt = { token: child, outer: openAt, depth: depthOf(openAt) + 1 };
      } else if (child.nesting === -1 && openAt) {
        if (raw.length > 1) rawOpen -= raw.pop()!.length;
        if (!reopens(openAt.token)) held--;
        const outer: OpenAt | null = openAt.outer;
        openAt = outer;
        if (depthOf(outer) < anchorIn) anchorIn = Infinity;
      }
    }
  }
  // The reader finds no bare link in text that a raw closing anchor after it reaches (back to an
  // opening one), judged backwards over the whole paragraph: a part begins only where none reaches,
  // so that each part finds the links the whole paragraph does.
  for (let index = children.length - 1, level = 0, inLink = 0; index >= 0; index--) {
    const child = children[index]!;
    if (child.type === 'link_close') inLink++;
    else if (child.type === 'link_open') inLink--;
    else if (inLink === 0 && child.type === 'html_inline') {
      if (level > 0 && /^<a[>\s]/i.test(child.content)) level--;
      if (/^<\/a\s*>/i.test(child.content)) level++;
    }
    if (level > 0) cuttable[index] = false;
  }
  const cuts: ParagraphCut[] = [];
  const lineCuts: number[] = [];
  for (let line = first + 1; line < last; line++) if (beginsPart(textAt + lineStart(line - 1), textAt + lineStart(line))) lineCuts.push(line);
  if (lineCuts.length > 0) {
    // Each line end of the paragraph is a line break of its own among its inline tokens (none stands
    // inside a code span, raw HTML or an image's description); a part begins after one where it may.
    const breaks: number[] = [];
    for (const [at, child] of children.entries()) if (child.type === 'softbreak' || child.type === 'hardbreak') breaks.push(at);
    let lineEnds = 0;
    for (let at = inline.content.indexOf('\n'); at >= 0; at = inline.content.indexOf('\n', at + 1)) lineEnds++;
    if (lineEnds !== last - first - 1 || breaks.length !== lineEnds) return [];
    for (const line of lineCuts) {
      const index = breaks[line - first - 1]!;
      if (cuttable[index]) cuts.push({ begins: lineStart(line), index, line, open: openBefore[index]! });
    }
  }
  // Inside a line: in a text token or a code span, where the reader's place of it is known.
  const content = inline.content;
  const contentAt = placed.at[0]!;
  const contentEnd = placed.at.at(-1)! + placed.lengths.at(-1)!;
  if (contentAt >= 0 && placed.at.at(-1)! >= 0) {
    const texts: { index: number; start: number; end: number }[] = [];
    for (const [index, child] of children.entries()) {
      const start = textStarts.get(child);
      if (!cuttable[index] || start === undefined) continue;
      const code = child.type === 'code_inline';
      if (code ? content.slice(start, start + child.content.length).replace(/\n/g, ' ') !== child.content : child.type !== 'text' || !content.startsWith(child.content, start)) continue;
      texts.push({ index, start, end: start + child.content.length });
    }
    /** Of each text token cut inside a word, where the bare links in its halves are its own. */
    const keepsLinks = new Map<number, (at: number) => boolean>();
    const inLink = (open: OpenAt | null) => {
      for (let at = open; at; at = at.outer) if (at.token.type === 'link_open') return true;
      return false;
    };
    let text = 0;
    for (let multiple = (Math.floor((textAt + contentAt) / PARAGRAPH_PART) + 1) * PARAGRAPH_PART; multiple < textAt + contentEnd; multiple += PARAGRAPH_PART) {
      const places = inLineCuts(src, multiple - textAt);
      if (places === null) break;
      for (const place of places) {
        const [at, to] = [contentOffset(placed, place.at), contentOffset(placed, place.to)];
        if (at < 0 || to < at) continue;
        if (to >= content.length) break;
        while (text < texts.length && texts[text]!.end < at) text++;
        const token = texts[text];
        if (!token || token.start > at || to > token.end) continue;
        const child = children[token.index]!;
        const open = openBefore[token.index]!;
        const [from, until] = [at - token.start, to - token.start];
        // Inside an element, a part ends and begins with some of its text.
        if ((open !== null || child.type === 'code_inline') && (from === 0 || until >= child.content.length)) continue;
        if (child.type === 'code_inline') {
          // At a single space, or inside a word: a code span's white space is as written.
          if (until > from && (until - from !== 1 || child.content[from] !== ' ' || /\s/.test(child.content[from - 1]!) || /\s/.test(child.content[until]!))) continue;
        } else if (at === to && !inLink(open)) {
          if (!keepsLinks.has(token.index)) keepsLinks.set(token.index, LINK_CANDIDATE.test(child.content) ? linkKeepingCuts(child.content) : () => true);
          if (!keepsLinks.get(token.index)!(from)) continue;
        }
        cuts.push({ begins: place.to, index: token.index, at: from, to: until, open });
        break;
      }
    }
  }
  return cuts.sort((a, b) => a.begins - b.begins);
}

/** The lines a paragraph's or heading's text stands on: an underlined heading's underline left out. */
const textLines = (open: Token): [number, number] => [open.map![0], open.map![1] - (open.type === 'heading_open' && !open.markup.startsWith('#') ? 1 : 0)];

/** A part of a long paragraph: its inline tokens, where it begins in the text read, and the cut it begins at (none for the first). */
interface InlinePart {
  children: Token[];
  begins: number;
  cut: ParagraphCut | null;
}

/**
 * The inline tokens `children` of a paragraph whose content begins at `contentAt` of the text read,
 * cut at `cuts` into its parts: a line break where a part begins is left out, a text token or code
 * span where one begins is cut in two (its white space there is left out: the mark of the part after
 * it stands for it). The elements open at a cut close the part before it and open the next.
 */
function inlineParts(state: StateCore, children: Token[], cuts: ParagraphCut[], contentAt: number): InlinePart[] {
  const parts: InlinePart[] = [{ children: [], begins: contentAt, cut: null }];
  let next = 0;
  const piece = (child: Token, content: string, reopened: boolean) => {
    const token = Object.assign(new state.Token(child.type, child.tag, 0), { level: child.level, content, markup: child.markup });
    if (reopened) token.attrSet('data-reopened', PART_MARK);
    return token;
  };
  const begin = (cut: ParagraphCut) => {
    const elements = outermostFirst(cut.open).map((element) => closedAndReopened(element, state));
    parts.at(-1)!.children.push(...elements.map(([close]) => close).reverse());
    parts.push({ children: elements.map(([, again]) => again), begins: cut.begins, cut });
  };
  for (const [index, child] of children.entries()) {
    if (next >= cuts.length || cuts[next]!.index !== index) {
      parts.at(-1)!.children.push(child);
      continue;
    }
    if (cuts[next]!.line !== undefined) {
      begin(cuts[next++]!);
      continue;
    }
    let from = 0;
    for (; next < cuts.length && cuts[next]!.index === index; next++) {
      const cut = cuts[next]!;
      if (cut.at! >= from) {
        if (cut.at! > from) parts.at(-1)!.children.push(piece(child, child.content.slice(from, cut.at), from > 0 && child.type === 'code_inline'));
        begin(cut);
        from = cut.to!;
      }
    }
    if (from < child.content.length) parts.at(-1)!.children.push(piece(child, child.content.slice(from), from > 0 && child.type === 'code_inline'));
  }
  return parts;
}

/** How a part that begins at `cut` goes on from the part before it: inside a line, after white space or inside a word. */
const withinOf = (cut: ParagraphCut | null): PartWithin | undefined => (cut === null || cut.line !== undefined ? undefined : cut.to! > cut.at! ? 'spaced' : 'joined');

/** Opening tokens of the blocks that hold blocks, which a part may close and open again. */
const CONTAINERS = new Set(['bullet_list_open', 'ordered_list_open', 'list_item_open', 'blockquote_open']);

/** A copy of the opening token `open`, with the attributes `attrs`, to open its element again. */
function openedAgain(open: Token, attrs: [string, string][] | null, state: StateCore): Token {
  const again = Object.assign(new state.Token(open.type, open.tag, 1), { markup: open.markup, info: open.info, level: open.level, block: open.block, hidden: open.hidden });
  again.attrs = attrs?.map(([name, value]) => [name, value] as [string, string]) ?? null;
  if (open.meta) again.meta = { ...open.meta };
  return again;
}

/** The closing token of the element `open` opens. */
const closeOf = (open: Token, state: StateCore) =>
  Object.assign(new state.Token(open.type.replace(/_open$/, '_close'), open.tag, -1), { markup: open.markup, level: open.level, block: open.block, hidden: open.hidden });

/**
 * Marks the tokens of a part of a long block (`tokens`, one top-level block) as the part they are:
 * the elements it opens again (the first `reopened` of its opening tokens, when it is not the first
 * part: the block itself, and what it holds that the cut stood in) with `data-part`, the outermost
 * also with how it goes on inside a line (`within`), the others as opened again (`data-reopened`);
 * and, when it is not the last part, the elements it closes at its end with `data-parted`. The
 * whole render and the streamed display mark their parts alike, so that one written by either is
 * the same.
 */
export function markChainPart(tokens: Token[], reopened: number, { first, last, within }: { first: boolean; last: boolean; within?: PartWithin }): void {
  const opened = new Set<Token>();
  if (!first) for (let k = 0; k < reopened && k < tokens.length && tokens[k]!.nesting === 1; k++) opened.add(tokens[k]!);
  const parted = new Set<Token>();
  if (!last) {
    // The elements whose closing tokens end the part.
    let closes = 0;
    while (closes < tokens.length && tokens[tokens.length - 1 - closes]!.nesting === -1) closes++;
    const open: Token[] = [];
    for (const [k, token] of tokens.entries()) {
      if (k >= tokens.length - closes) {
        const element = open.pop();
        if (element) parted.add(element);
        continue;
      }
      if (token.nesting === 1) open.push(token);
      else if (token.nesting === -1) open.pop();
    }
  }
  const outermost = tokens[0];
  for (const token of tokens) {
    if (!opened.has(token) && !parted.has(token)) continue;
    if (opened.has(token)) token.attrSet('data-part', PART_MARK);
    if (parted.has(token)) token.attrSet('data-parted', PART_MARK);
    if (!opened.has(token)) continue;
    if (token !== outermost) token.attrSet('data-reopened', PART_MARK);
    else if (within) token.attrSet(`data-${within}`, PART_MARK);
  }
}

/** Gives an ordered list opened again (`list`) the number its first item shows, as the reader writes a list's first number. */
function numberFrom(list: Token, number: number): void {
  const attrs = (list.attrs ?? []).filter(([name]) => name !== 'start');
  // The reader keeps the number as a number.
  list.attrs = number === 1 ? (attrs.length > 0 ? attrs : null) : [['start', number as unknown as string], ...attrs];
}

/** What a top-level block becomes as parts: its tokens, the lines parts after the first begin on, and where those that begin inside a line do. */
interface BlockParts {
  tokens: Token[];
  starts: number[];
  inLine: number[];
}

/**
 * The top-level list or quote `tokens[from..to]` (its opening and closing tokens) of the text read
 * (`textAt` characters into the message) as its parts, when it is long: cut where a long paragraph
 * or heading inside it is (see `paragraphCuts`), and before the first block inside it that begins
 * after each multiple of PARAGRAPH_PART of the message. A part closes the lists, items and quotes
 * open at its end, and the next opens them again (`markChainPart`): an item opened again draws no
 * marker, and an ordered list opened again goes on with its numbers. A long code block inside it is
 * cut between its lines as a top-level one is, and a table between its rows and inside a long cell
 * (the parts after its first without a header). Nothing is cut in a list or quote that holds raw
 * HTML blocks (their elements may stand open across its blocks). None when nothing is cut.
 */
function containerParts(state: StateCore, tokens: Token[], from: number, to: number, textAt: number, lineStart: (line: number) => number, lineOf: (at: number) => number): BlockParts | null {
  const src = state.src;
  const container = tokens[from]!;
  if (!container.map || lineStart(container.map[1]) - lineStart(container.map[0]) <= PARAGRAPH_PART) return null;
  for (let k = from; k <= to; k++) if (tokens[k]!.type === 'html_block') return null;
  /** The elements open, with their attributes as written, and of an ordered list its first number and the items opened so far. */
  const stack: { token: Token; attrs: [string, string][] | null; number: number; items: number; copies: Token[] }[] = [];
  /** The elements inside the list or quote opened again at a cut: where each begins in `tokens`, and its copies. */
  const reopened: { at: number; copies: Token[] }[] = [];
  const parts: { tokens: Token[]; reopened: number; within?: PartWithin }[] = [{ tokens: [], reopened: 0 }];
  const starts: number[] = [];
  const inLine: number[] = [];
  let nextMultiple = (Math.floor((textAt + lineStart(container.map[0])) / PARAGRAPH_PART) + 1) * PARAGRAPH_PART;
  /** Closes what is open, and begins a part that opens it again, at `begins` of the text read. */
  const cut = (begins: number, within?: PartWithin) => {
    const part = parts.at(-1)!.tokens;
    for (const open of [...stack].reverse()) part.push(closeOf(open.token, state));
    const line = lineOf(begins);
    const again = stack.map((open, depth) => {
      const token = openedAgain(open.token, open.attrs, state);
      token.map = [line, open.token.map?.[1] ?? line + 1];
      // Its next item is the one open, or the one after those before.
      if (token.type === 'ordered_list_open') numberFrom(token, open.number + open.items - (stack[depth + 1]?.token.type === 'list_item_open' ? 1 : 0));
      open.token = token;
      open.copies.push(token);
      return token;
    });
    parts.push({ tokens: again, reopened: again.length, within });
    if (within) {
      inLine.push(begins);
      inLineBegins.set(again[0]!, begins);
    } else starts.push(line);
    nextMultiple = (Math.floor((textAt + begins) / PARAGRAPH_PART) + 1) * PARAGRAPH_PART;
  };
  const inContainers = () => stack.every((open) => CONTAINERS.has(open.token.type));
  for (let k = from; k <= to; k++) {
    const token = tokens[k]!;
    // Between blocks: before the first that begins after a multiple, but the first a block holds.
    if (k > from && token.block && token.nesting !== -1 && token.map && tokens[k - 1]!.nesting !== 1 && inContainers()) {
      const begins = lineStart(token.map[0]);
      if (textAt + begins >= nextMultiple) cut(begins);
    }
    const inline = tokens[k + 1];
    if ((token.type === 'paragraph_open' || token.type === 'heading_open') && inline?.type === 'inline' && token.map && inContainers()) {
      const [first, last] = textLines(token);
      const placed = lineStart(last) - lineStart(first) > PARAGRAPH_PART ? placeContent(src, inline.content, first, lineStart) : null;
      const cuts = placed ? paragraphCuts(state, inline, first, last, textAt, lineStart, placed) : [];
      if (cuts.length > 0) {
        const close = tokens[k + 2]!;
        const attrs = token.attrs?.map(([name, value]) => [name, value] as [string, string]) ?? null;
        inlineParts(state, inline.children ?? [], cuts, placed!.at[0]!).forEach((part, n, all) => {
          let open = token;
          if (n > 0) {
            parts.at(-1)!.tokens.push(closeOf(token, state));
            cut(part.begins, withinOf(part.cut));
            open = openedAgain(token, attrs, state);
            parts.at(-1)!.reopened++;
            if (n === 1) reopened.push({ at: k, copies: [] });
            reopened.at(-1)!.copies.push(open);
          }
          open.map = [n === 0 ? first : lineOf(part.begins), n + 1 < all.length ? lineOf(all[n + 1]!.begins - 1) + 1 : token.map![1]];
          const partInline = Object.assign(new state.Token('inline', '', 0), { level: inline.level, map: open.map, block: true, content: inline.content, children: part.children });
          parts.at(-1)!.tokens.push(open, partInline);
        });
        parts.at(-1)!.tokens.push(close);
        k += 2;
        continue;
      }
    }
    if (token.type === 'table_open' && token.map && inContainers()) {
      // A table is cut as a top-level one is (`block_parts`): between its rows after each multiple
      // of TABLE_PART when it is long, and inside a cell that holds a long line (`longCells`), each
      // part closing the table and the lists and quotes around it and the next opening them again
      // (the table without its header).
      const tableEnd = tokens.findIndex((t, at) => at > k && t.type === 'table_close' && t.level === token.level);
      const { tokens: table, rows } = longCells(state, tokens.slice(k, tableEnd + 1), textAt, lineStart);
      const long = lineStart(token.map[1]) - lineStart(token.map[0]) > 2 * TABLE_PART;
      const copies: Token[] = [];
      let rowsSeen = -1;
      for (const t of table) {
        if (t.type === 'tbody_open') rowsSeen = 0;
        if (t.type === 'tr_open' && rowsSeen >= 0 && rowsSeen++ > 0) {
          const inRow = rows.get(t);
          if (inRow) cut(inRow.begins, inRow.within);
          else if (long && t.map && beginsPart(textAt + lineStart(t.map[0] - 1), textAt + lineStart(t.map[0]), TABLE_PART)) cut(lineStart(t.map[0]));
        }
        parts.at(-1)!.tokens.push(t);
        if (t.nesting === 1) stack.push({ token: t, attrs: t.attrs?.map(([name, value]) => [name, value] as [string, string]) ?? null, number: 0, items: 0, copies: t === token ? copies : [] });
        else if (t.nesting === -1) stack.pop();
      }
      // Each part of it is drawn in the direction of the whole table.
      reopened.push({ at: k, copies });
      k = tableEnd;
      continue;
    }
    const tableText = token.type === 'table_text' ? tableTextLines.get(token) : undefined;
    if ((token.type === 'fence' || token.type === 'code_block' || tableText !== undefined) && (token.map || tableText !== undefined) && inContainers()) {
      // A long code block is cut between its lines, as a top-level one is (`codeParts`), each part
      // closing the lists and quotes around it and the next opening them again; so are a table's
      // rows past its bounds, shown as their text.
      const first = tableText ?? token.map![0] + (token.type === 'fence' ? 1 : 0);
      const lines = codeCuts(token.content, first, (line) => textAt + lineStart(line), tableText === undefined ? PARAGRAPH_PART : TABLE_PART);
      if (lines.length > 0) {
        codeParts(token, lines, first, state).forEach((part, n) => {
          if (n > 0) cut(lineStart(part.map![0]));
          parts.at(-1)!.tokens.push(part);
        });
        continue;
      }
    }
    parts.at(-1)!.tokens.push(token);
    if (token.nesting === 1) {
      if (token.type === 'list_item_open' && stack.at(-1)?.token.type === 'ordered_list_open') stack.at(-1)!.items++;
      const attrs = token.attrs?.map(([name, value]) => [name, value] as [string, string]) ?? null;
      const copies: Token[] = [];
      if (k > from) reopened.push({ at: k, copies });
      stack.push({ token, attrs, number: token.type === 'ordered_list_open' ? Number(token.attrGet('start') ?? 1) : 0, items: 0, copies });
    } else if (token.nesting === -1) stack.pop();
  }
  if (parts.length === 1) return null;
  parts.forEach((part, n) => markChainPart(part.tokens, part.reopened, { first: n === 0, last: n === parts.length - 1, within: part.within }));
  // An element inside it opened again is drawn in its own direction in every part, as the one it is
  // (direction.ts, `directBlocks`); the list or quote's own is marked with its other parts (`markPartDirections`).
  for (const { at, copies } of reopened) {
    if (copies.length === 0) continue;
    const end = tokens.findIndex((token, after) => after > at && token.level === tokens[at]!.level && token.nesting === -1);
    const direction = tokensDirection(tokens.slice(at, end + 1));
    if (direction) for (const element of [tokens[at]!, ...copies]) markDirection(element, direction);
  }
  return { tokens: parts.flatMap((part) => part.tokens), starts, inLine };
}

markdown.core.ruler.after('inline', 'paragraph_parts', (state: StateCore) => {
  const textAt = (state.env as ReadEnv).textAt;
  if (textAt === undefined) return;
  const { src, tokens } = state;
  let lines: number[] | null = null;
  const lineStart = (line: number) => {
    if (!lines) {
      lines = [0];
      for (let at = src.indexOf('\n'); at >= 0; at = src.indexOf('\n', at + 1)) lines.push(at + 1);
    }
    return line < lines.length ? lines[line]! : src.length + 1;
  };
  /** The line that holds the character `at` of the text. */
  const lineOf = (at: number) => {
    lineStart(0);
    let [low, high] = [0, lines!.length - 1];
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (lines![middle]! <= at) low = middle;
      else high = middle - 1;
    }
    return low;
  };
  const out: Token[] = [];
  /** The lines the parts after the first of each block begin on, and where those that begin inside a line do. */
  const added: number[] = [];
  const inLine: number[] = [];
  for (let i = 0; i < tokens.length; i++) {
    const open = tokens[i]!;
    if (open.level === 0 && CONTAINERS.has(open.type)) {
      const close = tokens.findIndex((token, at) => at > i && token.level === 0 && token.nesting === -1);
      const parts = close < 0 ? null : containerParts(state, tokens, i, close, textAt, lineStart, lineOf);
      if (!parts) {
        out.push(...tokens.slice(i, close < 0 ? tokens.length : close + 1));
        i = close < 0 ? tokens.length : close;
        continue;
      }
      out.push(...parts.tokens);
      added.push(...parts.starts);
      inLine.push(...parts.inLine);
      i = close;
      continue;
    }
    const inline = tokens[i + 1];
    if ((open.type !== 'paragraph_open' && open.type !== 'heading_open') || open.level !== 0 || !open.map || inline?.type !== 'inline') {
      out.push(open);
      continue;
    }
    const [first, last] = textLines(open);
    const placed = lineStart(last) - lineStart(first) > PARAGRAPH_PART ? placeContent(src, inline.content, first, lineStart) : null;
    const cuts = placed ? paragraphCuts(state, inline, first, last, textAt, lineStart, placed) : [];
    if (cuts.length === 0) {
      out.push(open);
      continue;
    }
    const parts = inlineParts(state, inline.children ?? [], cuts, placed!.at[0]!);
    const close = tokens[i + 2]!;
    const contentEnd = placed!.at.at(-1)! + placed!.lengths.at(-1)!;
    for (const [k, part] of parts.entries()) {
      const partOpen = Object.assign(new state.Token(open.type, open.tag, 1), { markup: open.markup });
      // Inside its block, as the inline token it is cut from: not a top-level block of its own.
      const partInline = Object.assign(new state.Token('inline', '', 0), { level: inline.level });
      const partClose = Object.assign(new state.Token(close.type, close.tag, -1), { markup: close.markup });
      const end = k + 1 < parts.length ? parts[k + 1]!.begins : contentEnd;
      partOpen.map = partInline.map = [k === 0 ? first : lineOf(part.begins), k + 1 < parts.length ? lineOf(end - 1) + 1 : open.map[1]];
      partOpen.block = partClose.block = partInline.block = true;
      const within = withinOf(part.cut);
      markPart(partOpen, { first: k === 0, last: k === parts.length - 1, within });
      partInline.content = src.slice(part.begins, end).trim();
      partInline.children = part.children;
      out.push(partOpen, partInline, partClose);
      if (k > 0 && within === undefined) added.push(part.cut!.line!);
      if (within !== undefined) {
        inLine.push(part.begins);
        inLineBegins.set(partOpen, part.begins);
      }
    }
    i += 2;
  }
  if (added.length === 0 && inLine.length === 0) return;
  state.tokens = out;
  // The parts are top-level blocks of the layout the streamed display reads.
  const layout = (state.env as ReadEnv).layout;
  if (layout) {
    layout.starts = [...layout.starts, ...added].sort((a, b) => a - b);
    layout.inLine = inLine.sort((a, b) => a - b);
  }
});

// A long top-level table or code block (see TABLE_PART) becomes its parts, cut at the first line
// from each multiple of its part of the whole message: a table between its rows (the parts after
// the first without a header), its rows past the bound of cells shown as text and a code block
// between their lines.
markdown.core.ruler.after('paragraph_parts', 'block_parts', (state: StateCore) => {
  const textAt = (state.env as ReadEnv).textAt;
  if (textAt === undefined) return;
  const { src, tokens } = state;
  let lines: number[] | null = null;
  /** Where the message's line `line` of this text begins in the message. */
  const lineAt = (line: number) => {
    if (!lines) {
      lines = [0];
      for (let at = src.indexOf('\n'); at >= 0; at = src.indexOf('\n', at + 1)) lines.push(at + 1);
    }
    return textAt + (line < lines.length ? lines[line]! : src.length + 1);
  };
  const out: Token[] = [];
  /** The lines the parts after the first of each block begin on, and where those that begin inside a line do. */
  const added: number[] = [];
  const inLine: number[] = [];
  for (let i = 0; i < tokens.length; i++) {
    const token = tokens[i]!;
    if (token.level !== 0 || token.nesting === -1) {
      out.push(token);
      continue;
    }
    if (token.type === 'fence' || token.type === 'code_block' || token.type === 'table_text') {
      // Its content's first line: a fence's after its opening line; a table's text's where its rows do.
      const first = token.type === 'table_text' ? tableTextLines.get(token) : token.map ? token.map[0] + (token.type === 'fence' ? 1 : 0) : undefined;
      const cuts = first === undefined ? [] : codeCuts(token.content, first, lineAt, token.type === 'table_text' ? TABLE_PART : PARAGRAPH_PART);
      if (cuts.length === 0) {
        out.push(token);
        continue;
      }
      const parts = codeParts(token, cuts, first!, state);
      out.push(...parts);
      added.push(...parts.slice(1).map((part) => part.map![0]));
      continue;
    }
    if (token.type !== 'table_open' || !token.map) {
      out.push(token);
      continue;
    }
    const tableEnd = tokens.findIndex((t, at) => at > i && t.type === 'table_close' && t.level === 0);
    const { tokens: table, rows: cellRows } = longCells(state, tokens.slice(i, tableEnd + 1), textAt, (line) => lineAt(line) - textAt);
    const close = table.length - 1;
    const body = table.findIndex((t) => t.type === 'tbody_open');
    // Its rows where a part begins.
    const cuts: number[] = [];
    if (body > 0 && body < close && lineAt(token.map[1]) - lineAt(token.map[0]) > 2 * TABLE_PART) {
      for (let at = body + 2; at < close; at++) {
        const row = table[at]!;
        if (row.type === 'tr_open' && (cellRows.has(row) || (row.map && beginsPart(lineAt(row.map[0] - 1), lineAt(row.map[0]), TABLE_PART)))) cuts.push(at);
      }
    }
    if (cuts.length === 0) {
      out.push(...table);
      i = tableEnd;
      continue;
    }
    const ends = [...cuts, close - 1];
    /** The table's own attributes, before its first part is marked. */
    const attrs = token.attrs?.map(([name, value]) => [name, value] as [string, string]) ?? null;
    for (const [k, end] of ends.entries()) {
      const begin = k === 0 ? 0 : ends[k - 1]!;
      const inRow = cellRows.get(table[begin]!);
      const open = k === 0 ? token : Object.assign(new state.Token('table_open', 'table', 1), { block: true, level: 0, map: [inRow?.line ?? table[begin]!.map![0], token.map[1]] });
      const bodyOpen = table[body]!;
      const rows = table.slice(k === 0 ? 1 : begin, end);
      if (k > 0) open.attrs = attrs?.map(([name, value]) => [name, value]) ?? null;
      markPart(open, { first: k === 0, last: k === ends.length - 1, within: k > 0 ? inRow?.within : undefined });
      const part = k === 0 ? [open, ...rows] : [open, Object.assign(new state.Token('tbody_open', 'tbody', 1), { block: true, level: 1, map: bodyOpen.map }), ...rows];
      // Closed as the table is.
      const bodyClose = Object.assign(new state.Token('tbody_close', 'tbody', -1), { block: true, level: 1 });
      const tableClose = Object.assign(new state.Token('table_close', 'table', -1), { block: true, level: 0 });
      out.push(...part, ...(k === ends.length - 1 ? [table[close - 1]!, table[close]!] : [bodyClose, tableClose]));
      if (k > 0 && inRow) {
        inLine.push(inRow.begins);
        inLineBegins.set(open, inRow.begins);
      } else if (k > 0) added.push(open.map![0]);
    }
    i = tableEnd;
  }
  if (added.length === 0 && inLine.length === 0) return;
  state.tokens = out;
  const layout = (state.env as ReadEnv).layout;
  if (layout) {
    layout.starts = [...layout.starts, ...added].sort((a, b) => a - b);
    layout.inLine = [...layout.inLine, ...inLine].sort((a, b) => a - b);
  }
});

/**
 * Marks the parts of each long block of `tokens` (the first marked `data-parted`, the others after it
 * `data-part`) with the direction of the whole block: the first strong letter of all its parts
 * (direction.ts, `directBlocks`), so that each part is drawn in it, written alone or with the others.
 */
function markPartDirections(tokens: Token[]): void {
  for (let i = 0; i < tokens.length; i++) {
    const first = tokens[i]!;
    if (first.nesting !== 1 || first.attrGet('data-parted') !== PART_MARK || first.attrGet('data-part') !== null) continue;
    const members: Token[] = [];
    let end = i;
    for (let at = i; ; ) {
      const open = tokens[at]!;
      members.push(open);
      end = at + 1;
      while (end < tokens.length && !(tokens[end]!.nesting === -1 && tokens[end]!.level === open.level)) end++;
      const next = tokens[end + 1];
      if (open.attrGet('data-parted') === null || next?.nesting !== 1 || next.level !== open.level || next.attrGet('data-part') === null) break;
      at = end + 1;
    }
    const direction = tokensDirection(tokens.slice(i, end + 1));
    if (direction) for (const member of members) member.attrSet(`data-${direction}`, PART_MARK);
    i = end;
  }
}

markdown.core.ruler.after('block_parts', 'part_directions', (state: StateCore) => markPartDirections(state.tokens));

/**
 * Marks `tokens`, one block written as a part of a long one while it streams, with the direction of
 * the parts before it (`inherited`), else its own (see `markPartDirections`).
 */
export function markPartDirection(tokens: Token[], inherited: Direction | null | undefined): void {
  // A code block's part is left to right, as all code is.
  if (tokens[0]?.nesting !== 1) return;
  const direction = inherited ?? tokensDirection(tokens);
  if (direction) tokens[0].attrSet(`data-${direction}`, PART_MARK);
}

/** Marks the block `open` (its opening token), written as parts, as drawn in `direction` in each of them (see `markPartDirections`). */
export function markDirection(open: Token, direction: Direction): void {
  open.attrSet(`data-${direction}`, PART_MARK);
}

/**
 * Marks a row or a cell of a table's row written as rows of its own (see `longCells`): one after the
 * first, one before the last, and the cell that goes on from the row before.
 */
export function markCellRow(token: Token, { first, last, reopened }: { first: boolean; last: boolean; reopened: boolean }): void {
  if (!first) token.attrSet('data-part', PART_MARK);
  if (!last) token.attrSet('data-parted', PART_MARK);
  if (reopened) token.attrSet('data-reopened', PART_MARK);
}

/**
 * The tokens `table` of a table (on the lines of the text read, `textAt` characters into the message)
 * with each body row whose longest cell holds more than a part of a line written as rows of its own,
 * that cell cut into parts as a long paragraph is (see `paragraphCuts`): the first row as it stands
 * but for that cell's first part, each after it only the next part of that cell, the other cells
 * empty. A row after the first goes on from the one before without an edge between them (`data-part`,
 * `data-parted` on the rows and their cells; the cell that goes on is marked as opened again, so that
 * a copy joins it to the one above), and begins a part of the table (see `block_parts`): the rows,
 * where each begins in the text and how it goes on from the row before.
 */
function longCells(state: StateCore, table: Token[], textAt: number, lineStart: (line: number) => number): { tokens: Token[]; rows: Map<Token, { line: number; begins: number; within?: PartWithin }> } {
  const rows = new Map<Token, { line: number; begins: number; within?: PartWithin }>();
  if (!table.some((token) => token.type === 'inline' && token.content.length > PARAGRAPH_PART)) return { tokens: table, rows };
  const out: Token[] = [];
  let head = true;
  for (let k = 0; k < table.length; k++) {
    const row = table[k]!;
    if (row.type === 'tbody_open') head = false;
    const end = row.type === 'tr_open' ? table.findIndex((t, at) => at > k && t.type === 'tr_close') : -1;
    // Its cells, each an opening token, its inline token and its closing token.
    const cells: number[] = [];
    for (let at = k + 1; at > 0 && at < end; at += 3) cells.push(at);
    const long = cells.reduce((most, at) => (table[at + 1]!.content.length > (most < 0 ? PARAGRAPH_PART : table[most + 1]!.content.length) ? at : most), -1);
    const inline = table[long + 1];
    const placed = !head && long >= 0 && row.map ? placeContent(state.src, inline!.content, row.map[0], lineStart) : null;
    const cuts = placed ? paragraphCuts(state, inline!, row.map![0], row.map![0] + 1, textAt, lineStart, placed) : [];
    if (cuts.length === 0) {
      out.push(row);
      continue;
    }
    const parts = inlineParts(state, inline!.children ?? [], cuts, placed!.at[0]!);
    const rowAt = out.length;
    // The attributes as written, before the first row is marked.
    const written = new Map([row, ...cells.map((at) => table[at]!)].map((token) => [token, token.attrs?.map(([name, value]) => [name, value] as [string, string]) ?? null]));
    parts.forEach((part, n) => {
      const marks = (token: Token, reopened = false) => markCellRow(token, { first: n === 0, last: n === parts.length - 1, reopened });
      const tr = n === 0 ? row : openedAgain(row, written.get(row)!, state);
      marks(tr);
      out.push(tr);
      for (const at of cells) {
        const open = n === 0 ? table[at]! : openedAgain(table[at]!, written.get(table[at]!)!, state);
        marks(open, n > 0 && at === long);
        const text = n === 0 && at !== long ? table[at + 1]! : Object.assign(new state.Token('inline', '', 0), { level: inline!.level, block: true, content: at === long ? inline!.content : '', children: at === long ? part.children : [] });
        out.push(open, text, n === 0 ? table[at + 2]! : closeOf(table[at]!, state));
      }
      out.push(n === 0 ? table[end]! : closeOf(row, state));
      if (n > 0) rows.set(tr, { line: row.map![0], begins: part.begins, within: withinOf(part.cut) });
    });
    // The long cell is drawn in its own direction in each of its rows (direction.ts, `directBlocks`).
    const direction = tokensDirection([inline!]);
    if (direction) for (const cell of out.slice(rowAt).filter((token) => token === table[long] || (token.type === table[long]!.type && token.attrGet('data-reopened') !== null))) markDirection(cell, direction);
    k = end;
  }
  return { tokens: out, rows };
}

/** The top-level blocks that begin inside a raw HTML element that stays open across blocks and that a part cannot close and open again. */
const insideRaw = new WeakSet<Token>();

/** Whether the top-level block `token` (its first token) begins inside a raw element that no part may cut (see `raw_parts`). */
export const beginsInsideRaw = (token: Token): boolean => insideRaw.has(token);

// A raw element that holds blocks stays open across the top-level blocks after its tag, up to its
// closing tag (a `<div dir="rtl">` wrapper around an answer's paragraphs). The page inserts a long
// answer's top-level blocks a few at a time (blocks.ts), each as HTML of its own: every top-level
// block inside raw `div` elements closes them at its end and opens them again at its beginning,
// marked as a part (`data-part`): a `div` keeps nothing the display draws (the sanitiser leaves it
// no attribute that shows), so that its parts draw as the one it is. A block inside any other raw
// element left open (or raw elements nested deeper than the display keeps) is marked as beginning
// inside it, and the page inserts it with the block before.
// After the parts' directions are marked, which are read from the parts side by side.
markdown.core.ruler.after('part_directions', 'raw_parts', (state: StateCore) => {
  if ((state.env as ReadEnv).textAt === undefined) return;
  const tokens = state.tokens;
  const { rawOpen: before, textAt } = state.env as ReadEnv;
  if (!before?.depth && !tokens.some((token) => token.type === 'html_block')) return;
  const open = tokens[0]?.type === 'html_block' && tokens[0].meta?.continued ? (tokens[0].meta.continued as OpenElements).copy() : (before?.copy() ?? new OpenElements());
  // A short message is drawn at once: its blocks inside raw elements are not cut from them.
  const wraps = textAt! + state.src.length > RAW_PARTS_FROM;
  state.tokens = inRawDivs(tokens, open, { opens: before !== undefined && before.depth > 0, closes: false, wraps }).tokens;
});

/** The length of a message past which its blocks inside raw `div` elements are drawn as parts of them (see `raw_parts`): a shorter one is drawn at once. */
export const RAW_PARTS_FROM = 2 * PARAGRAPH_PART;

/** A token of the reader's own kind, made outside a reading. */
let TokenKind: (new (type: string, tag: string, nesting: Token['nesting']) => Token) | null = null;
const newToken = (type: string, tag: string, nesting: Token['nesting']) => new (TokenKind ??= new markdown.core.State('', markdown, {}).Token)(type, tag, nesting);

/**
 * `tokens` (top-level blocks, read after the raw elements `open` were left open, which it takes past
 * them) with each top-level block inside raw `div` elements closing them at its end and opening them
 * again at its beginning (see `raw_parts`), and each inside another raw element left open marked as
 * beginning inside it. Tokens that go on from blocks before them (a streamed block that settled, a
 * text read again from there) open again what is open before them (`opens`); tokens that blocks
 * follow close what is open after them (`closes`), as the whole render's blocks there do. Without
 * `wraps` (a short message), a block inside raw `div` elements is marked as beginning inside them
 * too. Answers whether any block begins inside an element it is not cut from.
 */
export function inRawDivs(tokens: Token[], open: OpenElements, { opens, closes, wraps = true }: { opens: boolean; closes: boolean; wraps?: boolean }): { tokens: Token[]; inside: boolean } {
  const out: Token[] = [];
  const raw = (markup: string, map: [number, number] | null) => Object.assign(newToken('html_block', '', 0), { content: markup, block: true, level: 0, map });
  let inside = false;
  /** The raw `div` elements open at a boundary between top-level blocks, or null where another element is. */
  const divs = () => {
    // What the blocks before opened inside lists and quotes, the page closed with them.
    open.leave(0);
    const held = open.held();
    return held.length > 0 && (!wraps || held.length < open.depth || held.some((name) => name !== 'div')) ? null : held.length;
  };
  for (const token of tokens) {
    if (token.level === 0 && token.nesting !== -1 && token.map && (out.length > 0 || opens)) {
      const held = divs();
      if (held === null) {
        insideRaw.add(token);
        inside = true;
      } else if (held > 0) {
        // Closed at the end of the block before, and opened again here.
        if (out.length > 0) out.push(...Array.from({ length: held }, () => raw('</div>\n', null)));
        // The innermost, around a part of a raw block's text, in the direction of that text.
        const direction = rawPartDirections.get(token);
        const again = raw(`${`<div data-part="${PART_MARK}">`.repeat(held - 1)}<div data-part="${PART_MARK}"${direction ? ` data-${direction}="${PART_MARK}"` : ''}>\n`, token.map);
        const inLine = beginsInLine(token);
        if (inLine !== undefined) inLineBegins.set(again, inLine);
        out.push(again);
      }
    }
    out.push(token);
    rawAfter([token], open);
  }
  if (closes && out.length > 0) {
    const held = divs();
    if (held === null) inside = true;
    else out.push(...Array.from({ length: held }, () => raw('</div>\n', null)));
  }
  return { tokens: out.length === tokens.length ? tokens : out, inside };
}

/** The direction of the text of a long raw HTML block written as parts, for the `div` each part after the first opens again (see `raw_block_parts`). */
const rawPartDirections = new WeakMap<Token, Direction>();

/**
 * The long top-level raw HTML block `token` (its source lines begin `base` characters into the text
 * read, `textAt` into the message; the raw elements `before` stand open before it) as its parts: cut
 * at the first line start from each multiple of PARAGRAPH_PART of the message where only raw `div`
 * elements the page keeps stand open (the parts of those are closed and opened again, see `raw_parts`)
 * and where the part before, its tags judged alone, writes what the whole block writes there (no
 * tag, comment or pair of raw phrasing tags stands across the cut). None when nothing is cut.
 */
function rawBlockParts(token: Token, before: OpenElements, base: number, textAt: number, state: StateCore): Token[] | null {
  const content = token.content;
  if (content.length <= 2 * PARAGRAPH_PART || !token.map || !state.src.startsWith(content, base) || token.meta?.ownEnd) return null;
  const whole = rawBlock(content, before.copy(), 0);
  /** Where each part begins in the content, the raw elements open there, and how much of the whole block's writing the parts before it wrote. */
  const cuts: { at: number; open: OpenElements; written: number }[] = [{ at: 0, open: before.copy(), written: 0 }];
  const multipleAfter = (at: number) => (Math.floor((textAt + base + at) / PARAGRAPH_PART) + 1) * PARAGRAPH_PART;
  let next = multipleAfter(0);
  let tries = 0;
  for (let at = content.indexOf('\n') + 1; at > 0 && at < content.length; at = content.indexOf('\n', at) + 1) {
    if (textAt + base + at < next) continue;
    const last = cuts.at(-1)!;
    const open = last.open.copy();
    const part = rawBlock(content.slice(last.at, at), open, 0);
    const held = open.held();
    if (held.length > 0 && held.length === open.depth && held.every((name) => name === 'div') && whole.startsWith(part, last.written)) {
      cuts.push({ at, open, written: last.written + part.length });
      next = multipleAfter(at);
      tries = 0;
    } else if (++tries >= 64) {
      // No place near: the next multiple.
      next = multipleAfter(at);
      tries = 0;
    }
  }
  // The last part writes the rest as the whole block does, or is joined to the one before.
  while (cuts.length > 1 && rawBlock(content.slice(cuts.at(-1)!.at), cuts.at(-1)!.open.copy(), 0) !== whole.slice(cuts.at(-1)!.written)) cuts.pop();
  if (cuts.length === 1) return null;
  const direction = firstStrong(whole.replace(/<[^>]*>/g, ''));
  const lineOf = (at: number) => token.map![0] + (content.slice(0, at).match(/\n/g)?.length ?? 0);
  return cuts.map((cut, k) => {
    const end = k + 1 < cuts.length ? cuts[k + 1]!.at : content.length;
    const part = k === 0 ? token : Object.assign(new state.Token('html_block', '', 0), { block: true, level: 0 });
    part.content = content.slice(cut.at, end);
    part.map = [k === 0 ? token.map![0] : lineOf(cut.at), k + 1 < cuts.length ? lineOf(end) : token.map![1]];
    if (k > 0 && direction) rawPartDirections.set(part, direction);
    return part;
  });
}

// A long top-level raw HTML block is one paragraph to the engine (a `<div dir="rtl">` with the text
// on the lines after it and no blank line between them, which Markdown reads as one raw block): its
// parts (`rawBlockParts`) are top-level blocks of their own, each inside the raw `div` elements open
// at its cut, closed at its end and opened again (`raw_parts`) in the direction of the block's text.
// The page draws a line end where a part begins, as it does at a cut between a paragraph's lines.
markdown.core.ruler.after('block_parts', 'raw_block_parts', (state: StateCore) => {
  const { textAt, rawOpen } = state.env as ReadEnv;
  if (textAt === undefined || textAt + state.src.length <= RAW_PARTS_FROM) return;
  const { src, tokens } = state;
  if (!tokens.some((token) => token.type === 'html_block' && token.level === 0 && token.content.length > 2 * PARAGRAPH_PART)) return;
  const lines = [0];
  for (let at = src.indexOf('\n'); at >= 0; at = src.indexOf('\n', at + 1)) lines.push(at + 1);
  const first = tokens[0];
  const open = first?.type === 'html_block' && first.meta?.continued ? (first.meta.continued as OpenElements).copy() : (rawOpen?.copy() ?? new OpenElements());
  const out: Token[] = [];
  const added: number[] = [];
  for (const token of tokens) {
    const parts = token.type === 'html_block' && token.level === 0 && token.map ? rawBlockParts(token, open, lines[token.map[0]] ?? src.length, textAt, state) : null;
    rawAfter([token], open);
    if (!parts) {
      out.push(token);
      continue;
    }
    out.push(...parts);
    added.push(...parts.slice(1).map((part) => part.map![0]));
  }
  if (added.length === 0) return;
  state.tokens = out;
  const layout = (state.env as ReadEnv).layout;
  if (layout) layout.starts = [...layout.starts, ...added].sort((a, b) => a - b);
});

/** Takes `open` (the raw elements open before `tokens`) past `tokens`, as the writer judges their raw tags (`judgeHtml`), without writing them. */
export function rawAfter(tokens: Token[], open: OpenElements): void {
  for (const token of tokens) {
    if (token.type !== 'html_block' && token.type !== 'inline') continue;
    open.leave(token.level);
    if (token.type === 'html_block') rawBlock(String(token.meta?.source ?? token.content), open, token.level);
  }
}

// Notes where the top-level blocks begin (before the definitions' tokens are dropped), for the
// streamed display to tell which blocks are final.
markdown.core.ruler.before('strip_references', 'layout', (state: StateCore) => {
  const layout = (state.env as ReadEnv).layout;
  if (!layout) return;
  for (const token of state.tokens) {
    if (token.nesting === -1 || !token.map) continue;
    if (token.level === 0) layout.starts.push(token.map[0]);
    if (token.type === 'reference_definition') layout.definitions.push({ label: String(token.meta!.label), line: token.map[0] });
  }
});

/** A task list item's marker at the start of its text: `[ ]`, `[x]` or `[X]` and a space. */
const TASK_MARKER = /^\[([ xX])\][ \t]/;

// A list item whose first paragraph begins with a task marker shows a check box for it.
markdown.core.ruler.after('inline', 'task_lists', (state: StateCore) => {
  const tokens = state.tokens;
  for (let i = 2; i < tokens.length; i++) {
    const inline = tokens[i]!;
    if (inline.type !== 'inline' || tokens[i - 1]!.type !== 'paragraph_open' || tokens[i - 2]!.type !== 'list_item_open') continue;
    const first = inline.children?.[0];
    const marker = first?.type === 'text' ? TASK_MARKER.exec(first.content) : null;
    if (!first || !marker) continue;
    first.content = first.content.slice(marker[0].length - 1);
    const box = new state.Token('task_checkbox', 'input', 0);
    box.meta = { checked: marker[1] !== ' ' };
    inline.children!.unshift(box);
  }
});

/** Inline tokens that open or close an element holding more inline content. */
const NESTED_INLINE = new Set(['em_open', 'em_close', 'strong_open', 'strong_close', 's_open', 's_close', 'link_open', 'link_close']);

/** `token`, an element's opening or closing token, turned into the markup it was written as. */
function markupAsText(token: Token): void {
  let text = token.markup;
  if (token.type === 'link_open') text = token.markup === 'autolink' ? '<' : token.markup === 'linkify' ? '' : '[';
  else if (token.type === 'link_close') text = token.markup === 'autolink' ? '>' : token.markup === 'linkify' ? '' : String(token.meta?.closing ?? ']');
  token.type = 'text';
  token.tag = '';
  token.nesting = 0;
  token.content = text;
}

/**
 * Emphasis, strike-through, links and images in `tokens` (one run of inline tokens) standing more
 * than MAX_NESTING deep, counting from `depth`, turned into the text they were written as.
 */
function boundInline(tokens: Token[], depth: number): void {
  // Whether each element open at this point was kept.
  const open: boolean[] = [];
  for (const token of tokens) {
    if (token.type === 'image') {
      if (depth < MAX_NESTING) boundInline(token.children ?? [], depth + 1);
      else {
        token.type = 'text';
        token.content = String(token.meta?.source ?? token.content);
        token.children = null;
      }
    } else if (!NESTED_INLINE.has(token.type)) continue;
    else if (token.nesting === 1) {
      const kept = depth < MAX_NESTING;
      open.push(kept);
      if (kept) depth++;
      else markupAsText(token);
    } else if (open.pop()) depth--;
    else markupAsText(token);
  }
}

markdown.core.ruler.after('linkify', 'inline_bound', (state: StateCore) => {
  for (const token of state.tokens) if (token.type === 'inline') boundInline(token.children ?? [], 0);
});

/** What the writer keeps track of while it writes one text. */
interface WriteEnv extends Env {
  /** An anchor is being written: a link or image inside it is its text (anchors do not nest). */
  anchor: boolean;
  /** For each link open at this point, whether it was written as an anchor. */
  links: boolean[];
}

const anchorTag = (href: string) => `<a href="${escapeHtml(href.trim())}" target="_blank" rel="noopener noreferrer">`;

markdown.renderer.rules.link_open = (tokens, idx, _options, env) => {
  const writing = env as WriteEnv;
  const href = String(tokens[idx]!.attrGet('href') ?? '');
  const written = !writing.anchor && opensExternally(href);
  writing.links.push(written);
  if (!written) return '';
  writing.anchor = true;
  // A link opened again in the next part of a long paragraph keeps the writer's mark.
  const reopened = tokens[idx]!.attrGet('data-reopened');
  return reopened === null ? anchorTag(href) : anchorTag(href).replace(/>$/, ` data-reopened="${escapeHtml(String(reopened))}">`);
};
markdown.renderer.rules.link_close = (_tokens, _idx, _options, env) => {
  const writing = env as WriteEnv;
  if (!writing.links.pop()) return '';
  writing.anchor = false;
  return '</a>';
};
// Nothing is fetched: the description stands for the image, a link to its address where that is
// safe (the address itself when there is no description).
markdown.renderer.rules.image = (tokens, idx, options, env, self) => {
  const writing = env as WriteEnv;
  const token = tokens[idx]!;
  const href = String(token.attrGet('src') ?? '');
  if (writing.anchor || !opensExternally(href)) return self.renderInline(token.children ?? [], options, env);
  writing.anchor = true;
  let description: string;
  try {
    description = self.renderInline(token.children ?? [], options, env);
  } finally {
    writing.anchor = false;
  }
  return `${anchorTag(href)}${description.trim() === '' ? escapeHtml(href.trim()) : description}</a>`;
};
// A table's text past its bounds, as written.
markdown.renderer.rules.table_text = (tokens, idx) => `<pre${partMarks(tokens[idx]!)}><code>${escapeHtml(tokens[idx]!.content)}</code></pre>\n`;
// A code block written as a part of a long one carries its marks on its `<pre>`.
const writeFence = markdown.renderer.rules.fence!;
markdown.renderer.rules.fence = (tokens, idx, options, env, self) => {
  const html = writeFence(tokens, idx, options, env, self);
  const marks = partMarks(tokens[idx]!);
  return marks === '' ? html : html.replace(/^<pre/, `<pre${marks}`);
};
// Strike-through as GitHub writes it.
markdown.renderer.rules.s_open = (tokens, idx, _options, _env, self) => `<del${self.renderAttrs(tokens[idx]!)}>`;
markdown.renderer.rules.s_close = () => '</del>';
markdown.renderer.rules.task_checkbox = (tokens, idx) =>
  `<input type="checkbox" disabled=""${tokens[idx]!.meta?.checked ? ' checked=""' : ''}>`;

/** A tag in raw HTML: its name in lower case, whether it closes, whether it is written self-closing. */
interface Tag {
  name: string;
  closing: boolean;
  selfClosing: boolean;
}

const TAG_NAME = /^<(\/?)([a-zA-Z][a-zA-Z0-9-]*)/;

/** The tag `markup` (a whole tag as the reader matched it) stands for; none for a comment or declaration. */
function readTag(markup: string): Tag | undefined {
  const name = TAG_NAME.exec(markup);
  if (!name) return undefined;
  return { name: name[2]!.toLowerCase(), closing: name[1] === '/', selfClosing: markup.endsWith('/>') };
}

/** The address a raw opening tag gives in its first `href`, as written (character references left as they are). */
const HREF = /\shref\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+))/i;

/**
 * Whether the raw element `name` opened by `markup` is an anchor without an address the window
 * opens: kept, it would look like a link and do nothing when clicked, so it is written as a span.
 * The address is judged as written: a reference in it can only turn a target the window opens into
 * one it does not (`https://` has none), so nothing is drawn as a link that the sanitiser would not
 * leave one.
 */
function linkless(name: string, markup: string): boolean {
  if (name !== 'a') return false;
  const href = HREF.exec(markup);
  return !href || !opensExternally(href[1] ?? href[2] ?? href[3]!);
}

/** A raw element that holds blocks, open at some point of a text. */
interface OpenElement {
  name: string;
  /** Its tag was kept: it is an element of the page. */
  kept: boolean;
  /** The level of the Markdown element its tag stands in. */
  level: number;
}

/** The elements an opening tag closes without a closing tag, as the HTML parser does; a paragraph for any other block. */
const IMPLIED: Record<string, { closes: string[]; last: string[] }> = {
  li: { closes: ['p', 'li'], last: ['li'] },
  td: { closes: ['p', 'td', 'th'], last: ['td', 'th'] },
  th: { closes: ['p', 'td', 'th'], last: ['td', 'th'] },
  tr: { closes: ['p', 'td', 'th', 'tr'], last: ['tr'] },
  thead: { closes: ['p', 'td', 'th', 'tr', 'thead', 'tbody'], last: ['thead', 'tbody'] },
  tbody: { closes: ['p', 'td', 'th', 'tr', 'thead', 'tbody'], last: ['thead', 'tbody'] }
};
const IMPLIED_OTHERWISE = { closes: ['p'], last: ['p'] };

/** The raw elements that hold blocks open at some point of a text, innermost last. */
export class OpenElements {
  readonly #open: OpenElement[] = [];
  /** How many of them were kept: the raw elements the next one stands in. */
  kept = 0;

  copy(): OpenElements {
    const copy = new OpenElements();
    copy.#open.push(...this.#open);
    copy.kept = this.kept;
    return copy;
  }

  /** Opens `name` at the Markdown level `level`; answers whether its tag is kept (within the bound). */
  open(name: string, level: number): boolean {
    const implied = IMPLIED[name] ?? IMPLIED_OTHERWISE;
    while (this.#open.length > 0 && implied.closes.includes(this.#open.at(-1)!.name)) {
      if (implied.last.includes(this.#pop().name)) break;
    }
    const kept = this.kept < MAX_NESTING;
    this.#open.push({ name, kept, level });
    if (kept) this.kept++;
    return kept;
  }

  /**
   * Closes the innermost open `name` and what stands inside it; answers whether its tag is kept (it
   * closes a kept element). A closing tag that closes nothing, or nothing near, is not.
   */
  close(name: string): boolean {
    const from = Math.max(0, this.#open.length - 2 * MAX_NESTING);
    for (let at = this.#open.length - 1; at >= from; at--) {
      if (this.#open[at]!.name !== name) continue;
      while (this.#open.length > at + 1) this.#pop();
      return this.#pop().kept;
    }
    return false;
  }

  /** How many elements are open, kept or not. */
  get depth(): number {
    return this.#open.length;
  }

  /** The names of the elements kept open (those the page holds), outermost first. */
  held(): string[] {
    return this.#open.filter((element) => element.kept).map((element) => element.name);
  }

  /** Closes what was opened deeper than the Markdown level `level`: its Markdown element closed it. */
  leave(level: number): void {
    while (this.#open.length > 0 && this.#open.at(-1)!.level > level) this.#pop();
  }

  #pop(): OpenElement {
    const element = this.#open.pop()!;
    if (element.kept) this.kept--;
    return element;
  }
}

// A tag as CommonMark reads one: an opening tag with its attributes, or a closing tag.
const ATTRIBUTE = `\\s+[a-zA-Z_:][a-zA-Z0-9:._-]*(?:\\s*=\\s*(?:[^"'=<>\`\\x00-\\x20]+|'[^']*'|"[^"]*"))?`;
const RAW_TAG = new RegExp(`<[A-Za-z][A-Za-z0-9-]*(?:${ATTRIBUTE})*\\s*\\/?>|<\\/[A-Za-z][A-Za-z0-9-]*\\s*>`, 'y');
/** How comments, character data, processing instructions and declarations begin and end in raw HTML. */
const SPECIALS: [string, string][] = [['<!--', '-->'], ['<![CDATA[', ']]>'], ['<?', '?>'], ['<!', '>']];

/**
 * A raw HTML block with every tag it does not keep, and every other `<`, written as text. `open`
 * holds the raw elements open before it (the block stands at the Markdown level `level`), and is
 * left with those open after it.
 */
function rawBlock(raw: string, open: OpenElements, level: number): string {
  const pieces: string[] = [];
  // The phrasing elements open in this block: their names, where their tags stand in `pieces`.
  const phrasing: { name: string; piece: number; markup: string; kept: boolean }[] = [];
  let phrasingKept = 0;
  // The ends of specials that no longer occur in the rest of the block.
  const missing = new Set<string>();
  let from = 0;
  const text = (end: number) => {
    if (end > from) pieces.push(asText(raw.slice(from, end)));
    from = end;
  };
  const keep = (end: number) => {
    pieces.push(raw.slice(from, end));
    from = end;
  };
  for (let at = raw.indexOf('<'); at >= 0; ) {
    let next = at + 1;
    const special = SPECIALS.find(([begin]) => raw.startsWith(begin, at));
    RAW_TAG.lastIndex = at;
    const match = special ? null : RAW_TAG.exec(raw);
    if (special && !missing.has(special[1])) {
      // Text as a whole, so that a tag inside a comment is not taken for one.
      const end = raw.indexOf(special[1], at + special[0].length);
      if (end < 0) missing.add(special[1]);
      else next = end + special[1].length;
    } else if (match) {
      const tag = readTag(match[0])!;
      const end = at + match[0].length;
      next = end;
      text(at);
      if (VOID_ELEMENTS.has(tag.name)) {
        if (tag.closing) text(end);
        else keep(end);
      } else if (BLOCK_ELEMENTS.has(tag.name)) {
        if (tag.closing ? open.close(tag.name) : open.open(tag.name, level)) keep(end);
        else text(end);
      } else if (!PHRASING_ELEMENTS.has(tag.name) || tag.selfClosing) text(end);
      else if (!tag.closing) {
        const kept = open.kept + phrasingKept < MAX_NESTING;
        phrasing.push({ name: tag.name, piece: pieces.length, markup: match[0], kept });
        if (kept) phrasingKept++;
        text(end);
      } else {
        const top = phrasing.at(-1);
        if (top?.name === tag.name) {
          phrasing.pop();
          if (top.kept) {
            phrasingKept--;
            if (linkless(top.name, top.markup)) {
              pieces[top.piece] = '<span>';
              pieces.push('</span>');
              from = end;
            } else {
              pieces[top.piece] = top.markup;
              keep(end);
            }
          } else text(end);
        } else text(end);
      }
    }
    at = raw.indexOf('<', next);
  }
  text(raw.length);
  return pieces.join('');
}

/** A raw phrasing element open in a run of inline tokens: its opening tag, its name, whether it may be kept. */
interface OpenPhrasing {
  token: Token;
  name: string;
  kept: boolean;
}

/**
 * Decides which raw tags of one run of inline tokens are kept (written as markup): a line break's;
 * a phrasing element's only in a pair of an opening and a closing tag in the same Markdown element
 * (left open, the HTML parser would carry it into every later paragraph), and no deeper than
 * MAX_NESTING raw elements counting from `depth`. Every other one becomes text.
 */
function judgeInline(tokens: Token[], depth: number): void {
  // The raw phrasing elements open in each Markdown element open at this point.
  const frames: OpenPhrasing[][] = [[]];
  let kept = 0;
  const drop = (frame: OpenPhrasing[]) => {
    for (const open of frame) {
      open.token.type = 'text';
      if (open.kept) kept--;
    }
  };
  for (const token of tokens) {
    if (token.type === 'image') {
      judgeInline(token.children ?? [], depth + kept);
      continue;
    }
    if (token.type !== 'html_inline') {
      if (token.nesting === 1) frames.push([]);
      else if (token.nesting === -1 && frames.length > 1) drop(frames.pop()!);
      continue;
    }
    const tag = readTag(token.content);
    const frame = frames.at(-1)!;
    const top = frame.at(-1);
    if (tag === undefined) token.type = 'text';
    else if (tag.name === 'br') {
      if (tag.closing) token.type = 'text';
    } else if (!PHRASING_ELEMENTS.has(tag.name) || tag.selfClosing) token.type = 'text';
    else if (!tag.closing) {
      const keep = depth + kept < MAX_NESTING;
      frame.push({ token, name: tag.name, kept: keep });
      if (keep) kept++;
    } else if (top?.name !== tag.name) token.type = 'text';
    else {
      frame.pop();
      if (!top.kept) top.token.type = token.type = 'text';
      else {
        kept--;
        if (linkless(top.name, top.token.content)) {
          top.token.content = '<span>';
          token.content = '</span>';
        }
      }
    }
  }
  for (const frame of frames) drop(frame);
}

/**
 * Decides, for every raw HTML token in `tokens` (a text's or a part's block tokens, in order), what
 * it writes: its markup where it is kept, else its text. Raw elements opened by a block stay open
 * for the blocks after it, until their closing tag or the end of the Markdown element they stand in.
 */
function judgeHtml(tokens: Token[]): OpenElements {
  const first = tokens[0];
  const open = first?.type === 'html_block' && first.meta?.continued ? (first.meta.continued as OpenElements).copy() : new OpenElements();
  for (const token of tokens) {
    if (token.type !== 'html_block' && token.type !== 'inline') continue;
    open.leave(token.level);
    if (token.type === 'html_block') {
      (token.meta ??= {}).source ??= token.content;
      token.content = rawBlock(token.content, open, token.level);
    } else judgeInline(token.children ?? [], open.kept);
  }
  return open;
}

let hooked = false;
function installHooks(): void {
  if (hooked) return;
  hooked = true;
  DOMPurify.addHook('uponSanitizeAttribute', (node, data) => {
    // A part of a long paragraph is marked by the writer only.
    if (PART_MARKS.has(data.attrName)) {
      if (data.attrValue !== PART_MARK) data.keepAttr = false;
      else {
        (node as Element).setAttribute(data.attrName, '');
        data.forceKeepAttr = true;
      }
      return;
    }
    // Classes only name a code block's language; anything else could borrow the page's styles.
    if (data.attrName === 'class') {
      const kept = data.attrValue.split(/\s+/).filter((name) => /^language-[\w+#.-]+$/.test(name));
      if (kept.length === 0) data.keepAttr = false;
      else data.attrValue = kept.join(' ');
    }
  });
  // An ordered list's first number, which a list drawn in parts goes on with (see `containerParts`).
  DOMPurify.addHook('uponSanitizeAttribute', (node, data) => {
    if (data.attrName === 'start' && node.nodeName === 'OL' && /^\d{1,9}$/.test(data.attrValue)) data.forceKeepAttr = true;
  });
  DOMPurify.addHook('afterSanitizeAttributes', (node) => {
    // The only input written is a task list's check box, shown and never editable.
    if (node.nodeName === 'INPUT') {
      if (node.getAttribute('type') !== 'checkbox') {
        node.remove();
        return;
      }
      node.setAttribute('disabled', '');
    }
    if (INDENTING.has(node.nodeName)) {
      let indents = 0;
      for (let at = node.parentNode; at && indents < MAX_INDENTS; at = at.parentNode) if (INDENTING.has(at.nodeName)) indents++;
      if (indents >= MAX_INDENTS) (node as Element).setAttribute('data-flat', '');
    }
    // A raw anchor is a link as a Markdown one is: a safe target, opened outside the window.
    if (node.nodeName === 'A' && node.hasAttribute('href')) {
      if (!opensExternally(node.getAttribute('href')!)) node.removeAttribute('href');
      else {
        node.setAttribute('target', '_blank');
        node.setAttribute('rel', 'noopener noreferrer');
      }
    }
  });
}

/**
 * Runs of characters without a place to break a line (a hash, base64, a run of `[a` or backticks):
 * one longer than LONG_RUN characters gets a zero-width space after about every RUN_PIECE
 * characters, so that WebKit lays it out as it lays out words. As one word, WebKit breaks it where
 * each line ends in time that grows with the square of its length, and again for every box that
 * sizes itself to its content: a word of 128 KB took 13 s to draw, 256 KB of prose 0.3 s. A `<wbr>`
 * instead of the space cost as much again as the word's own text per element. Words up to LONG_RUN
 * characters (every word of a language, most addresses) are left as they are. A break goes only
 * where breaks.ts allows one (a grapheme cluster's edge, not between two letters that join, where a
 * word ends in Thai and its kin), the first such place from the RUN_PIECE-th character on; in a run
 * that holds right-to-left letters, the first beside a character where a line drawn in parts may
 * end a piece (direction.ts), if there is one within another RUN_PIECE characters.
 *
 * The zero-width spaces the model wrote itself are marked (`<span data-written>`), so that a copy
 * keeps them and leaves out only the display's (copy.ts).
 */
export { LONG_RUN, RUN_BREAK, RUN_PIECE };
/** A zero-width space the model wrote, as the display writes it: marked as the model's. */
export const WRITTEN_BREAK = '<span data-written>\u200b</span>';

/** Elements that begin or end a line, or stand as a box of their own: a run of characters ends at their tags. */
const RUN_ENDS = new Set([...BLOCK_ELEMENTS, 'br', 'wbr', 'input']);
/** A regional indicator: two of them make a flag. */
const isRegional = (html: string, at: number) => html.charCodeAt(at) === 0xd83c && html.charCodeAt(at + 1) >= 0xdde6 && html.charCodeAt(at + 1) <= 0xddff;

/** The characters around a place in HTML that the questions of breaks.ts look at, within its text between tags. */
const AROUND = 32;

/** Whether a break may go at `at` in `html` (a character of text): judged on the text around it, up to the nearest tags. */
function breakAllowed(html: string, at: number): boolean {
  let from = at;
  while (from > 0 && at - from < AROUND && html.charCodeAt(from - 1) !== 62 /* > */) from--;
  const low = html.charCodeAt(from);
  if (from < at && low >= 0xdc00 && low <= 0xdfff) from++;
  let to = at;
  while (to < html.length && to - at < AROUND && html.charCodeAt(to) !== 60 /* < */) to++;
  return mayBreakAt(html.slice(from, to), at - from);
}

/**
 * A character of a run as its paragraph resolves it, about: at the paragraph's own level (`LOW`: in
 * a left-to-right one, a left-to-right letter or a digit or other character after one; in a
 * right-to-left one, a right-to-left letter), a right-to-left letter (of a left-to-right paragraph),
 * or another.
 */
const LOW = 1;
const RIGHT_TO_LEFT_LETTER = 2;

/**
 * `html` (written by this module: well-formed, its attributes quoted) with a RUN_BREAK after about
 * every RUN_PIECE characters of a run longer than LONG_RUN: characters without white space or the
 * tag of an element that ends a line between them. Code blocks (`<pre>`) keep their lines and
 * scroll instead. The model's own zero-width spaces are marked as such. Linear in the length of
 * `html`.
 */
export function breakLongRuns(html: string): string {
  const pieces: string[] = [];
  let from = 0;
  /** Characters in the current run, those since its last break, and where breaks go in it while it is not yet known to be long. */
  let run = 0;
  let since = 0;
  let pending: number[] = [];
  /** Regional indicators just before: a break goes only after a pair of them. */
  let flag = 0;
  /** Of the current run: whether it holds a character of a right-to-left script, and one at the paragraph's level (`LOW`); the direction of its last letter; the kind of its last character. */
  let rightToLeft = false;
  let low = false;
  let lastLetter = 0;
  let previous = 0;
  const runEnds = () => {
    run = since = flag = lastLetter = previous = 0;
    rightToLeft = low = false;
    pending = [];
  };
  let inPre = 0;
  /** For each block open, whether it is right to left (its `dir`, written by `directBlocks`, or the one it inherits). */
  const rightToLeftBlocks: boolean[] = [];
  let inRightToLeft = false;
  const length = html.length;
  /** Where the part of the current run after its last break begins, for the count of the engine's breaking work (-1: no run). */
  let part = -1;
  const partEnds = (at: number) => {
    if (part >= 0) work.breaking += (at - part) * (at - part);
    part = -1;
  };
  const breakAt = (at: number) => {
    pieces.push(html.slice(from, at), RUN_BREAK);
    from = at;
    partEnds(at);
    part = at;
  };
  for (let at = 0; at < length; ) {
    const c = html.charCodeAt(at);
    if (c === 60 /* < */) {
      const { name, closing, end } = tagAt(html, at);
      if (!closing) work.elements++;
      if (RUN_ENDS.has(name)) {
        runEnds();
        partEnds(at);
      }
      if (BLOCK_ELEMENTS.has(name) && !VOID_ELEMENTS.has(name)) {
        if (closing) rightToLeftBlocks.pop();
        else rightToLeftBlocks.push(html.startsWith(' dir="', at + 1 + name.length) ? html.startsWith('rtl', at + 7 + name.length) : (rightToLeftBlocks.at(-1) ?? false));
        inRightToLeft = rightToLeftBlocks.at(-1) ?? false;
      }
      if (name === 'pre') inPre = Math.max(0, inPre + (closing ? -1 : 1));
      at = end + 1;
      continue;
    }
    if (c === 0x200b) {
      // The model's own: marked, and a place to break already.
      pieces.push(html.slice(from, at), WRITTEN_BREAK);
      from = at + 1;
      runEnds();
      partEnds(at);
      at++;
      continue;
    }
    if (inPre > 0) {
      at++;
      continue;
    }
    if (c === 32 || c === 10 || c === 9 || c === 13 || c === 12) {
      runEnds();
      partEnds(at);
      at++;
      continue;
    }
    if (part < 0) part = at;
    const regional = isRegional(html, at);
    const point = c >= 0xd800 && c <= 0xdbff ? html.codePointAt(at)! : c;
    let kind = 0;
    if (isRightToLeftScript(point)) {
      rightToLeft = true;
      if (!isArabicDigit(point)) kind = lastLetter = RIGHT_TO_LEFT_LETTER;
    } else {
      if (lastLetter === RIGHT_TO_LEFT_LETTER && isLeftToRightLetter(point)) lastLetter = LOW;
      if (lastLetter !== RIGHT_TO_LEFT_LETTER) kind = LOW;
    }
    if (inRightToLeft) kind = kind === RIGHT_TO_LEFT_LETTER ? LOW : 0;
    low ||= kind === LOW;
    // Not inside a character as drawn, between letters that join, inside a word of Thai and its
    // kin, nor between the halves of a flag: else the break waits for the next place that is. In a
    // run that holds right-to-left letters, it waits up to another RUN_PIECE characters for a place
    // beside a character of the run's lowest level of direction (`LOW`, else a right-to-left
    // letter): where a line drawn in parts may end a piece that keeps its order (direction.ts), so
    // that its pieces stay short, narrower than a line.
    const placed = !rightToLeft || since >= 2 * RUN_PIECE || (low ? previous === LOW || kind === LOW : previous === RIGHT_TO_LEFT_LETTER || kind === RIGHT_TO_LEFT_LETTER);
    previous = kind;
    if (since >= RUN_PIECE && !(regional && flag % 2 === 1) && placed && breakAllowed(html, at)) {
      if (run > LONG_RUN) breakAt(at);
      else pending.push(at);
      since = 0;
    }
    flag = regional ? flag + 1 : 0;
    run++;
    since++;
    if (run > LONG_RUN && pending.length > 0) {
      for (const place of pending) breakAt(place);
      pending = [];
    }
    if (c === 38 /* & */) {
      // A character reference is one character.
      const end = html.indexOf(';', at);
      at = end > at && end - at <= 10 ? end + 1 : at + 1;
    } else at += c >= 0xd800 && c <= 0xdbff ? 2 : 1;
  }
  partEnds(length);
  if (from === 0) return html;
  pieces.push(html.slice(from));
  return pieces.join('');
}

/** Sanitises HTML that the writer wrote, with the allow-list and hooks above. */
export function sanitizeHtml(html: string): string {
  installHooks();
  return DOMPurify.sanitize(html, { ALLOWED_TAGS, ALLOWED_ATTR, ALLOW_DATA_ATTR: false });
}

/** A reading of a text: its block tokens, every link definition known at its end, and its layout. */
export interface Reading extends Layout {
  tokens: Token[];
  references: References;
}

/**
 * Reads `src` knowing the link definitions `known`, as if they stood before it: a definition names
 * links in every block of a text, before or after it. The definitions `src` adds are the reading's
 * own properties of `references`; `known` stays as it is. With `inRawBlock`, `src` begins with the rest
 * of a raw HTML block cut short before it. With `textAt`, where `src` begins in the message, a long
 * paragraph is read as the parts the whole message's reading cuts it into (see PARAGRAPH_PART).
 */
export function readMarkdown(src: string, known: References, inRawBlock?: RawBlockCut | null, textAt?: number, rawOpen?: OpenElements): Reading {
  const env: ReadEnv = { references: Object.create(known), layout: { starts: [], inLine: [], definitions: [] } };
  if (inRawBlock) env.inRawBlock = inRawBlock;
  if (textAt !== undefined) env.textAt = textAt;
  if (rawOpen) env.rawOpen = rawOpen;
  work.read += src.length;
  const tokens = markdown.parse(src, env);
  return { tokens, references: env.references, ...env.layout! };
}

/**
 * Writes tokens that the reader read as sanitised HTML, deciding first which raw tags are kept. The
 * one road from tokens to what a page inserts: a whole text and a streamed one's blocks take it.
 */
export function writeMarkdown(tokens: Token[]): string {
  return writeBlocks(tokens).html;
}

/**
 * `writeMarkdown`, with the raw elements left open after the tokens (see `rawBlockCut`) and the
 * direction of their last top-level block; with `continuing`, their first top-level block goes on
 * with a block of that direction (direction.ts, `directBlocks`).
 */
export function writeBlocks(tokens: Token[], continuing: Direction | null = null): { html: string; open: OpenElements; direction: Direction | null } {
  const open = judgeHtml(tokens);
  const env: WriteEnv = { anchor: false, links: [] };
  const directed = directBlocks(sanitizeHtml(markdown.renderer.render(tokens, markdown.options, env)), continuing);
  const html = separateDirections(breakLongRuns(directed.html));
  work.written += html.length;
  return { html, open, direction: directed.last };
}

/**
 * Turns a message's Markdown into sanitised HTML; an empty text gives an empty string. Never throws:
 * a text that cannot be read as Markdown is shown as plain text.
 */
export function renderMarkdown(text: string | null | undefined): string {
  if (!text) return '';
  try {
    work.read += text.length;
    return writeMarkdown(markdown.parse(text, { references: Object.create(null), textAt: 0 } satisfies ReadEnv));
  } catch (error) {
    console.error('Failed to render Markdown, showing it as plain text:', error);
    return plainHtml(text);
  }
}
