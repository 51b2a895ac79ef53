// A streamed message's Markdown drawn block by block. The text grows at its end, so the top-level
// blocks before the last one are final: each is written and sanitised once, when it settles, and
// never read again; only the text after them (the open part) is read, written and sanitised again.
// A finished message shows exactly what `renderMarkdown` gives for its whole text, and like it the
// display never throws: a text it cannot read is shown as plain text.
//
// An open block may grow long without settling (a paragraph without a blank line, a word without a
// space, a long list, table or code block). Read again and laid out again whole at every drawing,
// it would cost the square of its length, and one drawing of it the page's thread for longer the
// longer it grows. So the open block is drawn in pieces of at most PIECE characters: once the text
// after the last piece is longer than that, the first part of it, up to a line start (else a space,
// else a tag, else any character), is read and written once more and kept as it is, and the text
// after it is read on its own as the block's continuation (a code block's or table's with the lines
// that make it one, a raw HTML block's with the raw elements open where it was cut). A drawing then
// reads and lays out at most a piece and what came since the last one, however long the block has
// grown. How many pieces a drawing takes in is bounded by what they cost to lay out as well as to
// read: text whose markup makes an element of every few characters (table cells, list items, code
// spans) is cut into parts of about PIECE_ELEMENTS elements, sized by the density of elements read
// so far so that each part is read about once, and a drawing writes at most DRAW_ELEMENTS.
//
// A finished text shows the whole render. A block drawn in pieces is one block of it, and a block
// read before a definition arrived may name a link there: the blocks that may differ are replaced
// by the whole render's, over the drawings after the stream ends, a few at a time, each drawing
// showing every part of the text once (see `#finish`); the blocks that already show what it does
// stay, with their nodes. A long paragraph, table, code block or raw HTML block is written by the
// whole render as several (render.ts, PARAGRAPH_PART, TABLE_PART), and one drawn in pieces is cut where those begin
// (a paragraph's also inside a line, render.ts `inLineCuts`): it too is replaced a few parts at a
// time (its pieces that are the whole render's parts stay), where one block of it all held the page
// for as long as it took to lay out. So is a list, quote or heading that holds a long line (render.ts
// `containerParts`), whose pieces cut inside that line are read after its markers (see
// `nestedLine`), and a table's row whose cell holds one (render.ts `longCells`, here `longCell`).
//
// A long text seen first complete (a conversation opened again) is drawn whole at once, unless the
// display is asked to draw it from its end (`endFirst`, for a view that opens at its end): then the
// first drawing shows its last blocks, and each drawing after it puts the blocks before them above
// them, DRAW_BUDGET characters or DRAW_ELEMENTS elements at a time (a part of a long table or code
// block being a block), so that no drawing holds the page for the whole text.

import type { Token } from 'markdown-it';
import { tokensDirection, type Direction } from './direction';
import { beginsInLine, beginsInsideRaw, inLineCuts, inRawDivs, OpenElements, RAW_PARTS_FROM, markCellRow, markChainPart, markDirection, markPart, markPartDirection, PART_REACH, MAX_TABLE_CELLS, PARAGRAPH_PART, plainHtml, TABLE_PART, rawBlockCut, readMarkdown, writeBlocks, type PartWithin, type RawBlockCut, type Reading, type References } from './render';

export interface MarkdownBlock {
  /** Sanitised HTML of one or more top-level Markdown blocks, or of a piece of one. */
  readonly html: string;
}

/**
 * The most characters of an open block read and laid out at once while it streams; a longer one is
 * drawn in pieces of between a half and the whole of this.
 */
export const PIECE = 8192;
/**
 * The most elements the open block's drawing may hold: text whose markup makes an element of every
 * few characters (code spans, nested emphasis, list items) is cut into pieces sooner, since the
 * engine lays out each element as a box of its own.
 */
export const PIECE_ELEMENTS = 200;
/**
 * The most characters a drawing of a streaming text takes in beyond what the drawing before it
 * showed: text that came faster (a burst of a server's, a page opened on a long answer on its way)
 * is drawn over the next drawings, one after another, so that none holds the page's thread long.
 */
export const DRAW_BUDGET = 16_384;
/**
 * The most elements a drawing of a streaming text writes beyond its open block. The engine lays out
 * a table cell or a list item as a box of its own: a drawing of 1,000 table cells held the page
 * 100 ms longer than one of prose.
 */
export const DRAW_ELEMENTS = 2 * PIECE_ELEMENTS;
/** The shortest piece cut for its elements. */
const MIN_PIECE = 256;
/** The fewest elements per character assumed of a text: prose's, about (a part is at most PIECE characters). */
const MIN_DENSITY = PIECE_ELEMENTS / PIECE;

/** An opening tag in raw HTML. */
const OPENING_TAG = /<[a-zA-Z]/g;

/**
 * How many elements the writer makes of `tokens` (those that open one, and those that are one, but
 * not the paragraphs a tight list hides), inline ones included; of a raw HTML block, at most one per
 * opening tag.
 */
function elementsOf(tokens: Token[]): number {
  let count = 0;
  for (const token of tokens) {
    if (!token.hidden && (token.nesting === 1 || (token.nesting === 0 && token.tag !== ''))) count++;
    else if (token.type === 'html_block') count += token.content.match(OPENING_TAG)?.length ?? 0;
    if (token.children) count += elementsOf(token.children);
  }
  return count;
}

/**
 * How text that continues a block drawn in pieces is read: after `prefix`, which makes it that block;
 * or, going on from a raw HTML block, as the rest of it (`raw`).
 */
interface Continuation {
  /** Lines read before the text: a fence's opening line, a table's header and delimiter rows. */
  prefix: string;
  /** The prefix is a table's header, which is not drawn again. */
  table: boolean;
  /** Of a table: the cells drawn of it before the text, its header's included. */
  cells?: number;
  raw?: RawBlockCut | null;
  /** The direction of the block continued, where its text decided one (direction.ts, `directBlocks`). */
  direction?: Direction | null;
  /**
   * Of a list, quote or table cut inside a line it holds: the directions of the elements open around
   * that line inside it (the items, quotes and paragraph, or the cell), outermost first, which the
   * parts after it open again (see `chainDirections`).
   */
  chain?: (Direction | null)[];
  /** Of a table cut inside a cell of its last row: that cell's column, the first the text after the cut fills. */
  column?: number;
}

/**
 * The rows of the table that `tokens` begin with past the bound of cells of one table, when the
 * table has `cells` before them: shown as their text (from `src`, where they were read), as the
 * whole render shows them, so that they cost what their text costs to lay out. In place.
 */
function rowsPastBound(tokens: Token[], cells: number, src: string): void {
  const table = tokens[0]!;
  const close = tokens.findIndex((t) => t.type === 'table_close');
  if (close < 0 || !table.map) return;
  let columns = 0;
  for (let at = 0; tokens[at]!.type !== 'thead_close'; at++) if (tokens[at]!.type === 'th_open') columns++;
  let cut = -1;
  for (let at = tokens.findIndex((t) => t.type === 'tbody_open'); at >= 0 && at < close; at++) {
    if (tokens[at]!.type !== 'tr_open') continue;
    cells += columns;
    if (cells > MAX_TABLE_CELLS) {
      cut = at;
      break;
    }
  }
  if (cut < 0 || !tokens[cut]!.map) return;
  const lines = src.split('\n').slice(tokens[cut]!.map![0], table.map[1]);
  const text = tokens[cut]!;
  Object.assign(text, { type: 'table_text', tag: 'pre', nesting: 0, map: null, block: true, children: null, level: 0 });
  text.content = lines.map((line) => line.replace(/^[ \t]+/, '')).join('\n');
  // The rows before the cut stay a table (closed after them), or none does.
  const body = tokens.findIndex((t) => t.type === 'tbody_open');
  const kept = tokens.slice(body, cut).some((t) => t.type === 'tr_open') ? [...tokens.slice(0, cut), tokens[close - 1]!, tokens[close]!, text] : [text];
  tokens.splice(0, close + 1, ...kept);
}

/**
 * `tokens` written; when they continue a block drawn in pieces (`continued`), without the header a
 * table's prefix gave them, and with their first element marked as the continuation it is.
 */
function written(tokens: Token[], continued: Continuation | null = null, src = ''): MarkdownBlock {
  const { html } = writeBlocks(insideRawCut(continuedTokens(tokens, continued, src), continued), continued?.direction);
  return { html: continued ? html.replace(/^<([a-z][a-z0-9]*)/, '<$1 data-continued') : html };
}

/**
 * `tokens`, when they go on inside a raw block's text cut where only raw `div` elements stand open
 * (`continued`), inside those elements opened again, as the whole render opens them around its parts
 * (render.ts `raw_block_parts`): not as text after them, which the engine would lay out with the
 * pieces before it as one paragraph, in the message's direction.
 */
function insideRawCut(tokens: Token[], continued: Continuation | null | undefined): Token[] {
  return rawCutDivs(continued) === 0 ? tokens : inRawDivs(tokens, continued!.raw!.open.copy(), { opens: true, closes: false }).tokens;
}

/** How many raw `div` elements `insideRawCut` opens again around text that goes on as `continued`. */
function rawCutDivs(continued: Continuation | null | undefined): number {
  const open = continued?.raw?.open;
  const held = open?.held() ?? [];
  return !open || held.length !== open.depth || held.some((name) => name !== 'div') ? 0 : held.length;
}

/**
 * `tokens` as they are written when they continue a block drawn in pieces (`continued`): a table's
 * without the header its prefix gave them, its rows past the bound of cells as text. In place.
 */
function continuedTokens(tokens: Token[], continued: Continuation | null | undefined, src: string): Token[] {
  if (!continued?.table) return tokens;
  const read = tokens[0]?.type;
  if (read === 'table_open' && continued.cells !== undefined) rowsPastBound(tokens, continued.cells, src);
  if (tokens[0]?.type === 'table_open') {
    const headEnd = tokens.findIndex((t) => t.type === 'thead_close');
    return [tokens[0], ...tokens.slice(headEnd + 1)];
  }
  if (read === 'table_text') {
    // A table read as its text (wider than the display draws): without the header's two lines.
    // Rows past the bound of cells were made text without them.
    const text = tokens[0];
    text.content = text.content.slice(text.content.indexOf('\n', text.content.indexOf('\n') + 1) + 1);
  }
  return tokens;
}

/**
 * What the writer makes of `tokens` depends on, as a string: two readings with the same shape are
 * written alike. Where each token stands in the text is left out (a part of a paragraph read alone
 * stands elsewhere than the same part of the whole text), as is an inline token's source, which the
 * writer does not show (its children are compared instead).
 */
function shapeOf(tokens: Token[]): string {
  let shape = '';
  for (const t of tokens) {
    const attrs = t.attrs ? JSON.stringify(t.attrs) : '';
    const meta = t.meta ? JSON.stringify(t.meta) : '';
    shape += `${t.type}\u0001${t.tag}\u0001${t.nesting}\u0001${t.markup}\u0001${t.info}\u0001${t.hidden ? 1 : 0}\u0001${attrs}\u0001${meta}\u0001${t.type === 'inline' ? '' : t.content}\u0002`;
    if (t.children) shape += `\u0003${shapeOf(t.children)}\u0004`;
  }
  return shape;
}

/** Whether `tokens` are one top-level paragraph without raw HTML (whose writing may depend on the blocks around it). */
const lonePlainParagraph = (tokens: Token[]) =>
  tokens.length === 3 && tokens[0]!.type === 'paragraph_open' && tokens[0]!.level === 0 && !(tokens[1]!.children ?? []).some((t) => t.type === 'html_inline');

/**
 * How the whole render writes a block in parts once it is long (render.ts, PARAGRAPH_PART and
 * TABLE_PART): a part begins after every `every` characters of the message; a table or a code
 * block is cut only once it is twice that long, a paragraph once it is longer (`afterFirst`: a
 * streamed one is cut there from its second piece on).
 */
interface Parts {
  every: number;
  afterFirst: boolean;
}
const PARAGRAPH_PARTS: Parts = { every: PARAGRAPH_PART, afterFirst: false };
const CODE_PARTS: Parts = { every: PARAGRAPH_PART, afterFirst: true };
const TABLE_PARTS: Parts = { every: TABLE_PART, afterFirst: true };

/**
 * How the whole render writes the block that `tokens` are in parts, when they are one block it
 * writes so: a paragraph, a code block, a table (with its rows past the bound shown as text after
 * it), a table shown as its text. None otherwise.
 */
function partsOf(tokens: Token[]): Parts | null {
  const first = tokens[0];
  if (!first || first.level !== 0) return null;
  if (nestedLine(tokens) !== null || longCell(tokens) !== null) return PARAGRAPH_PARTS;
  if (first.type === 'paragraph_open') return tokens.length === 3 ? PARAGRAPH_PARTS : null;
  if (first.type === 'fence' || first.type === 'code_block') return tokens.length === 1 ? CODE_PARTS : null;
  if (first.type === 'table_text') return tokens.length === 1 ? TABLE_PARTS : null;
  // A raw HTML block's text is cut between its lines as a code block's is (render.ts `rawBlockParts`).
  if (first.type === 'html_block') return tokens.length === 1 ? CODE_PARTS : null;
  if (first.type !== 'table_open') return null;
  const close = tokens.findIndex((t) => t.type === 'table_close' && t.level === 0);
  return close === tokens.length - 1 || (close === tokens.length - 2 && tokens.at(-1)!.type === 'table_text') ? TABLE_PARTS : null;
}

/** Opening tokens of the blocks around a line that a long one is cut inside, as the whole render cuts it (render.ts `containerParts`). */
const AROUND_LINE = new Set(['bullet_list_open', 'ordered_list_open', 'list_item_open', 'blockquote_open', 'heading_open', 'paragraph_open']);

/**
 * Of `tokens` (one top-level block), when it is a list, a quote or a heading that ends with a
 * paragraph or heading of one line, in which every list item around it begins: that line. The
 * whole render cuts a long one inside it as a paragraph, each part a list or quote that opens
 * again what stands around the line, and the text after a piece cut inside it is read after the
 * markers the line begins with, as a part of the whole render is.
 */
function nestedLine(tokens: Token[]): number | null {
  const first = tokens[0];
  if (!first || first.level !== 0 || first.type === 'paragraph_open' || !AROUND_LINE.has(first.type)) return null;
  if (tokens.at(-1)!.level !== 0 || tokens.slice(1, -1).some((token) => token.level === 0)) return null;
  let last = tokens.length - 1;
  while (last > 0 && tokens[last]!.nesting === -1) last--;
  const block = tokens[last - 1];
  if (tokens[last]!.type !== 'inline' || !block?.map || block.map[1] - block.map[0] !== 1) return null;
  const line = block.map[0];
  const around: Token[] = [];
  for (const token of tokens.slice(0, last)) {
    if (token.nesting === 1) around.push(token);
    else if (token.nesting === -1) around.pop();
  }
  return around.every((token) => AROUND_LINE.has(token.type) && (token.type !== 'list_item_open' || token.map?.[0] === line)) ? line : null;
}

/**
 * Of `tokens` (one top-level table), when its last row is the text's last line and a cell of it
 * holds more than half a part of that line: the column of that cell. The whole render writes a row
 * whose cell holds a long line as rows of their own, each a part of the table (render.ts
 * `longCells`), and the text after a piece cut inside that cell is read as the next of those rows.
 */
function longCell(tokens: Token[]): number | null {
  const table = tokens[0];
  if (table?.type !== 'table_open' || table.level !== 0 || !table.map || tokens.at(-1)!.type !== 'table_close') return null;
  const row = tokens.findLastIndex((token) => token.type === 'tr_open');
  const body = tokens.findIndex((token) => token.type === 'tbody_open');
  if (body < 0 || row < body || tokens[row]!.map?.[0] !== table.map[1] - 1) return null;
  let long: number | null = null;
  for (let at = row + 1, column = 0; tokens[at]?.type === 'td_open'; at += 3, column++) {
    if (tokens[at + 1]!.content.length > PARAGRAPH_PART / 2 && (long === null || tokens[at + 1]!.content.length > tokens[row + 2 + 3 * long]!.content.length)) long = column;
  }
  return long;
}

/**
 * Marks the rows of a piece of a table whose last row's cell holds a long line (see `longCell`), as
 * the whole render marks the rows it writes of that row: the first piece's last row as going on in
 * the next part, a later piece's row as the next of them, its long cell as opened again.
 */
function markCellRows(tokens: Token[], first: boolean, column: number): void {
  const rows = tokens.flatMap((token, at) => (token.type === 'tr_open' && at > tokens.findIndex((t) => t.type === 'tbody_open') ? [at] : []));
  const row = first ? rows.at(-1) : rows[0];
  if (row === undefined) return;
  for (let at = row, cell = -1; tokens[at]!.type !== 'tr_close'; at += at === row ? 1 : 3, cell++) {
    markCellRow(tokens[at]!, { first, last: false, reopened: !first && cell === column });
  }
}

/** The opening tokens of the elements open at the end of `tokens` (those its closing tokens at its end close), outermost first. */
function openAtEnd(tokens: Token[]): Token[] {
  let closes = 0;
  while (closes < tokens.length && tokens[tokens.length - 1 - closes]!.nesting === -1) closes++;
  const open: Token[] = [];
  for (const token of tokens.slice(0, tokens.length - closes)) {
    if (token.nesting === 1) open.push(token);
    else if (token.nesting === -1) open.pop();
  }
  return open;
}

/**
 * Marks the elements open around the line a piece of a list, quote or table (`tokens`) ends inside
 * (the long cell of the table's row, `column`) with the direction each is drawn in, as the whole
 * render marks them in each of its parts (render.ts `containerParts`, `longCells`): one the piece
 * opens again with the direction the piece before it gave it (`before`), one it begins with that of
 * its own text. Answers those directions, outermost first, for the piece after it.
 */
function chainDirections(tokens: Token[], before: (Direction | null)[], column: number | null, opened = false): (Direction | null)[] {
  // Those the piece opens again, or (`opened`, an open block read after a piece cut inside its line) those it begins inside.
  let around = opened ? tokens.slice(1, leadingOpenings(tokens)) : openAtEnd(tokens).slice(1);
  if (column !== null) {
    // Of a table: the long cell of its last row.
    const row = tokens.findLastIndex((token) => token.type === 'tr_open');
    const cell = tokens.filter((token, at) => token.type === 'td_open' && at > row)[column];
    around = cell ? [cell] : [];
  }
  return around.map((element, i) => {
    const at = tokens.indexOf(element);
    const end = tokens.findIndex((token, after) => after > at && token.level === element.level && token.nesting === -1);
    const direction = opened || element.attrGet('data-part') !== null ? (before[i] ?? null) : tokensDirection(tokens.slice(at, end < 0 ? tokens.length : end + 1));
    if (direction) markDirection(element, direction);
    return direction;
  });
}

/** How many opening tokens `tokens` begin with. */
const leadingOpenings = (tokens: Token[]) => {
  let count = 0;
  while (count < tokens.length && tokens[count]!.nesting === 1) count++;
  return count;
};

/** Whether the last top-level block of `tokens` is a paragraph. */
const endsWithParagraph = (tokens: Token[]) => tokens.length >= 3 && tokens.at(-3)!.type === 'paragraph_open' && tokens.at(-3)!.level === 0;

/**
 * Whether `tokens` (one block, of `partsOf`) may be written as a part of it that the whole render
 * writes: its writing depends on nothing around it (no raw HTML), and a table is not followed by
 * its text (a part of the whole render is one or the other).
 */
const partLike = (tokens: Token[]) =>
  tokens.length === 1 ||
  (nestedLine(tokens) !== null && !tokens.some((t) => t.type === 'html_block' || (t.children ?? []).some((c) => c.type === 'html_inline'))) ||
  (tokens[0]!.type === 'table_open' && tokens.at(-1)!.type === 'table_close' && !tokens.some((t) => (t.children ?? []).some((c) => c.type === 'html_inline'))) ||
  lonePlainParagraph(tokens);

/** A fence's closing line: spaces, then a run of its marker at least as long, then spaces. */
const closesFence = (line: string, marker: string) => {
  const trimmed = line.trim();
  return trimmed.length >= marker.length && trimmed === marker[0]!.repeat(trimmed.length) && line.length - line.trimStart().length < 4;
};

/**
 * The last top-level block of `tokens` and the line it begins on, if there is one. A table shown as
 * its text (wider than the display draws, or its rows past the bound of cells) has no line of its
 * own: it begins where the table drawn of it does, or, where none was, after the block before it.
 */
function lastBlock(tokens: Token[]): { token: Token; line: number } | null {
  for (let i = tokens.length - 1; i >= 0; i--) {
    const token = tokens[i]!;
    if (token.level !== 0 || token.nesting === -1) continue;
    if (token.map) return { token, line: token.map[0] };
    if (token.type !== 'table_text') continue;
    const table = tokens[i - 1]?.type === 'table_close';
    const before = tokens.findLast((t, at) => at < i && t.level === 0 && t.map !== null);
    return { token, line: !before ? 0 : table ? before.map![0] : before.map![1] };
  }
  return null;
}

/**
 * A list item's marker at the start of a line, after the markers of quotes around it (each with the
 * white space before it only, so that a line of many quote markers is read once, not in every way
 * its spaces could be shared).
 */
const ITEM_MARKER = /^((?:[ \t]*>)*[ \t]*)([-+*]|\d{1,9}[.)])(?=[ \t])/;

/**
 * Of `tokens` (one top-level list or quote) read from `src`, when the last block inside it is a code
 * fence that the text has not closed: the fence's opening line, read alone, opens the same fence (a
 * list item's markers written as spaces, so that no item is drawn again; a quote's kept). None where
 * that line read alone does not (a fence indented four spaces or more, in a list inside a list).
 */
function openFenceLine(tokens: Token[], src: string): string | null {
  const first = tokens[0];
  if (!first || (first.type !== 'bullet_list_open' && first.type !== 'ordered_list_open' && first.type !== 'blockquote_open')) return null;
  let last = tokens.length - 1;
  while (last > 0 && tokens[last]!.nesting === -1) last--;
  const fence = tokens[last]!;
  // Not closed: every line after its opening one is its content (the last maybe without its line end).
  if (fence.type !== 'fence' || !fence.map) return null;
  const lines = fence.content.split('\n').length - (fence.content.endsWith('\n') || fence.content === '' ? 1 : 0);
  if (lines !== fence.map[1] - fence.map[0] - 1) return null;
  let line = src.split('\n')[fence.map[0]] ?? '';
  for (let marker = ITEM_MARKER.exec(line); marker; marker = ITEM_MARKER.exec(line)) line = `${marker[1]}${' '.repeat(marker[2]!.length)}${line.slice(marker[0].length)}`;
  const alone = readMarkdown(line, Object.create(null)).tokens;
  return alone.some((token) => token.type === 'fence') && alone.every((token) => token.type === 'fence' || token.type.startsWith('blockquote_')) ? line : null;
}

/**
 * How to read the text that continues the last top-level block of `tokens` (read from `src`, written
 * with the raw elements `open` left open): a code fence still open goes on after its opening line,
 * a table (or one shown as its text) after its header and delimiter rows, a raw HTML block as its
 * rest with the raw elements open at the cut; any other block reads on as it stands.
 */
function continuation(src: string, tokens: Token[], open: OpenElements, before: Continuation | null): Continuation {
  const raw = rawBlockCut(src, tokens, open);
  if (raw) return { prefix: '', table: false, raw };
  const last = lastBlock(tokens);
  const alone = { prefix: '', table: false };
  // Cut inside a line of a list, quote or heading: after the markers that line begins with.
  const from = tokens.findLastIndex((token) => token.level === 0 && token.nesting === 1);
  const line = from < 0 || src.endsWith('\n') ? null : nestedLine(tokens.slice(from));
  if (line !== null) {
    const text = src.slice(src.lastIndexOf('\n') + 1);
    const content = tokens.findLast((token) => token.type === 'inline')!.content;
    const at = text.trimEnd().length - content.length;
    if (src.split('\n').length - 1 === line && at >= 0 && text.startsWith(content, at)) return { prefix: text.slice(0, at), table: false };
  }
  // Cut inside a code fence still open inside a list or quote: after its opening line.
  const fence = from < 0 ? null : openFenceLine(tokens.slice(from), src);
  if (fence !== null) return { prefix: `${fence}\n`, table: false };
  // Cut inside a table's cell: the text after it is the next row, that cell's column the first it fills.
  const column = from < 0 || src.endsWith('\n') ? null : longCell(tokens.slice(from));
  const type = last?.token.type;
  if (type !== 'fence' && type !== 'table_open' && type !== 'table_text') return alone;
  const lines = src.split('\n');
  let first = last!.line;
  if (type === 'table_text') {
    // A table shown as its text begins after the blank lines before it.
    while (first < lines.length && lines[first]!.trim() === '') first++;
    return { prefix: `${lines[first]}\n${lines[first + 1]}\n`, table: true, cells: MAX_TABLE_CELLS };
  }
  if (type === 'table_open') {
    // The cells drawn of the table: those before, when it goes on from them, and its own.
    const at = tokens.indexOf(last!.token);
    let cells = before?.table && first === 0 ? (before.cells ?? 0) : 0;
    for (let i = at; i < tokens.length && tokens[i]!.type !== 'table_close'; i++) {
      const type = tokens[i]!.type;
      if (type === 'td_open' || (type === 'th_open' && !(before?.table && first === 0))) cells++;
    }
    return { prefix: `${lines[first]}\n${lines[first + 1]}\n${column === null ? '' : `|${' |'.repeat(column)} `}`, table: true, cells, column: column ?? undefined };
  }
  const end = last!.token.map![1];
  if (end - first >= 2 && closesFence(lines[end - 1] ?? '', last!.token.markup)) return alone;
  return { prefix: `${lines[first]}\n`, table: false };
}

/**
 * How long the last top-level block of `tokens` (read from `src`, after `prefix` characters read
 * before the text) has grown: the characters from its first line to the end.
 */
function growing(src: string, tokens: Token[], prefix: number): number {
  const last = lastBlock(tokens);
  if (!last) return 0;
  let at = 0;
  for (let line = 0; line < last.line && at >= 0; line++) at = src.indexOf('\n', at) + 1 || -1;
  return at < 0 ? 0 : src.length - Math.max(at, prefix);
}

/** Characters a piece may not begin with: the second half of a character, marks and joiners. */
const JOINED = /^[\p{M}\u200c\u200d\ufe00-\ufe0f]/u;

/**
 * Where to end a piece of `text`: the last line start after `min` and up to `max`, else the last
 * space, else before the last `<` (a tag), else `max` (moved back so as not to split a
 * character from its second half or marks).
 */
function pieceEnd(text: string, min: number, max: number): number {
  const lineStart = text.lastIndexOf('\n', max - 1) + 1;
  if (lineStart > min) return lineStart;
  const space = text.lastIndexOf(' ', max - 1) + 1;
  if (space > min) return space;
  const tag = text.lastIndexOf('<', max - 1);
  if (tag > min) return tag;
  let at = max;
  for (; at > min; at--) {
    const c = text.charCodeAt(at);
    if (!(c >= 0xdc00 && c <= 0xdfff) && !JOINED.test(text.slice(at, at + 2))) break;
  }
  return at;
}

/**
 * The first line after `from`, up to `max`, that begins a part of a long block cut every `every`
 * characters in the whole render (see PARAGRAPH_PART, TABLE_PART), or -1. A block drawn in pieces is
 * cut there before anywhere else, so that every part of it the whole render begins is where a piece
 * begins, and a finished one is replaced a few parts at a time.
 */
function partStart(text: string, from: number, max: number, every: number): number {
  // The first line that begins at or after the multiple at or before `from`, else the next one.
  for (let multiple = Math.max(1, Math.floor(from / every)) * every; multiple <= max; multiple += every) {
    const start = text.indexOf('\n', multiple - 1) + 1;
    if (start === 0 || start > max) return -1;
    if (start > from) return start;
  }
  return -1;
}

/**
 * Where a paragraph drawn in pieces is cut next after `from`, up to `max`: where the whole render
 * begins a part of it (see PARAGRAPH_PART), at a line start (`partStart`) or inside a line
 * (`inLineCuts`, its first place: the whole render takes a later one where it may not cut at the
 * first, as inside an address or where a raw element may be open; a piece that begins there, or
 * inside emphasis or a link, which it cannot know read alone, is replaced at the finish), or -1.
 * `wait` when a part may begin inside a line before `max` that the text does not yet reach far
 * enough to place.
 */
function paragraphPartStart(text: string, from: number, max: number): { start: number; wait: boolean } {
  const line = partStart(text, from, max, PARAGRAPH_PART);
  const before = line > 0 ? line : max;
  for (let multiple = Math.max(1, Math.floor(from / PARAGRAPH_PART)) * PARAGRAPH_PART; multiple < before; multiple += PARAGRAPH_PART) {
    const cuts = inLineCuts(text, multiple);
    if (cuts === null) return { start: line, wait: line < 0 };
    const cut = cuts[0];
    if (cut && cut.to > from && cut.to <= max) return { start: cut.to, wait: false };
  }
  return { start: line, wait: false };
}

/** How a piece that begins at `from` of `text` goes on from the piece before it: inside a line, after white space or inside a word. */
function within(text: string, from: number): PartWithin | undefined {
  const c = text.charCodeAt(from - 1);
  if (from <= 0 || c === 10) return undefined;
  return c === 32 || c === 9 ? 'spaced' : 'joined';
}

/** Whether `tokens` (read from `src`) hold a top-level block long enough that the whole render may write it in parts. */
function holdsLongBlock(tokens: Token[], src: string): boolean {
  let lines: number[] | null = null;
  for (const token of tokens) {
    if (token.level !== 0 || token.nesting === -1) continue;
    if (token.type === 'table_text' && token.content.length > TABLE_PART) return true;
    const every = token.type === 'paragraph_open' || token.type === 'fence' || token.type === 'code_block' ? PARAGRAPH_PART : token.type === 'table_open' ? TABLE_PART : 0;
    if (every === 0 || !token.map) continue;
    if (!lines) {
      lines = [0];
      for (let at = src.indexOf('\n'); at >= 0; at = src.indexOf('\n', at + 1)) lines.push(at + 1);
    }
    const start = (line: number) => lines![line] ?? src.length + 1;
    if (start(token.map[1]) - start(token.map[0]) > every) return true;
  }
  return false;
}

/** Line ends as the reader reads them: a carriage return, alone or before a line feed, is a line feed. */
const CARRIAGE_RETURN = /\r\n?/g;

/**
 * How much of `rest` (read as `reading`) is final: the number of its tokens, the line and the
 * offset where they end. A block is final once a later block has begun with two complete lines: a
 * block's kind shows on its first line (a table's on its second, the delimiter row), and until then
 * the line may still turn out to continue the block before it (a list item's indented paragraph, a
 * fence that is inline code).
 */
function settledPart(rest: string, reading: Reading): { count: number; line: number; end: number } {
  // Where each line begins.
  const lines = [0];
  for (let at = rest.indexOf('\n'); at >= 0; at = rest.indexOf('\n', at + 1)) lines.push(at + 1);
  const complete = lines.length - 1;
  let line = -1;
  for (let i = reading.starts.length - 1; i >= 1; i--) {
    if (reading.starts[i]! + 2 <= complete) {
      line = reading.starts[i]!;
      break;
    }
  }
  if (line < 0) return { count: 0, line: 0, end: 0 };
  const count = reading.tokens.findIndex((t) => t.level === 0 && t.nesting !== -1 && t.map !== null && t.map[0] >= line);
  return { count: count < 0 ? reading.tokens.length : count, line, end: lines[line]! };
}

/** The link definitions a settled part was read with: how many, and those its own reading added. */
interface ReadWith {
  count: number;
  own: References;
}

/**
 * Where a block shown ends in the text, whether it shows what the whole render does there (a
 * settled block that no piece began and no raw HTML is in), and the definitions it was read with.
 */
interface SettledAt {
  end: number;
  right: boolean;
  read: ReadWith | null;
  /**
   * Of a piece of a long paragraph written as the part the whole render may make of it: the shape
   * of its tokens (`shapeOf`). Where the whole render's tokens there have the same shape, it shows
   * what the whole render does and stays.
   */
  shape?: string;
  /** The raw elements open after it, as the whole render judges them; null where that is not known. */
  raw?: OpenElements | null;
  /** It was written inside raw `div` elements open before it, as parts of them (see `#rawAround`). */
  wrapped?: boolean;
}

/** A block shown while a finished text's blocks are being replaced, and where it ends. */
interface OldBlock extends SettledAt {
  block: MarkdownBlock;
}

/**
 * A part of a finished text whose blocks are replaced in one step: the whole render's tokens of it,
 * its length and elements, the old blocks it replaces, and its block once written (or kept).
 */
interface Segment {
  tokens: Token[];
  length: number;
  elements: number;
  old: OldBlock[];
  block: MarkdownBlock | null;
  /** Its one old block shows what the whole render does there: it stays. */
  kept: boolean;
}

/** The blocks of a finished text being replaced by the whole render's (see `StreamingMarkdown.#finish`). */
interface Replacing {
  /** The blocks before the text read again, which stay. */
  kept: MarkdownBlock[];
  segments: Segment[];
  /** The order the segments are written and shown in (indices). */
  order: number[];
  /** How many segments are written, and how many of them shown. */
  written: number;
  shown: number;
  /** Nothing was drawn of the text before (a text seen first complete). */
  fresh: boolean;
  /** The segments are drawn from the last one back (a text seen first complete, see `endFirst`). */
  fromEnd: boolean;
}

/**
 * One message's display. Confined to the component that shows the message; `update` is called with
 * the text as it stands and answers the blocks to insert, the settled ones and the pieces kept as
 * the same objects as before so that their DOM stays.
 */
export class StreamingMarkdown {
  /** A long text seen first complete is drawn from its end (see above). */
  readonly #endFirst: boolean;
  /** The text as last given. */
  #source = '';
  /** The text the blocks show: `#source` with its line ends as the reader reads them. */
  #text = '';
  /** `#source` has no carriage return: `#text` is `#source` itself. */
  #plain = true;
  #finished = false;
  /** The blocks are one render of the whole text (nothing settled to build on). */
  #whole = true;
  /** Where the settled blocks end in the text. */
  #settledEnd = 0;
  #settled: MarkdownBlock[] = [];
  /** The raw elements the settled blocks and the pieces leave open, as the whole render judges them, unless that is not known. */
  #rawAt = new OpenElements();
  #rawUnknown = false;
  /** The link definitions of the settled blocks, the first of each label, and how many. */
  #links: References = Object.create(null);
  #linkCount = 0;
  /** The definitions each settled part was read with. */
  #readWith: ReadWith[] = [];
  /** The pieces kept of the open block, where they end in the text, and how the text after them reads. */
  #pieces: MarkdownBlock[] = [];
  #piecesEnd = 0;
  #continued: Continuation = { prefix: '', table: false };
  /** The open part's block as last read (none when it held no block), and its tokens before they are written. */
  #open: MarkdownBlock | null = null;
  #openRead: { tokens: Token[]; continued: Continuation | null; src: string } = { tokens: [], continued: null, src: '' };
  /** Where the text drawn while it streams ends, and whether text after it waits for the next drawing. */
  #drawnEnd = 0;
  #behind = false;
  #blocks: readonly MarkdownBlock[] = [];
  /** The text that could not be read, when one could not: it and what extends it are plain text. */
  #failed: string | null = null;
  /** Elements per character of the text read last: how long a part of few enough elements is. */
  #density = MIN_DENSITY;
  /** Where each settled block ends, and whether it shows what the whole render does (see `#finish`). */
  #settledAt: SettledAt[] = [];
  /** Where each piece ends in the text, and the shape of a piece written as a part of a long paragraph. */
  #piecesAt: SettledAt[] = [];
  /** A finished text whose blocks are being replaced by the whole render's. */
  #replacing: Replacing | null = null;
  /** The streamed text was given as finished before. */
  #ended = false;
  /**
   * The block read last after the settled ones (open, or kept as a piece) is one the whole render
   * writes in parts once long (see `partsOf`): the text after it is cut
   * where those parts begin (see `#cutEvery`).
   */
  #parts: Parts | null = null;
  /**
   * Where the open text's last block begins in the text when it is a paragraph after blocks that have
   * not settled (they settle once its first line has ended), or -1: a long one is cut there first,
   * so that its pieces begin where the whole render's parts of it do.
   */
  #paragraphAt = -1;
  /** The pieces end where a block begins: the text after them is read as it stands, no continuation. */
  #freshBlock = false;

  constructor({ endFirst = false }: { endFirst?: boolean } = {}) {
    this.#endFirst = endFirst;
  }

  /**
   * The blocks do not show all of the text yet: a streaming text came faster than a drawing takes
   * in, or a finished one is still being drawn as the whole render; `update` with the same text
   * draws more of it.
   */
  get behind(): boolean {
    return this.#behind;
  }

  /** The drawings left for later put blocks above those shown (a text drawn from its end). */
  get growsAbove(): boolean {
    return this.#behind && this.#replacing?.fromEnd === true;
  }

  /** The blocks for `source`; `streaming` tells whether more may follow. Never throws. */
  update(source: string, streaming: boolean): readonly MarkdownBlock[] {
    if (source === this.#source && this.#finished === !streaming && !this.#behind) return this.#blocks;
    if (this.#failed === null || !source.startsWith(this.#failed)) {
      this.#failed = null;
      try {
        return this.#update(source, streaming);
      } catch (error) {
        console.error('Failed to render Markdown, showing it as plain text:', error);
        this.#failed = source;
      }
    }
    // Read again from the start when another text comes.
    this.#restart();
    this.#whole = true;
    this.#source = source;
    this.#text = source;
    this.#plain = false;
    this.#finished = !streaming;
    this.#blocks = source === '' ? [] : [{ html: plainHtml(source) }];
    return this.#blocks;
  }

  #update(source: string, streaming: boolean): readonly MarkdownBlock[] {
    // Only a text that extends what was drawn block by block builds on the settled blocks; a finished
    // one whose blocks are being replaced goes on only as the same finished text.
    const extended = !this.#whole && source.startsWith(this.#source) && (this.#replacing === null || (source === this.#source && !streaming));
    const text = extended ? this.#extend(source) : this.#replace(source);
    if (!extended) this.#restart();
    if (!streaming) return this.#finish(text);
    this.#finished = false;
    return this.#draw(text);
  }

  /** A drawing of the streaming `text`: what came since the last one, within the budgets. */
  #draw(text: string): readonly MarkdownBlock[] {
    // A drawing takes in at most DRAW_BUDGET characters more than the last one drew, and writes at
    // most DRAW_ELEMENTS elements: the rest is drawn next (`behind`), as if it had not come yet.
    let end = text.length;
    if (end - this.#drawnEnd > DRAW_BUDGET) end = pieceEnd(text, this.#drawnEnd + DRAW_BUDGET / 2, this.#drawnEnd + DRAW_BUDGET);
    // What is longer than a part after the settled blocks and the pieces is taken in a part at a time.
    let elements = 0;
    for (let length = this.#partLength(); end - this.#piecesEnd > length; length = this.#partLength()) {
      if (elements > DRAW_ELEMENTS) {
        // No less than the drawing before showed.
        end = Math.max(this.#piecesEnd, Math.min(this.#drawnEnd, end));
        break;
      }
      const from = this.#piecesEnd;
      const max = Math.min(end, from + 2 * length);
      const { start: part, wait } = this.#partStart(text, from, max);
      // A paragraph whose first line runs on past where the whole render begins its second part is
      // cut where it begins first (the blocks before it settle only once that line has ended).
      const paragraph = this.#paragraphAt;
      const lineEnd = paragraph > from ? text.indexOf('\n', paragraph) : -1;
      if (paragraph > from && part > paragraph && (lineEnd < 0 || lineEnd >= part)) {
        elements += this.#take(text, paragraph, 'block');
        if (this.#piecesEnd !== paragraph) break;
        this.#freshBlock = true;
        continue;
      }
      // A table or a code block cut where the whole render's parts begin waits for the next one while
      // the text ends before it, within a part's length (the open block is bounded below); a
      // paragraph, for the text that places a part inside its line.
      if (part < 0 && this.#parts?.afterFirst && this.#cutEvery() > 0 && max === end && end - from <= this.#parts.every) break;
      if (wait && max === end && end - from <= PARAGRAPH_PART + 2 * PART_REACH) break;
      elements += this.#take(text, part > 0 ? part : pieceEnd(text, from + length, max), part > 0 ? 'cut' : 'part');
      // Nothing settled nor kept: the last block is short, and the one before it settles once the
      // lines after it have come.
      if (this.#piecesEnd === from) break;
    }
    this.#behind = end < text.length;
    this.#drawnEnd = end;
    // The open block, read at every drawing; one of many elements gives up its first part as a piece
    // until it holds few enough, and is written once it does.
    for (let opened = this.#read(text, end, 'open') ?? 0; ; opened = this.#read(text, end, 'open') ?? 0) {
      const from = this.#piecesEnd;
      // A block cut where the whole render's parts begin is cut at the next one; a table or a code
      // block, until it comes, stays open with up to twice the elements, within a part's length.
      const every = this.#cutEvery();
      const { start: part } = this.#partStart(text, from, end);
      const waits = every > 0 && part < 0 && this.#parts!.afterFirst && end - from <= every;
      if (opened <= (waits ? 2 * PIECE_ELEMENTS : PIECE_ELEMENTS) || end - from < 2 * MIN_PIECE) break;
      // What stays open holds about half the elements it may, at the density read so far.
      const cut = Math.max(from + MIN_PIECE, end - Math.floor(PIECE_ELEMENTS / 2 / this.#density));
      this.#take(text, part > 0 ? part : pieceEnd(text, from + (cut - from) / 2, cut), 'piece');
    }
    const { tokens, continued, src } = this.#openRead;
    // A line cut inside goes on in the directions of the elements around it (see `chainDirections`).
    if (continued?.chain) chainDirections(tokens, continued.chain, continued.column ?? null, true);
    this.#open = tokens.length > 0 ? written(tokens, continued, src) : null;
    this.#blocks = [...this.#settled, ...this.#pieces, ...(this.#open ? [this.#open] : [])];
    return this.#blocks;
  }

  /**
   * Takes in the text after the pieces up to `end` (or less, where it holds many elements):
   * settles what is final in it, and keeps its open block as a piece as `as` asks (see `#read`).
   * Answers the elements it wrote.
   */
  #take(text: string, end: number, as: 'part' | 'cut' | 'block' | 'piece'): number {
    const from = this.#piecesEnd;
    for (;;) {
      const taken = this.#read(text, end, as);
      if (typeof taken === 'number') return taken;
      // Too many elements to write in one go: a part as long as the density read allows.
      const length = Math.min((end - from) / 2, PIECE_ELEMENTS / this.#density);
      end = pieceEnd(text, from + length / 2, from + length);
    }
  }

  /**
   * Every how many characters of the message the open block is cut where the whole render begins its
   * parts (see `#parts`), or 0: a paragraph's from its first piece on; a table's or a code
   * block's from its second, since the whole render cuts one only once it is twice its part long
   * (its first piece ends where it may, and the finish replaces it with the parts it meets).
   */
  #cutEvery(): number {
    return !this.#parts || (this.#parts.afterFirst && this.#pieces.length === 0) ? 0 : this.#parts.every;
  }

  /** Where the open block is cut next after `from`, up to `max`, where the whole render begins a part of it (see `#cutEvery`), or -1; `wait` as `paragraphPartStart` tells. */
  #partStart(text: string, from: number, max: number): { start: number; wait: boolean } {
    const every = this.#cutEvery();
    if (every === 0) return { start: -1, wait: false };
    return this.#parts === PARAGRAPH_PARTS ? paragraphPartStart(text, from, max) : { start: partStart(text, from, max, every), wait: false };
  }

  /** How long a part is taken: PIECE characters, or fewer where the text read so far makes many elements. */
  #partLength(): number {
    return Math.max(2 * MIN_PIECE, Math.min(PIECE, Math.floor(PIECE_ELEMENTS / this.#density)));
  }

  /**
   * Reads the text after the pieces up to `end`, settling what is final in it, and then, as `as`
   * asks: `open`, the open block is the one drawn now (its tokens kept to be written once the
   * drawing knows it is short enough); `part`, it is kept as a piece if it is long (more than PIECE
   * characters or PIECE_ELEMENTS elements), and the next reading goes on after it; `paragraph`, as
   * `part`, and a paragraph (`end` being where the whole render begins a part of it) is kept
   * however long; `block`, what it holds is kept as a piece, unmarked (`end` is where the block
   * after it begins, see `#paragraphAt`); `piece`, it is kept as a piece. Answers the elements written (of the open block,
   * for `open`: to be written),
   * or `null`, writing nothing, for a part of more than twice PIECE_ELEMENTS elements that a
   * shorter one could be.
   */
  #read(text: string, end: number, as: 'open' | 'part' | 'cut' | 'block' | 'piece'): number | null {
    const from = this.#piecesEnd;
    const continued = from > this.#settledEnd && !this.#freshBlock ? this.#continued : null;
    const prefix = continued?.prefix ?? '';
    const rest = prefix + text.slice(from, end);
    const reading = readMarkdown(rest, this.#links, continued?.raw);
    const elements = elementsOf(reading.tokens);
    if (rest.length >= MIN_PIECE) this.#density = Math.max(elements / rest.length, MIN_DENSITY);
    if (as !== 'open' && elements > 2 * PIECE_ELEMENTS && end - from >= 2 * MIN_PIECE) return null;
    const settled = settledPart(rest, reading);
    if (settled.line > 0) {
      // What settled begins with the end of the block drawn in pieces, if there is one.
      this.#settledEnd = this.#piecesEnd = from + settled.end - prefix.length;
      this.#freshBlock = false;
      this.#settle(rest, reading, settled.count, settled.line, this.#settledEnd, continued);
    }
    const tokens = reading.tokens.slice(settled.count);
    // A paragraph of one line longer than half a part, after blocks that do not settle while that line
    // grows, is cut where the whole render's parts of it begin too (see `#paragraphAt`).
    let parts = tokens.length > 0 ? partsOf(tokens) : null;
    this.#paragraphAt = -1;
    // (Or a list, quote or heading that ends with such a line, cut where it begins.)
    const lastAt = tokens.findLastIndex((token) => token.level === 0 && token.nesting === 1);
    const nested = lastAt > 0 && parts === null && nestedLine(tokens.slice(lastAt)) !== null;
    // (Or a list or quote that ends with a code fence still open, cut where its parts begin.)
    if (parts === null && lastAt >= 0 && openFenceLine(tokens.slice(lastAt), rest) !== null) parts = CODE_PARTS;
    const lines = tokens.length > 3 && parts === null && endsWithParagraph(tokens) ? tokens.at(-3)!.map : nested ? [tokens[lastAt]!.map![0], tokens[lastAt]!.map![0] + 1] : null;
    if (lines && lines[1] - lines[0] === 1) {
      let at = 0;
      for (let line = 0; line < lines[0] && at >= 0; line++) at = rest.indexOf('\n', at) + 1 || -1;
      if (at >= prefix.length && rest.length - at > PARAGRAPH_PART / 2) {
        parts = PARAGRAPH_PARTS;
        this.#paragraphAt = from + at - prefix.length;
      }
    }
    if (tokens.length > 0) this.#parts = parts;
    const open = settled.line > 0 ? null : continued;
    const openElements = elementsOf(tokens) + (tokens.length > 0 ? rawCutDivs(open) : 0);
    if (as === 'open') {
      this.#openRead = { tokens, continued: open, src: rest };
      return openElements;
    }
    if (as === 'piece' || as === 'block' || (as === 'cut' && this.#parts !== null) || growing(rest, tokens, prefix.length) > PIECE || openElements > PIECE_ELEMENTS) {
      // A piece of a paragraph, a table or a code block is written as a part of it that the whole
      // render writes when the block is long (see PARAGRAPH_PART, TABLE_PART): one that begins and
      // ends where the whole render's part does, read alike, then stays once the text is finished
      // instead of being laid out again.
      const shown = continuedTokens(tokens, open, rest);
      let shape: string | undefined;
      let chain: (Direction | null)[] | undefined;
      if (as !== 'block' && shown.length > 0 && partsOf(shown) !== null && partLike(shown)) {
        const goesOn = open === null ? undefined : within(text, from);
        // A part of a list, quote or heading opens again what it goes on inside: the blocks around
        // the line cut inside, or the list or quote it begins in.
        const column = longCell(shown);
        if (nestedLine(shown) !== null) markChainPart(shown, open === null ? 0 : goesOn ? leadingOpenings(shown) : 1, { first: open === null, last: false, within: goesOn });
        else markPart(shown[0]!, { first: open === null, last: false, within: goesOn });
        if (column !== null) markCellRows(shown, open === null, column);
        markPartDirection(shown, open?.direction);
        // Cut inside a line that goes on in the next piece.
        if (!rest.endsWith('\n') && (column !== null || nestedLine(shown) !== null)) chain = chainDirections(shown, open?.chain ?? [], column);
        shape = '';
      }
      // Inside raw `div` elements, as the whole render writes its blocks there (a piece that ends
      // inside a raw block goes on with the raw elements open at its end instead).
      const inRaw = this.#rawAround(insideRawCut(shown, open), open?.raw != null, rawBlockCut(rest, tokens, new OpenElements()) !== null);
      if (shape !== undefined) shape = inRaw.inside ? undefined : shapeOf(inRaw.tokens);
      const { html, open: rawOpen, direction } = writeBlocks(inRaw.tokens, open?.direction);
      // Marked as a part, it is not marked as a continuation too.
      const piece = { html: open && shape === undefined ? html.replace(/^<([a-z][a-z0-9]*)/, '<$1 data-continued') : html };
      if (tokens.length > 0) {
        this.#pieces.push(piece);
        this.#piecesAt.push({ end, right: false, read: null, shape, raw: this.#rawUnknown ? null : this.#rawAt.copy() });
      }
      this.#continued = continuation(rest, tokens, rawOpen, open);
      this.#continued.direction = direction;
      this.#continued.chain = chain;
      this.#piecesEnd = end;
      this.#freshBlock = false;
    }
    return elements;
  }

  /**
   * The text for `source`, which extends the last one: only what was added is read for line ends,
   * and a text without carriage returns is the source itself (nothing copied). A carriage return at
   * the end of the last one is already the line feed that may follow.
   */
  #extend(source: string): string {
    let added = source.slice(this.#source.length);
    if (this.#source.endsWith('\r') && added.startsWith('\n')) added = added.slice(1);
    this.#source = source;
    if (this.#plain && !added.includes('\r')) return (this.#text = source);
    this.#plain = false;
    return (this.#text += added.replace(CARRIAGE_RETURN, '\n'));
  }

  /** The text for `source`, another text than the last one: every carriage return read as a line feed. */
  #replace(source: string): string {
    this.#source = source;
    this.#plain = !source.includes('\r');
    return (this.#text = this.#plain ? source : source.replace(CARRIAGE_RETURN, '\n'));
  }

  /**
   * The blocks of the complete text. A text seen first complete (one from the history) is drawn
   * whole at once, or from its end. A streamed one is finished a drawing at a time (`behind` until it
   * is), so that none holds the page's thread long: the text that came after the last drawing is
   * drawn first, as the whole render's blocks (never as streamed pieces that would be replaced too);
   * then the blocks that may differ from the whole render are replaced by its blocks (see
   * `#replacement`). A block drawn in pieces is one block of the whole render; definitions that
   * arrived after blocks read without them may name links there; blocks inside a raw `div` are
   * written inside one of their own, as the whole render writes them (render.ts `raw_parts`), and the
   * text is read again knowing the raw elements open where it is read from.
   */
  #finish(text: string): readonly MarkdownBlock[] {
    this.#finished = true;
    if (this.#replacing) return this.#replaceSome();
    if (this.#drawnEnd > 0 && !this.#ended && text.length > DRAW_BUDGET) {
      // The page draws the end of a stream with changes of its own (the message's buttons): a long
      // text is finished from the next drawing on.
      this.#ended = true;
      this.#behind = true;
      return (this.#blocks = [...this.#blocks]);
    }
    this.#ended = true;
    // The text from the first block that may differ from the whole render's, read again; a settled
    // block read without a definition that the whole text has is one such.
    // A short text's blocks inside raw `div` elements are not written as parts of them (render.ts).
    const right = (at: SettledAt) => at.right && !(at.wrapped && text.length <= RAW_PARTS_FROM);
    let from = this.#settledStart(this.#settledAt.findIndex((at) => !right(at)));
    let reading: Reading;
    let stale: (at: SettledAt) => boolean;
    for (;;) {
      // Read knowing the raw elements open there (a wrapper's), or from the beginning where that is not known.
      let rawOpen = from === 0 ? null : (this.#settledAt.find((at) => at.end === from)?.raw ?? null);
      if (from > 0 && rawOpen === null) from = 0;
      rawOpen = rawOpen?.copy() ?? null;
      reading = readMarkdown(text.slice(from), this.#links, null, from, rawOpen ?? undefined);
      const all = reading.references;
      const count = this.#linkCount + Object.keys(all).length;
      stale = ({ read }) =>
        read !== null &&
        (read.count !== count || Object.keys(read.own).some((label) => all[label]?.href !== read.own[label]!.href || all[label]?.title !== read.own[label]!.title));
      const start = this.#settledStart(this.#settledAt.findIndex(stale));
      if (start >= from) break;
      from = start;
    }
    this.#replacing = this.#replacement(text, from, reading, (at) => right(at) && !stale(at));
    return this.#replaceSome(text.length - from);
  }

  /** Where the settled block `index` begins in the text; where the settled blocks end for none (-1). */
  #settledStart(index: number): number {
    if (index < 0) return this.#settledEnd;
    return index === 0 ? 0 : this.#settledAt[index - 1]!.end;
  }

  /**
   * How the blocks shown from `from` on are replaced by the whole render's blocks of that text
   * (`reading`, read knowing every definition of the text before it): in segments that end where
   * both an old block ends and a block of the whole render begins, so that every drawing shows each
   * part of the text once, in order. A segment that is one old block that is `right` (read as the
   * whole text reads it) keeps that block.
   */
  #replacement(text: string, from: number, reading: Reading, right: (at: SettledAt) => boolean): Replacing {
    const first = this.#settledAt.findIndex((at) => at.end > from);
    const kept = first < 0 ? this.#settled : this.#settled.slice(0, first);
    const old: OldBlock[] = [];
    if (first >= 0) this.#settled.slice(first).forEach((block, i) => old.push({ block, ...this.#settledAt[first + i]! }));
    this.#pieces.forEach((block, i) => old.push({ block, ...this.#piecesAt[i]! }));
    // The open block shows the text up to where the last drawing ended; what came after it is drawn
    // as the whole render's blocks, not as the streamed pieces it would have been.
    if (this.#open) old.push({ block: this.#open, end: this.#drawnEnd, right: false, read: null });
    const shownEnd = old.length > 0 ? old.at(-1)!.end : from;
    // Where each line of the text read again begins, and where its blocks begin.
    const lineStarts = [from];
    for (let at = text.indexOf('\n', from); at >= 0; at = text.indexOf('\n', at + 1)) lineStarts.push(at + 1);
    /** Where a top-level block of the reading begins in the text: a part of a long paragraph may begin inside a line. */
    const startOf = (token: Token) => {
      const inLine = beginsInLine(token);
      return inLine === undefined ? lineStarts[token.map![0]]! : from + inLine;
    };
    /** The top-level blocks a segment may begin with: not one inside a raw element that holds blocks across them. */
    const begins = (token: Token) => token.level === 0 && token.nesting !== -1 && token.map !== null && !beginsInsideRaw(token);
    const inside = new Set(reading.tokens.filter((token) => token.level === 0 && token.map !== null && beginsInsideRaw(token)).map(startOf));
    const starts = new Set([...reading.starts.map((line) => lineStarts[line]!), ...reading.inLine.map((at) => from + at)].filter((at) => !inside.has(at)));
    // A long text with nothing drawn yet, drawn from its end.
    const fresh = this.#drawnEnd === 0;
    const fromEnd = fresh && this.#endFirst && text.length - from > DRAW_BUDGET;
    // Segments end where an old block ends and a block of the whole render begins; past the text
    // shown, where the whole render's blocks begin, of about PIECE characters, or DRAW_ELEMENTS
    // elements where the blocks make many (a table's parts), the last at least half a piece long.
    const ends = [...new Set(old.map((block) => block.end).filter((end) => end < text.length && starts.has(end)))];
    let last = Math.max(from, ...ends);
    let elements = 0;
    for (const token of reading.tokens) {
      if (begins(token)) {
        const start = startOf(token);
        if (start <= last) elements = 0;
        else if (start >= shownEnd && (start - last >= PIECE || elements >= DRAW_ELEMENTS) && text.length - start >= PIECE / 2) {
          ends.push(start);
          last = start;
          elements = 0;
        }
      }
      elements += elementsOf([token]);
    }
    ends.push(text.length);
    const segments: Segment[] = ends.map((end, i) => ({ tokens: [], length: end - (i === 0 ? from : ends[i - 1]!), elements: 0, old: [], block: null, kept: false }));
    let segment = 0;
    for (const token of reading.tokens) {
      if (begins(token)) {
        const start = startOf(token);
        while (segment < segments.length - 1 && start >= ends[segment]!) segment++;
      }
      segments[segment]!.tokens.push(token);
    }
    let at = 0;
    segments.forEach((each, i) => {
      while (at < old.length && old[at]!.end <= ends[i]!) each.old.push(old[at++]!);
      each.elements = elementsOf(each.tokens);
      // One old block that shows what the whole render does there stays: a settled block read as
      // the whole text reads it, or a piece of a paragraph written as the whole render's part.
      const only = each.old.length === 1 && each.old[0]!.end === ends[i] ? each.old[0]! : null;

      if (only && (right(only) || (only.shape !== undefined && only.shape === shapeOf(each.tokens)))) {
        each.block = each.old[0]!.block;
        each.kept = true;
      }
    });
    // The segments that show text not shown yet go first, from the first of them on; then the others.
    let unshown = segments.findIndex((_, i) => ends[i]! > shownEnd);
    if (unshown < 0) unshown = segments.length;
    const order = [...segments.keys()].slice(unshown).concat([...segments.keys()].slice(0, unshown));
    return { kept, segments, order, written: 0, shown: 0, fresh, fromEnd };
  }

  /**
   * A drawing of a finished text whose blocks are being replaced: writes and shows the next
   * segments (in their order) until it has spent DRAW_BUDGET characters (`spent` of them in reading)
   * or DRAW_ELEMENTS elements, at least one segment unless the reading spent them; a text that had
   * nothing drawn is drawn whole at once. A segment that keeps its old block costs nothing.
   */
  #replaceSome(spent = 0): readonly MarkdownBlock[] {
    const replacing = this.#replacing!;
    if (replacing.fromEnd) return this.#drawBefore(spent);
    const { segments, order } = replacing;
    const all = replacing.fresh && !replacing.fromEnd;
    let characters = spent;
    let elements = 0;
    for (let steps = 0; replacing.shown < segments.length && (all || (steps === 0 && spent < DRAW_BUDGET) || (characters < DRAW_BUDGET && elements < DRAW_ELEMENTS)); steps++) {
      // Written (read, written and sanitised) and shown (laid out): each costs about its size.
      const segment = segments[order[replacing.shown++]!]!;
      if (segment.kept) continue;
      segment.block = written(segment.tokens);
      characters += segment.length;
      elements += segment.elements;
    }
    replacing.written = replacing.shown;
    // Each segment as its block once shown, else as the old blocks it replaces.
    const shown = new Set(order.slice(0, replacing.shown));
    this.#blocks = [
      ...replacing.kept,
      ...segments.flatMap((segment, i) => (shown.has(i) ? [segment.block!] : segment.old.map((old) => old.block))).filter((block) => block.html !== '')
    ];
    this.#behind = replacing.shown < segments.length;
    if (!this.#behind) {
      // What is shown is the whole render: a text that comes next is read anew.
      this.#replacing = null;
      this.#whole = true;
    }
    return this.#blocks;
  }

  /**
   * A drawing of a text drawn from its end: writes the segments before those shown, the last one
   * back, until it has spent DRAW_BUDGET characters (`spent` of them in reading) or written
   * DRAW_ELEMENTS elements, at least one segment.
   */
  #drawBefore(spent: number): readonly MarkdownBlock[] {
    const replacing = this.#replacing!;
    const { segments } = replacing;
    let characters = spent;
    let elements = 0;
    for (let steps = 0; replacing.shown < segments.length && (steps === 0 || (characters < DRAW_BUDGET && elements < DRAW_ELEMENTS)); steps++) {
      const segment = segments[segments.length - 1 - replacing.shown++]!;
      segment.block = written(segment.tokens);
      characters += segment.length;
      elements += segment.elements;
    }
    replacing.written = replacing.shown;
    this.#blocks = segments
      .slice(segments.length - replacing.shown)
      .map((segment) => segment.block!)
      .filter((block) => block.html !== '');
    this.#behind = replacing.shown < segments.length;
    if (!this.#behind) {
      this.#replacing = null;
      this.#whole = true;
    }
    return this.#blocks;
  }

  /**
   * Settles the text of `reading` (of `src`) before `line`, which ends at `end` in the text: its tokens (the
   * first `count`) become one block, written and sanitised in one go, and its definitions hold for
   * every later block. Read as the continuation `continued` of a block drawn in pieces, they follow
   * its pieces, which settle too.
   */
  #settle(src: string, reading: Reading, count: number, line: number, end: number, continued: Continuation | null = null): void {
    if (line === 0) return;
    const own = Object.keys(reading.references);
    const last = this.#readWith.at(-1);
    let read = { count: this.#linkCount + own.length, own: reading.references };
    if (own.length > 0 || last === undefined || last.count !== read.count || Object.keys(last.own).length > 0) this.#readWith.push(read);
    else read = last;
    for (const { label, line: at } of reading.definitions) {
      if (at >= line || label in this.#links) continue;
      this.#links[label] = reading.references[label]!;
      this.#linkCount++;
    }
    this.#settled.push(...this.#pieces);
    this.#settledAt.push(...this.#piecesAt);
    this.#pieces = [];
    this.#piecesAt = [];
    const tokens = reading.tokens.slice(0, count);
    // Raw elements left open by a block before stand around this one in the whole render.
    const inRaw = this.#rawAround(tokens, continued?.raw != null, false);
    const block = tokens.length > 0 ? written(inRaw.tokens, continued, src) : { html: '' };
    if (block.html !== '') {
      this.#settled.push(block);
      this.#settledAt.push({ end, right: continued === null && !inRaw.inside && !holdsLongBlock(tokens, src), read, raw: this.#rawUnknown ? null : this.#rawAt.copy(), wrapped: inRaw.tokens !== tokens });
    }
  }

  /**
   * `tokens`, kept as a settled block or a piece after those before (see `#rawAt`), inside the raw
   * `div` elements open there as the whole render writes them (render.ts `inRawDivs`), taking the
   * raw elements open past them; `inside` where what is open there is not known (`continuesRaw`: a
   * raw block drawn in pieces, judged from its first piece on, which knew nothing before it; `cut`:
   * they end inside a raw block, which goes on with its own), or where the whole render draws them
   * with the blocks around them.
   */
  #rawAround(tokens: Token[], continuesRaw: boolean, cut: boolean): { tokens: Token[]; inside: boolean } {
    if (continuesRaw || cut || this.#rawUnknown) {
      this.#rawUnknown = true;
      return { tokens, inside: true };
    }
    const inRaw = inRawDivs(tokens, this.#rawAt, { opens: true, closes: true });
    return inRaw;
  }

  #restart(): void {
    this.#whole = false;
    this.#settledEnd = 0;
    this.#settled = [];
    this.#rawAt = new OpenElements();
    this.#rawUnknown = false;
    this.#links = Object.create(null);
    this.#linkCount = 0;
    this.#readWith = [];
    this.#pieces = [];
    this.#piecesEnd = 0;
    this.#continued = { prefix: '', table: false };
    this.#open = null;
    this.#openRead = { tokens: [], continued: null, src: '' };
    this.#drawnEnd = 0;
    this.#behind = false;
    this.#density = MIN_DENSITY;
    this.#settledAt = [];
    this.#piecesAt = [];
    this.#replacing = null;
    this.#ended = false;
    this.#parts = null;
    this.#paragraphAt = -1;
    this.#freshBlock = false;
  }
}
