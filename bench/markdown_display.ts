// The Markdown display's cost in the window's own JavaScript engine, over texts whose markup makes a
// reader slow: bundled with the display's reader and writer (frontend/src/lib/markdown) into one
// script that bench/markdown_bench.cpp runs in a bare JavaScriptCore context. That context has no
// page, so the sanitiser hands the written HTML back as it is (bench/markdown_purify_stub.ts): what
// is timed is the reading and writing, which is what grew with the square of the text before.
//
// Each case is a text of each size (characters), timed:
//   - whole: `renderMarkdown`, as a finished answer is opened;
//   - streamed: the text given to the streamed display in deltas of 50 characters and drawn every
//     fifth delta (at 50 deltas a second, the window draws a streaming answer every 100 ms), then
//     finished: the total of all drawings, the longest drawing and the finishing one.
// Plain prose (paragraphs, lists, emphasis, code) of the same size, in the same run, is the
// reference for the drawings; markdown-it alone (its own rules and writer, raw HTML on, the same
// engine) for the whole readings, as what the display's own rules add to the reader. A time is the
// fastest of the runs (what the work costs when no collection of the engine's heap lands in it: at
// a few milliseconds, one collection weighs as much as the work); the longest drawing is the median
// of each run's longest, collections included. Goals: a text 4 times as long costs at most 6 times
// as much (whole and streamed, where the longer one takes 10 ms or more); no drawing takes more than
// 100 ms longer than prose's longest of the same size; a 64 KB text is read and written whole within
// 200 ms.

import MarkdownIt from 'markdown-it';
import { StreamingMarkdown } from '../frontend/src/lib/markdown/blocks';
import { renderMarkdown } from '../frontend/src/lib/markdown/render';
import { randomFrom } from './seeded_random.mjs';

/** The reader alone, as it comes. */
const alone = new MarkdownIt('default', { html: true, breaks: true });

/** Milliseconds on the host's monotonic clock. */
declare function now(): number;
declare function print(line: string): void;

const WORDS = (
  'the lantern keeps a steady light over every page while the answer grows and each line finds its ' +
  'place in the window a careful reader follows the thread from one paragraph to the next'
).split(' ');

/** Words of `map(word, i)` joined by spaces, cut to `size` characters. */
function words(size: number, map: (word: string, i: number) => string = (w) => w): string {
  let text = '';
  for (let i = 0; text.length < size; i++) text += (i > 0 ? ' ' : '') + map(WORDS[i % WORDS.length]!, i);
  return text.slice(0, size);
}

/** `unit` repeated to `size` characters. */
const repeat = (unit: string, size: number) => unit.repeat(Math.ceil(size / unit.length)).slice(0, size);

/** `open` and `close` around `middle`, each repeated as often as fits in `size` characters. */
function nested(open: string, middle: string, close: string, size: number): string {
  const count = Math.max(1, Math.floor((size - middle.length) / (open.length + close.length)));
  return open.repeat(count) + middle + close.repeat(count);
}

/** Markdown prose as a model writes it: paragraphs, headings, lists, emphasis, code, a quote. */
function prose(size: number): string {
  const random = randomFrom(7);
  const pick = <T>(list: T[]) => list[Math.floor(random() * list.length)]!;
  const sentence = () => {
    const list = Array.from({ length: 6 + Math.floor(random() * 9) }, () => pick(WORDS));
    const at = Math.floor(random() * list.length);
    const style = random();
    if (style < 0.15) list[at] = `**${list[at]}**`;
    else if (style < 0.25) list[at] = `*${list[at]}*`;
    else if (style < 0.32) list[at] = `\`${list[at]}_${Math.floor(random() * 100)}\``;
    const text = list.join(' ');
    return `${text[0]!.toUpperCase()}${text.slice(1)}.`;
  };
  const blocks: string[] = [];
  let length = 0;
  while (length < size) {
    const kind = random();
    let block: string;
    if (kind < 0.08) block = `## ${pick(WORDS)} ${pick(WORDS)}`;
    else if (kind < 0.2) block = Array.from({ length: 4 }, (_, i) => `${i + 1}. ${sentence()}`).join('\n');
    else if (kind < 0.24) block = `\`\`\`js\nconst ${pick(WORDS)} = ${Math.floor(random() * 1000)};\nconsole.log(${JSON.stringify(sentence())});\n\`\`\``;
    else if (kind < 0.28) block = `> ${sentence()} ${sentence()}`;
    else block = Array.from({ length: 2 + Math.floor(random() * 4) }, sentence).join(random() < 0.3 ? '\n' : ' ');
    blocks.push(block);
    length += block.length + 2;
  }
  return blocks.join('\n\n').slice(0, size);
}

const CODE = ['f(*args, **kwargs)', 'self._cache_1', '__init__', 'x_1*2'];

/** The texts: a name, what it is, and the text of a size. */
const CASES: [string, string, (size: number) => string][] = [
  ['prose', 'Markdown prose (the reference)', prose],
  ['paragraph', 'one paragraph of words, no line break', (n) => words(n)],
  ['brackets', 'one paragraph, `[` before most words, no `]`', (n) => words(n, (w, i) => (i % 5 === 4 ? w : `[${w}`))],
  ['code-prose', 'prose about code outside code spans', (n) => words(n, (w, i) => (i % 3 === 0 ? CODE[(i / 3) % 4]! : w))],
  ['strong-under', '`**_a ` repeated', (n) => repeat('**_a ', n)],
  ['unclosed-strong', '`**` unclosed every ten words', (n) => words(n, (w, i) => (i % 10 === 0 ? `**${w}` : w))],
  ['nested-strong', '`*a **a ` ... `b` ... ` a** a*`', (n) => nested('*a **a ', 'b', ' a** a*', n)],
  ['open-brackets', '`[a` repeated', (n) => repeat('[a', n)],
  ['underscores', '`_a ` repeated', (n) => repeat('_a ', n)],
  ['star-under', '`*a_ ` repeated', (n) => repeat('*a_ ', n)],
  ['unclosed-links', '`[a](<b` repeated', (n) => repeat('[a](<b', n)],
  ['comments', '`</` then `<!--` repeated', (n) => `</${repeat('<!--', n - 2)}`],
  ['open-tags', '`<a ` repeated', (n) => repeat('<a ', n)],
  ['nested-brackets', '`[` ... `a` ... `]`', (n) => nested('[', 'a', ']', n)],
  ['nested-images', '`![` ... `a` ... `](u)`', (n) => nested('![', 'a', '](u)', n)],
  ['stars', '`*` ... `x` ... `*`', (n) => nested('*', 'x', '*', n)],
  ['raw-blocks', '`<div>` ... a sentence ... `</div>`', (n) => nested('<div>', ' a sentence in the middle ', '</div>', n)],
  ['raw-inline', '`<span>` ... a sentence ... `</span>` in running text', (n) => `Some ${nested('<span>', ' a sentence ', '</span>', n - 10)} after`],
  ['deep-quotes', '`>` repeated, then a word', (n) => `${'>'.repeat(n - 5)} deep`],
  ['deep-lists', '`- ` repeated, then a word', (n) => `${repeat('- ', n - 5)} deep`],
  ['bare-links', 'web and mail addresses in prose', (n) => repeat('see www.example.com/a_(b) and https://example.org/?q=[1], mail a.b@example.co ', n)],
  ['definitions', 'link definitions, then references to them', (n) => {
    const half = Math.floor(n / 2);
    let defs = '';
    for (let i = 0; defs.length < half; i++) defs += `[l${i}]: https://example.org/${i} "T${i}"\n`;
    return (defs + '\n' + words(n - defs.length - 1, (w, i) => (i % 4 === 0 ? `[${w}][l${i % 500}]` : w))).slice(0, n);
  }],
  ['table', 'a table of four columns', (n) => `| a | b | c | d |\n|---|---|---|---|\n${repeat('| one | *two* | `three` | [four](/f) |\n', n - 36)}`],
  ['open-fence', 'a code block that never closes', (n) => `\`\`\`py\n${repeat('value = compute(x_1, *args, **kwargs)  # [note\n', n - 6)}`],
  ['line-breaks', 'one paragraph of short lines', (n) => words(n, (w, i) => (i % 8 === 7 ? `${w}\n` : w)).replace(/\n /g, '\n')],
  ['bidi-run', 'one run whose Hebrew and Arabic letters alternate with digits and Latin letters', (n) => {
    const random = randomFrom(7);
    return Array.from({ length: n }, (_, i) => (i % 2 ? '0123456789abcdefghij' : 'אבגדהוזחטابتثجحخد')[Math.floor(random() * (i % 2 ? 20 : 17))]).join('');
  }]
];

interface Options {
  sizes: number[];
  runs: number;
  only: string[];
  /** Characters per delta, and how many deltas come between two drawings. */
  delta: number;
  drawEvery: number;
}

interface Figures {
  whole: number;
  /** markdown-it alone, whole. */
  alone: number;
  streamed: number;
  longest: number;
  finish: number;
}

/** The least time at the largest size whose ratio to the smallest is judged against the goal. */
const JUDGED_MS = 10;

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

/** The time `text` takes to be read and written whole. */
function timeWhole(text: string): number {
  const start = now();
  const html = renderMarkdown(text);
  const took = now() - start;
  if (html.length === 0) throw new Error('nothing written');
  return took;
}

/** `text` streamed into a display as the window draws it, then finished. */
function timeStreamed(text: string, options: Options): Omit<Figures, 'whole' | 'alone'> {
  const step = options.delta * options.drawEvery;
  const view = new StreamingMarkdown();
  let total = 0;
  let longest = 0;
  for (let at = step; at < text.length; at += step) {
    const start = now();
    view.update(text.slice(0, at), true);
    const took = now() - start;
    total += took;
    longest = Math.max(longest, took);
  }
  const start = now();
  view.update(text, false);
  const finish = now() - start;
  return { streamed: total + finish, longest: Math.max(longest, finish), finish };
}

/**
 * A case's figures at each size over `runs` runs: the fastest time of each kind, the median of the
 * longest drawings. The sizes take turns within a run so that a busy moment of the machine falls on
 * all of them alike, after one untimed round (the engine compiles what a case runs as it goes).
 */
function timeCase(texts: string[], options: Options): Figures[] {
  renderMarkdown(texts[0]!);
  alone.render(texts[0]!);
  timeStreamed(texts[0]!, options);
  const runs: Figures[][] = texts.map(() => []);
  for (let run = 0; run < options.runs; run++) {
    texts.forEach((text, i) => {
      const start = now();
      alone.render(text);
      runs[i]!.push({ alone: now() - start, whole: timeWhole(text), ...timeStreamed(text, options) });
    });
  }
  const fastest = (figures: Figures[], key: keyof Figures) => Math.min(...figures.map((f) => f[key]));
  return runs.map((figures) => ({
    whole: fastest(figures, 'whole'),
    alone: fastest(figures, 'alone'),
    streamed: fastest(figures, 'streamed'),
    longest: median(figures.map((f) => f.longest)),
    finish: fastest(figures, 'finish')
  }));
}

const ms = (value: number) => (value < 10 ? value.toFixed(1) : value.toFixed(0));
const kb = (size: number) => `${Math.round(size / 1024)}K`;

function table(header: string[], rows: string[][]): void {
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i]!.length)));
  const line = (cells: string[]) => cells.map((c, i) => (i === 0 ? c.padEnd(widths[i]!) : c.padStart(widths[i]!))).join('  ');
  print(line(header));
  print(widths.map((w) => '-'.repeat(w)).join('  '));
  for (const row of rows) print(line(row));
}

function run(options: Options): boolean {
  const cases = CASES.filter(([name]) => options.only.length === 0 || name === 'prose' || options.only.includes(name));
  const sizes = options.sizes;
  const [small, large] = [sizes[0]!, sizes.at(-1)!];
  const allowed = 1.5 * (large / small);
  print(`  sizes ${sizes.join(', ')} characters; ${options.runs} runs of each (times: the fastest; longest drawing: the median)`);
  print(`  streamed in deltas of ${options.delta} characters, drawn every ${options.drawEvery} deltas`);
  print('');
  const figures = new Map<string, Figures[]>();
  for (const [name, , make] of cases) figures.set(name, timeCase(sizes.map(make), options));
  const prose_ = figures.get('prose')!;
  const header = [
    'case',
    ...sizes.map((s) => `whole ${kb(s)}`),
    'x',
    `alone ${kb(large)}`,
    'x',
    ...sizes.map((s) => `streamed ${kb(s)}`),
    'x',
    ...sizes.map((s) => `longest ${kb(s)}`),
    `- prose ${kb(large)}`,
    `finish ${kb(large)}`
  ];
  const rows: string[][] = [];
  const missed: string[] = [];
  for (const [name] of cases) {
    const f = figures.get(name)!;
    const wholeRatio = f.at(-1)!.whole / f[0]!.whole;
    const streamedRatio = f.at(-1)!.streamed / f[0]!.streamed;
    const beyond = f.at(-1)!.longest - prose_.at(-1)!.longest;
    rows.push([
      name,
      ...f.map((x) => ms(x.whole)),
      wholeRatio.toFixed(1),
      ms(f.at(-1)!.alone),
      (f.at(-1)!.alone / f[0]!.alone).toFixed(1),
      ...f.map((x) => ms(x.streamed)),
      streamedRatio.toFixed(1),
      ...f.map((x) => ms(x.longest)),
      ms(beyond),
      ms(f.at(-1)!.finish)
    ]);
    // A ratio of times of a few milliseconds says more about the engine's collector than about the
    // reader: one collection during a run is as long.
    if (wholeRatio > allowed && f.at(-1)!.whole >= JUDGED_MS) missed.push(`${name}: whole x${wholeRatio.toFixed(1)}`);
    if (streamedRatio > allowed && f.at(-1)!.streamed >= JUDGED_MS) missed.push(`${name}: streamed x${streamedRatio.toFixed(1)}`);
    if (beyond > 100) missed.push(`${name}: a drawing ${ms(beyond)} ms beyond prose's longest`);
    if (large >= 65536 && f.at(-1)!.whole > 200) missed.push(`${name}: ${ms(f.at(-1)!.whole)} ms whole`);
  }
  table(header, rows);
  print('  (ms; x: the largest size against the smallest; alone: markdown-it by itself, whole; - prose: the longest drawing');
  print('  beyond prose\'s longest of that size)');
  print('');
  for (const [name, what] of cases) print(`  ${name.padEnd(16)} ${what}`);
  print('');
  print(`  goals: x <= ${allowed.toFixed(1)} (whole and streamed, where the largest takes ${JUDGED_MS} ms or more); no drawing more than`);
  print(`  100 ms beyond prose's longest; ${kb(large)} whole within 200 ms${large >= 65536 ? '' : ' (at 64K)'}`);
  print(missed.length === 0 ? '  all met' : `  missed: ${missed.join('; ')}`);
  return missed.length === 0;
}

(globalThis as { markdownBench?: unknown }).markdownBench = { run, cases: () => CASES.map(([name]) => name) };
