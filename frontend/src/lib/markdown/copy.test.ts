import { afterEach, describe, expect, it, vi } from 'vitest';
import { copyWithoutBreaks } from './copy';
import { renderMarkdown, RUN_BREAK } from './render';

/** `count` words of prose. */
const prose = (count: number) => Array.from({ length: count }, (_, i) => `word${i % 10}`).join(' ');

describe('copying from a message', () => {
  afterEach(() => {
    document.getSelection()?.removeAllRanges();
    document.body.replaceChildren();
  });

  /** A copy event as the page gets it, and what it puts on the clipboard. */
  function copy() {
    const data = new Map<string, string>();
    const event = { clipboardData: { setData: (type: string, value: string) => data.set(type, value) }, preventDefault: vi.fn() };
    copyWithoutBreaks(event as unknown as ClipboardEvent);
    return { data, taken: event.preventDefault.mock.calls.length > 0 };
  }
  /** Shows `text` as a message and selects all of it. */
  function select(text: string) {
    const host = document.createElement('div');
    host.innerHTML = renderMarkdown(text);
    document.body.append(host);
    const range = document.createRange();
    range.selectNodeContents(host);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
    return host;
  }

  it('copies a long run as the model wrote it, without the breaks the display gave it', () => {
    const hash = '9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08'.repeat(3);
    const host = select(`The hash is **${hash}**, as computed.`);
    expect(host.textContent).toContain(RUN_BREAK);
    const { data, taken } = copy();
    expect(taken).toBe(true);
    expect(data.get('text/plain')?.trim()).toBe(`The hash is ${hash}, as computed.`);
    expect(data.get('text/html')).toContain(`<strong>${hash}</strong>`);
  });

  it('keeps the zero-width spaces the model wrote and leaves out only the display\'s', () => {
    const hash = '9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08'.repeat(3);
    const text = `Join\u200bthese, break ${hash} here\u200b.\n\n\`\`\`\ncode\u200bline\n\`\`\``;
    const host = select(text);
    expect(host.textContent!.split(RUN_BREAK).length - 1).toBeGreaterThan(3);
    const { data, taken } = copy();
    expect(taken).toBe(true);
    expect(data.get('text/plain')).toContain(`Join\u200bthese, break ${hash} here\u200b.`);
    expect(data.get('text/plain')).toContain('code\u200bline');
    expect(data.get('text/html')!.split(RUN_BREAK).length - 1).toBe(3);
  });

  it.each([
    ['after white space', Array.from({ length: 6000 }, (_, i) => ['lantern', 'مرحبا', 'API', 'שלום', '$100'][i % 5]).join(' '), 'data-spaced'],
    ['inside a word', Array.from({ length: 20_000 }, (_, i) => (i % 2 ? 'ab1'[i % 3] : 'אب'[i % 4 >> 1])).join(''), 'data-joined']
  ])('copies a paragraph drawn in parts that go on inside its line as written: %s', (_, line, mark) => {
    const text = `Before.\n\n${line}\n\nAfter.`;
    const host = select(text);
    expect(host.querySelectorAll(`p[${mark}]`).length).toBeGreaterThan(1);
    const { data, taken } = copy();
    expect(taken).toBe(true);
    // The line as written between the paragraphs around it (which the page separates by line ends).
    expect(data.get('text/plain')!.split('\n').filter(Boolean)).toEqual(['Before.', line, 'After.']);
    // As HTML, the line is one paragraph again.
    const copied = document.createElement('div');
    copied.innerHTML = data.get('text/html')!;
    expect([...copied.querySelectorAll('p')].map((p) => p.textContent!.replaceAll(RUN_BREAK, ''))).toEqual(['Before.', line, 'After.']);
  });

  const wrapped = Array.from({ length: 3500 }, (_, i) => ['مرحبا', 'Docker', 'بـJSON', 'שלום', '$100'][i % 5]).join(' ');
  it.each([
    ['a paragraph', wrapped, 'p'],
    ['a heading', `## ${wrapped}`, 'h2'],
    ['strong emphasis', `**${wrapped}**`, 'p']
  ])('copies %s in a raw wrapper drawn in parts that go on inside its line as written', (_, markdown, block) => {
    // Each part stands in a raw `div` of its own, the wrapper opened again around it.
    const host = select(`Before.\n\n<div dir="rtl">\n\n${markdown}\n\n</div>\n\nAfter.`);
    expect(host.querySelectorAll(`div[data-part] > ${block}[data-spaced]`).length).toBeGreaterThan(1);
    // Its text stands in its parts, none left out of them.
    expect([...host.querySelectorAll(`p, ${block}`)].map((element) => element.textContent!.replaceAll(RUN_BREAK, '')).join(' ')).toBe(`Before. ${wrapped} After.`);
    const { data, taken } = copy();
    expect(taken).toBe(true);
    expect(data.get('text/plain')!.split('\n').filter(Boolean)).toEqual(['Before.', wrapped, 'After.']);
    const copied = document.createElement('div');
    copied.innerHTML = data.get('text/html')!;
    expect([...copied.querySelectorAll(block)].map((element) => element.textContent!.replaceAll(RUN_BREAK, '')).filter((text) => text !== 'Before.' && text !== 'After.')).toEqual([wrapped]);
  });

  const cell = Array.from({ length: 2500 }, (_, i) => ['مرحبا', 'Docker', 'بـJSON', 'الخادم', '$100'][i % 5]).join(' ');
  it.each([
    ['a list item', `- a table:\n\n  | a | b |\n  |---|---|\n  | x | ${cell} |\n  | y | z |`],
    ['a quote', `> | a | b |\n> |---|---|\n> | x | ${cell} |\n> | y | z |`]
  ])('copies a long table cell in %s drawn in parts as written, as the one row it is', (_, markdown) => {
    const host = select(`Before.\n\n${markdown}\n\nAfter.`);
    expect(host.querySelectorAll('table[data-part] td[data-reopened]').length).toBeGreaterThan(0);
    const { data, taken } = copy();
    expect(taken).toBe(true);
    expect(data.get('text/plain')!.replaceAll(RUN_BREAK, '')).toContain(cell);
    // As HTML, the row holds the line in its cell again, and the row after it follows.
    const copied = document.createElement('div');
    copied.innerHTML = data.get('text/html')!;
    expect(copied.querySelectorAll('[data-spaced], [data-reopened]')).toHaveLength(0);
    expect([...copied.querySelectorAll('tbody tr')].map((row) => [...row.children].map((td) => td.textContent!.replaceAll(RUN_BREAK, '')))).toEqual([['x', cell], ['y', 'z']]);
  });

  const words = prose(3000);
  const run = 'a1b2c3d4'.repeat(3000);
  it.each([
    ['strong emphasis', `**${words}**`, 'strong', words],
    ['a link', `[${words}](https://example.org/a)`, 'a', words],
    ['a code span', `\`${words}\``, 'code', words],
    ['a code span cut inside a word', `\`${run}\``, 'code', run]
  ])('copies a paragraph cut inside %s as the one element it is', (_, line, element, inner) => {
    const host = select(`Before.\n\n${line}\n\nAfter.`);
    expect(host.querySelectorAll(`${element}[data-reopened]`).length).toBeGreaterThan(1);
    const { data, taken } = copy();
    expect(taken).toBe(true);
    expect(data.get('text/plain')!.split('\n').filter(Boolean)).toEqual(['Before.', inner, 'After.']);
    const copied = document.createElement('div');
    copied.innerHTML = data.get('text/html')!;
    expect(copied.querySelectorAll(element)).toHaveLength(1);
    expect(copied.querySelector(element)!.textContent!.replaceAll(RUN_BREAK, '')).toBe(inner);
    expect(data.get('text/html')).not.toContain('data-reopened');
  });

  it.each([
    ['a link', (words: string) => `[${words}](https://example.org/a)`, 'a'],
    ['strong emphasis', (words: string) => `**${words}**`, 'strong']
  ])('copies %s cut where the line before it is drawn as a block of its own as one element', (_, wrap, element) => {
    // A line break and right-to-left words: the display draws the paragraph's lines as blocks (`[data-lines]`).
    const words = Array.from({ length: 6000 }, (_, i) => ['שלום', 'مرحبا', 'API', 'x'][i % 4]).join(' ');
    const host = select(`שלום<br>مرحبا ${wrap(words)}`);
    expect(host.querySelector('p[data-parted] [data-lines]')).not.toBeNull();
    expect(host.querySelector(`p[data-part] ${element}[data-reopened]`)).not.toBeNull();
    const { data } = copy();
    const copied = document.createElement('div');
    copied.innerHTML = data.get('text/html')!;
    expect(copied.querySelectorAll(element)).toHaveLength(1);
    expect(copied.querySelector(element)!.textContent!.replaceAll(RUN_BREAK, '')).toBe(words);
  });

  /** Lines of each language with Latin terms beside and inside its words, past the bound of changes of direction. */
  const LINES: [string, string][] = [
    ['Arabic', 'أرسل الطلب إلى Docker ثم بـJSON إلى الخادم مع الـAPI و$100 أو ١٠٠ ريال في config.yaml الآن.'],
    ['Persian', 'درخواست را به Docker بفرست و با JSON به سرور و API و $۱۰۰ و ۵۰% در config.yaml برگرد.'],
    ['Urdu', 'درخواست Docker کو بھیجیں اور JSON سے سرور کو API اور $100 اور ۵۰% میں config.yaml دیکھیں۔'],
    ['Hebrew', 'אני שולח ב-Docker בקשה ל-API של השרת עם user_42א ו-$100 מ-config.yaml עכשיו.']
  ];
  const again = (line: string, times: number) => Array.from({ length: times }, () => line).join(' ');
  it.each(
    LINES.flatMap(([language, line]) => [
      [language, 'a paragraph', again(line, 12), again(line, 12)],
      [language, 'strong emphasis', `**${again(line, 12)}**`, again(line, 12)],
      [language, 'a link', `[${again(line, 12)}](https://example.org/a)`, again(line, 12)],
      [language, 'a paragraph drawn in parts', again(line, 200), again(line, 200)]
    ])
  )('copies %s lines with Latin terms in %s as written, as plain text and as HTML', (_, __, markdown, line) => {
    const host = select(`Before.\n\n${markdown}\n\nAfter.`);
    expect(host.querySelectorAll('bdi, span').length).toBeGreaterThan(0);
    const { data, taken } = copy();
    expect(taken).toBe(true);
    expect(data.get('text/plain')!.split('\n').filter(Boolean)).toEqual(['Before.', line, 'After.']);
    // The HTML holds the same text, every space beside the pieces set apart, in its direction.
    const copied = document.createElement('div');
    copied.innerHTML = data.get('text/html')!;
    expect([...copied.querySelectorAll('p')].map((p) => p.textContent)).toEqual(['Before.', line, 'After.']);
    expect(copied.querySelectorAll('p[dir="rtl"]')).toHaveLength(1);
  });

  it('copies a selection inside a right-to-left paragraph in its direction', () => {
    const [, line] = LINES[3]!;
    const host = select(again(line, 12));
    const paragraph = host.querySelector('p')!;
    const range = document.createRange();
    range.setStart(paragraph.firstChild!, 3);
    range.setEnd(paragraph.lastChild!, 0);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
    const { data, taken } = copy();
    expect(taken).toBe(true);
    const copied = document.createElement('div');
    copied.innerHTML = data.get('text/html')!;
    expect(copied.firstElementChild!.getAttribute('dir')).toBe('rtl');
    expect(copied.textContent).toBe(data.get('text/plain'));
  });

  it.each([
    ['a paragraph', 'هذا نص عربي قصير مع Docker و $100 فقط.', 'p', 'rtl'],
    ['a list item', '- בקשה ל-API עם JSON\n- שנייה', 'li', 'rtl'],
    ['a table cell', '| الاسم | السعر |\n|---|---|\n| الخادم مع Docker | $100 |', 'td', 'rtl'],
    ['an English item of an Arabic list', '- مرحبا بالعالم\n- Open the settings page first', 'li:last-child', 'ltr']
  ])('copies part of %s drawn in its own direction in that direction', (_, markdown, css, direction) => {
    const host = select(markdown);
    const text = host.querySelector(css)!.firstChild as Text;
    const range = document.createRange();
    range.setStart(text, 2);
    range.setEnd(text, text.data.length - 2);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
    const { data, taken } = copy();
    expect(taken).toBe(true);
    expect(data.get('text/plain')).toBe(text.data.slice(2, -2));
    const copied = document.createElement('div');
    copied.innerHTML = data.get('text/html')!;
    expect([copied.firstElementChild!.getAttribute('dir'), copied.textContent]).toEqual([direction, text.data.slice(2, -2)]);
  });

  it('leaves any other copy to the page', () => {
    select('A sentence of *ordinary* words.');
    const { data, taken } = copy();
    expect(taken).toBe(false);
    expect(data.size).toBe(0);
  });
});
