// The Markdown display of messages: GitHub-flavoured Markdown (tables, strike-through, task lists,
// bare links) with every line break kept, links limited to safe targets, and the HTML sanitised to
// a small set of elements and attributes before a page inserts it.

import DOMPurify from 'dompurify';
import { Marked, type Tokens } from 'marked';

const ALLOWED_TAGS = [
  'p', 'br', 'strong', 'em', 'del', 's', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'li',
  'blockquote', 'hr', 'pre', 'code', 'a', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'span', 'div', 'input'
];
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

/** The one Markdown reader and writer of the interface; the streamed display lexes and parses with it. */
export const marked = new Marked({ gfm: true, breaks: true, async: false });

// A setext heading's underline (`===` or `---` alone on a line) stands before the first blank line
// of the text where one can begin.
const BLANK_LINE = /\n[ \t]*\n/;
const SETEXT_UNDERLINE = /\n {0,3}(?:=+|-+)[ \t]*(?:\n|$)/;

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
    }
  },
  renderer: {
    link(this: { parser: { parseInline(tokens: Tokens.Generic[]): string } }, token: Tokens.Link): string {
      const text = this.parser.parseInline(token.tokens);
      if (!isSafeHref(token.href)) return text;
      return `<a href="${escapeHtml(token.href.trim())}" target="_blank" rel="noopener noreferrer">${text}</a>`;
    }
  }
});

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
    // The only input kept is a task list's check box, shown and never editable.
    if (node.nodeName === 'INPUT') {
      if (node.getAttribute('type') !== 'checkbox') {
        node.remove();
        return;
      }
      node.setAttribute('disabled', '');
    }
  });
}

/** Sanitises HTML that `marked` wrote, with the allow-list and hooks above. */
export function sanitizeHtml(html: string): string {
  installHooks();
  return DOMPurify.sanitize(html, { ALLOWED_TAGS, ALLOWED_ATTR, ALLOW_DATA_ATTR: false });
}

/** Turns a message's Markdown into sanitised HTML; an empty text gives an empty string. */
export function renderMarkdown(text: string | null | undefined): string {
  if (!text) return '';
  return sanitizeHtml(marked.parse(text) as string);
}
