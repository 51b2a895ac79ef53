// A streamed message's Markdown drawn block by block. The text grows at its end, so the top-level
// blocks before the last one are final: each is written and sanitised once, when it settles, and
// never read again; only the text after them (the open last block) is lexed, written and sanitised
// on each update. A finished message shows exactly what `renderMarkdown` gives for its whole text,
// and like it the display never throws: a text it cannot read is shown as plain text.

import { Lexer, type Links, type Token, type Tokens } from 'marked';
import { marked, plainHtml, renderMarkdown, writeMarkdown } from './render';

export interface MarkdownBlock {
  /** Sanitised HTML of one or more top-level Markdown blocks. */
  readonly html: string;
}

/**
 * Whether a block or any block inside it is raw HTML, which may open an element that the next
 * blocks stand in. Raw tags in running text cannot: those kept are closed in the same run.
 */
function holdsHtml(tokens: Token[]): boolean {
  return tokens.some((token) => {
    if (token.type === 'html') return token.block === true;
    if (token.type === 'blockquote') return holdsHtml((token as Tokens.Blockquote).tokens);
    if (token.type === 'list') return (token as Tokens.List).items.some((item) => holdsHtml(item.tokens));
    return false;
  });
}

function written(tokens: Token[]): MarkdownBlock {
  return { html: writeMarkdown(tokens) };
}

/**
 * Lexes `src` knowing the link definitions `links` (a label to its target), as if they stood in
 * the same text: a definition names links in every block of a text, before or after it. Answers
 * the tokens and the definitions known at the end (`links` and those in `src`; the first of a
 * label wins).
 */
function lex(src: string, links: Links): { tokens: Token[]; links: Links } {
  const lexer = new Lexer(marked.defaults);
  Object.assign(lexer.tokens.links, links);
  const tokens = lexer.lex(src);
  return { tokens, links: tokens.links };
}

/** Whether two sets of link definitions name the same labels with the same targets and titles. */
function sameLinks(a: Links, b: Links): boolean {
  if (a === b) return true;
  const labels = Object.keys(a);
  if (labels.length !== Object.keys(b).length) return false;
  return labels.every((label) => {
    const other = b[label];
    return other !== undefined && other.href === a[label]!.href && (other.title ?? null) === (a[label]!.title ?? null);
  });
}

/** Line ends as the lexer reads them: a carriage return, alone or before a line feed, is a line feed. */
const CARRIAGE_RETURN = /\r\n?/g;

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
 * One message's display. Confined to the component that shows the message; `update` is called with
 * the text as it stands and answers the blocks to insert, the settled ones as the same objects as
 * before so that their DOM stays.
 */
export class StreamingMarkdown {
  /** The text as last given. */
  #source = '';
  /** The text the blocks show: `#source` with its line ends as the lexer reads them. */
  #text = '';
  #finished = false;
  /** The blocks are one render of the whole text (nothing settled to build on). */
  #whole = true;
  /** Where the settled blocks end in the text. */
  #settledEnd = 0;
  #settled: MarkdownBlock[] = [];
  /** A settled block is raw HTML or holds one: its sanitised markup may differ from the whole document's. */
  #settledHtml = false;
  /** The link definitions of the settled blocks, the first of each label. */
  #links: Links = Object.create(null);
  /** The definitions the settled blocks were lexed with (one entry for a run of equal ones). */
  #linksUsed: Links[] = [];
  /** Every definition of a finished text, known before it is read again. */
  #allLinks: Links | null = null;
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
    this.#finished = !streaming;
    this.#blocks = source === '' ? [] : [{ html: plainHtml(source) }];
    return this.#blocks;
  }

  #update(source: string, streaming: boolean): readonly MarkdownBlock[] {
    const text = this.#lineEnds(source);
    // Only a text that extends what was drawn block by block builds on the settled blocks.
    const extended = !this.#whole && text.length >= this.#text.length && text.startsWith(this.#text);
    if (!extended) this.#restart();
    this.#text = text;
    // A finished text shown at once (a stored answer) is read as if it had streamed, a window at a
    // time.
    if (!streaming) return this.#finish(text);
    this.#finished = false;
    const settling = this.#advance(text);
    const rest = text.slice(this.#settledEnd);
    const { tokens, links } = lex(rest, this.#allLinks ?? this.#links);
    const settled = settledPart(rest, tokens);
    this.#settling(rest.slice(0, settled.end), tokens.slice(0, settled.count), links);
    this.#settle(settling, tokens.slice(0, settled.count));
    this.#settledEnd += settled.end;
    const open = tokens.slice(settled.count);
    this.#blocks = open.length > 0 ? [...this.#settled, written(open)] : [...this.#settled];
    return this.#blocks;
  }

  /**
   * `source` with every carriage return, alone or before a line feed, read as a line feed, as the
   * lexer reads it; for a text that extends the last one, only what was added is read. A growing
   * text keeps its prefix: a carriage return at its end is already the line feed that may follow.
   */
  #lineEnds(source: string): string {
    const before = this.#source;
    if (source === before) return this.#text;
    this.#source = source;
    if (!source.startsWith(before)) return source.replace(CARRIAGE_RETURN, '\n');
    let added = source.slice(before.length);
    if (before.endsWith('\r') && added.startsWith('\n')) added = added.slice(1);
    return this.#text + added.replace(CARRIAGE_RETURN, '\n');
  }

  /**
   * The last block once the text is complete. A raw HTML block may reach across blocks in the whole
   * document: such a text is drawn whole once. Definitions that arrived after blocks that were
   * lexed without them may name links there: the text is read again, window by window, knowing all
   * of them.
   */
  #finish(text: string): readonly MarkdownBlock[] {
    this.#finished = true;
    const settling = this.#advance(text);
    const rest = text.slice(this.#settledEnd);
    const { tokens, links } = lex(rest, this.#allLinks ?? this.#links);
    if (this.#settledHtml || holdsHtml(settling) || holdsHtml(tokens)) return this.#renderWhole(text, true);
    if (this.#allLinks === null && this.#linksUsed.some((used) => !sameLinks(used, links))) {
      this.#restart();
      this.#allLinks = links;
      return this.#finish(text);
    }
    this.#allLinks = null;
    this.#settle(settling);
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
      const { tokens, links } = lex(part, this.#allLinks ?? this.#links);
      const settled = settledPart(part, tokens);
      if (settled.count === 0) {
        // One block longer than the window: a wider one.
        window *= 2;
        continue;
      }
      this.#settling(part.slice(0, settled.end), tokens.slice(0, settled.count), links);
      settling.push(...tokens.slice(0, settled.count));
      this.#settledEnd += settled.end;
      window = WINDOW;
    }
    return settling;
  }

  /**
   * Notes `tokens` (the text `source`) as final, lexed knowing the definitions `links`: the
   * definitions among them hold for every later block.
   */
  #settling(source: string, tokens: Token[], links: Links): void {
    if (tokens.length === 0) return;
    const last = this.#linksUsed.at(-1);
    if (last === undefined || !sameLinks(last, links)) this.#linksUsed.push(links);
    if (!source.includes(']:')) return;
    marked.walkTokens(tokens, (token) => {
      if (token.type === 'def' && !Object.hasOwn(this.#links, token.tag)) {
        this.#links[token.tag] = { href: token.href, title: token.title };
      }
    });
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
    this.#links = Object.create(null);
    this.#linksUsed = [];
    this.#allLinks = null;
  }
}
