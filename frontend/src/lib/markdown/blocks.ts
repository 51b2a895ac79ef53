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
// grown; a finished text drawn in pieces is drawn whole once.

import type { Token } from 'markdown-it';
import { plainHtml, rawBlockCut, readMarkdown, renderMarkdown, writeBlocks, type OpenElements, type RawBlockCut, type Reading, type References } from './render';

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
/** The most elements a drawing of a streaming text writes beyond its open block. */
export const DRAW_ELEMENTS = 4 * PIECE_ELEMENTS;
/** The shortest piece cut for its elements. */
const MIN_PIECE = 256;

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

/** Whether a block or any block inside it is raw HTML, which may open an element that the next blocks stand in. */
const holdsHtml = (tokens: Token[]) => tokens.some((token) => token.type === 'html_block');

/**
 * How text that continues a block drawn in pieces is read: after `prefix`, which makes it that block;
 * or, going on from a raw HTML block, as the rest of it (`raw`).
 */
interface Continuation {
  /** Lines read before the text: a fence's opening line, a table's header and delimiter rows. */
  prefix: string;
  /** The prefix is a table's header, which is not drawn again. */
  table: boolean;
  raw?: RawBlockCut | null;
}

/**
 * `tokens` written; when they continue a block drawn in pieces (`continued`), without the header a
 * table's prefix gave them, and with their first element marked as the continuation it is. Also
 * answers the raw elements left open after them.
 */
function writtenOpen(tokens: Token[], continued?: Continuation | null): [MarkdownBlock, OpenElements] {
  if (!continued) {
    const { html, open } = writeBlocks(tokens);
    return [{ html }, open];
  }
  let shown = tokens;
  if (continued.table && tokens[0]?.type === 'table_open') {
    const headEnd = tokens.findIndex((t) => t.type === 'thead_close');
    shown = [tokens[0], ...tokens.slice(headEnd + 1)];
  } else if (continued.table && tokens[0]?.type === 'table_text') {
    // A table shown as its text: without the header's two lines.
    const text = tokens[0];
    text.content = text.content.slice(text.content.indexOf('\n', text.content.indexOf('\n') + 1) + 1);
  }
  const { html, open } = writeBlocks(shown);
  return [{ html: html.replace(/^<([a-z][a-z0-9]*)/, '<$1 data-continued') }, open];
}

const written = (tokens: Token[], continued?: Continuation | null): MarkdownBlock => writtenOpen(tokens, continued)[0];

/** A fence's closing line: spaces, then a run of its marker at least as long, then spaces. */
const closesFence = (line: string, marker: string) => {
  const trimmed = line.trim();
  return trimmed.length >= marker.length && trimmed === marker[0]!.repeat(trimmed.length) && line.length - line.trimStart().length < 4;
};

/**
 * How to read the text that continues the last top-level block of `tokens` (read from `src`, written
 * with the raw elements `open` left open): a code fence still open goes on after its opening line,
 * a table after its header and delimiter rows, a raw HTML block as its rest with the raw elements
 * open at the cut; any other block reads on as it stands.
 */
function continuation(src: string, tokens: Token[], open: OpenElements): Continuation {
  const raw = rawBlockCut(src, tokens, open);
  if (raw) return { prefix: '', table: false, raw };
  const last = tokens.findLast((t) => t.level === 0 && t.nesting !== -1 && t.map !== null);
  const alone = { prefix: '', table: false };
  if (last?.type !== 'fence' && last?.type !== 'table_open') return alone;
  const lines = src.split('\n');
  const [first, end] = last.map!;
  if (last.type === 'table_open') return { prefix: `${lines[first]}\n${lines[first + 1]}\n`, table: true };
  if (end - first >= 2 && closesFence(lines[end - 1] ?? '', last.markup)) return alone;
  return { prefix: `${lines[first]}\n`, table: false };
}

/**
 * How long the last top-level block of `tokens` (read from `src`, after `prefix` characters read
 * before the text) has grown: the characters from its first line to the end.
 */
function growing(src: string, tokens: Token[], prefix: number): number {
  const last = tokens.findLast((t) => t.level === 0 && t.nesting !== -1 && t.map !== null);
  if (!last) return 0;
  let at = 0;
  for (let line = 0; line < last.map![0] && at >= 0; line++) at = src.indexOf('\n', at) + 1 || -1;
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
 * One message's display. Confined to the component that shows the message; `update` is called with
 * the text as it stands and answers the blocks to insert, the settled ones and the pieces kept as
 * the same objects as before so that their DOM stays.
 */
export class StreamingMarkdown {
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
  /** A settled block is raw HTML or holds one: its sanitised markup may differ from the whole document's. */
  #settledHtml = false;
  /** The link definitions of the settled blocks, the first of each label, and how many. */
  #links: References = Object.create(null);
  #linkCount = 0;
  /** The definitions each settled part was read with. */
  #readWith: ReadWith[] = [];
  /** The pieces kept of the open block, where they end in the text, and how the text after them reads. */
  #pieces: MarkdownBlock[] = [];
  #piecesEnd = 0;
  #continued: Continuation = { prefix: '', table: false };
  /** A block was drawn in pieces: the finished text is drawn whole. */
  #inPieces = false;
  /** The open part's block as last read (none when it held no block), and its tokens before they are written. */
  #open: MarkdownBlock | null = null;
  #openRead: { tokens: Token[]; continued: Continuation | null } = { tokens: [], continued: null };
  /** Where the text drawn while it streams ends, and whether text after it waits for the next drawing. */
  #drawnEnd = 0;
  #behind = false;
  #blocks: readonly MarkdownBlock[] = [];
  /** The text that could not be read, when one could not: it and what extends it are plain text. */
  #failed: string | null = null;

  /**
   * A streaming text came faster than a drawing takes in: what the blocks show ends before it, and
   * `update` with the same text draws more of it.
   */
  get behind(): boolean {
    return this.#behind;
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
    // Only a text that extends what was drawn block by block builds on the settled blocks.
    const extended = !this.#whole && source.startsWith(this.#source);
    const text = extended ? this.#extend(source) : this.#replace(source);
    if (!extended) this.#restart();
    if (!streaming) return this.#finish(text);
    this.#finished = false;
    // A drawing takes in at most DRAW_BUDGET characters more than the last one drew, and writes at
    // most DRAW_ELEMENTS elements: the rest is drawn next (`behind`), as if it had not come yet.
    let end = text.length;
    if (end - this.#drawnEnd > DRAW_BUDGET) end = pieceEnd(text, this.#drawnEnd + DRAW_BUDGET / 2, this.#drawnEnd + DRAW_BUDGET);
    // What is longer than a piece after the settled blocks and the pieces is taken in a part at a time.
    for (let elements = 0; end - this.#piecesEnd > PIECE; ) {
      if (elements > DRAW_ELEMENTS) {
        // No less than the drawing before showed.
        end = Math.max(this.#piecesEnd, Math.min(this.#drawnEnd, end));
        break;
      }
      const from = this.#piecesEnd;
      elements += this.#take(text, pieceEnd(text, from + PIECE, Math.min(end, from + 2 * PIECE)), false);
      // Nothing settled nor kept: the last block is short, and the one before it settles once the
      // lines after it have come.
      if (this.#piecesEnd === from) break;
    }
    this.#behind = end < text.length;
    this.#drawnEnd = end;
    // The open block, read at every drawing; one of many elements gives up its first part as a piece
    // until it holds few enough, and is written once it does.
    for (let opened = this.#read(text, end, 'open') ?? 0; opened > PIECE_ELEMENTS && end - this.#piecesEnd >= 2 * MIN_PIECE; ) {
      const from = this.#piecesEnd;
      const size = end - from;
      this.#take(text, pieceEnd(text, from + size / 4, from + size / 2), true);
      opened = this.#read(text, end, 'open') ?? 0;
    }
    const { tokens, continued } = this.#openRead;
    this.#open = tokens.length > 0 ? written(tokens, continued) : null;
    this.#blocks = [...this.#settled, ...this.#pieces, ...(this.#open ? [this.#open] : [])];
    return this.#blocks;
  }

  /**
   * Takes in the text after the pieces up to `end` (or less, where it holds many elements):
   * settles what is final in it, and keeps its open block as a piece if that is long, in
   * characters or elements, or with `force`. Answers the elements it wrote.
   */
  #take(text: string, end: number, force: boolean): number {
    const from = this.#piecesEnd;
    for (;;) {
      const taken = this.#read(text, end, force ? 'piece' : 'part');
      if (typeof taken === 'number') return taken;
      // Too many elements to write in one go: a shorter part.
      end = pieceEnd(text, from + (end - from) / 4, from + (end - from) / 2);
    }
  }

  /**
   * Reads the text after the pieces up to `end`, settling what is final in it, and then, as `as`
   * asks: `open`, the open block is the one drawn now (its tokens kept to be written once the
   * drawing knows it is short enough); `part`, it is kept as a piece if it is long (more than PIECE
   * characters or PIECE_ELEMENTS elements), and the next reading goes on after it; `piece`, it is
   * kept as a piece. Answers the elements written (of the open block, for `open`: to be written),
   * or `null`, writing nothing, for a part of more than twice PIECE_ELEMENTS elements that a
   * shorter one could be.
   */
  #read(text: string, end: number, as: 'open' | 'part' | 'piece'): number | null {
    const from = this.#piecesEnd;
    const continued = from > this.#settledEnd ? this.#continued : null;
    const prefix = continued?.prefix ?? '';
    const rest = prefix + text.slice(from, end);
    const reading = readMarkdown(rest, this.#links, continued?.raw);
    const elements = elementsOf(reading.tokens);
    if (as !== 'open' && elements > 2 * PIECE_ELEMENTS && end - from >= 2 * MIN_PIECE) return null;
    const settled = settledPart(rest, reading);
    if (settled.line > 0) {
      // What settled begins with the end of the block drawn in pieces, if there is one.
      this.#settle(reading, settled.count, settled.line, continued);
      this.#settledEnd = this.#piecesEnd = from + settled.end - prefix.length;
    }
    const tokens = reading.tokens.slice(settled.count);
    const open = settled.line > 0 ? null : continued;
    const openElements = elementsOf(tokens);
    if (as === 'open') {
      this.#openRead = { tokens, continued: open };
      return openElements;
    }
    if (as === 'piece' || growing(rest, tokens, prefix.length) > PIECE || openElements > PIECE_ELEMENTS) {
      const [piece, rawOpen] = writtenOpen(tokens, open);
      if (tokens.length > 0) this.#pieces.push(piece);
      this.#continued = continuation(rest, tokens, rawOpen);
      this.#piecesEnd = end;
      this.#inPieces = true;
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
   * The last block once the text is complete. A raw HTML block may reach across blocks in the whole
   * document, definitions that arrived after blocks read without them may name links there, and a
   * block drawn in pieces is one block: such a text is drawn whole once.
   */
  #finish(text: string): readonly MarkdownBlock[] {
    this.#finished = true;
    this.#behind = false;
    if (this.#inPieces) return this.#renderWhole(text);
    const rest = text.slice(this.#settledEnd);
    const reading = readMarkdown(rest, this.#links);
    if (this.#settledEnd > 0 && (this.#settledHtml || holdsHtml(reading.tokens) || !this.#readWithAll(reading.references))) {
      return this.#renderWhole(text);
    }
    this.#open = reading.tokens.length > 0 ? written(reading.tokens) : null;
    this.#blocks = this.#open ? [...this.#settled, this.#open] : [...this.#settled];
    return this.#blocks;
  }

  /** Whether every settled part was read knowing exactly the definitions `all` (of the whole text). */
  #readWithAll(all: References): boolean {
    const count = this.#linkCount + Object.keys(all).length;
    return this.#readWith.every(
      (used) =>
        used.count === count &&
        Object.keys(used.own).every((label) => all[label]?.href === used.own[label]!.href && all[label]?.title === used.own[label]!.title)
    );
  }

  /**
   * Settles the text of `reading` before `line`: its tokens (the first `count`) become one block,
   * written and sanitised in one go, and its definitions hold for every later block. Read as the
   * continuation `continued` of a block drawn in pieces, they follow its pieces, which settle too.
   */
  #settle(reading: Reading, count: number, line: number, continued: Continuation | null = null): void {
    if (line === 0) return;
    const own = Object.keys(reading.references);
    const last = this.#readWith.at(-1);
    const read = { count: this.#linkCount + own.length, own: reading.references };
    if (own.length > 0 || last === undefined || last.count !== read.count || Object.keys(last.own).length > 0) this.#readWith.push(read);
    for (const { label, line: at } of reading.definitions) {
      if (at >= line || label in this.#links) continue;
      this.#links[label] = reading.references[label]!;
      this.#linkCount++;
    }
    this.#settled.push(...this.#pieces);
    this.#pieces = [];
    const tokens = reading.tokens.slice(0, count);
    const block = tokens.length > 0 ? written(tokens, continued) : { html: '' };
    if (block.html !== '') this.#settled.push(block);
    this.#settledHtml ||= holdsHtml(tokens);
  }

  #renderWhole(text: string): readonly MarkdownBlock[] {
    this.#restart();
    this.#text = text;
    this.#finished = true;
    this.#whole = true;
    const html = renderMarkdown(text);
    this.#blocks = html === '' ? [] : [{ html }];
    return this.#blocks;
  }

  #restart(): void {
    this.#whole = false;
    this.#settledEnd = 0;
    this.#settled = [];
    this.#settledHtml = false;
    this.#links = Object.create(null);
    this.#linkCount = 0;
    this.#readWith = [];
    this.#pieces = [];
    this.#piecesEnd = 0;
    this.#continued = { prefix: '', table: false };
    this.#inPieces = false;
    this.#open = null;
    this.#openRead = { tokens: [], continued: null };
    this.#drawnEnd = 0;
    this.#behind = false;
  }
}
