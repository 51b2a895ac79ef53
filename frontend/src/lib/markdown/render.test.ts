import { Marked } from 'marked';
import { afterEach, describe, expect, it } from 'vitest';
import { isSafeHref, marked, renderMarkdown } from './render';

// The tests here run without waiting on anything, and the test runner's worker reports to the runner
// only when it waits: on a busy machine a minute of them back to back makes its report time out.
// Letting the event loop turn after each test carries the reports.
afterEach(() => new Promise<void>((resolve) => setImmediate(resolve)));

describe('renderMarkdown', () => {
  it('renders GitHub-flavoured Markdown and keeps single line breaks', () => {
    const html = renderMarkdown('**bold** ~~gone~~\nnext line\n\n| a | b |\n|---|---|\n| 1 | 2 |');
    expect(html).toContain('<strong>bold</strong>');
    expect(html).toContain('<del>gone</del>');
    expect(html).toContain('<br>');
    expect(html).toContain('<table>');
  });

  it('gives nothing for an empty text', () => {
    expect(renderMarkdown('')).toBe('');
    expect(renderMarkdown(null)).toBe('');
  });

  it('leaves script, event handlers and foreign classes inert', () => {
    const html = renderMarkdown('<img src=x onerror="alert(1)"> <span class="fixed inset-0" onclick="x()">hi</span> <script>alert(2)</script>');
    expect(html).not.toMatch(/onerror|onclick|<script|<img|class=/);
    expect(html).toContain('<span>hi</span>');
  });

  it('keeps a code block language class and task boxes only as disabled check boxes', () => {
    const html = renderMarkdown('```ts\nlet x = 1;\n```\n\n- [x] done\n\n<input type="text" value="fake">');
    expect(html).toContain('class="language-ts"');
    expect(html).toMatch(/<input[^>]*type="checkbox"[^>]*>/);
    expect(html).toMatch(/<input[^>]*disabled/);
    expect(html).not.toContain('type="text"');
  });

  it.each([
    ['https://example.org/x', true],
    ['mailto:a@b.c', true],
    ['/assistants', true],
    ['#top', true],
    ['docs/page', true],
    ['javascript:alert(1)', false],
    [' JavaScript:alert(1)', false],
    ['data:text/html,x', false],
    ['file:///etc/passwd', false]
  ])('judges the link target %s', (href, safe) => {
    expect(isSafeHref(href)).toBe(safe);
    const html = renderMarkdown(`[link](${href.trim()})`);
    if (safe) expect(html).toContain('target="_blank" rel="noopener noreferrer"');
    else expect(html).not.toContain('<a');
  });
});

describe('the shortcut past setext headings', () => {
  const plain = new Marked({ gfm: true, breaks: true, async: false });
  it.each([
    ['setext headings', 'Title\n===\n\nSub\ntitle\n---\ntext\n\nx\n  ---  \n\ny\n=\n'],
    ['underlines that are not', 'para\n\n---\n\n- item\n---\n\n> quote\n---\n\na\n- b\n---\n\nz\n    ---\n\nw\n-- -\n'],
    ['blank lines of spaces and tabs', 'one\n \t \n===\n\ntwo\nthree\n\t\n---\nfour\n===='],
    ['line ends and fences', 'a\r\n---\r\n\nb\n```\n---\n```\nc\n~~~\n===\n~~~\n'],
    ['paragraphs without headings', Array.from({ length: 50 }, (_, i) => `Line ${i} **b**\nnext\n\n`).join('')]
  ])('reads %s as the lexer does without it', (_, doc) => {
    expect(marked.lexer(doc)).toEqual(plain.lexer(doc));
  });
});
