import spec from 'commonmark-spec';
import MarkdownIt from 'markdown-it';
import { describe, expect, it } from 'vitest';
import { StreamingMarkdown } from './blocks';
import { bareLinks, linkKeepingCuts } from './links';
import {
  breakLongRuns,
  LONG_RUN,
  MAX_INDENTS,
  MAX_NESTING,
  MAX_TABLE_CELLS,
  MAX_TABLE_COLUMNS,
  markdown,
  opensExternally,
  PARAGRAPH_PART,
  PART_REACH,
  plainHtml,
  renderMarkdown,
  RUN_BREAK,
  RUN_PIECE,
  sanitizeHtml,
  writeMarkdown
} from './render';

/** The nodes a page gets from `html`. */
function drawn(html: string): DocumentFragment {
  const template = document.createElement('template');
  template.innerHTML = html;
  return template.content;
}

const squashed = (text: string | null) => (text ?? '').replace(/\s+/g, ' ').trim();

/** The text a reader sees in `node`: its text without the breaks the display gives long runs. */
const seen = (node: Node) => (node.textContent ?? '').replaceAll(RUN_BREAK, '');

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

  // A link is drawn only where the window opens it (with the system's handler): web and mail
  // addresses. Any other target would look clickable and do nothing, or worse.
  it.each([
    ['https://example.org/x', true],
    ['HTTP://example.org', true],
    ['mailto:a@b.c', true],
    ['/assistants', false],
    ['/settings', false],
    ['#top', false],
    ['docs/page', false],
    ['tel:+15551234', false],
    ['https:example.org', false],
    ['javascript:alert(1)', false],
    [' JavaScript:alert(1)', false],
    ['data:text/html,x', false],
    ['file:///etc/passwd', false]
  ])('judges the link target %s', (href, opened) => {
    expect(opensExternally(href)).toBe(opened);
    for (const text of [`[link](${href.trim()})`, `<a href="${href}">link</a>`, `[link][r]\n\n[r]: ${href.trim()}`]) {
      const shown = drawn(renderMarkdown(text));
      expect(shown.textContent?.trim(), text).toBe('link');
      if (opened) expect(shown.querySelector('a[href][target=_blank][rel="noopener noreferrer"]'), text).not.toBeNull();
      else expect(shown.querySelector('a[href]'), text).toBeNull();
    }
    // An image shows its description, a link to its address only where the window opens it.
    const image = drawn(renderMarkdown(`![chart](${href.trim()})`));
    expect(image.textContent?.trim()).toBe('chart');
    expect(image.querySelectorAll('a[href]')).toHaveLength(opened ? 1 : 0);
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

  it.each([
    ['in running text', (a: string) => `Open ${a} now.`],
    ['in a raw block', (a: string) => `<div>\nOpen ${a} now.\n</div>`],
    ['in a table cell', (a: string) => `| x |\n|---|\n| Open ${a} now. |`]
  ])('draws a raw anchor without an address the window opens as its text: %s', (_, place) => {
    const anchors = [
      '<a href="/settings">the settings</a>',
      "<a href='#top'>the top</a>",
      '<a href=tel:+15551234 title="call">the phone</a>',
      '<a href="ftp://example.org/x">ftp</a>',
      '<a href=" JavaScript:alert(1)">js</a>',
      '<a href="&#104;ttps://example.org">encoded</a>',
      '<a name="here">no address</a>'
    ];
    for (const anchor of anchors) {
      const shown = drawn(renderMarkdown(place(anchor)));
      expect(shown.querySelector('a'), anchor).toBeNull();
      expect(shown.textContent, anchor).toContain(`Open ${/>(.*)</.exec(anchor)![1]} now.`);
    }
    // One the window opens stays a link, beside those that are text.
    const both = drawn(renderMarkdown(place('<a href="/settings">here</a> or <a href="https://example.org">there</a>')));
    expect([...both.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual(['https://example.org']);
  });
});

describe('raw HTML nested deeper than the display reads', () => {
  const SENTENCE = 'the sentence in the middle';
  /** The most elements named `name` that stand one inside the other. */
  const depth = (root: ParentNode, name: string) => {
    let most = 0;
    for (const el of root.querySelectorAll(name)) {
      let levels = 0;
      for (let at: Element | null = el; at; at = at.parentElement) if (at.localName === name) levels++;
      most = Math.max(most, levels);
    }
    return most;
  };
  const NESTED: [string, number][] = [
    ['blockquote', 500], ['div', 500], ['em', 500], ['strong', 500], ['span', 500],
    ['blockquote', 3000], ['div', 3000], ['span', 3000]
  ];
  const BLOCKS = ['blockquote', 'div'];
  /** Where the nested tags stand: their text, whether the display keeps any of them there, and which tags. */
  const PLACES: [string, (open: string, close: string, count: number) => string, (name: string) => boolean, [string, number][]][] = [
    ['at the start of a block', (open, close, count) => `${open.repeat(count)} ${SENTENCE} ${close.repeat(count)}`, () => true, NESTED],
    ['in running text', (open, close, count) => `Before ${open.repeat(count)} ${SENTENCE} ${close.repeat(count)} after`, (name) => !BLOCKS.includes(name), NESTED],
    [
      'one block each',
      (open, close, count) => `${`${open}\n\n`.repeat(count)}${SENTENCE}\n\n${`${close}\n\n`.repeat(count)}`,
      () => true,
      NESTED.filter(([name]) => BLOCKS.includes(name))
    ]
  ];

  describe.each(PLACES)('%s', (_, write, keeps, cases) => {
    it.each(cases)('<%s> %i deep is drawn no deeper than the bound, every word shown', (name, count) => {
      const text = `${write(`<${name}>`, `</${name}>`, count)}\n\nA later paragraph.`;
      const shown = drawn(renderMarkdown(text));
      expect(shown.textContent).toContain(SENTENCE);
      expect(shown.lastElementChild?.outerHTML).toBe('<p>A later paragraph.</p>');
      // The tags past the bound are text: all of them where none is kept.
      const kept = keeps(name) ? MAX_NESTING : 0;
      expect(depth(shown, name)).toBe(kept);
      expect(seen(shown).split(`<${name}>`).length - 1).toBe(count - kept);
      expect(seen(shown).split(`</${name}>`).length - 1).toBe(count - kept);
    });
  });

  it('counts raw elements across blocks, and forgets those a Markdown element closed', () => {
    const inQuote = `> ${'<div>'.repeat(20)}\n\n${'<div>'.repeat(20)}\n\n${SENTENCE}`;
    const shown = drawn(renderMarkdown(inQuote));
    // The quote's divs closed with it: the next ones stand at the top level, all kept.
    expect(depth(shown, 'div')).toBe(20);
    expect(seen(shown)).not.toContain('<div>');
    const stacked = drawn(renderMarkdown(`${'<div>'.repeat(20)}\n\n${'<div>'.repeat(20)}\n\n${SENTENCE}`));
    expect(depth(stacked, 'div')).toBe(MAX_NESTING);
    expect(seen(stacked).split('<div>').length - 1).toBe(40 - MAX_NESTING);
  });

  it('keeps raw tables and lists whose cells and items are not closed', () => {
    const rows = Array.from({ length: 40 }, (_, i) => `<tr><td>r${i}<td>s${i}`).join('');
    const items = Array.from({ length: 40 }, (_, i) => `<li>i${i}`).join('');
    const shown = drawn(renderMarkdown(`<table>${rows}</table>\n\n<ul>${items}</ul>\n\nafter`));
    expect(shown.querySelectorAll('td')).toHaveLength(80);
    expect(shown.querySelectorAll('li')).toHaveLength(40);
    expect(shown.textContent).not.toMatch(/<(td|tr|li)>/);
  });
});

describe('quotes and lists nested deep', () => {
  /** For each quote and list: how many quotes and lists stand around it, and whether it is drawn flat. */
  const indents = (root: ParentNode) => {
    const all = [...root.querySelectorAll('blockquote, ul, ol')];
    const levels = all.map((el) => {
      let around = 0;
      for (let at = el.parentElement; at; at = at.parentElement) if (['blockquote', 'ul', 'ol'].includes(at.localName)) around++;
      return [around, el.hasAttribute('data-flat')] as const;
    });
    return levels;
  };
  const line = (markers: string) => `${markers}the text`;
  it.each([
    ['quotes in Markdown', Array.from({ length: 40 }, (_, i) => line('>'.repeat(i + 1) + ' ')).join('\n')],
    ['lists in Markdown', Array.from({ length: 40 }, (_, i) => line(`${'  '.repeat(i)}- `)).join('\n')],
    ['quotes and lists in turn', line('> - '.repeat(20))],
    ['raw quotes and lists', `${'<blockquote><ul><li>'.repeat(20)}the text${'</li></ul></blockquote>'.repeat(20)}`],
    ['raw quotes and lists in Markdown quotes', `${'> '.repeat(6)}${'<blockquote><ol><li>'.repeat(10)}the text`]
  ])('%s indent up to MAX_INDENTS levels deep, and no deeper', (_, text) => {
    const shown = drawn(renderMarkdown(text));
    const found = indents(shown);
    expect(Math.max(...found.map(([around]) => around))).toBeGreaterThan(MAX_INDENTS);
    // Inside fewer than MAX_INDENTS others a quote or list indents; inside as many or more, it is flat.
    for (const [around, flat] of found) expect(flat, `inside ${around}`).toBe(around >= MAX_INDENTS);
    expect(seen(shown)).toContain('the text');
  });

  it('are marked flat only by the display: a raw attribute of that name is dropped', () => {
    const shown = drawn(renderMarkdown('<blockquote data-flat>quoted</blockquote>\n\n<ul data-flat=""><li>item</li></ul>'));
    expect(shown.querySelectorAll('[data-flat]')).toHaveLength(0);
  });
});

describe('texts whose markup made the reader slow', () => {
  const letters = (text: string | null | undefined) => (text ?? '').replace(/[^\p{L}\p{N}]/gu, '');
  const words = (count: number, map: (word: string, i: number) => string) =>
    Array.from({ length: count }, (_, i) => map(['the', 'lantern', 'keeps', 'a', 'steady', 'light'][i % 6]!, i)).join(' ');
  const CODE = ['f(*args, **kwargs)', 'self._cache_1', '__init__', 'x_1*2'];
  const TEXTS: [string, string][] = [
    ['brackets before most words', words(400, (w, i) => (i % 5 === 4 ? w : `[${w}`))],
    ['prose about code outside code spans', words(400, (w, i) => (i % 3 === 0 ? CODE[(i / 3) % 4]! : w))],
    ['`**_a ` repeated', '**_a '.repeat(400)],
    ['unclosed `**` every ten words', words(400, (w, i) => (i % 10 === 0 ? `**${w}` : w))],
    ['nested strong emphasis', `${'*a **a '.repeat(150)}b${' a** a*'.repeat(150)}`],
    ['`[a` repeated', '[a'.repeat(1000)],
    ['`_a ` and `*a_ ` repeated', `${'_a '.repeat(500)}\n\n${'*a_ '.repeat(500)}`],
    ['unclosed `[a](<b` repeated', '[a](<b'.repeat(300)],
    ['comments that never close', `</${'<!--'.repeat(500)}a`],
    ['`<a ` repeated', '<a '.repeat(600)],
    // Images without a target, which a page would not show.
    ['nested brackets and images', `${'['.repeat(800)}a${']'.repeat(800)}\n\n${'!['.repeat(300)}b${']()'.repeat(300)}`],
    ['a run of stars around a letter', `${'*'.repeat(2000)}x${'*'.repeat(2000)}`]
  ];

  it.each(TEXTS)('%s: every letter is shown in order, streamed as whole', (_, text) => {
    const whole = renderMarkdown(text);
    expect(letters(drawn(whole).textContent)).toBe(letters(text));
    const view = new StreamingMarkdown();
    for (let at = 97; at < text.length; at += 97) view.update(text.slice(0, at), true);
    expect(view.update(text, false).map((b) => b.html).join('')).toBe(whole);
  });
});

describe('bare links', () => {
  const links = (text: string) => [...drawn(renderMarkdown(text)).querySelectorAll('a')].map((a) => [a.getAttribute('href'), a.textContent]);
  it.each([
    ['a web address with its scheme', 'See https://example.org/a_b_c?q=[1].', [['https://example.org/a_b_c?q=%5B1%5D', 'https://example.org/a_b_c?q=[1]']]],
    ['one that starts with www.', 'Visit www.example.com/docs, then', [['http://www.example.com/docs', 'www.example.com/docs']]],
    ['one in parentheses', '(see www.example.com/a_(b)) and', [['http://www.example.com/a_(b)', 'www.example.com/a_(b)']]],
    ['one ending in a character reference', 'www.example.com/a&amp; b', [['http://www.example.com/a', 'www.example.com/a']]],
    ['a mail address', 'Write to a.b+c@example.co.uk.', [['mailto:a.b+c@example.co.uk', 'a.b+c@example.co.uk']]],
    ['an address in emphasis', '*www.example.com* and _https://example.org_', [['http://www.example.com', 'www.example.com'], ['https://example.org', 'https://example.org']]],
    ['file names and dotted words', 'Run setup.py, read index.md and example.com', []],
    ['a domain with underscores in its last parts', 'www.a_b.c_d and https://x.y_z', []],
    ['addresses that are no web or mail links', '//example.org ftp://example.org a@b x@y.z_', []],
    ['an address inside a word', 'xwww.example.com', []]
  ])('are found: %s', (_, text, expected) => {
    expect(links(text)).toEqual(expected);
  });

  it('are found in the two halves of a word cut where the finder allows it as in the whole word, and nowhere else', () => {
    const found = (text: string, shift = 0) => bareLinks.match(text).map((link) => [link.index + shift, link.lastIndex + shift, link.url]);
    const words = ['wordéname@example.com!more', 'xwww.example.org/path.', 'ab_www.example.orgé', 'yhttps://example.netשb', 'www.a_b.c_dé7', 'a@b@c.de@', 'é@x.y_z', 'www.ex.org(a)b)', 'ש(www.x.com)ד'];
    let allowed = 0;
    for (const word of words) {
      const keeps = linkKeepingCuts(word);
      for (let at = 1; at < word.length; at++) {
        if (!keeps(at)) continue;
        allowed++;
        expect([...found(word.slice(0, at)), ...found(word.slice(at), at)], `${word.slice(0, at)}|${word.slice(at)}`).toEqual(found(word));
      }
    }
    expect(allowed).toBeGreaterThan(20);
  });
});

describe('runs of characters without a place to break a line', () => {
  /** The pieces a paragraph's text is broken into, as a page lays them out. */
  const runs = (html: string) => (drawn(html).textContent ?? '').split(/[\s\u200b]+/).filter((run) => run !== '').map((run) => [...run].length);
  const word = (length: number) => 'Zm9vYmFyYmF6cXV4'.repeat(Math.ceil(length / 16)).slice(0, length);

  /** The pieces a run of `length` characters is shown in. */
  const split = (length: number) =>
    length <= LONG_RUN ? [length] : [...Array<number>(Math.floor(length / RUN_PIECE)).fill(RUN_PIECE), ...(length % RUN_PIECE ? [length % RUN_PIECE] : [])];

  it.each([
    ['a word of LONG_RUN characters', word(LONG_RUN), split(LONG_RUN)],
    ['a word one longer', word(LONG_RUN + 1), split(LONG_RUN + 1)],
    ['a hash between words', `sha ${word(100)} ok`, [3, ...split(100), 2]],
    ['a run of `[a`', '[a'.repeat(50), split(100)],
    ['a run of backticks', `Here: ${'`'.repeat(80)}`, [5, ...split(80)]],
    ['a run across emphasis and code spans', '**aaaaaaaaaa**`bbbbbbbbbb`'.repeat(4), split(80)],
    ['a run of character references', '&<'.repeat(40), split(80)],
    ['a link whose text is long', `[${word(70)}](https://example.org/${word(200)})`, split(70)]
  ])('%s is broken into pieces of RUN_PIECE characters once longer than LONG_RUN', (_, text, lengths) => {
    const html = renderMarkdown(text);
    expect(runs(html)).toEqual(lengths);
    // What a reader sees and copies is the text as written; attributes are left alone.
    expect(seen(drawn(html))).toBe(drawn(renderMarkdown(text).replaceAll(RUN_BREAK, '')).textContent);
    for (const a of drawn(html).querySelectorAll('a')) expect(a.getAttribute('href')).not.toContain(RUN_BREAK);
  });

  it.each([
    ['a fenced code block', `\`\`\`\n${word(300)}\n\`\`\``],
    ['an indented code block', `    ${word(300)}`],
    ['a raw pre block', `<pre>${word(300)}</pre>`]
  ])('leaves the lines of %s as they are (the block scrolls)', (_, text) => {
    expect(renderMarkdown(text)).not.toContain(RUN_BREAK);
  });

  it.each([
    // Latin letters are the run's lowest level in a left-to-right paragraph; without them, its Hebrew letters are.
    ['Hebrew letters with digits, a Latin letter now and then', (i: number) => (i % 2 === 0 ? 'אבגדה'[i % 5] : i % 7 === 3 ? 'xyz'[i % 3] : '0123456789'[i % 10]), /[a-z]/],
    ['Hebrew letters with digits only', (i: number) => (i % 2 === 0 ? 'אבגדה'[i % 5] : '0123456789'[i % 10]), /[\u05d0-\u05ea]/],
    ['Arabic letters with Latin letters and digits', (i: number) => (i % 3 === 0 ? 'ابتث'[i % 4] : i % 7 === 1 ? 'q' : '٠١٢٣'[i % 4]), /q/]
  ])('breaks a run of %s beside a letter where the direction pass may end a piece, within another RUN_PIECE characters', (_, letter, beside) => {
    const run = Array.from({ length: 4000 }, (_, i) => letter(i)!).join('');
    const parts = breakLongRuns(`<p>${run}</p>`).slice(3, -4).split(RUN_BREAK);
    expect(parts.join('')).toBe(run);
    expect(parts.length).toBeGreaterThan(4000 / (2 * RUN_PIECE));
    parts.slice(0, -1).forEach((part, i) => {
      expect([...part].length).toBeGreaterThanOrEqual(RUN_PIECE);
      expect([...part].length).toBeLessThanOrEqual(2 * RUN_PIECE);
      expect(beside.test(part.at(-1)!) || beside.test(parts[i + 1]![0]!), `${part}|${parts[i + 1]}`).toBe(true);
    });
  });

  it.each([
    ['combining marks', 'a\u0301\u0316'.repeat(60), /^\P{M}/u],
    ['emoji with modifiers and joiners', '\u{1F469}\u{1F3FD}\u200d\u{1F4BB}'.repeat(40), /^(?!\u{1F3FB}|\u{1F3FC}|\u{1F3FD}|\u{1F3FE}|\u{1F3FF}|\u200d)/u],
    ['flags', '\u{1F1E9}\u{1F1EA}'.repeat(60), /^(?:\u{1F1E9}\u{1F1EA})+$/u],
    ['half flags', `a${'\u{1F1E9}\u{1F1EA}'.repeat(60)}`, /^(?:\u{1F1E9}\u{1F1EA})+$/u]
  ])('never breaks between a character and the %s that belong to it', (_, text, piece) => {
    const parts = (drawn(renderMarkdown(text)).textContent ?? '').trim().split(RUN_BREAK);
    expect(parts.length).toBeGreaterThan(2);
    for (const part of parts.slice(1)) expect(part, JSON.stringify(part)).toMatch(piece);
    expect(parts.join('')).toBe(text);
  });

  it('breaks a long run in every block it stands in, and in the plain text a failed reading falls back to', () => {
    const long = word(200);
    const shown = drawn(renderMarkdown(`# ${long}\n\n- ${long}\n\n> ${long}\n\n| ${long} |\n|---|\n| ${long} |`));
    for (const block of shown.querySelectorAll('h1, li, blockquote, th, td')) expect(block.textContent, block.localName).toContain(RUN_BREAK);
    expect(plainHtml(long)).toContain(RUN_BREAK);
    expect(plainHtml(long).replaceAll(RUN_BREAK, '')).toBe(`<p>${long}</p>\n`);
  });
});

describe('tables', () => {
  const row = (cells: number, cell: (i: number) => string) => `| ${Array.from({ length: cells }, (_, i) => cell(i)).join(' | ')} |`;
  const table = (columns: number, rows: number) =>
    [row(columns, (i) => `h${i}`), row(columns, () => '---'), ...Array.from({ length: rows }, (_, r) => row(columns, (i) => `r${r}c${i}`))].join('\n');
  const letters = (text: string | null | undefined) => (text ?? '').replace(/[^\p{L}\p{N}]/gu, '');

  it.each([
    ['as wide as the bound', MAX_TABLE_COLUMNS, 3, { cells: MAX_TABLE_COLUMNS * 4, text: false }],
    ['wider than the bound', MAX_TABLE_COLUMNS + 1, 3, { cells: 0, text: true }],
    ['of 1,000 columns', 1000, 20, { cells: 0, text: true }],
    ['with as many cells as the bound', 4, MAX_TABLE_CELLS / 4 - 1, { cells: MAX_TABLE_CELLS, text: false }],
    ['with more cells than the bound', 4, MAX_TABLE_CELLS / 4 + 50, { cells: MAX_TABLE_CELLS, text: true }]
  ])('a table %s is drawn as a table within its bounds, the rest as its text', (_, columns, rows, expected) => {
    const text = `${table(columns, rows)}\n\nafter the table`;
    const shown = drawn(renderMarkdown(text));
    expect(shown.querySelectorAll('th, td')).toHaveLength(expected.cells);
    const pre = shown.querySelector('pre');
    expect(pre !== null).toBe(expected.text);
    // A long text is drawn as parts of it, one after another.
    const rowsText = [...shown.querySelectorAll('pre')].map((part) => part.textContent).join('\n');
    // Every cell's text is shown, in order, and the text after the table too.
    expect(letters(seen(shown))).toBe(letters(text));
    expect(shown.lastElementChild?.outerHTML).toBe('<p>after the table</p>');
    if (pre && expected.cells > 0) {
      // The rows past the bound follow the table as written, one a line.
      expect(rowsText.split('\n')).toHaveLength(rows - (MAX_TABLE_CELLS / columns - 1));
      expect(rowsText.startsWith(`| r${MAX_TABLE_CELLS / columns - 1}c0 |`)).toBe(true);
    }
  });

  it('shows a table past its bounds inside a quote or a list item without their markers', () => {
    const wide = table(MAX_TABLE_COLUMNS + 1, 2);
    for (const [text, marker] of [[wide.replace(/^/gm, '> '), '>'], [`- item\n\n${wide.replace(/^/gm, '  ')}`, null]] as const) {
      const pre = drawn(renderMarkdown(text)).querySelector('pre')!;
      expect(pre.textContent).toBe(wide);
      if (marker) expect(pre.closest('blockquote')).not.toBeNull();
    }
  });

  it('reads the cells past the bound as nothing but text', () => {
    const shown = drawn(renderMarkdown(`${row(MAX_TABLE_COLUMNS + 1, () => '**bold** <b>x</b> [l](https://example.org)')}\n${row(MAX_TABLE_COLUMNS + 1, () => '-')}`));
    expect(shown.querySelectorAll('strong, b, a')).toHaveLength(0);
    expect(shown.querySelector('pre')?.textContent).toContain('**bold** <b>x</b> [l](https://example.org)');
  });
});

describe('a long paragraph', () => {
  /** `count` lines of `line(i)` joined by single line ends, after `before`. */
  const paragraph = (count: number, line: (i: number) => string, before = '') => before + Array.from({ length: count }, (_, i) => line(i)).join('\n');
  /**
   * The paragraph as one: its parts joined again by what stood where they were cut (a line break,
   * white space, or nothing inside a word), each element opened again at a cut joined to the one
   * closed before it.
   */
  const joinedParts = (html: string) => {
    html = html.replaceAll(' data-parted=""', '');
    const reopened = /<[a-z]+(?: [a-z-]+="[^"]*")* data-reopened="">/y;
    let joined = '';
    let from = 0;
    for (const cut of html.matchAll(/<\/p>\n<p data-part=""(?: data-(spaced|joined)="")?>/g)) {
      let before = html.slice(from, cut.index);
      from = cut.index + cut[0].length;
      for (reopened.lastIndex = from; reopened.test(html); from = reopened.lastIndex) before = before.replace(/<\/[a-z]+>$/, '');
      joined += before + (cut[1] === 'spaced' ? ' ' : cut[1] === 'joined' ? '' : '<br>\n');
    }
    return joined + html.slice(from);
  };
  /** The whole text written without parts. */
  const unparted = (text: string) => writeMarkdown(markdown.parse(text, { references: Object.create(null) }));

  // Every line begins with its number (`L12.`).
  it.each([
    ['plain lines', paragraph(600, (i) => `L${i}. line of the answer, with *emphasis* and \`code\``)],
    ['lines with hard breaks and links', paragraph(500, (i) => `L${i}. see [the page](https://example.org/${i}) here${i % 3 ? '  ' : ''}`)],
    ['lines after a heading and a paragraph', paragraph(500, (i) => `L${i}. the lantern keeps a steady light`, '# Title\n\nA first paragraph.\n\n')]
  ])('is written as parts cut where lines begin from each multiple of PARAGRAPH_PART: %s', (_, text) => {
    const html = renderMarkdown(text);
    const parts = html.split('<p data-part=""').slice(1);
    expect(parts.length).toBeGreaterThanOrEqual(Math.floor(text.length / PARAGRAPH_PART) - 1);
    // Each part begins on the first line from a multiple on.
    for (const part of parts) {
      const line = Number(/^(?: data-parted="")?>L(\d+)\./.exec(part)![1]);
      const at = text.indexOf(`\nL${line}.`) + 1;
      const before = text.lastIndexOf('\n', at - 2) + 1;
      expect(Math.floor(at / PARAGRAPH_PART), `line ${line}`).toBeGreaterThan(Math.floor(before / PARAGRAPH_PART));
    }
    // Together they show what the paragraph shows.
    expect(joinedParts(html)).toBe(unparted(text));
  });

  const words = (count: number) => Array.from({ length: count }, (_, i) => `word${i % 10}`).join(' ');
  /** Prose on one line with `span(words)` standing from before its first multiple of PARAGRAPH_PART to past the reach in which it is cut there. */
  const held = (span: (words: string) => string) => `${words(PARAGRAPH_PART / 6 - 20)} ${span(words(400))} ${words(200)}`;
  /** Lines of prose, with `line(i)` for the lines that differ. */
  const across = (line: (i: number) => string | undefined) => paragraph(400, (i) => line(i) ?? `line ${i} of the answer to read`);

  it.each([
    ['emphasis across a line where a part begins', across((i) => (i === 240 ? 'and *emphasis' : i === 300 ? 'ends* here' : undefined))],
    ['a link across it', across((i) => (i === 240 ? 'and [a link' : i === 300 ? 'ends](https://example.org) here' : undefined))],
    ['a line held by a link', held((words) => `[${words}](https://example.org/${'path/'.repeat(30)})`)],
    ['a line held by a code span', held((words) => `\`${words}\``)],
    ['a line held by strong emphasis', held((words) => `**${words}**`)],
    ['a line held by strike-through and emphasis inside it', held((words) => `~~${words.slice(0, 900)} *${words.slice(900)}* end~~`)],
    ['a line held by a link in strong emphasis', held((words) => `**see [${words}](https://example.org/a) too**`)],
    ['a line held by a link to a target the display does not open', held((words) => `[${words}](/settings)`)],
    ['a line with raw HTML closed before the place', held((words) => `<span>raw</span> <em>it</em> **${words}**`)]
  ])('is cut inside the elements that hold the place, which close the part and open the next again: %s', (_, text) => {
    expect(text.length).toBeGreaterThan(PARAGRAPH_PART + PART_REACH);
    const html = renderMarkdown(text);
    expect(html).toContain('data-part');
    // A link to a target the display does not open is its text.
    expect(html.includes('data-reopened')).toBe(!text.includes('](/settings)'));
    expect(joinedParts(html)).toBe(unparted(text));
  });

  const deep = (words: string) => `${Array.from({ length: 40 }, (_, i) => (i % 2 ? '_a ' : '*a ')).join('')}${words}${Array.from({ length: 40 }, (_, i) => (i % 2 ? ' a_' : ' a*')).reverse().join('')}`;
  it.each([
    ['a code span across a line where a part would begin', across((i) => (i === 240 ? 'and `a span' : i === 300 ? 'ends` here' : undefined))],
    ['a raw element open across a line where a part would begin', across((i) => (i === 240 ? 'and <span>raw' : i === 300 ? 'ends</span> here' : undefined))],
    ['an image\'s description holding the place', held((words) => `![${words}](https://example.org/a.png)`)],
    ['emphasis nested deeper than the display reads', held(deep)],
    ['a raw element open across the place', held((words) => `<span>${words}</span>`)],
    ['a raw element left open before the place', held((words) => `<span>${words}`)],
    ['a raw anchor inside a link before the place', held((words) => `[see <a href="https://example.com">there</a> ${words}](https://example.org)`)]
  ])('is not cut where its parts would read otherwise than it: %s', (_, text) => {
    expect(text.length).toBeGreaterThan(PARAGRAPH_PART + PART_REACH);
    const html = renderMarkdown(text);
    expect(html).not.toContain('data-part');
    expect(html).toBe(unparted(text));
  });

  it.each([
    ['a web address', 'www.example.com'],
    ['a mail address', 'me@example.com'],
    ['a web address in emphasis', '*www.example.com*']
  ])('finds the bare links the whole paragraph finds where a raw closing anchor follows a place it could be cut: %s', (_, link) => {
    const links = (html: string) => [...drawn(html).querySelectorAll('a')].map((a) => a.getAttribute('href'));
    for (const text of [`${link} ${'word '.repeat(2000)}</a> ${'word '.repeat(2000)}`, `${link}\n${'a line of words\n'.repeat(700)}</a>\n${'a line of words\n'.repeat(700)}`]) {
      const html = renderMarkdown(text);
      // Cut after the anchor only.
      expect(html.split('data-part=').length - 1).toBe(1);
      expect(links(html)).toEqual(links(unparted(text)));
    }
  });

  it('is cut inside a run without spaces only where its halves hold the bare links it holds', () => {
    // Mail addresses, and places that look like links but are not: `www.` and a scheme after a letter.
    const linkLike = ['name@example.com', 'xwww.example.org', 'yhttps://example.net', 'me+x@mail.example.co.uk', 'a@b', '@@', 'www.'];
    const other = ['ab', 'cd.ef', 'é', '!', 'ש', 'د', '7'];
    const random = ((seed) => () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31))(11);
    const pick = (words: string[]) => words[Math.floor(random() * words.length)]!;
    let run = '';
    while (run.length < 3 * PARAGRAPH_PART) run += random() < 0.1 ? pick(linkLike) : pick(other);
    const text = `Before.\n\n${run}\n\nAfter.`;
    const html = renderMarkdown(text);
    expect(html.split('data-joined').length - 1).toBeGreaterThanOrEqual(2);
    const links = (html: string) => [...drawn(html).querySelectorAll('a')].map((a) => `${a.getAttribute('href')} ${seen(a)}`);
    expect(links(html)).toEqual(links(unparted(text)));
    expect(links(html).length).toBeGreaterThan(50);
    // The same text (the breaks of the long run and its pieces set apart by direction stand elsewhere).
    expect(seen(drawn(joinedParts(html)))).toBe(seen(drawn(unparted(text))));
  });

  it('is one paragraph up to PARAGRAPH_PART, wherever it stands, and a raw attribute of the parts\' mark is dropped', () => {
    const text = `${'x'.repeat(PARAGRAPH_PART - 20)}\n\n${paragraph(40, (i) => `line ${i}`)}\n\n<p data-part="x" data-parted="" data-spaced="" data-joined="y">raw <strong data-reopened="">it</strong></p>`;
    const html = renderMarkdown(text);
    expect(html).not.toMatch(/data-(part|spaced|joined|reopened)/);
    expect(html).toBe(unparted(text));
  });
});
