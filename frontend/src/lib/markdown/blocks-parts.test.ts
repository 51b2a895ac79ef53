import { describe, expect, it } from 'vitest';
import { joinParts } from './copy';
import { DRAW_BUDGET, DRAW_ELEMENTS, StreamingMarkdown, type MarkdownBlock } from './blocks';
import { markdown, MAX_TABLE_CELLS, PARAGRAPH_PART, PART_REACH, renderMarkdown, RUN_BREAK, TABLE_PART, writeMarkdown } from './render';

const fence = '```';
const joined = (blocks: readonly MarkdownBlock[]) => blocks.map((block) => block.html).join('');
const drawn = (html: string) => {
  const template = document.createElement('template');
  template.innerHTML = html;
  return template.content;
};
const letters = (html: string) => (drawn(html).textContent ?? '').replace(/[^\p{L}\p{N}]/gu, '');

const row = (cells: string[]) => `| ${cells.join(' | ')} |`;
/** A table of `columns` columns and `rows` rows, past the bound of cells when long enough. */
const table = (columns: number, rows: number) =>
  [row(Array.from({ length: columns }, (_, i) => `h${i}`)), row(Array.from({ length: columns }, () => '---')), ...Array.from({ length: rows }, (_, r) => row(Array.from({ length: columns }, (_, i) => `r${r}c${i}`)))].join('\n');
const code = (lines: number) => `${fence}js\n${Array.from({ length: lines }, (_, i) => `const line${i} = compute(${i}, 'value');`).join('\n')}\n${fence}`;

/** Long tables and code blocks, each the whole answer but for a closing line. */
const BLOCKS: [string, string][] = [
  ['a table of 4 columns past its bound of cells', table(4, 1500)],
  ['a table of 64 columns', table(64, 60)],
  ['a table wider than the display draws, as its text', table(80, 200)],
  ['a code block', code(4000)]
];
const answer = (block: string) => `Before it.\n\n${block}\n\nThat is all.`;

/** How much a drawing put in: its rows and lines (table rows and code lines), elements and characters. */
function added(blocks: readonly MarkdownBlock[], before: readonly MarkdownBlock[]): { rows: number; elements: number; characters: number } {
  const html = joined(blocks.filter((block) => !before.includes(block)));
  const content = drawn(html);
  const text = content.textContent ?? '';
  let lines = 0;
  for (const pre of content.querySelectorAll('pre')) lines += pre.textContent!.split('\n').length;
  return { rows: content.querySelectorAll('tr').length + lines, elements: content.querySelectorAll('*').length, characters: text.length };
}

/** The most a drawing may put in: a drawing's budget and one part past it (the most one step may write). */
const MOST = { elements: DRAW_ELEMENTS + 2 * TABLE_PART, characters: DRAW_BUDGET + 2 * PARAGRAPH_PART };

/** A display that has streamed `text` 1,000 characters at a time and drawn it all, and its last drawing. */
function streamedWhole(text: string): { view: StreamingMarkdown; streamed: readonly MarkdownBlock[] } {
  const view = new StreamingMarkdown();
  let streamed: readonly MarkdownBlock[] = [];
  for (let at = 1000; at < text.length + 1000; at += 1000) do streamed = view.update(text.slice(0, at), true); while (view.behind);
  return { view, streamed };
}

describe('a long table or code block', () => {
  it.each(BLOCKS)('%s is written as parts of rows or lines that show it all, the header once', (_, block) => {
    const html = renderMarkdown(answer(block));
    const shown = drawn(html);
    const parts = [...shown.querySelectorAll('table, pre')];
    expect(parts.length).toBeGreaterThan(3);
    expect(letters(html)).toBe(letters(renderMarkdown(answer(block)).replace(/ data-parts?(ed)?=""/g, '')));
    // Each part is a block of its own, marked as the part it is; only the first table has a header.
    parts.forEach((part, i) => {
      expect(part.hasAttribute('data-part'), `part ${i}`).toBe(i > 0 && part.localName === parts[i - 1]!.localName);
      if (part.localName === 'table') expect(part.querySelectorAll('th').length === 0, `part ${i}`).toBe(i > 0);
      expect(part.textContent!.length, `part ${i}`).toBeLessThanOrEqual(3 * Math.max(TABLE_PART, PARAGRAPH_PART));
    });
    // A code block's parts read as its lines: one line end between two parts, none left out.
    if (block.startsWith(fence)) expect(parts.map((part) => part.textContent).join('\n')).toBe(`${block.slice(block.indexOf('\n') + 1, -fence.length)}`);
    // A table's rows past its bound of cells follow it as their text.
    if (block === BLOCKS[0]![1]) expect(shown.querySelectorAll('td, th')).toHaveLength(MAX_TABLE_CELLS);
  });

  it('is written whole while it is short', () => {
    for (const block of [table(4, 40), code(100)]) {
      expect(drawn(renderMarkdown(answer(block))).querySelectorAll('[data-part], [data-parted]')).toHaveLength(0);
    }
  });

  it.each(BLOCKS)('%s, opened again from its end, is drawn a part at a time', (_, block) => {
    const text = answer(block);
    const view = new StreamingMarkdown({ endFirst: true });
    let blocks = view.update(text, false);
    let before: readonly MarkdownBlock[] = [];
    let drawings = 0;
    for (;;) {
      const put = added(blocks, before);
      expect(put.elements, `drawing ${drawings}`).toBeLessThanOrEqual(MOST.elements);
      expect(put.characters, `drawing ${drawings}`).toBeLessThanOrEqual(MOST.characters);
      if (!view.behind) break;
      before = blocks;
      blocks = view.update(text, false);
      expect(++drawings).toBeLessThan(500);
    }
    expect(drawings).toBeGreaterThan(2);
    expect(joined(blocks)).toBe(renderMarkdown(text));
  });

  it.each(BLOCKS)('%s, streamed, is finished a part at a time, the pieces streamed as its parts kept', (_, block) => {
    const text = answer(block);
    const { view, streamed } = streamedWhole(text);
    let before = view.update(text, false);
    let drawings = 0;
    while (view.behind) {
      const blocks = view.update(text, false);
      const put = added(blocks, before);
      expect(put.elements, `drawing ${drawings}`).toBeLessThanOrEqual(MOST.elements);
      expect(put.characters, `drawing ${drawings}`).toBeLessThanOrEqual(MOST.characters);
      expect(letters(joined(blocks)), `drawing ${drawings}`).toBe(letters(joined(before)));
      before = blocks;
      expect(++drawings).toBeLessThan(500);
    }
    expect(joined(before)).toBe(renderMarkdown(text));
    // Most of what it streamed stays: only the pieces that do not begin and end where a part does
    // are laid out again.
    const kept = before.filter((shown) => streamed.includes(shown));
    expect(kept.length, `${kept.length} of ${before.length} blocks kept`).toBeGreaterThanOrEqual(before.length / 2);
  });
});

/** A random number generator of its own for each text, so that the texts stay the same. */
const seeded = (seed: number) => () => ((seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648) / 2_147_483_648);
const pick = <T,>(random: () => number, from: readonly T[] | string) => from[Math.floor(random() * from.length)] as T;
const HEBREW = 'אבגדהוזחטיכלמנסעפצקרשת';
const ARABIC = 'ابتثجحخدذرزسشصضطظعغفقكلمنهوي';
const ARABIC_WORDS = 'مرحبا عالم هذا كتب نظام ملف جواب سؤال نافذة صفحة كتاب كلمة نور طويل قصير'.split(' ');
const TERMS = 'API JSON config.yaml v2.1 HTTP WebKit UTF-8 SQLite $100 50% 1,000$ 3.5% #5'.split(' ');
const PROSE = 'the lantern keeps a steady light over the quiet harbour while the boats come home'.split(' ');
const BEFORE = 'Before it.\n\n';
/** The length of one line of a paragraph in the texts below. */
const LONG = 3.5 * PARAGRAPH_PART;

/** Words of `words` joined by spaces, one line of at least `length` characters. */
const line = (length: number, word: () => string) => {
  const words: string[] = [];
  for (let size = 0; size < length; size += words.at(-1)!.length + 1) words.push(word());
  return words.join(' ');
};
/**
 * A line of prose after `before` in which an element (emphasis, a code span, a link) runs across
 * every multiple of PARAGRAPH_PART of the text.
 */
const spansAcross = (before: string) => {
  const spans = [(words: string) => `**${words}**`, (words: string) => `\`${words}\``, (words: string) => `[${words}](https://example.org/${words.length})`];
  let text = '';
  for (let k = 1, random = seeded(3); before.length + text.length < before.length + LONG; k++) {
    while (before.length + text.length < k * PARAGRAPH_PART - 30) text += `${pick(random, PROSE)} `;
    text += `${spans[k % 3]!(line(60, () => pick(random, PROSE)))} `;
  }
  return text.trim();
};

/** One-line paragraphs longer than a part, each a whole answer with the text around it. */
const ONE_LINE: [string, string, boolean][] = [
  [
    'one word that changes script at every letter',
    `${BEFORE}${Array.from({ length: LONG }, (_, i, random = seeded(i)) => (i % 2 === 0 ? pick(random, i % 4 ? HEBREW : ARABIC) : pick(random, 'abcXYZ0123456789'))).join('')}\n\nThat is all.`,
    true
  ],
  ['Arabic prose with Latin terms and prices', `${BEFORE}${line(LONG, ((random) => () => (random() < 0.2 ? pick(random, TERMS) : pick(random, ARABIC_WORDS)))(seeded(5)))}\n\nThat is all.`, true],
  ['prose with emphasis, code spans and links across every multiple of a part', `${BEFORE}${spansAcross(BEFORE)}\n\nThat is all.`, false],
  ['a line held all the way by strong emphasis', `${BEFORE}**${line(LONG, ((random) => () => pick(random, PROSE))(seeded(9)))}**\n\nThat is all.`, false],
  [
    'a run without spaces holding mail addresses and what looks like links',
    `${BEFORE}${line(LONG, ((random) => () => (random() < 0.05 ? pick(random, ['a.b@example.org', 'xwww.example.com', '@@']) : pick(random, [...HEBREW, 'ab', '7', 'é'])))(seeded(11))).replaceAll(' ', '')}\n\nThat is all.`,
    false
  ],
  ['prose after lines ended by CR LF', `Before it,\r\non two lines.\r\n\r\n${line(LONG, ((random) => () => pick(random, PROSE))(seeded(7)))}\r\n\r\nThat is all.\r\n`, true]
];

/** The text a reader sees in `node`: without the breaks the display gives long runs. */
const seen = (node: Node) => (node.textContent ?? '').replaceAll(RUN_BREAK, '');
/** The parts of the long paragraph that `html` shows. */
const partsOf = (html: string) => [...drawn(html).querySelectorAll('p[data-part], p[data-parted]')];
/** The parts' text as the one line they were cut from: a space where white space stood, nothing inside a word. */
const lineOf = (parts: Element[]) => parts.map((part) => `${part.hasAttribute('data-spaced') ? ' ' : ''}${seen(part)}`).join('');

/**
 * The most characters a drawing of a paragraph cut inside its line puts in: a drawing's budget and
 * a step past it, which replaces at most two parts (a streamed piece that ends elsewhere than a part
 * of the whole render is replaced with the part after it).
 */
const ONE_LINE_MOST = DRAW_BUDGET + 2 * (PARAGRAPH_PART + PART_REACH);

describe('a long paragraph of one line', () => {
  it.each(ONE_LINE)('%s is written as parts cut inside the line that show it all', (_, text) => {
    const html = renderMarkdown(text);
    const parts = partsOf(html);
    const whole = drawn(writeMarkdown(markdown.parse(text, { references: Object.create(null) })));
    const paragraph = [...whole.querySelectorAll('p')].sort((a, b) => seen(b).length - seen(a).length)[0]!;
    expect(parts.length).toBeGreaterThanOrEqual(Math.floor(LONG / PARAGRAPH_PART));
    // Each part after the first goes on inside the line; none is longer than a part and the reach
    // in which it is cut.
    parts.forEach((part, i) => {
      expect(part.hasAttribute('data-spaced') || part.hasAttribute('data-joined'), `part ${i}`).toBe(i > 0);
      expect(seen(part).length, `part ${i}`).toBeLessThanOrEqual(PARAGRAPH_PART + PART_REACH);
    });
    expect(lineOf(parts)).toBe(seen(paragraph));
    // The elements inside the line are the paragraph's: one cut at a part is closed and opened
    // again, and joined again as a copy joins it.
    const holder = document.createElement('div');
    holder.append(...parts.map((part) => part.cloneNode(true)));
    joinParts(holder);
    const elements = (root: ParentNode) => [...root.querySelectorAll('*')].filter((element) => ['strong', 'em', 'code', 'a'].includes(element.localName)).map((element) => [element.localName, element.getAttribute('href'), seen(element)]);
    expect(holder.children).toHaveLength(1);
    expect(elements(holder)).toEqual(elements(paragraph));
  });

  it.each(ONE_LINE)('%s, streamed, is finished a part at a time, as the whole render writes it', (_, text, kept) => {
    const { view, streamed } = streamedWhole(text);
    let before = view.update(text, false);
    let drawings = 0;
    while (view.behind) {
      const blocks = view.update(text, false);
      expect(added(blocks, before).characters, `drawing ${drawings}`).toBeLessThanOrEqual(ONE_LINE_MOST);
      before = blocks;
      expect(++drawings).toBeLessThan(500);
    }
    expect(joined(before)).toBe(renderMarkdown(text));
    // Where the streamed pieces begin where the whole render's parts do, they stay: all but the
    // open end.
    const parts = partsOf(renderMarkdown(text)).length;
    if (kept) expect(before.filter((shown) => streamed.includes(shown)).length).toBeGreaterThanOrEqual(parts - 1);
  });

  it.each(ONE_LINE)('%s, opened again from its end, is drawn a part at a time', (_, text) => {
    const view = new StreamingMarkdown({ endFirst: true });
    let blocks = view.update(text, false);
    let before: readonly MarkdownBlock[] = [];
    let drawings = 0;
    for (;;) {
      expect(added(blocks, before).characters, `drawing ${drawings}`).toBeLessThanOrEqual(ONE_LINE_MOST);
      if (!view.behind) break;
      before = blocks;
      blocks = view.update(text, false);
      expect(++drawings).toBeLessThan(500);
    }
    expect(drawings).toBeGreaterThanOrEqual(1);
    expect(joined(blocks)).toBe(renderMarkdown(text));
  });
});

const arabicWords = (count: number, random: () => number) => Array.from({ length: count }, () => (random() < 0.2 ? pick(random, TERMS) : pick(random, ARABIC_WORDS))).join(' ');
/** One line of Arabic prose with Latin terms and prices, longer than three parts. */
const ARABIC_LINE = line(LONG, ((random) => () => (random() < 0.2 ? pick(random, TERMS) : pick(random, ARABIC_WORDS)))(seeded(5)));
const AFTER = '\n\nThat is all.';

/**
 * Long blocks that stand inside other blocks, or inside raw HTML, each a whole answer with the text
 * around it: the selector of the element that holds the long line, if there is one, and whether its
 * streamed pieces are the whole render's parts (a table inside a list or quote, and a raw block's
 * text, stream as pieces that the finish replaces, a part or two a drawing).
 */
const NESTED: [string, string, string | null, boolean?][] = [
  ['a line in a list item', `${BEFORE}- ${ARABIC_LINE}${AFTER}`, 'li'],
  ['a line in the third item of an ordered list', `${BEFORE}1. one\n2. two\n3. ${ARABIC_LINE}\n4. four${AFTER}`, 'li'],
  ['a line in a quote', `${BEFORE}> ${ARABIC_LINE}${AFTER}`, 'p'],
  ['a line in a heading', `${BEFORE}## ${ARABIC_LINE}${AFTER}`, 'h2'],
  ['a second line in strong emphasis in a list inside a quote', `${BEFORE}> - first\n>   **${ARABIC_LINE}**${AFTER}`, 'li'],
  ['a line in the second cell of a table row', `${BEFORE}| item | text | note |\n|---|---|---|\n| one | short | a |\n| two | ${ARABIC_LINE} | b |\n| three | short | c |${AFTER}`, 'td:nth-child(2)'],
  ['a line in a table cell inside a list item', `${BEFORE}- a table:\n\n  | a | b |\n  |---|---|\n  | x | ${ARABIC_LINE} |\n  | y | z |${AFTER}`, 'td:last-child', false],
  ['a line in a table cell inside a quote', `${BEFORE}> | a | b |\n> |---|---|\n> | ${ARABIC_LINE} | x |\n> | y | z |${AFTER}`, 'td:first-child', false],
  ['a table of 400 rows of Arabic with Latin terms inside a quote', `${BEFORE}> | n | text |\n> |---|---|\n${Array.from({ length: 400 }, (_, i) => `> | ${i} | ${arabicWords(10, seeded(i + 500))} |`).join('\n')}${AFTER}`, null, false],
  ['a list of 437 items of Arabic with Latin terms', `${BEFORE}${Array.from({ length: 437 }, (_, i) => `${i + 1}. ${arabicWords(12, seeded(i + 1))}`).join('\n')}${AFTER}`, null],
  ['paragraphs in a raw right-to-left wrapper', `${BEFORE}<div dir="rtl">\n\n${Array.from({ length: 24 }, (_, i) => arabicWords(200, seeded(i + 40))).join('\n\n')}\n\n</div>${AFTER}`, null],
  ['lines of a raw right-to-left wrapper that holds its text, with no blank line', `${BEFORE}<div dir="rtl">\n${Array.from({ length: 36 }, (_, i) => arabicWords(200, seeded(i + 90))).join('\n')}\n</div>${AFTER}`, null, false],
  ['paragraphs in details, with a raw wrapper inside', `${BEFORE}<details>\n<summary>More</summary>\n<div>\n\n${Array.from({ length: 24 }, (_, i) => arabicWords(200, seeded(i + 70))).join('\n\n')}\n\n</div>\n</details>${AFTER}`, null]
];

/** The elements matching `selector` in `root`, `root` first. */
const within_ = (root: Element, selector: string) => [...(root.matches(selector) ? [root] : []), ...root.querySelectorAll(selector)];
/** The text written without parts. */
const unparted = (text: string) => writeMarkdown(markdown.parse(text, { references: Object.create(null) }));
/** The elements of `root` inside a line (emphasis, code, links), with their text. */
const inlineElements = (root: ParentNode) =>
  [...root.querySelectorAll('strong, em, code, a')].map((element) => [element.localName, element.getAttribute('href'), seen(element)]);

describe('a long block inside another, or inside raw HTML', () => {
  it.each(NESTED)('%s is written as top-level parts that show it all, as the one block it is', (_, text, holder) => {
    const html = renderMarkdown(text);
    const shown = drawn(html);
    const whole = drawn(unparted(text));
    const parts = [...shown.children].filter((part) => part.hasAttribute('data-part') || part.hasAttribute('data-parted'));
    expect(parts.length).toBeGreaterThanOrEqual(3);
    // The same text, joined as a copy joins the parts; no raw tag shown as text.
    const all = document.createElement('div');
    all.append(shown.cloneNode(true));
    joinParts(all);
    expect(letters(all.innerHTML)).toBe(letters(unparted(text)));
    expect(html).not.toContain('&lt;/div&gt;');
    // Each part is a block of its own of at most a part's text and the reach it is cut in.
    for (const part of parts) expect(seen(part).length).toBeLessThanOrEqual(PARAGRAPH_PART + 2 * PART_REACH);
    if (holder === null) return;
    // The long line, from its parts: what stood at each cut is the part's mark (a space, or nothing).
    const goesOn = (part: Element) => part.hasAttribute('data-spaced') || part.hasAttribute('data-joined');
    const line = [parts[0]!, ...parts.filter(goesOn)].map((part, k) => `${part.hasAttribute('data-spaced') ? ' ' : ''}${seen(within_(part, holder).at(k === 0 ? -1 : 0)!)}`).join('');
    const longest = [...whole.querySelectorAll(holder)].sort((a, b) => seen(b).length - seen(a).length)[0]!;
    expect(line).toBe(seen(longest));
    // Joined as a copy joins them, they are the one block.
    const copied = document.createElement('div');
    copied.append(...parts.map((part) => part.cloneNode(true)));
    joinParts(copied);
    expect(copied.querySelectorAll('[data-spaced], [data-joined]')).toHaveLength(0);
    expect(seen([...copied.querySelectorAll(holder)].find((element) => seen(element).length > PARAGRAPH_PART)!)).toBe(seen(longest));
    expect(inlineElements(copied)).toEqual(inlineElements(longest.closest('ul, ol, blockquote, h2, table')!));
    expect(copied.querySelectorAll('[data-reopened]')).toHaveLength(0);
  });

  it('draws every part of a right-to-left line in the direction of the whole line, one that begins with a Latin word too, written whole or streamed', () => {
    // Latin words around each multiple of a part, so that every part after the first begins with one.
    const random = seeded(21);
    const words: string[] = [];
    for (let size = 0; size < LONG; size += words.at(-1)!.length + 1) words.push(size > 100 && Math.abs(((size + 200) % PARAGRAPH_PART) - 200) < 60 ? 'Docker' : pick(random, ARABIC_WORDS));
    const line = words.join(' ');
    const drawnIn = (element: Element) => element.closest('[dir]:not(bdi):not([data-direction])')?.getAttribute('dir') ?? 'ltr';
    for (const [text, holder] of [
      [`${BEFORE}- ${line}${AFTER}`, 'li'],
      [`${BEFORE}> ${line}${AFTER}`, 'blockquote p'],
      [`${BEFORE}## ${line}${AFTER}`, 'h2'],
      [`${BEFORE}| a | b |\n|---|---|\n| x | ${line} |${AFTER}`, 'td:last-child']
    ]) {
      // As the whole render writes it, and as the last drawing of the streamed text shows it.
      for (const html of [renderMarkdown(text), joined(streamedWhole(text).streamed)]) {
        const parts = [...drawn(html).querySelectorAll(holder)].filter((element) => seen(element).length > PART_REACH);
        expect(parts.length, `${holder}: parts`).toBeGreaterThanOrEqual(3);
        expect(parts.slice(1).every((part) => seen(part).trimStart().startsWith('Docker')), `${holder}: parts begin with a Latin word`).toBe(true);
        expect(parts.map(drawnIn), holder).toEqual(parts.map(() => 'rtl'));
      }
    }
    // A raw wrapper's own text cut between its lines that begin with a Latin word, as the whole render writes it.
    const rawText = `${BEFORE}<div>\nمرحبا\n${Array.from({ length: 40 }, (_, i) => `Docker ${arabicWords(120, seeded(i + 200))}`).join('\n')}\n</div>${AFTER}`;
    const divs = [...drawn(renderMarkdown(rawText)).querySelectorAll('div')];
    expect(divs.length).toBeGreaterThanOrEqual(3);
    expect(divs.map((div) => div.getAttribute('dir'))).toEqual(divs.map(() => 'rtl'));
    // Streamed, each piece of its text stands in a `div` of its own in that direction, none as text after the wrapper.
    const streamedRaw = drawn(joined(streamedWhole(rawText).streamed));
    expect([...streamedRaw.childNodes].filter((node) => node.nodeType === Node.TEXT_NODE && node.textContent!.trim() !== '')).toEqual([]);
    const streamedDivs = [...streamedRaw.querySelectorAll('div')];
    expect(streamedDivs.length).toBeGreaterThanOrEqual(3);
    expect(streamedDivs.map((div) => div.getAttribute('dir'))).toEqual(streamedDivs.map(() => 'rtl'));
    // A table inside a list item or a quote, as the whole render writes it.
    for (const text of [`${BEFORE}- | أ | ب |\n  |---|---|\n  | 1 | ${line} |${AFTER}`, `${BEFORE}> | أ | ب |\n> |---|---|\n> | 1 | ${line} |${AFTER}`]) {
      const shown = drawn(renderMarkdown(text));
      const cells = [...shown.querySelectorAll('td:last-child')].filter((element) => seen(element).length > PART_REACH);
      expect(cells.length, text.slice(BEFORE.length, BEFORE.length + 2)).toBeGreaterThanOrEqual(3);
      expect(cells.map(drawnIn)).toEqual(cells.map(() => 'rtl'));
      expect([...shown.querySelectorAll('table')].map(drawnIn)).toEqual([...shown.querySelectorAll('table')].map(() => 'rtl'));
    }
  });

  it('numbers the items of an ordered list drawn as parts as the one list does, with no marker for an item opened again', () => {
    for (const [, text] of NESTED.filter(([name]) => name.includes('ordered') || name.includes('437'))) {
      const lists = [...drawn(renderMarkdown(text)).querySelectorAll('ol')];
      expect(lists.length).toBeGreaterThanOrEqual(3);
      let items = 0;
      for (const list of lists) {
        const first = list.querySelector(':scope > li')!;
        // An item opened again is the item it goes on with.
        expect(Number(list.getAttribute('start') ?? 1), seen(first).slice(0, 20)).toBe(items + (first.hasAttribute('data-part') ? 0 : 1));
        items += list.querySelectorAll(':scope > li:not([data-part])').length;
      }
      expect(items).toBe(drawn(unparted(text)).querySelectorAll('li').length);
    }
  });

  it.each(NESTED)('%s, opened again from its end, is drawn a part at a time', (_, text) => {
    const view = new StreamingMarkdown({ endFirst: true });
    let blocks = view.update(text, false);
    let before: readonly MarkdownBlock[] = [];
    let drawings = 0;
    for (;;) {
      expect(added(blocks, before).characters, `drawing ${drawings}`).toBeLessThanOrEqual(ONE_LINE_MOST);
      if (!view.behind) break;
      before = blocks;
      blocks = view.update(text, false);
      expect(++drawings).toBeLessThan(500);
    }
    expect(drawings).toBeGreaterThanOrEqual(1);
    expect(joined(blocks)).toBe(renderMarkdown(text));
  });

  it.each(NESTED)('%s, streamed, is finished a part at a time, as the whole render writes it, its pieces kept', (_, text, __, streamedAsParts = true) => {
    const { view, streamed } = streamedWhole(text);
    let before = view.update(text, false);
    let drawings = 0;
    while (view.behind) {
      const blocks = view.update(text, false);
      expect(added(blocks, before).characters, `drawing ${drawings}`).toBeLessThanOrEqual(ONE_LINE_MOST);
      before = blocks;
      expect(++drawings).toBeLessThan(500);
    }
    expect(joined(before)).toBe(renderMarkdown(text));
    // The pieces it streamed that begin where the whole render's parts do stay, all but the open end
    // and the blocks around the long one.
    if (!streamedAsParts) return;
    const kept = before.filter((shown) => streamed.includes(shown)).length;
    expect(kept, `${kept} of ${before.length} blocks kept`).toBeGreaterThanOrEqual(before.length - 3);
  });

  it('writes a long underlined heading as parts, drawn a part at a time opened again', () => {
    for (const text of [`${BEFORE}${ARABIC_LINE}\n===${AFTER}`, `${BEFORE}> ${ARABIC_LINE}\n> ---${AFTER}`]) {
      const html = renderMarkdown(text);
      const parts = [...drawn(html).children].filter((part) => part.hasAttribute('data-part') || part.hasAttribute('data-parted'));
      expect(parts.length).toBeGreaterThanOrEqual(3);
      for (const part of parts) expect(seen(part).length).toBeLessThanOrEqual(PARAGRAPH_PART + 2 * PART_REACH);
      const all = document.createElement('div');
      all.append(drawn(html));
      joinParts(all);
      expect(seen(all.querySelector('h1, h2')!)).toBe(ARABIC_LINE);
      expect(letters(all.innerHTML)).toBe(letters(unparted(text)));
      const view = new StreamingMarkdown({ endFirst: true });
      let before: readonly MarkdownBlock[] = [];
      for (let blocks = view.update(text, false), drawings = 0; ; blocks = view.update(text, false), drawings++) {
        expect(added(blocks, before).characters, `drawing ${drawings}`).toBeLessThanOrEqual(ONE_LINE_MOST);
        before = blocks;
        if (!view.behind) break;
      }
      expect(joined(before)).toBe(html);
    }
  });

  it('writes a long code block in a list item or a quote as parts of its lines, streamed as code, drawn a part at a time opened again and finished', () => {
    const lines = Array.from({ length: 2000 }, (_, i) => `const line${i} = compute(${i}, 'قيمة');`);
    for (const [text, holder] of [
      [`${BEFORE}1. one\n2. two:\n\n   ${fence}js\n${lines.map((l) => `   ${l}`).join('\n')}\n   ${fence}\n3. three${AFTER}`, 'ol'],
      [`${BEFORE}> ${fence}js\n${lines.map((l) => `> ${l}`).join('\n')}\n> ${fence}${AFTER}`, 'blockquote']
    ]) {
      const html = renderMarkdown(text);
      const parts = [...drawn(html).children].filter((part) => part.localName === holder);
      expect(parts.length, holder).toBeGreaterThanOrEqual(3);
      for (const part of parts) expect(seen(part).length, holder).toBeLessThanOrEqual(PARAGRAPH_PART + PART_REACH);
      // Its lines once each, as written; the same text as the block written whole; the items numbered as the one list's.
      expect([...drawn(html).querySelectorAll('pre')].map((pre) => pre.textContent).join('\n'), holder).toBe(`${lines.join('\n')}\n`);
      const all = document.createElement('div');
      all.append(drawn(html));
      joinParts(all);
      expect(letters(all.innerHTML), holder).toBe(letters(unparted(text)));
      let items = 0;
      for (const list of drawn(html).querySelectorAll('ol')) {
        const first = list.querySelector(':scope > li')!;
        expect(Number(list.getAttribute('start') ?? 1)).toBe(items + (first.hasAttribute('data-part') ? 0 : 1));
        items += list.querySelectorAll(':scope > li:not([data-part])').length;
      }
      expect(items).toBe(holder === 'ol' ? 3 : 0);
      // Opened again from its end, and streamed then finished: no drawing puts in more than a drawing's budget and a part.
      const view = new StreamingMarkdown({ endFirst: true });
      let before: readonly MarkdownBlock[] = [];
      for (let blocks = view.update(text, false), drawings = 0; ; blocks = view.update(text, false), drawings++) {
        expect(added(blocks, before).characters, `${holder} opened again, drawing ${drawings}`).toBeLessThanOrEqual(ONE_LINE_MOST);
        before = blocks;
        if (!view.behind) break;
      }
      expect(joined(before)).toBe(html);
      // Streamed, its lines stand in code all along, never read as text of their own.
      const { view: streamed, streamed: shown } = streamedWhole(text);
      expect([...drawn(joined(shown)).querySelectorAll('p')].filter((paragraph) => paragraph.textContent!.includes('compute(')), `${holder} streamed`).toEqual([]);
      before = streamed.update(text, false);
      while (streamed.behind) {
        const blocks = streamed.update(text, false);
        expect(added(blocks, before).characters, `${holder} finished`).toBeLessThanOrEqual(ONE_LINE_MOST);
        before = blocks;
      }
      expect(joined(before)).toBe(html);
    }
    // In quotes 28 deep, streamed and finished: the markers of its opening line are read once each
    // (read in every way their spaces could be shared, one line took minutes).
    const deep = `${BEFORE}${'> '.repeat(28)}${fence}js\n${lines.slice(0, 300).map((l) => `${'> '.repeat(28)}${l}`).join('\n')}${AFTER}`;
    const { view } = streamedWhole(deep);
    let last = view.update(deep, false);
    while (view.behind) last = view.update(deep, false);
    expect(joined(last)).toBe(renderMarkdown(deep));
  });

  it("keeps the parts' marks and an ordered list's first number the writer's own", () => {
    const html = renderMarkdown(`<div data-part="x" data-reopened="">\n\n3. a\n4. b\n\n</div>\n\n<ol start="7" data-part="">\n<li data-part="y">c</li>\n</ol>\n\n${'A long paragraph. '.repeat(1200)}`);
    // The wrapper is opened again around the list, as the writer marks it.
    const shown = drawn(html);
    expect(shown.querySelector('div')!.attributes).toHaveLength(0);
    expect([...shown.querySelectorAll('div, ol, li')].filter((element) => element.attributes.length > 0).map((element) => `${element.localName} ${[...element.attributes].map((a) => a.name)}`)).toEqual(['div data-part', 'ol start', 'div data-part', 'ol start']);
    expect([...drawn(html).querySelectorAll('ol')].map((list) => list.getAttribute('start'))).toEqual(['3', '7']);
  });
});
