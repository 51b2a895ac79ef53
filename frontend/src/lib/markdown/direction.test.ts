import { afterEach, describe, expect, it, vi } from 'vitest';
import { copyWithoutBreaks } from './copy';
import { StreamingMarkdown, type MarkdownBlock } from './blocks';
import { directBlocks, DIRECTION_CHANGES, separateDirections } from './direction';
import { plainHtml, renderMarkdown, RUN_BREAK } from './render';

// The work the pass asks of the bidirectional algorithm, counted in code units it resolves or looks up.
const asked = vi.hoisted(() => ({ units: 0 }));
vi.mock('bidi-js', async (original) => {
  const factory = (await original<{ default: () => Record<string, unknown> }>()).default;
  return {
    default: () => {
      const bidi = factory();
      return new Proxy(bidi, {
        get(target, name) {
          const value = target[name as string];
          if (typeof value !== 'function') return value;
          return (...args: unknown[]) => {
            asked.units += typeof args[0] === 'string' ? args[0].length : 1;
            return (value as (...args: unknown[]) => unknown).apply(target, args);
          };
        }
      });
    }
  };
});
// The drawing of a text without the parts (see `without`).
vi.mock('./direction', async (original) => {
  const real = await original<typeof import('./direction')>();
  return { ...real, separateDirections: vi.fn(real.separateDirections) };
});

/** The nodes a page gets from `html`. */
function drawn(html: string): HTMLElement {
  const host = document.createElement('div');
  host.innerHTML = html;
  return host;
}
/** The pass itself. */
const real = vi.mocked(separateDirections).getMockImplementation()!;
/** What `render` draws of a text without the parts the direction pass adds. */
function without<T>(render: () => T): T {
  vi.mocked(separateDirections).mockImplementation((html) => html);
  try {
    return render();
  } finally {
    vi.mocked(separateDirections).mockImplementation(real);
  }
}
/** The parts the direction pass adds. */
const PARTS = 'bdi, span[data-direction], span[data-lines], span:not([class]):not([data-written])';
/**
 * `html` with the pass's parts taken out, the display's breaks left out, and the elements a line
 * end cut in two joined again: what the same text draws without the pass.
 */
function unparted(html: string): string {
  const host = drawn(html);
  for (const part of host.querySelectorAll(PARTS)) part.replaceWith(...part.childNodes);
  for (const element of [...host.querySelectorAll('*')].reverse()) {
    const next = element.nextSibling;
    if (next instanceof Element && next.outerHTML.startsWith(element.outerHTML.slice(0, element.outerHTML.indexOf('>') + 1)) && next.localName === element.localName) {
      element.append(...next.childNodes);
      next.remove();
    }
  }
  host.normalize();
  return host.innerHTML.replaceAll(RUN_BREAK, '');
}

/** A run without spaces: a Hebrew or Arabic letter, then a digit or a Latin letter, and again. */
const mixedRun = (length: number) => Array.from({ length }, (_, i) => (i % 2 === 0 ? 'אבגדابتث'[i % 8] : 'a1b2c3d4'[i % 8])).join('');
const HEBREW = 'שלום עולם הזה כתב מערכת קובץ תשובה שאלה'.split(' ');
/** Hebrew words, every `glued`-th carrying a Latin term in the same word (`ב-API`), the others beside one. */
const hebrewProse = (words: number, glued: number) =>
  Array.from({ length: words }, (_, i) => (i % glued === glued - 1 ? `ב-API${i}` : i % 5 === 4 ? `JSON ${HEBREW[i % 8]}` : HEBREW[i % 8])).join(' ');
/** Lines whose words mix scripts, joined by single line ends. */
const mixedLines = (count: number) => Array.from({ length: count }, (_, i) => `קובץ_${i}.txt file_${i}א #תג_${i}`).join('\n');

describe('text that changes direction, drawn in parts', () => {
  it.each([
    ['a run alternating right-to-left letters with digits and Latin', `The key is ${mixedRun(2000)}, as written.`, true],
    ['a long paragraph of Hebrew with Latin terms beside its words', hebrewProse(3000, Infinity), false],
    ['Hebrew with a few Latin terms inside its words', hebrewProse(80, 10), false],
    ['a paragraph with more terms inside its words than it keeps as written', hebrewProse(3000, 10), true],
    ['lines of mixed words joined by single line ends', mixedLines(200), true],
    ['emphasis across lines of mixed words', `**${mixedLines(100)}**`, true],
    ['a long run of Latin letters and digits', 'Zm9vYmFyYmF6cXV4'.repeat(200), false],
    ['a long run of Hebrew letters', 'שלוםעולם'.repeat(400), false],
    ['a code block of one long line', `\`\`\`\n${mixedRun(2000)}\n\`\`\``, true],
    ['a code block of many lines', `\`\`\`\n${mixedLines(200)}\n\`\`\``, true],
    ['a table', `| a | b |\n|---|---|\n| ${mixedRun(500)} | ${mixedRun(500)} |`, true],
    ['a link', `[${mixedRun(1000)}](https://example.org/${mixedRun(300)})`, true],
    ['emphasis, code and deletion', `**${mixedRun(300)}** \`${mixedRun(300)}\` ~~${mixedRun(300)}~~`, true],
    ['a run with character references', `${mixedRun(200)}&<>"'${mixedRun(200)}\u00a0${mixedRun(200)}`, true]
  ])('%s: draws the same text and elements, in parts only past the bound', (_, text, parted) => {
    const html = renderMarkdown(text);
    expect(drawn(html).querySelectorAll(PARTS).length > 0, html.slice(0, 300)).toBe(parted);
    // Without the parts it is the drawing without the pass: text, elements, attributes.
    expect(unparted(html)).toBe(without(() => unparted(renderMarkdown(text))));
    for (const a of drawn(html).querySelectorAll('a')) expect(decodeURI(a.getAttribute('href')!)).toBe(`https://example.org/${mixedRun(300)}`);
  });

  it.each([
    // Left to right (its first letter Latin), each line changes twice: to ב, and back to -API.
    ['left to right', (i: number) => `API ב-API${i}`, DIRECTION_CHANGES / 2],
    // Right to left (its first letter Hebrew), each line changes once: from ב to API.
    ['right to left', (i: number) => `ב-API${i}`, DIRECTION_CHANGES]
  ])('keeps a paragraph %s as written up to the bound of changes, its lines and words included', (_, line, perBlock) => {
    const paragraph = (lines: number) => Array.from({ length: lines }, (_, i) => line(i)).join('\n');
    expect(drawn(renderMarkdown(paragraph(perBlock))).querySelectorAll(PARTS)).toHaveLength(0);
    // Past it, its lines go into blocks of as many lines as the bound allows.
    const past = drawn(renderMarkdown(paragraph(4 * perBlock)));
    expect([...past.querySelectorAll('[data-lines]')].map((block) => block.querySelectorAll('br').length)).toEqual([perBlock, perBlock, perBlock, perBlock - 1]);
    // Each line keeps its few changes as written: no piece is set apart in it.
    expect(past.querySelectorAll('bdi, [data-direction]')).toHaveLength(0);
  });

  it('sets apart only pieces without a place to break, those of the other direction than their block inside a box of their own', () => {
    const texts = [`The key is ${mixedRun(3000)}, as written.`, hebrewProse(3000, 3), `id_א1ב2 `.repeat(400), `אבגד ${mixedRun(40)} `.repeat(100), `abc אבגד ${mixedRun(40)} `.repeat(100)];
    const pieces = { ltr: 0, rtl: 0, other: 0 };
    for (const text of texts) {
      for (const piece of drawn(renderMarkdown(text)).querySelectorAll('bdi')) {
        expect(piece.textContent).not.toMatch(/[\s\u200b\-/]/);
        expect(['ltr', 'rtl']).toContain(piece.dir);
        const block = piece.closest('p')!.closest('[dir]')?.getAttribute('dir') ?? 'ltr';
        pieces[piece.dir as 'ltr' | 'rtl']++;
        if (piece.dir !== block) {
          pieces.other++;
          expect(piece.parentElement!.closest('[data-direction]')?.getAttribute('dir')).toBe(piece.dir);
        }
      }
    }
    expect(pieces.ltr).toBeGreaterThan(50);
    expect(pieces.rtl).toBeGreaterThan(50);
    expect(pieces.other).toBeGreaterThan(50);
  });

  it('draws the plain text a failed reading falls back to in parts too', () => {
    const html = plainHtml(`one\n\n${mixedLines(200)}`);
    expect(drawn(html).querySelectorAll('[data-lines]').length).toBeGreaterThan(5);
    expect(drawn(html).textContent!.replaceAll(RUN_BREAK, '')).toBe(`one\n${mixedLines(200).replaceAll('\n', '')}\n`);
  });

  it('does work linear in the length of the text', () => {
    // What a text of `length` asks of the algorithm, and its length in HTML.
    const cost = (length: number) => {
      const html = without(() => renderMarkdown(`${mixedRun(length)}\n\n${hebrewProse(length / 8, 3)}\n\n${mixedLines(length / 32)}`));
      asked.units = 0;
      real(html);
      return { units: asked.units, length: html.length };
    };
    const [small, large] = [cost(32 * 1024), cost(128 * 1024)];
    // Four times the text, about four times the work (not sixteen, its square), and a few lookups
    // for each character.
    expect(large.length / small.length).toBeCloseTo(4, 0);
    expect(large.units).toBeLessThan(4.5 * small.units);
    expect(small.units).toBeLessThan(8 * small.length);
  });
});

describe('each block in its own direction', () => {
  const BLOCK_ELEMENTS = 'p, h1, h2, h3, h4, h5, h6, ul, ol, li, blockquote, table, th, td, pre, div';
  /** Each block of `html`, in order, with the direction it is drawn in (its own `dir`, or the one it inherits). */
  const directions = (html: string) =>
    [...drawn(html).querySelectorAll(BLOCK_ELEMENTS)].map((block) => `${block.localName}:${block.closest('[dir]')?.getAttribute('dir') ?? 'ltr'}`);

  it.each([
    ['an Arabic paragraph with a Latin word, a number and a price', 'يكلف الاشتراك في Docker مبلغ $100 لمدة 12 شهرًا.', ['p:rtl']],
    ['a Persian paragraph that begins with a price', '$100 قیمت این نسخه است.', ['p:rtl']],
    ['a Hebrew paragraph that begins with a Latin word', 'Docker הוא כלי לבניית מכולות.', ['p:ltr']],
    ['an Urdu paragraph that begins with a code span', '`config.yaml` میں ترتیبات ہیں۔', ['p:ltr']],
    ['an Urdu paragraph that begins with a link', '[ویب سائٹ](https://example.org/a) پر جائیں اور API دیکھیں۔', ['p:rtl']],
    ['a Hebrew heading', '## כותרת עם API ו-JSON', ['h2:rtl']],
    ['an Arabic list with an English item and a number', '- مرحبا بالعالم\n- Hello world\n- ١٠٠', ['ul:rtl', 'li:rtl', 'li:ltr', 'li:rtl']],
    ['a Persian quote', '> این یک نقل قول است با API و 50%.', ['blockquote:rtl', 'p:rtl']],
    ['an Arabic table', '| الاسم | السعر |\n|---|---|\n| Docker | $100 |\n| خادم | ١٠٠ |', ['table:rtl', 'th:rtl', 'th:rtl', 'td:ltr', 'td:rtl', 'td:rtl', 'td:rtl']],
    ['a code block in an Arabic list item', '- مثال:\n\n  ```\n  npm install\n  ```', ['ul:rtl', 'li:rtl', 'p:rtl', 'pre:ltr']],
    ['English', 'Plain English words.\n\n- one\n- two', ['p:ltr', 'ul:ltr', 'li:ltr', 'li:ltr']],
    ['raw HTML whose dir the model wrote', '<div dir="rtl">\n\nHello there.\n\n</div>\n\n<p dir="ltr">مرحبا</p>', ['div:ltr', 'p:ltr', 'p:rtl']]
  ])('%s: takes the direction of its first strong letter', (_, markdown, expected) => {
    const html = renderMarkdown(markdown);
    expect(directions(html)).toEqual(expected);
    // Written only where a block differs from the one it stands in.
    const host = drawn(html);
    for (const block of host.querySelectorAll('[dir]')) {
      if (block.matches('bdi, [data-direction]')) continue;
      expect(block.getAttribute('dir')).not.toBe(block.parentElement!.closest('[dir]')?.getAttribute('dir') ?? 'ltr');
    }
  });

  /** A display that has streamed `text` 1,000 characters at a time, drawing each, and what every drawing showed. */
  function streamed(text: string): { view: StreamingMarkdown; drawings: (readonly MarkdownBlock[])[] } {
    const view = new StreamingMarkdown();
    const drawings: (readonly MarkdownBlock[])[] = [];
    for (let at = 1000; at < text.length + 1000; at += 1000) do drawings.push(view.update(text.slice(0, at), true)); while (view.behind);
    return { view, drawings };
  }
  /** The drawing of `text` once `view` has finished it. */
  const finished = (view: StreamingMarkdown, text: string) => {
    let blocks = view.update(text, false);
    while (view.behind) blocks = view.update(text, false);
    return blocks.map((block) => block.html).join('');
  };

  const arabicWithTerms = `مرحبا ${'Docker Kubernetes API JSON '.repeat(1200)}`;
  it.each([
    ['a paragraph of one line whose parts begin with Latin words', `Before.\n\n${arabicWithTerms}\n\nAfter.`, 'p'],
    ['a paragraph of lines whose parts begin with Latin words', `Before.\n\n${arabicWithTerms.replaceAll('JSON ', 'JSON\n')}\n\nAfter.`, 'p'],
    ['a table whose header is Hebrew', `Before.\n\n| שם | מחיר |\n|---|---|\n${'| Docker | $100 |\n'.repeat(800)}\nAfter.`, 'table']
  ])('draws %s in the direction of the whole block, streamed, finished and opened again alike', (_, text, element) => {
    const whole = renderMarkdown(text);
    const parts = [...drawn(whole).querySelectorAll(`${element}[data-part], ${element}[data-parted]`)];
    expect(parts.length).toBeGreaterThan(3);
    for (const part of parts) expect(part.getAttribute('dir')).toBe('rtl');
    // Streamed, each piece of it is drawn in that direction already.
    const { view, drawings } = streamed(text);
    for (const blocks of drawings) {
      for (const block of drawn(blocks.map((each) => each.html).join('')).querySelectorAll(element)) {
        if (block.textContent!.includes('Before') || block.textContent!.includes('After')) continue;
        expect(block.getAttribute('dir')).toBe('rtl');
      }
    }
    expect(finished(view, text)).toBe(whole);
    expect(finished(new StreamingMarkdown({ endFirst: true }), text)).toBe(whole);
  });

  it('draws a long paragraph whose first part holds no strong letter in the direction a later part gives it, once finished', () => {
    const text = `${'1, 2; 3. (4) 5% $6 '.repeat(600)}مرحبا بالعالم ${'Docker API '.repeat(300)}`;
    const whole = renderMarkdown(text);
    const parts = [...drawn(whole).querySelectorAll('p')];
    expect(parts.length).toBeGreaterThan(1);
    for (const part of parts) expect(part.getAttribute('dir')).toBe('rtl');
    expect(finished(streamed(text).view, text)).toBe(whole);
  });

  it('writes the directions in work linear in the text, looking at a character only while a block around it has none', () => {
    const cost = (blocks: number) => {
      const html = without(() => renderMarkdown(Array.from({ length: blocks }, (_, i) => `- ${'1 2 3 '.repeat(50)} ${i % 2 ? 'مرحبا' : 'hello'}\n\n  > ${'4 5 '.repeat(50)}שלום`).join('\n')));
      asked.units = 0;
      directBlocks(html);
      return asked.units;
    };
    expect(cost(400)).toBeLessThan(4.5 * cost(100));
  });
});

describe('copying text drawn in parts', () => {
  afterEach(() => {
    document.getSelection()?.removeAllRanges();
    document.body.replaceChildren();
  });

  it('copies the text as the model wrote it', () => {
    const run = mixedRun(1000);
    const text = `The key is ${run}, and ${hebrewProse(400, 2)}.`;
    const host = drawn(renderMarkdown(text));
    document.body.append(host);
    expect(host.querySelectorAll('bdi').length).toBeGreaterThan(0);
    const range = document.createRange();
    range.selectNodeContents(host);
    document.getSelection()!.addRange(range);
    const data = new Map<string, string>();
    const event = { clipboardData: { setData: (type: string, value: string) => data.set(type, value) }, preventDefault: vi.fn() };
    copyWithoutBreaks(event as unknown as ClipboardEvent);
    expect(data.get('text/plain')?.trim()).toBe(text);
  });
});
