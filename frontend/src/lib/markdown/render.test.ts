import spec from 'commonmark-spec';
import MarkdownIt from 'markdown-it';
import { describe, expect, it } from 'vitest';
import { isSafeHref, renderMarkdown, sanitizeHtml } from './render';

/** The nodes a page gets from `html`. */
function drawn(html: string): DocumentFragment {
  const template = document.createElement('template');
  template.innerHTML = html;
  return template.content;
}

const squashed = (text: string | null) => (text ?? '').replace(/\s+/g, ' ').trim();

/** Elements that would run, swallow or hide what follows them, or stand in for the page. */
const FOREIGN = 'script, style, title, xmp, plaintext, iframe, template, textarea, select, noscript, img, svg, input, [onload], [onclick], [onerror]';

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
    const shown = drawn(html);
    expect(shown.querySelectorAll('script, img, [onerror], [onclick], [class]')).toHaveLength(0);
    expect(html).toContain('<span>hi</span>');
    // What the display does not keep reads as written.
    expect(shown.textContent?.trim()).toBe('<img src=x onerror="alert(1)"> hi <script>alert(2)</script>');
  });

  it('keeps a code block language class, and draws a task list item\'s check box disabled and no other', () => {
    const text = '```ts\nlet x = 1;\n```\n\n- [x] done\n- [ ] open\n\n<input type="text" value="fake"> <input type="checkbox" checked>';
    const html = renderMarkdown(text);
    expect(html).toContain('class="language-ts"');
    const shown = drawn(html);
    expect([...shown.querySelectorAll('input')].map((box) => [box.type, box.checked, box.disabled])).toEqual([
      ['checkbox', true, true],
      ['checkbox', false, true]
    ]);
    expect(shown.lastElementChild?.textContent).toBe('<input type="text" value="fake"> <input type="checkbox" checked>');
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

describe('the CommonMark examples', () => {
  /** The words a page shows for `html`, in order. */
  const words = (html: string) => drawn(html).textContent?.match(/[\p{L}\p{N}]+/gu) ?? [];
  /** The words of `expected` that `shown` lacks, taken in order. */
  const lost = (expected: string[], shown: string[]) => {
    let at = 0;
    return expected.filter((word) => {
      const found = shown.indexOf(word, at);
      if (found >= 0) at = found + 1;
      return found < 0;
    });
  };
  const sections = [...new Set(spec.tests.map((example) => example.section))];

  it.each(sections)('show every word of the reference in %s', (section) => {
    for (const example of spec.tests.filter((e) => e.section === section)) {
      // The specification writes tabs as arrows.
      const markdown = example.markdown.replace(/\u2192/g, '\t');
      const reference = example.html.replace(/\u2192/g, '\t');
      expect(lost(words(reference), words(renderMarkdown(markdown))), `example ${example.number}: ${JSON.stringify(markdown)}`).toEqual([]);
    }
  });
});

describe('raw HTML in an answer', () => {
  const LATER = '\n\nA later paragraph with **bold** text.\n\n- a later item';
  /** Where a tag may stand; `start` marks the places where it begins a block. */
  const PLACES: [string, (tag: string) => string, boolean][] = [
    ['running text', (tag) => `Give the page a name with the ${tag} element. This sentence must stay visible.`, false],
    ['the start of a paragraph', (tag) => `${tag} names the page. This sentence must stay visible.`, true],
    ['a line of its own', (tag) => `${tag}\nThis sentence must stay visible.`, true],
    ['a list item', (tag) => `- use ${tag} here\n- This sentence must stay visible.`, false],
    ['a block quote', (tag) => `> quoted ${tag} here\n> This sentence must stay visible.`, false],
    ['a table cell', (tag) => `| a | b |\n|---|---|\n| ${tag} | This sentence must stay visible. |`, false],
    ['a heading', (tag) => `## The ${tag} element\n\nThis sentence must stay visible.`, false]
  ];
  const forms = (name: string) => [
    `<${name}>`,
    `</${name}>`,
    `<${name} class="x" onload="alert(1)">`,
    `<${name.toUpperCase()}>`,
    `<${name}/>`,
    `<${name}\n  data-x="1">`
  ];

  it.each([
    ['title'], ['style'], ['xmp'], ['plaintext'], ['iframe'], ['template'], ['textarea'], ['select'], ['script'], ['noscript'],
    ['input'], ['b'], ['details'], ['div'], ['p'], ['table'], ['li'], ['pre'], ['h1'], ['hr']
  ])('shows <%s> as written and everything after it, wherever it stands', (name) => {
    const keptBlock = ['div', 'p', 'table', 'li', 'pre', 'h1', 'hr'].includes(name);
    for (const [place, write, start] of PLACES) {
      // An element that holds blocks is kept where it begins one (see below).
      if (keptBlock && start) continue;
      for (const tag of forms(name)) {
        // A table row is one line.
        if (place === 'a table cell' && tag.includes('\n')) continue;
        const text = write(tag) + LATER;
        const shown = drawn(renderMarkdown(text));
        const what = `${JSON.stringify(tag)} in ${place}`;
        expect(squashed(shown.textContent), what).toContain(squashed(tag));
        expect(shown.textContent, what).toContain('This sentence must stay visible.');
        expect(shown.querySelectorAll(FOREIGN), what).toHaveLength(0);
        // The later blocks stand as written, on their own.
        const last = shown.lastElementChild!;
        expect([last.localName, last.textContent?.trim()], what).toEqual(['ul', 'a later item']);
        const later = last.previousElementSibling!;
        expect([later.localName, later.innerHTML], what).toEqual(['p', 'A later paragraph with <strong>bold</strong> text.']);
      }
    }
  });

  it('keeps a tag that holds blocks where it begins one', () => {
    const shown = drawn(renderMarkdown('<div>\nInside the <title> block, <em>kept</em>\n</div>\n\n<table><tr><td>cell</td></tr></table>\n\nafter'));
    expect(shown.querySelector('div')?.textContent?.trim()).toBe('Inside the <title> block, kept');
    expect(shown.querySelector('div em')?.textContent).toBe('kept');
    expect(shown.querySelector('table td')?.textContent).toBe('cell');
    expect(shown.lastElementChild?.outerHTML).toBe('<p>after</p>');
  });

  it.each([
    ['balanced phrasing tags', 'Some <strong>bold <em>and</em></strong> and <code>x < y</code>, <del>gone</del>, <s>old</s>, <span>plain</span>', 'strong em, code, del, s, span'],
    ['line breaks', 'one<br>two<br/>three', 'br'],
    ['a line break in a table cell', '| a | b |\n|---|---|\n| one<br>two | <strong>s</strong> |', 'td br, td strong'],
    ['a raw link', 'See <a href="https://example.org">the site</a>.', 'a[href="https://example.org"][target=_blank][rel="noopener noreferrer"]']
  ])('keeps %s', (_, text, css) => {
    const shown = drawn(renderMarkdown(`${text}\n\nafter`));
    for (const selector of css.split(', ')) expect(shown.querySelector(selector), selector).not.toBeNull();
    expect(shown.textContent).not.toMatch(/<\/?(strong|em|code|del|s|span|br|a)\b/);
    expect(shown.lastElementChild?.outerHTML).toBe('<p>after</p>');
  });

  it.each([
    ['an opening tag left open', 'Some <strong>bold that never closes\n\nA later paragraph.', ['<strong>']],
    ['a closing tag with no opening one', 'Some text</em> and more\n\nA later paragraph.', ['</em>']],
    ['tags closed in the wrong order', '<strong><em>x</strong></em>\n\nA later paragraph.', ['<strong>', '</strong>']],
    ['a pair split across paragraphs', 'Open <span>here\n\nA later paragraph.</span>', ['<span>', '</span>']],
    ['a pair split by emphasis', '*a <code>b* c</code>\n\nA later paragraph.', ['<code>', '</code>']],
    ['a self-closing span', 'an <span/> here\n\nA later paragraph.', ['<span/>']]
  ])('writes %s as text, so that it takes in nothing after it', (_, text, tags) => {
    const shown = drawn(renderMarkdown(text));
    for (const tag of tags) expect(shown.textContent).toContain(tag);
    expect(shown.lastElementChild?.outerHTML).toMatch(/^<p>A later paragraph\.(&lt;\/span&gt;)?<\/p>$/);
  });

  it('escapes the text after a tag that the lexer reads as raw', () => {
    const shown = drawn(renderMarkdown('Open <code> then <b c & d, or <kbd>k</kbd> <pre> 1 < 2\n\nThis paragraph must stay.'));
    expect(shown.textContent).toContain('Open <code> then <b c & d, or <kbd>k</kbd> <pre> 1 < 2');
    expect(shown.lastElementChild?.outerHTML).toBe('<p>This paragraph must stay.</p>');
  });

  it('shows comments, declarations and processing instructions as written', () => {
    const text = '<!-- a comment -->\n\n<!DOCTYPE html>\n\n<?xml version="1.0"?>\n\n<![CDATA[ data ]]>\n\ninline <!-- too --> end';
    expect(drawn(renderMarkdown(text)).textContent).toBe(
      '<!-- a comment -->\n<!DOCTYPE html>\n<?xml version="1.0"?>\n<![CDATA[ data ]]>\ninline <!-- too --> end\n'
    );
  });

  it('leaves tags in code spans and fenced code as they were', () => {
    const plain = new MarkdownIt('default', { html: true, breaks: true });
    const text = 'Use `<title>` and `</textarea>`.\n\n```html\n<title>x</title>\n<script>alert(1)</script>\n```\n\n    <style>indented</style>';
    expect(renderMarkdown(text)).toBe(sanitizeHtml(plain.render(text)));
    expect(drawn(renderMarkdown(text)).querySelectorAll('code')).toHaveLength(4);
  });

  it('drops a raw link to a target a Markdown link may not keep', () => {
    const shown = drawn(renderMarkdown('<a href="ftp://example.org/x">ftp</a> and <a href=" JavaScript:alert(1)">js</a>'));
    expect([...shown.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual([null, null]);
    expect(shown.textContent?.trim()).toBe('ftp and js');
  });
});
