// A streamed message's Markdown drawn block by block. The text grows at its end, so the top-level
// blocks before the last one are final: each is written and sanitised once, when it settles, and
// never read again; only the text after them (the open last block) is lexed, written and sanitised
// on each update. A finished message shows exactly what `renderMarkdown` gives for its whole text.

import type { Token } from 'marked';
import { marked, renderMarkdown, sanitizeHtml } from './render';

export interface MarkdownBlock {
  /** Sanitised HTML of one or more top-level Markdown blocks. */
  readonly html: string;
}

/** Whether a token or any token inside it is raw HTML. */
function holdsHtml(tokens: Token[]): boolean {
  let found = false;
  marked.walkTokens(tokens, (token) => {
    if (token.type === 'html') found = true;
  });
  return found;
}

function written(tokens: Token[]): MarkdownBlock {
  return { html: sanitizeHtml(marked.parser(tokens)) };
}

/**
 * How many of `tokens` (lexed from `rest`) are final, and where they end in `rest`. A block is
 * final once a later block has begun with two complete lines: a block's kind shows on its first
 * line (a table on its second, the delimiter row), and until then the line may still turn out to
 * continue the block before it (a list item's indented paragraph, a fence that is inline code).
 */
function settledPart(rest: string, tokens: Token[]): { count: number; end: number } {
  const lastBreak = rest.lastIndexOf('\n');
  const limit = lastBreak > 0 ? rest.lastIndexOf('\n', lastBreak - 1) : -1;
  let settled = { count: 0, end: 0 };
  let offset = 0;
  for (let i = 0; i < tokens.length; i++) {
    const token = tokens[i]!;
    if (offset > limit) break;
    if (i > 0 && token.type !== 'space') settled = { count: i, end: offset };
    // The lexer may join what it read into an earlier token's text: offsets past that are unknown.
    if (!rest.startsWith(token.raw, offset)) break;
    offset += token.raw.length;
  }
  return settled;
}

/** About how much text is lexed at a time. */
const WINDOW = 4096;

/**
 * What may begin a link definition: `[label]:` at the start of a line, after the marks of block
 * quotes and list items that hold it (code such as `-> dict[str, int]:` does not count).
 */
const LINK_DEFINITION = /^(?:[ \t>*+-]|\d{1,9}[.)])*\[[^\]]{0,999}\]:/m;

/**
 * A finished text that is drawn whole: a link definition may name a link of any block, and the
 * lexer reads carriage returns as line breaks, which would shift every offset.
 */
function wholeOnly(text: string): boolean {
  return text.includes('\r') || LINK_DEFINITION.test(text);
}

/**
 * One message's display. Confined to the component that shows the message; `update` is called with
 * the text as it stands and answers the blocks to insert, the settled ones as the same objects as
 * before so that their DOM stays.
 */
export class StreamingMarkdown {
  /** The text the blocks show. */
  #text = '';
  #finished = false;
  /** The blocks are one render of the whole text (nothing settled to build on). */
  #whole = true;
  /** Where the settled blocks end in the text. */
  #settledEnd = 0;
  #settled: MarkdownBlock[] = [];
  /** A settled block holds raw HTML: its sanitised markup may differ from the whole document's. */
  #settledHtml = false;
  #blocks: readonly MarkdownBlock[] = [];

  /** The blocks for `text`; `streaming` tells whether more may follow. */
  update(text: string, streaming: boolean): readonly MarkdownBlock[] {
    if (text === this.#text && this.#finished === !streaming) return this.#blocks;
    // Only a text that extends what was drawn block by block builds on the settled blocks.
    const extended = !this.#whole && text.length >= this.#text.length && text.startsWith(this.#text);
    if (!streaming) {
      if (extended) return this.#finish(text);
      // A finished text shown at once (a stored answer) is read as if it had streamed, a window at a
      // time, unless it is drawn whole anyway.
      if (wholeOnly(text)) return this.#renderWhole(text, true);
      this.#restart();
      this.#text = text;
      this.#settle(this.#advance(text), []);
      return this.#finish(text);
    }
    if (!extended) this.#restart();
    this.#text = text;
    this.#finished = false;
    // The lexer reads carriage returns as line breaks, which would shift every offset: such a text
    // is drawn whole.
    if (text.includes('\r', this.#settledEnd)) return this.#renderWhole(text, false);
    const settling = this.#advance(text);
    const rest = text.slice(this.#settledEnd);
    const tokens = marked.lexer(rest);
    const settled = settledPart(rest, tokens);
    this.#settle(settling, tokens.slice(0, settled.count));
    this.#settledEnd += settled.end;
    const open = tokens.slice(settled.count);
    this.#blocks = open.length > 0 ? [...this.#settled, written(open)] : [...this.#settled];
    return this.#blocks;
  }

  /**
   * The last block once the text is complete. A link definition may name a link of any block and a
   * raw tag may reach across blocks in the whole document: such a text is drawn whole once.
   */
  #finish(text: string): readonly MarkdownBlock[] {
    const rest = text.slice(this.#settledEnd);
    if (this.#settledHtml || wholeOnly(text)) return this.#renderWhole(text, true);
    const tokens = marked.lexer(rest);
    if (holdsHtml(tokens)) return this.#renderWhole(text, true);
    this.#text = text;
    this.#finished = true;
    const last = tokens.some((t) => t.type !== 'space') ? [written(tokens)] : [];
    this.#blocks = [...this.#settled, ...last];
    return this.#blocks;
  }

  /**
   * Settles the blocks of the text after the settled ones a window at a time, as if that text had
   * streamed in pieces of about `WINDOW` characters; answers the tokens that settled, and leaves
   * the last window's open part to the caller. The lexer's cost per token grows with the length of
   * the text it is given (some of its rules scan to the end of the text when they fail), so a long
   * text lexed in one go costs the square of its length.
   */
  #advance(text: string): Token[] {
    const settling: Token[] = [];
    let window = WINDOW;
    while (text.length - this.#settledEnd > window) {
      const cut = text.indexOf('\n', this.#settledEnd + window);
      if (cut < 0) break;
      const part = text.slice(this.#settledEnd, cut + 1);
      const tokens = marked.lexer(part);
      const settled = settledPart(part, tokens);
      if (settled.count === 0) {
        // One block longer than the window: a wider one.
        window *= 2;
        continue;
      }
      settling.push(...tokens.slice(0, settled.count));
      this.#settledEnd += settled.end;
      window = WINDOW;
    }
    return settling;
  }

  /** Adds what settled since the last update as one block, written and sanitised in one go. */
  #settle(...groups: Token[][]): void {
    const settling = groups.flat().filter((t) => t.type !== 'space');
    if (settling.length === 0) return;
    const block = written(settling);
    if (block.html !== '') this.#settled.push(block);
    this.#settledHtml ||= holdsHtml(settling);
  }

  #renderWhole(text: string, finished: boolean): readonly MarkdownBlock[] {
    this.#restart();
    this.#text = text;
    this.#finished = finished;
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
  }
}
