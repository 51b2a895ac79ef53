// A streamed message's Markdown drawn block by block. The text grows at its end, so the top-level
// blocks before the last one are final: each is written and sanitised once, when it settles, and
// never read again; only the text after them (the open part) is read, written and sanitised again.
// A finished message shows exactly what `renderMarkdown` gives for its whole text, and like it the
// display never throws: a text it cannot read is shown as plain text.
//
// An open part may grow long without settling (a paragraph without a blank line, a long list or
// code block). Read again at every drawing, it would cost the square of its length, so once it is
// longer than READ_ALWAYS it is read again only when it has grown by a fraction of what was last
// read (READ_GROWTH), up to a line break or space; meanwhile the text that came after that reading
// is shown as written after the open block, in a block of its own: laid out inside the block, it
// would lay out the whole block again at every drawing. All the readings of a part then add up to a
// few times its length, and a drawing between them costs what its new text costs.

import type { Token } from 'markdown-it';
import { plainHtml, readMarkdown, renderMarkdown, writeMarkdown, type Reading, type References } from './render';

export interface MarkdownBlock {
  /** Sanitised HTML of one or more top-level Markdown blocks. */
  readonly html: string;
  /**
   * Text that came after what `html` shows and was not read yet (only on the last block of a text
   * that streams): shown as written, after the block.
   */
  readonly tail?: string;
  /** The tail goes on from a code block. */
  readonly tailInCode?: boolean;
}

/** How long an open part may be and still be read again at every drawing. */
export const READ_ALWAYS = 16_384;
/** By how much of what was last read a longer open part grows before it is read again. */
export const READ_GROWTH = 1 / 8;

/** Whether a block or any block inside it is raw HTML, which may open an element that the next blocks stand in. */
const holdsHtml = (tokens: Token[]) => tokens.some((token) => token.type === 'html_block');

function written(tokens: Token[]): MarkdownBlock {
  return { html: writeMarkdown(tokens) };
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
 * the text as it stands and answers the blocks to insert, the settled ones as the same objects as
 * before so that their DOM stays.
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
  /**
   * The open part's block as last read (none when it held no block), how much of the part was read,
   * and whether it ends in a code block.
   */
  #open: { block: MarkdownBlock | null; read: number; code: boolean } = { block: null, read: 0, code: false };
  #blocks: readonly MarkdownBlock[] = [];
  /** The text that could not be read, when one could not: it and what extends it are plain text. */
  #failed: string | null = null;

  /** The blocks for `source`; `streaming` tells whether more may follow. Never throws. */
  update(source: string, streaming: boolean): readonly MarkdownBlock[] {
    if (source === this.#source && this.#finished === !streaming) return this.#blocks;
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
    const open = this.#open;
    const rest = text.length - this.#settledEnd;
    if (rest <= READ_ALWAYS) this.#read(text, text.length);
    else if (rest >= open.read * (1 + READ_GROWTH)) {
      // Up to the last line break that came since, or else the last space, so that what is left
      // starts a line or a word.
      const from = this.#settledEnd + open.read;
      const lineBreak = text.lastIndexOf('\n');
      const cut = lineBreak >= from ? lineBreak : text.lastIndexOf(' ');
      this.#read(text, cut >= from ? cut + 1 : text.length);
    }
    const tail = text.slice(this.#settledEnd + this.#open.read);
    const block = this.#open.block ?? { html: '' };
    const last = tail === '' ? block : { html: block.html, tail, tailInCode: this.#open.code };
    this.#blocks = last.html === '' && tail === '' ? [...this.#settled] : [...this.#settled, last];
    return this.#blocks;
  }

  /** Reads the open part of `text` up to `end`, settling what is final in it. */
  #read(text: string, end: number): void {
    const rest = text.slice(this.#settledEnd, end);
    const reading = readMarkdown(rest, this.#links);
    const settled = settledPart(rest, reading);
    this.#settle(reading, settled.count, settled.line);
    this.#settledEnd += settled.end;
    const tokens = reading.tokens.slice(settled.count);
    const last = tokens.findLast((t) => t.level === 0 && t.nesting !== -1);
    this.#open = {
      block: tokens.length > 0 ? written(tokens) : null,
      read: end - this.#settledEnd,
      code: last?.type === 'fence' || last?.type === 'code_block'
    };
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
   * document, and definitions that arrived after blocks read without them may name links there:
   * such a text is drawn whole once.
   */
  #finish(text: string): readonly MarkdownBlock[] {
    this.#finished = true;
    const rest = text.slice(this.#settledEnd);
    const reading = readMarkdown(rest, this.#links);
    if (this.#settledEnd > 0 && (this.#settledHtml || holdsHtml(reading.tokens) || !this.#readWithAll(reading.references))) {
      return this.#renderWhole(text);
    }
    this.#open = { block: reading.tokens.length > 0 ? written(reading.tokens) : null, read: rest.length, code: false };
    this.#blocks = this.#open.block ? [...this.#settled, this.#open.block] : [...this.#settled];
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
   * written and sanitised in one go, and its definitions hold for every later block.
   */
  #settle(reading: Reading, count: number, line: number): void {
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
    const tokens = reading.tokens.slice(0, count);
    const block = tokens.length > 0 ? written(tokens) : { html: '' };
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
    this.#open = { block: null, read: 0, code: false };
  }
}
