// The Markdown display of messages: GitHub-flavoured Markdown (tables, strike-through, task lists,
// bare links) with every line break kept, links limited to safe targets, and the HTML sanitised to
// a small set of elements and attributes before a page inserts it.
//
// Raw HTML in a message keeps only what the display can show: a tag of an element it does not keep
// (a comment, `<title>`, `<script>`, `<input>`) is written as the text the model wrote, so that
// nothing after it is swallowed; in running text, the elements that hold blocks are text as well,
// and a phrasing element is kept only with its closing tag in the same run of text. The only check
// box shown is a task list item's own.
//
// Images are never loaded: an image shows its description, a link to its address where a link may
// keep that address. Nesting is bounded (block quotes and lists together, emphasis, strike-through
// and links together): what stands deeper is read as text. Whatever the text, the display never
// throws: a text it cannot read is shown as plain text.

import DOMPurify from 'dompurify';
import { Lexer, Marked, Tokenizer, type Links, type Token, type Tokens } from 'marked';

/** Elements that hold blocks: kept where raw HTML begins a block, text inside running text. */
const BLOCK_ELEMENTS = new Set([
  'p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'li', 'blockquote', 'hr', 'pre', 'table', 'thead', 'tbody',
  'tr', 'th', 'td', 'div'
]);
/** Elements of running text, kept with their closing tag. */
const PHRASING_ELEMENTS = new Set(['strong', 'em', 'del', 's', 'code', 'a', 'span']);
/** Elements without content or closing tag. */
const VOID_ELEMENTS = new Set(['br']);

// `input` only for the check box the writer draws for a task list item: a raw one is text.
const ALLOWED_TAGS = [...BLOCK_ELEMENTS, ...PHRASING_ELEMENTS, ...VOID_ELEMENTS, 'input'];
const ALLOWED_ATTR = ['href', 'target', 'rel', 'class', 'type', 'checked', 'disabled'];

/** A target a link may keep: in-app paths, fragments, web, mail and phone links, or a relative one. */
export function isSafeHref(raw: string): boolean {
  const href = raw.trim();
  if (href.startsWith('/') || href.startsWith('#')) return true;
  const scheme = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(href);
  if (!scheme) return true;
  return ['http', 'https', 'mailto', 'tel'].includes(scheme[1]!.toLowerCase());
}

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);
}

/** Markup written as text, as the lexer writes text: a character reference stays one. */
function asText(markup: string): string {
  return markup.replace(/[<>]|&(?!#\d{1,7};|#[Xx][a-fA-F0-9]{1,6};|\w+;)/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;' })[c]!);
}

/**
 * The deepest nesting the display reads: of block quotes and list items together, and of emphasis,
 * strike-through and links together. The lexer and the writer recurse once per level (a block quote
 * of about 2,000 levels overflowed the stack), and a nested list costs a reading of its text per
 * level. No answer needs a tenth of it; deeper markup is read as the text it is.
 */
export const MAX_NESTING = 32;

let blockDepth = 0;
let inlineDepth = 0;

/** Runs a tokenizer rule of the lexer one level deeper, or declines it (undefined) past the bound. */
function nested<T>(level: 'block' | 'inline', rule: () => T): T | undefined {
  if ((level === 'block' ? blockDepth : inlineDepth) >= MAX_NESTING) return undefined;
  if (level === 'block') blockDepth++;
  else inlineDepth++;
  try {
    return rule();
  } finally {
    if (level === 'block') blockDepth--;
    else inlineDepth--;
  }
}

/** A text as plain paragraphs with its line breaks, everything in it escaped: what the display falls back to. */
export function plainHtml(text: string): string {
  return text
    .replace(/\r\n?/g, '\n')
    .split(/\n[ \t]*\n/)
    .filter((paragraph) => paragraph.trim() !== '')
    .map((paragraph) => `<p>${escapeHtml(paragraph).replace(/\n/g, '<br>')}</p>\n`)
    .join('');
}

/** The one Markdown reader and writer of the interface; the streamed display lexes and parses with it. */
export const marked = new Marked({ gfm: true, breaks: true, async: false });

// A setext heading's underline (`===` or `---` alone on a line) stands before the first blank line
// of the text where one can begin.
const BLANK_LINE = /\n[ \t]*\n/;
const SETEXT_UNDERLINE = /\n {0,3}(?:=+|-+)[ \t]*(?:\n|$)/;

/** The start of a raw HTML block and its tag's name, if it begins with a tag. */
const HTML_BLOCK_START = /^ {0,3}<\/?([a-zA-Z][a-zA-Z0-9-]*)/;

marked.use({
  tokenizer: {
    // The lexer tries a setext heading before every paragraph. In the window's JavaScript engine
    // that rule costs over half a millisecond per paragraph even where it cannot match (about
    // 1.5 s of a 250 KB answer). Without an underline before the first blank line it cannot match,
    // and the paragraph rule reads the block as before; `false` lets the lexer's own rule decide.
    lheading(src: string) {
      const blank = BLANK_LINE.exec(src);
      const head = blank ? src.slice(0, blank.index + 1) : src;
      return SETEXT_UNDERLINE.test(head) ? false : undefined;
    },
    // Raw HTML begins a block only with the tag of an element that holds blocks. Anything else (an
    // element the display drops, one of running text, a comment or declaration) is read as the
    // paragraph it stands in, whose tags are then judged one by one. The decision rests on the tag's
    // name alone, so that a text read a window at a time is read as the whole.
    html(src: string) {
      const start = HTML_BLOCK_START.exec(src);
      return start && BLOCK_ELEMENTS.has(start[1]!.toLowerCase()) ? false : undefined;
    },
    // A tag in running text leaves the lexer's state alone: the lexer would stop escaping the text
    // after an opening `<code>`, `<pre>`, `<kbd>` or `<script>`, and stop finding bare links after
    // an `<a>`, up to a closing tag that may never come. Whether a tag is kept is decided when the
    // tokens are written.
    tag(src: string) {
      if (src.charCodeAt(0) !== 60) return undefined; // <
      const cap = this.rules.inline.tag.exec(src);
      if (!cap) return undefined;
      return { type: 'html', raw: cap[0], text: cap[0], block: false, inLink: this.lexer.state.inLink, inRawBlock: false };
    },
    // The rules that read what they hold by calling the lexer again, one level deeper each.
    blockquote(src: string) {
      return nested('block', () => Tokenizer.prototype.blockquote.call(this, src));
    },
    list(src: string) {
      return nested('block', () => Tokenizer.prototype.list.call(this, src));
    },
    emStrong(src: string, masked: string, prevChar?: string) {
      return nested('inline', () => Tokenizer.prototype.emStrong.call(this, src, masked, prevChar));
    },
    del(src: string, masked: string, prevChar?: string) {
      return nested('inline', () => Tokenizer.prototype.del.call(this, src, masked, prevChar));
    },
    link(src: string) {
      return nested('inline', () => Tokenizer.prototype.link.call(this, src));
    },
    reflink(src: string, links: Links) {
      return nested('inline', () => Tokenizer.prototype.reflink.call(this, src, links));
    }
  },
  renderer: {
    link(this: InlineWriter, token: Tokens.Link): string {
      if (anchorOpen || !isSafeHref(token.href)) return this.parser.parseInline(token.tokens);
      return anchor(token.href, () => this.parser.parseInline(token.tokens));
    },
    // Nothing is fetched: the description stands for the image, a link to its address where that
    // is safe (the address itself when there is no description).
    image(this: InlineWriter, token: Tokens.Image): string {
      if (anchorOpen || !isSafeHref(token.href)) return this.parser.parseInline(token.tokens ?? []);
      return anchor(token.href, () => {
        const description = this.parser.parseInline(token.tokens ?? []);
        return description.trim() === '' ? escapeHtml(token.href.trim()) : description;
      });
    }
  }
});

interface InlineWriter {
  parser: { parseInline(tokens: Token[]): string };
}

/** An anchor is being written: a link or image inside it is its text (anchors do not nest). */
let anchorOpen = false;

function anchor(href: string, content: () => string): string {
  anchorOpen = true;
  let text: string;
  try {
    text = content();
  } finally {
    anchorOpen = false;
  }
  return `<a href="${escapeHtml(href.trim())}" target="_blank" rel="noopener noreferrer">${text}</a>`;
}

/** A tag in raw HTML: its name in lower case, whether it closes, whether it is written self-closing. */
interface Tag {
  name: string;
  closing: boolean;
  selfClosing: boolean;
}

const TAG_NAME = /^<(\/?)([a-zA-Z][a-zA-Z0-9-]*)/;

/** The tag `markup` (as the lexer's tag rule matched it) stands for; none for a comment or declaration. */
function readTag(markup: string): Tag | undefined {
  const name = TAG_NAME.exec(markup);
  if (!name) return undefined;
  return { name: name[2]!.toLowerCase(), closing: name[1] === '/', selfClosing: markup.endsWith('/>') };
}

/**
 * Which of `tags` (in the order they stand in one run of text or one raw block) are kept. A void
 * element's tag is kept; a phrasing element's only in a pair of an opening and a closing tag with
 * everything between them closed as well (left open, the HTML parser would carry it into every
 * later paragraph); a block element's only where `blocks` allows it.
 */
function keptTags(tags: (Tag | undefined)[], blocks: boolean): boolean[] {
  const kept = tags.map(() => false);
  const open: number[] = [];
  tags.forEach((tag, i) => {
    if (tag === undefined) return;
    if (VOID_ELEMENTS.has(tag.name)) kept[i] = !tag.closing;
    else if (BLOCK_ELEMENTS.has(tag.name)) kept[i] = blocks;
    else if (!PHRASING_ELEMENTS.has(tag.name) || tag.selfClosing) return;
    else if (!tag.closing) open.push(i);
    else if (open.length > 0 && tags[open.at(-1)!]!.name === tag.name) {
      kept[open.pop()!] = true;
      kept[i] = true;
    }
  });
  return kept;
}

/** A raw HTML block with every tag it does not keep, and every other `<`, written as text. */
function rawBlock(raw: string, tagRule: RegExp): string {
  const found: { at: number; length: number; tag: Tag | undefined }[] = [];
  for (let at = raw.indexOf('<'); at >= 0; at = raw.indexOf('<', at + 1)) {
    const cap = tagRule.exec(raw.slice(at));
    if (!cap) continue;
    found.push({ at, length: cap[0].length, tag: readTag(cap[0]) });
    at += cap[0].length - 1;
  }
  const kept = keptTags(found.map((f) => f.tag), true);
  let html = '';
  let from = 0;
  found.forEach((f, i) => {
    if (!kept[i]) return;
    html += asText(raw.slice(from, f.at)) + raw.slice(f.at, f.at + f.length);
    from = f.at + f.length;
  });
  return html + asText(raw.slice(from));
}

/**
 * Decides, for every raw HTML token in `tokens` and in the tokens they hold, what it writes: its
 * markup where it is kept, else its text. Each run of inline tokens (a paragraph, a heading, a
 * table cell, a list item's text, the text of a link or an emphasis) is judged on its own.
 */
function judgeHtml(tokens: Token[], tagRule: RegExp): void {
  const inline = tokens.filter((t): t is Tokens.Tag => t.type === 'html' && !t.block);
  if (inline.length > 0) {
    const kept = keptTags(inline.map((t) => readTag(t.raw)), false);
    inline.forEach((token, i) => (token.text = kept[i] ? token.raw : asText(token.raw)));
  }
  for (const token of tokens) {
    if (token.type === 'html' && token.block) token.text = rawBlock(token.raw, tagRule);
    else if (token.type === 'table') {
      for (const cell of token.header) judgeHtml(cell.tokens, tagRule);
      for (const row of token.rows) for (const cell of row) judgeHtml(cell.tokens, tagRule);
    } else if (token.type === 'list') {
      for (const item of token.items) judgeHtml(item.tokens, tagRule);
    } else if ('tokens' in token && token.tokens) judgeHtml(token.tokens, tagRule);
  }
}

let hooked = false;
function installHooks(): void {
  if (hooked) return;
  hooked = true;
  DOMPurify.addHook('uponSanitizeAttribute', (node, data) => {
    // Classes only name a code block's language; anything else could borrow the page's styles.
    if (data.attrName === 'class') {
      const kept = data.attrValue.split(/\s+/).filter((name) => /^language-[\w+#.-]+$/.test(name));
      if (kept.length === 0) data.keepAttr = false;
      else data.attrValue = kept.join(' ');
    }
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
    // A raw anchor is a link as a Markdown one is: a safe target, opened outside the window.
    if (node.nodeName === 'A' && node.hasAttribute('href')) {
      if (!isSafeHref(node.getAttribute('href')!)) node.removeAttribute('href');
      else {
        node.setAttribute('target', '_blank');
        node.setAttribute('rel', 'noopener noreferrer');
      }
    }
  });
}

/** Sanitises HTML that `marked` wrote, with the allow-list and hooks above. */
export function sanitizeHtml(html: string): string {
  installHooks();
  return DOMPurify.sanitize(html, { ALLOWED_TAGS, ALLOWED_ATTR, ALLOW_DATA_ATTR: false });
}

/**
 * Writes tokens that `marked` lexed as sanitised HTML, deciding first which raw tags are kept. The
 * one road from tokens to what a page inserts: a whole text and a streamed one's blocks take it.
 */
export function writeMarkdown(tokens: Token[]): string {
  judgeHtml(tokens, Lexer.rules.inline.breaks.tag);
  return sanitizeHtml(marked.parser(tokens));
}

/**
 * Turns a message's Markdown into sanitised HTML; an empty text gives an empty string. Never throws:
 * a text that cannot be read as Markdown is shown as plain text.
 */
export function renderMarkdown(text: string | null | undefined): string {
  if (!text) return '';
  try {
    return writeMarkdown(marked.lexer(text));
  } catch (error) {
    console.error('Failed to render Markdown, showing it as plain text:', error);
    return plainHtml(text);
  }
}
