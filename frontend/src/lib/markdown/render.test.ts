import { describe, expect, it } from 'vitest';
import { isSafeHref, renderMarkdown } from './render';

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
