#!/usr/bin/env node
// Long streamed answers in the real window: how soon the page has drawn an answer once the core has
// finished it, and how quickly it shows what the user types while an answer streams.
//
// It drives the `lanternix` executable through WebKitWebDriver as the end-to-end tests do (their
// helpers in tests/e2e/support), signed in against `lanternix-fake-backend`, whose scripted model
// streams the answers. Each case starts the application afresh (new home, keyring and backend) and
// each run opens a new quick chat.
//
//   1. deltas  answers of 2,000 / 4,000 / 8,000 deltas of about 5 characters (Markdown prose with
//              line breaks, lists and paragraphs), sent back to back: the time from the core's
//              completion of the answer to the page having drawn all of it.
//              Goal: 8,000 deltas drawn within 1 s of the completion.
//   2. keys    a 30 KB answer at 50 deltas a second (600 deltas of 50 bytes, 20 ms apart) while a
//              key is typed every 200 ms into a field: the sidebar's search, then the chat's field.
//              The time from when the key was due to the page having the character in the field
//              and one animation frame begun (p50, p95, p99, max), beside the same keys typed with
//              no answer streaming (what WebDriver itself costs). WebDriver sends a key once the
//              page has taken the one before: a key held back goes as soon as it can and still
//              counts from its due time. The page disables the chat's field while its answer
//              streams; where it does, the bench lifts the field's `disabled` flag and says so, the
//              typing being what is measured. The search is emptied after each run.
//              Goal: p99 <= 100 ms; with another text than "plain", p99 within plain prose's p99 +
//              100 ms in the same run.
//   3. long    finished answers of 100 KB and 250 KB (--kilobytes): streamed in 1 KB deltas back to
//              back, or --pause ms apart (the core's completion to drawn), and opened again from the
//              sidebar after leaving for the library (the click to drawn). Where the streamed answer
//              passes the limit, the window starts again on the same home and opens the conversation
//              once first.
//              Goal: the 250 KB answer drawn within 1 s of the completion; another text than
//              "plain" within twice plain prose's time (a table within three times).
//
// The keys and long cases also tell how long the page's thread was held at a time ("held": a timer
// due every 10 ms notes each time it ran over 50 ms late) while the answer streamed, and after the
// core's completion. Goal: no hold over 200 ms while it streams.
//   4. open    stored conversations of 1 MB opened from the sidebar (after leaving for the library):
//              ten answers of 100 KB each after a short question, and 250 answers of 4 KB; beside
//              them a conversation of two messages of 1 KB and one of a question and its answer of
//              100 KB (what the first one ends with). Plain prose only (--texts does not apply). The
//              conversations are written into the signed-in user's conversation folder and the
//              window is started again to list them. From the click: the window shows the latest
//              messages, scrolled to the end (the last message's closing word drawn and the list at
//              its bottom, then a frame and a layout); all messages drawn (every body there, the
//              first one's closing word too, and none still drawing above its end); the longest time between two animation frames from
//              the click until all is drawn and half a second after (the longest the page's thread
//              was held: a script, a layout, a paint); and how far the end of the last message
//              moved in the view, as laid out, once it was shown (0: no jump).
//              Goal: the latest messages shown within 300 ms, no frame gap over 200 ms.
//   5. drawing the answers of the window's drawing tests (tests/e2e/drawing-*.test.mjs), which
//              judge the display by the work it counts rather than by time: each shape at the sizes
//              those tests use (one word of base64, a table of 1,000 columns, nested lists, a run
//              changing direction at every letter, lines of mixed-script words, right-to-left prose
//              with Latin terms; tables of 4, 64 and 80 columns, backticks, lists and link
//              definitions streamed 10 ms apart), and 256 KB back to back of one line of Arabic with
//              Latin terms alone, in a list item, a quote, a heading and a table's cell, Arabic
//              paragraphs in a raw right-to-left wrapper, a list of many items of it, the run
//              changing direction at every letter alone and in strong emphasis, and a table of 4
//              columns; each beside plain prose of the same size and pace in the same run: sent ->
//              drawn (as the tests time it), finished (from the core's completion until the display
//              has drawn all of the answer as the whole render writes it), opened again (click ->
//              drawn), the longest holds while it streamed, after the completion until it was
//              finished, and opening it again until all of it was drawn, and the work the display
//              counted opening it again (characters of HTML and elements written, the engine's
//              direction work) with its ratio to prose's.
//              Asked for by --only drawing (not run by default); --texts and --pause, when given,
//              pick its rows of those texts and that pace (plain prose's come with them);
//              --kilobytes does not apply to it.
//
// Every case runs with each kind of text (--texts): "plain", the prose as above; "crlf", the same
// prose with every line ended by a carriage return and a line feed; "link", the same prose with one
// link definition (before the closing paragraph) and two references to it; and, when asked for,
// "brackets", one paragraph of the same words that nothing ends, with `[` before four words of five
// and no `]`, and "emphasis", one such paragraph of nested emphasis (`*w **w ` ... ` w** w*`); and
// the shapes of text that once made the window slow (see SHAPES): "word", one word of base64 without
// a place to break; "open-brackets", "backticks", "link-openers" and "lt", runs of `[a`, backticks,
// `[a](` and `<a`; "table", a table of 1,000 columns; "table-4", "table-64" and "table-80", tables
// of 4, 64 and 80 columns (the last shown as its text); "lists", lists nested eight levels; "quotes",
// block quotes nested 40 levels; "definitions", link definitions, then references to them;
// "long-lines", a code block of 4 KB lines; "code", a code block of lines of code; "cjk", CJK prose beside words of stacked combining
// marks; "bidi-run", one run without a space in which Hebrew and Arabic letters alternate with
// digits and Latin letters (as a hash or an identifier mixing scripts), and "bidi-run-strong" the
// same run in strong emphasis; "rtl-latin", Hebrew and
// Arabic prose in paragraphs of 2,000 words with Latin terms among its words, half of them joined to
// a prefix (`ב-API`); "bidi-lines", lines of words mixing scripts (file names, identifiers, hashtags)
// joined by single line ends into one paragraph; "rtl-line", one line of Arabic words with Latin terms
// and prices, and the same line in a list item ("rtl-item"), a quote ("rtl-quote"), a heading
// ("rtl-heading") and a table's cell ("rtl-cell"); "rtl-div", Arabic paragraphs in a raw
// `<div dir="rtl">` wrapper; "rtl-items", a list of short items of it; "rtl-item-cell" and
// "rtl-quote-cell", the line in a table's cell inside a list item and a quote; "rtl-raw", Arabic
// lines in one raw block (the wrapper's tag on the line before them). Each row of another kind
// tells its ratio to the plain row of the same size. Runs of the same number share their words.
//
// The window paints and composes as the application chooses for the machine (without a GPU: on the
// CPU, without accelerated compositing); WEBKIT_DISABLE_COMPOSITING_MODE=0 in the environment
// keeps compositing on, for a comparison.
//
// --cores runs the window (the application and WebKit's processes it starts) on those cores only,
// through `taskset -c`, as on a machine of that many cores; each case prints the cores the window's
// processes may use, read from /proc/<pid>/status. The bench itself, WebKitWebDriver and the fake
// backend are not limited.
//
// The core's completion is the moment its chat service logs "Assistant message and response_id
// saved" for the conversation, which it writes right before it emits `chat-message-complete`; the
// line's own timestamp is read (the application's log reaches `logged()`). "Drawn": a script in the
// page watches the last message body; once its last block holds the answer's closing word (a word
// found nowhere else in the answer) it waits for one animation frame, lays the page out and reads
// Date.now(). The page and this process read the same wall clock.
//
// Run from the checkout (WebKitWebDriver, Xvfb and gnome-keyring are needed, as for the end-to-end
// tests; their npm client: `cmake -DDIR=$PWD/tests/e2e -P cmake/locked_npm_ci.cmake`):
//
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1024x24" node bench/stream_render.mjs \
//     [--bin build/release/lanternix] [--backend build/test/lanternix-fake-backend] [--runs 3] \
//     [--only deltas,keys,long,open,drawing] [--texts plain,crlf,link] [--fields sidebar,chat] [--deltas 2000,4000,8000]
//     [--kilobytes 100,250] [--pause 0]
//     [--cores 0,1] [--limit 300]
//
// --limit caps each measurement, in seconds from its send or click: past it the figure reads
// "> limit" and the application is started afresh (a page that redraws the whole answer for every
// delta needed over 6 minutes for 4,000 deltas here). When a number of deltas passes the limit,
// larger ones are not run. The report goes to standard output; the application's log goes to standard error.
// The application's https requests (its update check) go to a closed loopback port.

import { chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { cpus, loadavg, tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { spawnSync } from 'node:child_process';
import { parseArgs } from 'node:util';
import { randomFrom } from './seeded_random.mjs';
import { mkdirSync } from 'node:fs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const e2e = join(root, 'tests', 'e2e');

const CASES = ['deltas', 'keys', 'long', 'open', 'drawing'];
const TEXTS = ['plain', 'crlf', 'link', 'brackets', 'emphasis', 'word', 'open-brackets', 'backticks', 'link-openers', 'lt', 'table', 'table-4', 'table-64', 'table-80', 'lists', 'quotes', 'definitions', 'long-lines', 'code', 'cjk', 'bidi-run', 'bidi-run-strong', 'bidi-lines', 'rtl-latin', 'rtl-line', 'rtl-item', 'rtl-quote', 'rtl-heading', 'rtl-cell', 'rtl-div', 'rtl-items', 'rtl-item-cell', 'rtl-quote-cell', 'rtl-raw'];
const DEFAULT_TEXTS = ['plain', 'crlf', 'link'];
const FIELDS = ['sidebar', 'chat'];
const USAGE = `usage: node bench/stream_render.mjs [--bin PATH] [--backend PATH] [--runs N] [--only ${CASES.join(',')}]
                                  [--texts ${TEXTS.join(',')}] [--fields ${FIELDS.join(',')}]
                                  [--deltas 2000,4000,8000] [--kilobytes 100,250] [--pause MS] [--cores CPU-LIST] [--limit SECONDS]`;

const { values: options } = parseArgs({
  options: {
    bin: { type: 'string', default: join(root, 'build', 'release', 'lanternix') },
    backend: { type: 'string', default: join(root, 'build', 'test', 'lanternix-fake-backend') },
    runs: { type: 'string', default: '3' },
    only: { type: 'string', default: CASES.filter((name) => name !== 'drawing').join(',') },
    texts: { type: 'string', default: DEFAULT_TEXTS.join(',') },
    fields: { type: 'string', default: FIELDS.join(',') },
    cores: { type: 'string' },
    deltas: { type: 'string', default: '2000,4000,8000' },
    kilobytes: { type: 'string', default: '100,250' },
    pause: { type: 'string', default: '0' },
    limit: { type: 'string', default: '300' },
    help: { type: 'boolean', default: false }
  }
});
if (options.help) {
  console.log(USAGE);
  process.exit(0);
}
const binary = resolve(options.bin);
const backendBinary = resolve(options.backend);
const runs = Number(options.runs);
const limitMs = Number(options.limit) * 1000;
const list = (value) => value.split(',').map((name) => name.trim()).filter(Boolean);
const only = list(options.only);
const texts = list(options.texts);
const fields = list(options.fields);
const deltaCounts = options.deltas.split(',').map(Number);
const answerSizes = options.kilobytes.split(',').map(Number);
const longPauseMs = Number(options.pause);
for (const name of only) if (!CASES.includes(name)) fail(`unknown case "${name}"; the cases: ${CASES.join(', ')}`);
for (const name of texts) if (!TEXTS.includes(name)) fail(`unknown text "${name}"; the texts: ${TEXTS.join(', ')}`);
for (const name of fields) if (!FIELDS.includes(name)) fail(`unknown field "${name}"; the fields: ${FIELDS.join(', ')}`);
if (texts.length === 0 || fields.length === 0) fail(USAGE);
if (options.cores !== undefined && !/^\d+(-\d+)?(,\d+(-\d+)?)*$/.test(options.cores)) fail(`--cores takes a list of cores as taskset does (0,1 or 0-1), not "${options.cores}"`);
if (!(runs >= 1) || !(limitMs > 0) || deltaCounts.some((n) => !(n >= 1)) || answerSizes.some((n) => !(n >= 1)) || !(longPauseMs >= 0)) fail(USAGE);
for (const file of [binary, backendBinary]) if (!existsSync(file)) fail(`${file} does not exist`);

// With --cores the window starts through a small script that runs it under taskset: WebKitWebDriver
// starts the program it is given, and the processes the application starts inherit its affinity.
let windowBinary = binary;
if (options.cores !== undefined) {
  const probe = spawnSync('taskset', ['-c', options.cores, 'true'], { encoding: 'utf8' });
  if (probe.error || probe.status !== 0) fail(`taskset cannot run on cores ${options.cores}: ${probe.error?.message ?? probe.stderr.trim()}`);
  const folder = mkdtempSync(join(tmpdir(), 'stream-render-'));
  process.on('exit', () => rmSync(folder, { recursive: true, force: true }));
  windowBinary = join(folder, basename(binary));
  const quoted = `'${binary.replaceAll("'", "'\\''")}'`;
  writeFileSync(windowBinary, `#!/bin/sh\nexec taskset -c ${options.cores} ${quoted} "$@"\n`);
  chmodSync(windowBinary, 0o755);
}

// The end-to-end tests' WebDriver client, from their own locked install.
const requireE2e = createRequire(join(e2e, 'package.json'));
let webdriver;
try {
  webdriver = requireE2e('selenium-webdriver');
} catch {
  fail('selenium-webdriver is missing: run `cmake -DDIR=$PWD/tests/e2e -P cmake/locked_npm_ci.cmake` from the checkout');
}
const { Key } = webdriver;
const support = (name) => import(pathToFileURL(join(e2e, 'support', name)).href);
const { launchApp, makeHome, saveScreenshot, waitForStarted } = await support('app.mjs');
const { startFakeBackend } = await support('backend.mjs');
const { startKeyring } = await support('keyring.mjs');
const { messageItem, response, scriptPlain, scriptStreamed, textStream } = await support('model.mjs');
const { $, click, type, waitFor } = await support('page.mjs');
process.env.LANTERNIX_FAKE_BACKEND_BIN = backendBinary;

function fail(message) {
  console.error(message);
  process.exit(2);
}

const sleep = (ms) => new Promise((ok) => setTimeout(ok, Math.max(0, ms)));
const TIMED_OUT = Symbol('timed out');
/** `promise`'s value, or TIMED_OUT once `ms` have passed (the promise is left to settle alone). */
function within(promise, ms) {
  let timer;
  const timeout = new Promise((ok) => (timer = setTimeout(() => ok(TIMED_OUT), Math.max(0, ms))));
  promise.catch(() => {});
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// ------------------------------------------------------------------------------ answers

const WORDS = (
  'the lantern keeps a steady light over every page while the answer grows and each line finds its ' +
  'place in the window a careful reader follows the thread from one paragraph to the next through ' +
  'notes lists and small examples that show how the pieces fit together without haste or noise ' +
  'café naïve façade résumé über déjà'
).split(' ');

/**
 * One paragraph of at least `length` characters that no blank line ends, whose markup made the
 * display slow, ending with `closing`: of the `kind` "brackets" words with `[` before four of five
 * and no `]`; of the kind "emphasis" nested emphasis, `*w **w ` ... then ` w** w*` ... .
 */
function paragraph(length, closing, seed, kind) {
  const random = randomFrom(seed);
  const words = [];
  for (let size = 0; size < length; ) {
    const word = WORDS[Math.floor(random() * WORDS.length)];
    words.push(word);
    size += word.length + 2;
  }
  if (kind === 'brackets') return `${words.map((w, i) => (i % 5 === 4 ? w : `[${w}`)).join(' ')} ${closing}`;
  const half = words.length >> 1;
  const opening = words.slice(0, half).map((w, i) => (i % 2 ? `**${w}` : `*${w}`));
  const closingHalf = words.slice(half).map((w, i) => (i % 2 ? `${w}**` : `${w}*`));
  return `${opening.join(' ')} ${closingHalf.join(' ')} ${closing}`;
}

/** Base64's letters, for a word without a place to break a line. */
const BASE64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const CJK = '光は窓の中で静かに燃え続け、答えは一行ずつ育っていく。読者は段落から段落へと糸をたどる。';
/** `a` with combining marks above and below, as some writing systems and some mischief stack them. */
const MARKED = ['a\u0301\u0316', 'e\u0308\u0323', 'o\u0302\u0330\u0301', 'u\u030a\u0324'];
/** Hebrew and Arabic letters, and the digits and Latin letters that change the direction between them. */
const RTL_LETTERS = 'אבגדהוזחטיכלמנסעפצקרשתابتثجحخدذرزسشصضطظعغفقكلمنهوي';
const LTR_CHARACTERS = '0123456789abcdefghijklmnopqrstuvwxyz';
/** Hebrew and Arabic words, and the Latin terms a right-to-left answer names beside them. */
const HEBREW_WORDS = 'האור שומר על כל דף בזמן שהתשובה גדלה וכל שורה מוצאת את מקומה'.split(' ');
const ARABIC_WORDS = 'يحفظ المصباح ضوءا ثابتا على كل صفحة بينما تنمو الإجابة'.split(' ');
const LATIN_TERMS = ['API', 'JSON', 'config.yaml', 'v2.1', 'HTTP/2', 'Node.js', 'UTF-8', 'SQLite'];
/** `count` Hebrew and Arabic words; one in five a Latin term, half of those joined to a prefix of the word's language (`ב-API`, `الـJSON`). */
function rtlWords(random, count) {
  const pick = (list) => list[Math.floor(random() * list.length)];
  return Array.from({ length: count }, () => {
    const hebrew = random() < 0.5;
    const kind = random();
    if (kind < 0.1) return `${pick(hebrew ? ['ב-', 'ה-', 'ל-', 'ו-'] : ['الـ', 'بـ', 'لـ'])}${pick(LATIN_TERMS)}`;
    return kind < 0.2 ? pick(LATIN_TERMS) : pick(hebrew ? HEBREW_WORDS : ARABIC_WORDS);
  }).join(' ');
}
/** Arabic words of at least `length` characters on one line, one in five a Latin term or a price. */
function arabicLine(length, random) {
  const pick = (list) => list[Math.floor(random() * list.length)];
  const words = [];
  for (let size = 0; size < length; size += words.at(-1).length + 1) words.push(random() < 0.2 ? pick([...LATIN_TERMS, '$100', '50%']) : pick(ARABIC_WORDS));
  return words.join(' ');
}

/** A Markdown table of `columns` columns, of at least `length` characters. */
function columnsTable(length, columns) {
  const row = (cell) => `| ${Array.from({ length: columns }, (_, i) => cell(i)).join(' | ')} |`;
  const rows = [row((i) => `c${i}`), row(() => '---')];
  for (let size = 0, n = 0; size < length; n++) {
    rows.push(row((i) => `${n}.${i}`));
    size += rows.at(-1).length + 1;
  }
  return rows.join('\n');
}

/**
 * The shapes of text that made the window slow to draw, each of at least `length` characters: one
 * word of base64 (`word`); runs of `[a`, of backticks, of `[a](` and of `<a` with no space
 * (`open-brackets`, `backticks`, `link-openers`, `lt`); a table of 1,000 columns (`table`), and of
 * 4, 64 and 80 columns (`table-4`, `table-64`, `table-80`); a run of letters changing direction at
 * every character (`bidi-run`), and the same in strong emphasis (`bidi-run-strong`); right-to-left prose with Latin terms (`rtl-latin`); lists
 * nested up to eight levels (`lists`); block quotes nested up to 40 levels, a line each (`quotes`);
 * link definitions, then references to them (`definitions`); a code block of 4 KB lines
 * (`long-lines`), and of lines of code (`code`); CJK prose beside words of stacked combining marks (`cjk`). Each is one block
 * that no blank line ends, as a model might write it.
 */
const SHAPES = {
  word: (length, random) => Array.from({ length }, () => BASE64[Math.floor(random() * 64)]).join(''),
  'open-brackets': (length) => '[a'.repeat(Math.ceil(length / 2)),
  backticks: (length) => `Here: ${'`'.repeat(length)}`,
  'link-openers': (length) => '[a]('.repeat(Math.ceil(length / 4)),
  lt: (length) => '<a'.repeat(Math.ceil(length / 2)),
  table: (length) => columnsTable(length, 1000),
  'table-4': (length) => columnsTable(length, 4),
  'table-64': (length) => columnsTable(length, 64),
  'table-80': (length) => columnsTable(length, 80),
  'bidi-run': (length, random) =>
    Array.from({ length }, (_, i) => {
      const from = i % 2 ? LTR_CHARACTERS : RTL_LETTERS;
      return from[Math.floor(random() * from.length)];
    }).join(''),
  // The same run held all the way by strong emphasis.
  'bidi-run-strong': (length, random) => `**${SHAPES['bidi-run'](length - 4, random)}**`,
  'bidi-lines': (length, random) =>
    lines(length, (i) => {
      const pick = (list) => list[Math.floor(random() * list.length)];
      return `${pick(HEBREW_WORDS)} קובץ_${i}.txt ${pick(WORDS)} id_${i}${pick(RTL_LETTERS)}${i % 10} #תג_${pick(ARABIC_WORDS)}_${i} ${pick(LATIN_TERMS)}`;
    }),
  'rtl-latin': (length, random) =>
    lines(length, (i) => (i % 6 === 0 ? `## ${rtlWords(random, 3)}` : i % 6 === 5 ? '' : i % 6 === 4 ? `- ${rtlWords(random, 12)}` : `${rtlWords(random, 2000)}.`)),
  // One line of Arabic with Latin terms, alone and in the blocks that hold a line: a list item, a
  // quote, a heading, a table's cell; Arabic paragraphs in the wrapper models write for right-to-left
  // answers; and a list of many short items of it.
  'rtl-line': (length, random) => arabicLine(length, random),
  'rtl-item': (length, random) => `- ${arabicLine(length, random)}`,
  'rtl-quote': (length, random) => `> ${arabicLine(length, random)}`,
  'rtl-heading': (length, random) => `## ${arabicLine(length, random)}`,
  'rtl-cell': (length, random) => `| item | text |\n|---|---|\n| one | ${arabicLine(length, random)} |`,
  'rtl-div': (length, random) => `<div dir="rtl">\n\n${lines(length, (i) => (i % 2 ? '' : arabicLine(1500, random)))}\n\n</div>`,
  // The line in a table's cell inside a list item and inside a quote; Arabic lines in one raw block
  // (the wrapper's tag on the line before them, no blank line between).
  'rtl-item-cell': (length, random) => `- | item | text |\n  |---|---|\n  | one | ${arabicLine(length, random)} |`,
  'rtl-quote-cell': (length, random) => `> | item | text |\n> |---|---|\n> | one | ${arabicLine(length, random)} |`,
  'rtl-raw': (length, random) => `<div dir="rtl">\n${lines(length, () => arabicLine(1500, random))}\n</div>`,
  'rtl-items': (length, random) => lines(length, (i) => `${i + 1}. ${arabicLine(90, random)}`),
  lists: (length, random) => lines(length, (i) => `${'  '.repeat(i % 8)}- ${words(random, 8)}`),
  quotes: (length, random) => lines(length, (i) => `${'>'.repeat(1 + (i % 40))} ${words(random, 8)}`),
  definitions: (length, random) => {
    const half = lines(length / 2, (i) => `[l${i}]: https://example.org/${i} "T${i}"`);
    const count = half.split('\n').length;
    let i = 0;
    return `${half}\n\n${lines(length / 2, () => words(random, 12).replace(/(\w+)$/, (w) => `[${w}][l${i++ % count}]`))}`;
  },
  'long-lines': (length, random) => `\`\`\`text\n${lines(length, () => words(random, 700))}\n\`\`\``,
  code: (length, random) => `\`\`\`js\n${lines(length, (i) => `const line${i} = compute('${words(random, 6)}', ${i});`)}\n\`\`\``,
  cjk: (length, random) => lines(length, (i) => (i % 2 ? CJK.repeat(3) : Array.from({ length: 12 }, () => MARKED.slice(0, 1 + Math.floor(random() * 4)).join('')).join(' ')))
};

/** `count` words of the prose's vocabulary. */
const words = (random, count) => Array.from({ length: count }, () => WORDS[Math.floor(random() * WORDS.length)]).join(' ');
/** Lines of `line(i)` to at least `length` characters. */
function lines(length, line) {
  const out = [];
  for (let size = 0, i = 0; size < length; i++) {
    out.push(line(i));
    size += out.at(-1).length + 1;
  }
  return out.join('\n');
}

/** A text of the shape `kind` of at least `length` characters, then a closing paragraph that ends with `closing`. */
function shaped(length, closing, seed, kind) {
  return `${SHAPES[kind](length, randomFrom(seed))}\n\nThat is all for now, and the last word is ${closing}`;
}

/**
 * Markdown prose of at least `length` characters, as a model writes it: paragraphs with inline
 * emphasis and code, single line breaks, headings, lists and now and then a fenced block; then a
 * closing paragraph that ends with `closing`, a word found nowhere before it. Of the `kind` "crlf"
 * every line ends with CR LF; of the kind "link" a first paragraph and the closing one refer to a
 * link definition that stands before the closing paragraph.
 */
function prose(length, closing, seed, kind) {
  if (kind === 'brackets' || kind === 'emphasis') return paragraph(length, closing, seed, kind);
  if (SHAPES[kind]) return shaped(length, closing, seed, kind);
  const random = randomFrom(seed);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const sentence = () => {
    const words = Array.from({ length: 6 + Math.floor(random() * 9) }, () => pick(WORDS));
    const at = Math.floor(random() * words.length);
    const style = random();
    if (style < 0.15) words[at] = `**${words[at]}**`;
    else if (style < 0.25) words[at] = `*${words[at]}*`;
    else if (style < 0.32) words[at] = `\`${words[at]}_${Math.floor(random() * 100)}\``;
    const text = words.join(' ');
    return text[0].toUpperCase() + text.slice(1) + pick(['.', '.', '.', '!', '?', ':', ';']).replace(/[:;]/, '.');
  };
  const blocks = [];
  let size = 0;
  let section = 1;
  const add = (block) => {
    blocks.push(block);
    size += block.length + 2;
  };
  while (size < length) {
    const kind = random();
    if (kind < 0.08) add(`## Part ${section++}: ${pick(WORDS)} ${pick(WORDS)}`);
    else if (kind < 0.2) add(Array.from({ length: 3 + Math.floor(random() * 3) }, (_, i) => `${random() < 0.5 ? '-' : `${i + 1}.`} ${sentence()}`).join('\n'));
    else if (kind < 0.24) add(`\`\`\`js\nconst ${pick(WORDS)} = ${Math.floor(random() * 1000)};\nconsole.log(${JSON.stringify(sentence())});\n\`\`\``);
    else if (kind < 0.28) add(`> ${sentence()} ${sentence()}`);
    else {
      // A paragraph; some hold single line breaks.
      const sentences = Array.from({ length: 2 + Math.floor(random() * 5) }, sentence);
      add(sentences.map((s, i) => (i > 0 && random() < 0.2 ? `\n${s}` : s)).join(' '));
    }
  }
  if (kind === 'link') {
    blocks.unshift('The sources are in [the guide][guide]; read it first.');
    blocks.push('[guide]: https://example.org/guide "The guide"');
    return `${blocks.join('\n\n')}\n\nThat is all for now, [the guide][guide] has the rest, and the last word is ${closing}`;
  }
  const text = `${blocks.join('\n\n')}\n\nThat is all for now, and the last word is ${closing}`;
  return kind === 'crlf' ? text.replaceAll('\n', '\r\n') : text;
}

/** `text` cut into `count` pieces of about equal size (each a little longer or shorter). */
function pieces(text, count, seed = 2) {
  const random = randomFrom(seed);
  const step = text.length / count;
  const cuts = [0];
  for (let i = 1; i < count; i++) {
    const jitter = Math.round((random() - 0.5) * Math.min(2, step / 2));
    cuts.push(Math.min(text.length - (count - i), Math.max(cuts[i - 1] + 1, Math.round(i * step) + jitter)));
  }
  cuts.push(text.length);
  return cuts.slice(1).map((end, i) => text.slice(cuts[i], end));
}

let answers = 0;
/**
 * An answer of `count` deltas of about `pieceSize` characters, with its closing word: text of the
 * `kind` asked for, from the prose of `seed`.
 */
function answer(count, pieceSize, kind, seed) {
  const closing = `zq${Date.now().toString(36)}x${++answers}`;
  const text = prose(count * pieceSize, closing, seed, kind);
  return { text, closing, bytes: Buffer.byteLength(text), deltas: pieces(text, count) };
}

// ------------------------------------------------------------------------------ the window

const ada = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };
const FIELD = '[data-testid=chat-input] textarea';
// The application's https requests (its update check) go to a closed port of this machine; the
// fake backend is plain http on 127.0.0.1.
const NO_OUTSIDE = {
  https_proxy: 'http://127.0.0.1:9',
  HTTPS_PROXY: 'http://127.0.0.1:9',
  no_proxy: '127.0.0.1,localhost',
  NO_PROXY: '127.0.0.1,localhost'
};

/** A process's start time (in clock ticks since boot), which tells it from a later one of the same id. */
function startOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ').pop().split(' ')[19];
  } catch {
    return null;
  }
}

/** The processes started below `root` (this one by default), as [pid, start time] (read from /proc). */
function descendants(root = process.pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const parent = Number(readFileSync(`/proc/${entry}/stat`, 'utf8').split(') ').pop().split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const visit = (pid) => {
    for (const child of children.get(pid) ?? []) {
      out.push([child, startOf(child)]);
      visit(child);
    }
  };
  visit(root);
  return out;
}

/** The name of the program a process runs (its first argument's last part), or null. */
function programOf(pid) {
  try {
    return basename(readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0]);
  } catch {
    return null;
  }
}

/**
 * The cores the threads of a process may use (their Cpus_allowed_list): the process's own, and the
 * threads that set another for themselves, by name ("0-1 (0-7: 2 threads lantern:disk$0, ...)").
 */
function coresOf(pid) {
  const own = /^Cpus_allowed_list:\s*(\S+)/m;
  let cores;
  const others = new Map();
  try {
    cores = own.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1];
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      try {
        const status = readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
        const allowed = own.exec(status)?.[1];
        if (allowed === undefined || allowed === cores) continue;
        const name = /^Name:\s*(.*)$/m.exec(status)?.[1] ?? task;
        others.set(allowed, [...(others.get(allowed) ?? []), name]);
      } catch {
        // the thread ended meanwhile
      }
    }
  } catch {
    return null;
  }
  if (cores === undefined) return null;
  const rest = [...others].map(([allowed, names]) => `${allowed}: ${names.length} thread${names.length > 1 ? 's' : ''} ${names.join(', ')}`);
  return rest.length === 0 ? cores : `${cores} (${rest.join('; ')})`;
}

/**
 * The cores the window's processes may use: the application and the processes it started, as
 * "lanternix 0-1; WebKitWebProcess 0-1; ...".
 */
function windowCores() {
  const app = descendants().find(([pid]) => programOf(pid) === basename(binary));
  if (!app) return 'the application\'s process was not found';
  const byProgram = new Map();
  for (const [pid] of [app, ...descendants(app[0])]) {
    const program = programOf(pid);
    const cores = coresOf(pid);
    if (program === null || cores === null) continue;
    const key = `${program} ${cores}`;
    byProgram.set(key, (byProgram.get(key) ?? 0) + 1);
  }
  return [...byProgram].map(([key, n]) => (n > 1 ? `${key} (${n} processes)` : key)).join('; ');
}

/** Ends, by their ids, the processes of `started` ([pid, start time]) that are still there. */
function killLeft(started) {
  for (const [pid, start] of started) {
    if (startOf(pid) !== start) continue;
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // gone meanwhile
    }
  }
}

/**
 * Closes a window's driver session (bounded: a page busy with a long answer may hold it up) and
 * ends what is left of its processes: a window whose driver has gone is no longer below this
 * process, so they are listed first. `keep` lists processes to leave running.
 */
async function closeApp(app, keep = []) {
  const kept = new Set(keep.map(([pid]) => pid));
  const started = descendants().filter(([pid]) => !kept.has(pid));
  await within(app.close(), 30_000).catch(() => {});
  killLeft(started);
}

/** Waits for the started interface and signs in, unless the window is signed in already. */
async function signIn(driver) {
  await waitForStarted(driver);
  await waitFor(driver, "return !!document.querySelector('[data-testid=user-menu], [data-testid=sidebar-sign-in]')", 'the sidebar');
  if (await driver.executeScript("return !!document.querySelector('[data-testid=user-menu]')")) return;
  await click(driver, '[data-testid=sidebar-sign-in]');
  await type(driver, '#login-email', ada.email);
  await type(driver, '#login-password', ada.password);
  await click(driver, '[data-testid=login-form] button[type=submit]');
  await waitFor(driver, "return !!document.querySelector('[data-testid=user-menu]')", 'the signed-in sidebar');
}

/**
 * A fresh application: its own fake backend, home, keyring and window, signed in, with a title
 * scripted for every quick chat. `driver` and `logged()` (the application's standard error so far)
 * belong to the window now open; `relaunch()` starts the window again on the same home and
 * keyring; `close()` ends it all and removes the home.
 */
async function openSession() {
  const stops = [];
  let closed = false;
  const close = async () => {
    if (closed) return;
    closed = true;
    const started = descendants();
    for (const stop of stops.reverse()) await within(stop(), 30_000).catch(() => {});
    killLeft(started);
  };
  try {
    const { home, env: homeEnv } = makeHome();
    stops.push(async () => rmSync(home, { recursive: true, force: true, maxRetries: 10 }));
    const backend = await startFakeBackend({ accounts: [ada] });
    stops.push(() => backend.stop());
    const keyring = await startKeyring(homeEnv);
    stops.push(() => keyring.stop());
    const services = descendants();
    const env = {
      ...keyring.env,
      ...NO_OUTSIDE,
      VEXA_API_BASE: backend.baseUrl,
      OPENAI_API_BASE: backend.baseUrl,
      SPDLOG_LEVEL: 'info'
    };
    let app = await launchApp({ binary: windowBinary, home, env, compose: false });
    stops.push(() => closeApp(app, services));
    await signIn(app.driver);
    // The title of every quick chat (the model's last plain answer repeats).
    await scriptPlain(backend.baseUrl, response('resp_title', [messageItem('Long answer')], 'Long answer'));
    return {
      home,
      get driver() {
        return app.driver;
      },
      baseUrl: backend.baseUrl,
      logged: () => app.logged(),
      async relaunch() {
        await closeApp(app, services);
        app = await launchApp({ binary: windowBinary, home, env, compose: false });
        await signIn(app.driver);
      },
      close
    };
  } catch (error) {
    await close();
    throw error;
  }
}

/** Opens a new quick chat and answers its conversation id. */
async function newChat(session) {
  const { driver } = session;
  const before = await driver.executeScript('return location.pathname');
  await click(driver, '[data-testid=new-chat]');
  await waitFor(
    driver,
    `return /^\\/conversations\\/[^/]+$/.test(location.pathname) && location.pathname !== arguments[0] &&
       !!document.querySelector(arguments[1])`,
    'a new quick chat',
    undefined,
    before,
    FIELD
  );
  return driver.executeScript("return location.pathname.split('/')[2]");
}

const fieldFree = (driver) =>
  waitFor(driver, 'const f = document.querySelector(arguments[0]); return !!f && !f.disabled', 'the chat field to be free', undefined, FIELD);

/** Types `text` into the chat's field and presses Enter; answers the time just before Enter. */
async function send(driver, text) {
  await fieldFree(driver);
  await type(driver, FIELD, text);
  const field = await $(driver, FIELD);
  const sentAt = Date.now();
  await field.sendKeys(Key.ENTER);
  return sentAt;
}

// Watches the last message body until its last block holds the closing word, then reads the time
// after one animation frame and a layout (the frame that shows it); window.__benchDrawn gets
// {at, length} (length: the body's text then). Survives navigations inside the page.
const WATCH_DRAWN = `
  const closing = arguments[0];
  const w = (window.__benchDrawn = { at: null, length: null, seen: false });
  const lastBlock = (body) => {
    const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    let text = walker.lastChild();
    while (text && text.data.trim() === '') text = walker.previousNode();
    if (!text) return null;
    const block = text.parentElement.closest('p, li, pre, blockquote, h1, h2, h3, h4, h5, h6, td, div');
    return block && body.contains(block) ? block : body;
  };
  const check = () => {
    if (w.seen) return;
    const bodies = document.querySelectorAll('[data-testid=message-body]');
    const body = bodies[bodies.length - 1];
    if (!body || !lastBlock(body)?.textContent.includes(closing)) return;
    w.seen = true;
    observer.disconnect();
    requestAnimationFrame(() => {
      body.getBoundingClientRect();
      w.at = Date.now();
      w.length = body.textContent.length;
    });
  };
  const observer = new MutationObserver(check);
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  check();`;

// Notes when the display has finished the last answer (window.__benchFinished.at): once more than
// \`arguments[0]\` answers stand in the page, the last no longer streams, and the display has nothing
// left to draw (frontend/src/lib/markdown/work.ts). Looked at every frame.
const WATCH_FINISHED = `
  const [before] = arguments;
  const w = (window.__benchFinished = { at: null });
  const look = () => {
    const answers = document.querySelectorAll('[data-testid=chat-message][data-role=assistant]');
    const work = window.__LANTERNIX_WORK__;
    if (answers.length > before && answers[answers.length - 1].getAttribute('data-streaming') === 'false' && work && work.behind === 0 && !work.streamingLast) {
      w.at = Date.now();
      return;
    }
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);`;

/** When the display finished the last answer (WATCH_FINISHED), or null past \`deadline\`. */
async function finished(driver, deadline) {
  do {
    const at = await within(driver.executeScript('return window.__benchFinished?.at ?? null'), Math.max(deadline - Date.now(), 5_000)).catch(() => null);
    if (at === TIMED_OUT) return null;
    if (typeof at === 'number') return at <= deadline ? at : null;
    await sleep(50);
  } while (Date.now() < deadline);
  return null;
}

// Notes how long the page's thread was held at a time: a timer due every 10 ms records each time it
// ran more than 50 ms late, with the wall-clock time it ran (window.__benchBlocks.lates: [at, ms]).
// Reading it stops it.
const WATCH_BLOCKS = `
  if (window.__benchBlocks) window.__benchBlocks.stop = true;
  const w = (window.__benchBlocks = { lates: [], stop: false });
  let due = performance.now() + 10;
  const tick = () => {
    if (w.stop) return;
    const now = performance.now();
    if (now - due > 50) w.lates.push([Date.now(), now - due]);
    due = now + 10;
    setTimeout(tick, 10);
  };
  setTimeout(tick, 10);`;

/**
 * The longest time the page's thread was held while the answer streamed (until `completedAt`) and
 * after it (its last drawings), in ms; 0 for none over 50 ms.
 */
async function longestBlocks(driver, completedAt) {
  const lates = await within(
    driver.executeScript('const w = window.__benchBlocks; if (!w) return []; w.stop = true; return w.lates'),
    60_000
  ).catch(() => []);
  if (!Array.isArray(lates)) return { streaming: null, after: null };
  // A late tick ran at `at`, after the block that held it: the block began `ms` before.
  if (process.env.BENCH_DEBUG_BLOCKS) console.error(`blocks: ${lates.map(([at, ms]) => `${Math.round(at - ms - completedAt)}:${Math.round(ms)}`).join(' ')}`);
  const streaming = lates.filter(([at, ms]) => at - ms <= completedAt).map(([, ms]) => ms);
  const after = lates.filter(([at, ms]) => at - ms > completedAt).map(([, ms]) => ms);
  return { streaming: Math.max(0, ...streaming), after: Math.max(0, ...after) };
}

/**
 * The page's {at, length} once it has drawn the answer, or null past `deadline` (asked at least
 * once, so that a page that drew it before the deadline is heard).
 */
async function drawn(driver, deadline) {
  do {
    // A page busy with deltas runs this script only after them: the wait is bounded.
    const seen = await within(
      driver.executeScript('const w = window.__benchDrawn; return w && w.at !== null ? { at: w.at, length: w.length } : null'),
      Math.max(deadline - Date.now(), 5_000)
    ).catch(() => null); // a script timed out in a busy page: asked again
    if (seen === TIMED_OUT) return null;
    if (seen && seen.at <= deadline) return seen;
    if (seen) return null;
    await sleep(50);
  } while (Date.now() < deadline);
  return null;
}

/** The length of the last message body's text once the answer has ended (streaming false). */
const settledLength = (driver) =>
  within(
    waitFor(
      driver,
      `const answers = document.querySelectorAll('[data-testid=chat-message][data-role=assistant]');
       const last = answers[answers.length - 1];
       return last?.getAttribute('data-streaming') === 'false' ? last.querySelector('[data-testid=message-body]').textContent.length : false`,
      'the answer to end'
    ),
    60_000
  ).catch(() => null);

/** The core's completion of the conversation's answer (from its log line), in epoch ms. */
function completion(session, conversationId, from) {
  const line = new RegExp(
    `(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)(?:\\.(\\d+))?Z[^\\n]*Assistant message and response_id saved: ${conversationId}`
  );
  const found = line.exec(session.logged().slice(from));
  if (!found) return null;
  const fraction = (found[2] ?? '0').padEnd(6, '0').slice(0, 6);
  return Date.parse(`${found[1]}Z`) + Number(fraction) / 1000;
}

/** Waits for the core's completion; null past `deadline`. */
async function completed(session, conversationId, from, deadline) {
  for (;;) {
    const at = completion(session, conversationId, from);
    if (at !== null) return at;
    if (Date.now() > deadline) return null;
    await sleep(20);
  }
}

/**
 * One streamed answer in a new quick chat: sends a message, then waits for the core's completion and
 * the page's drawing. Answers {sentAt, completedAt, drawnAt} (null where past the deadline) and the
 * conversation's id; `before()` runs in the new chat before the message is sent, `during(...)` while
 * the answer streams (its value is `extra`).
 */
async function streamOne(session, reply, { pauseMs = 0, before, during } = {}) {
  const { driver } = session;
  const conversationId = await newChat(session);
  if (before) await before();
  await scriptStreamed(session.baseUrl, { events: textStream(reply.deltas), pauseMs });
  await driver.executeScript(WATCH_DRAWN, reply.closing);
  await driver.executeScript(WATCH_FINISHED, await driver.executeScript("return document.querySelectorAll('[data-testid=chat-message][data-role=assistant]').length"));
  await driver.executeScript(WATCH_BLOCKS);
  const from = session.logged().length;
  const sentAt = await send(driver, 'Please write a long answer.');
  const deadline = sentAt + limitMs;
  const extra = during ? await during({ conversationId, from, deadline }) : undefined;
  const completedAt = await completed(session, conversationId, from, deadline);
  const seen = completedAt === null ? null : await drawn(driver, deadline);
  // The holds after the completion count until the display has finished drawing the answer.
  const finishedAt = seen ? await finished(driver, deadline) : null;
  const blocks = seen ? await longestBlocks(driver, completedAt) : { streaming: null, after: null };
  if (seen) {
    // The page must have drawn the whole answer then, not only its end.
    const final = await settledLength(driver);
    if (typeof final === 'number' && seen.length < final * 0.99) {
      console.error(`warning: when its last word showed, the page held ${seen.length} of the answer's ${final} characters`);
    }
    await within(fieldFree(driver), 120_000).catch(() => {});
    // The core must have stored the answer as streamed.
    const stored = await within(
      driver.executeScript(
        `return window.__LANTERNIX_IPC__.invoke('get_conversation_history', { conversationId: arguments[0] })
           .then((messages) => messages.at(-1)?.content ?? null)`,
        conversationId
      ),
      60_000
    ).catch(() => null);
    if (stored !== TIMED_OUT && stored !== reply.text) {
      console.error(`warning: the stored answer (${stored?.length} characters) is not the one streamed (${reply.text.length})`);
    }
  }
  return { conversationId, sentAt, completedAt, drawnAt: seen?.at ?? null, finishedAt, blocks, extra };
}

// ------------------------------------------------------------------------------ figures

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
/** Nearest-rank percentile. */
const percentile = (sorted, p) => sorted[Math.max(0, Math.ceil((p / 100) * sorted.length) - 1)];
const ms = (value) => (value === null ? '> limit' : `${Math.round(value).toLocaleString('en-US')} ms`);
const seconds = (value) => (value === null ? '> limit' : `${(value / 1000).toFixed(1)} s`);
const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
const int = (n) => n.toLocaleString('en-US');

/** Prints rows (arrays of cells) as a table with a header, columns padded. */
function table(header, rows) {
  const all = [header, ...rows];
  const widths = header.map((_, i) => Math.max(...all.map((row) => String(row[i]).length)));
  const line = (row) => row.map((cell, i) => String(cell).padEnd(widths[i])).join('  ').trimEnd();
  console.log(`  ${line(header)}`);
  for (const row of rows) console.log(`  ${line(row)}`);
}

/** The median of the runs (null when any run passed the limit) and the runs' own figures. */
function summary(values) {
  const passed = values.some((v) => v === null);
  return {
    median: passed ? null : median(values),
    all: values.map((v) => (v === null ? '>limit' : Math.round(v))).join(', ')
  };
}

// ------------------------------------------------------------------------------ cases

/**
 * Runs `body(session, spoil)` with an application: `await session()` answers it, and after
 * `spoil()` (a page left busy past the limit) a fresh one. The last one is closed at the end. The
 * cores the first window's processes may use are printed.
 */
async function withSession(body) {
  let current = null;
  let spoiled = true;
  let told = false;
  const session = async () => {
    if (spoiled) {
      const old = current;
      current = null;
      await old?.close();
      current = await openSession();
      spoiled = false;
      if (!told) console.log(`  window's cores: ${windowCores()}`);
      told = true;
    }
    return current;
  };
  try {
    return await body(session, () => (spoiled = true));
  } catch (error) {
    // What the window showed when the case failed.
    if (current) {
      const file = await within(saveScreenshot(current.driver, 'stream-render-failure.png'), 30_000).catch(() => null);
      if (typeof file === 'string') console.error(`the window when it failed: ${file}`);
    }
    throw error;
  } finally {
    await current?.close();
  }
}

/** The most of the runs' longest holds of the page's thread (`streaming` or `after`), as a cell. */
function longest(held, when) {
  const values = held.map((h) => h?.[when]).filter((v) => typeof v === 'number');
  if (values.length === 0) return '?';
  const most = Math.max(...values);
  return most > 0 ? ms(most) : '-';
}

/** The ratio of a figure to the plain text's figure of the same row, as "1.25x" (blank for plain). */
function ratio(kind, value, plain) {
  if (kind === 'plain') return '';
  if (value === null || value === undefined || plain === null || plain === undefined) return '-';
  return `${(value / Math.max(plain, 1)).toFixed(2)}x`;
}

/** 1. Back-to-back deltas of about 5 characters: the core's completion to drawn. */
async function deltasCase() {
  console.log('\n1. Back-to-back deltas (about 5 characters each, no pause): the core\'s completion -> the page has drawn the answer');
  const rows = [];
  /** The kinds of text whose number of deltas passed the limit, and that number. */
  const passedAt = new Map();
  const at8000 = new Map();
  await withSession(async (session, spoil) => {
    for (const count of deltaCounts) {
      let plain;
      for (const kind of texts) {
        if (passedAt.has(kind)) {
          rows.push([int(count), kind, '', '', `not run (${int(passedAt.get(kind))} deltas passed the limit)`, '', '']);
          continue;
        }
        const lags = [];
        const streamed = [];
        let bytes = 0;
        for (let run = 0; run < runs; run++) {
          const reply = answer(count, 5, kind, run + 1);
          bytes = reply.bytes;
          const result = await streamOne(await session(), reply);
          const lag = result.drawnAt === null ? null : result.drawnAt - result.completedAt;
          lags.push(lag);
          streamed.push(result.completedAt === null ? null : result.completedAt - result.sentAt);
          console.error(`deltas ${count} ${kind} run ${run + 1}: completion -> drawn ${ms(lag)}`);
          if (lag === null) {
            passedAt.set(kind, count);
            spoil();
            break;
          }
        }
        const lag = summary(lags);
        if (kind === 'plain') plain = lag.median;
        if (count === 8000) at8000.set(kind, lag.median);
        rows.push([int(count), kind, kb(bytes), seconds(summary(streamed).median), ms(lag.median), ratio(kind, lag.median, plain), lag.all]);
      }
    }
  });
  table(['deltas', 'text', 'answer', 'send -> completion', 'completion -> drawn (median)', 'x plain', 'runs (ms)'], rows);
  for (const kind of texts) {
    const lag = at8000.get(kind);
    if (lag === undefined) console.log(`  goal: 8,000 deltas (${kind}) drawn within 1 s of the completion (8,000 not run)`);
    else console.log(`  goal: 8,000 deltas (${kind}) drawn within 1 s of the completion: ${lag !== null && lag <= 1000 ? 'met' : 'missed'}`);
  }
}

const KEY_EVERY_MS = 200;
const IDLE_KEYS = 15;

// Focuses the field the keys go to and records, for the nth key the page takes from then on (the nth
// input event from the keyboard, in whatever field has the focus then: the chat's field takes it
// back when its answer is complete), the time after the page's handling and one animation frame.
// Answers the count the keys start from.
const WATCH_KEYS = `
  if (!window.__benchKeys) {
    const w = (window.__benchKeys = { count: 0, times: {} });
    document.addEventListener('input', (event) => {
      if (!event.isTrusted) return;
      const n = ++w.count;
      requestAnimationFrame(() => {
        w.times[n] = Date.now();
      });
    });
  }
  window.__benchKeys.count = 0;
  window.__benchKeys.times = {};
  document.querySelector(arguments[0]).focus();
  return 0;`;

/**
 * Types one letter every KEY_EVERY_MS into the focused field, as a person keeps typing, until the
 * next key would be due after `end()` (a time, or null while unknown) or `count` keys are typed.
 * WebDriver answers a key only once the page has taken it and takes one at a time: a key held back
 * by the one before goes as soon as it can, and its latency counts from when it was due. Answers
 * the due times and how many keys went late (more than 20 ms after their time); a key still
 * unanswered at `deadline` ends the typing, and the keys due until then count as not shown.
 */
async function typeKeys(driver, { count = Infinity, end = () => null, deadline = Date.now() + limitMs }) {
  const dueAt = [];
  let late = 0;
  const start = Date.now() + KEY_EVERY_MS;
  for (let i = 0; i < count; i++) {
    const due = start + i * KEY_EVERY_MS;
    await sleep(due - Date.now());
    const ended = end();
    if (ended !== null && ended < due) break;
    if (Date.now() - due > 20) late++;
    dueAt.push(due);
    const key = driver.actions().sendKeys(String.fromCharCode(97 + (i % 26))).perform();
    if ((await within(key, deadline - Date.now())) === TIMED_OUT) {
      // The keys that were due meanwhile never went: they count as not shown.
      const last = Math.min(end() ?? deadline, deadline);
      for (let j = i + 1; j < count && start + j * KEY_EVERY_MS <= last; j++) dueAt.push(start + j * KEY_EVERY_MS);
      break;
    }
  }
  return { dueAt, late };
}

/**
 * The latencies of the keys due at `dueAt`, once the page has shown them all or `deadline` has
 * passed (null: a key not shown by then).
 */
async function keyLatencies(driver, base, dueAt, deadline) {
  if (dueAt.length === 0) return [];
  const last = base + dueAt.length;
  let times = {};
  for (;;) {
    // A page busy past the deadline is still asked once, for what it has recorded by then.
    const read = await within(driver.executeScript('return window.__benchKeys.times'), Math.max(deadline - Date.now(), 5_000)).catch(() => null);
    if (read === TIMED_OUT) break;
    if (read !== null) times = read;
    if (last in times || Date.now() >= deadline) break;
    await sleep(50);
  }
  return dueAt.map((t0, i) => {
    const at = times[base + i + 1];
    return at === undefined ? null : at - t0;
  });
}

/** The figures of a row of key latencies (count, p50, p95, p99, max, unshown) and its p99. */
function keyFigures(latencies) {
  const shown = latencies.filter((v) => v !== null).sort((a, b) => a - b);
  const missing = latencies.length - shown.length;
  // A key the page never showed counts as slower than every shown one.
  const sorted = [...shown, ...Array(missing).fill(Infinity)];
  const cell = (v) => (v === undefined ? '-' : v === Infinity ? 'unshown' : `${Math.round(v)}`);
  return {
    cells: [int(latencies.length), cell(percentile(sorted, 50)), cell(percentile(sorted, 95)), cell(percentile(sorted, 99)), cell(sorted.at(-1)), int(missing)],
    p99: percentile(sorted, 99)
  };
}

const SEARCH = '[data-testid=sidebar-search]';
/** The fields the keys go to: the sidebar's search, the chat's field. */
const KEY_FIELDS = { sidebar: { css: SEARCH, name: 'sidebar search' }, chat: { css: FIELD, name: 'chat field' } };

/** Empties the sidebar's search as the user's clearing does, so that its lists show everything. */
const clearSearch = (driver) =>
  within(
    driver.executeScript(
      `const field = document.querySelector(arguments[0]);
       if (field && field.value !== '') {
         field.value = '';
         field.dispatchEvent(new Event('input', { bubbles: true }));
       }`,
      SEARCH
    ),
    60_000
  ).catch(() => {});

/** 2. Keys typed into the sidebar's search or the chat's field while a 30 KB answer streams at 50 deltas a second. */
async function keysCase() {
  console.log('\n2. Typing while a 30 KB answer streams (600 deltas of 50 bytes, 20 ms apart; a key every 200 ms)');
  const idle = new Map(fields.map((field) => [field, []]));
  const rows = [];
  /** [text, field, p99] of each row while streaming. */
  const p99s = [];
  const notes = new Set();
  let late = 0;
  await withSession(async (session, spoil) => {
    for (const kind of texts) {
      for (const field of fields) {
        const { css, name } = KEY_FIELDS[field];
        const streaming = [];
        const lags = [];
        const held = [];
        for (let run = 0; run < runs; run++) {
          const current = await session();
          const { driver } = current;
          const reply = answer(600, 50, kind, run + 1);
          const result = await streamOne(current, reply, {
            pauseMs: 20,
            // The same keys in the same field first, with nothing streaming: what WebDriver and the
            // page's own handling of a key cost. The message typed next replaces them in the chat's
            // field; the search is emptied.
            before: async () => {
              // The chat's field takes the focus once the new chat is loaded: the keys go after that.
              await fieldFree(driver);
              const base = await driver.executeScript(WATCH_KEYS, css);
              const keys = await typeKeys(driver, { count: IDLE_KEYS });
              idle.get(field).push(...(await keyLatencies(driver, base, keys.dueAt, Date.now() + 30_000)));
              await clearSearch(driver);
            },
            during: async ({ conversationId, from, deadline }) => {
              await waitFor(
                driver,
                "return !!document.querySelector('[data-testid=chat-message][data-role=assistant][data-streaming=true]')",
                'the answer to start'
              );
              if (field === 'chat') {
                const disabled = await driver.executeScript('return document.querySelector(arguments[0]).disabled', FIELD);
                if (disabled) {
                  notes.add('the page disables the chat field while its answer streams: the bench lifted its disabled flag to type');
                  await driver.executeScript('document.querySelector(arguments[0]).disabled = false', FIELD);
                } else {
                  notes.add('the chat field takes input while the answer streams');
                }
              }
              const base = await driver.executeScript(WATCH_KEYS, css);
              // Keys go until the core has finished the answer (or the limit).
              const end = () => completion(current, conversationId, from) ?? (Date.now() > deadline ? deadline : null);
              const keys = await typeKeys(driver, { end, deadline });
              late += keys.late;
              return { base, dueAt: keys.dueAt };
            }
          });
          // Read once the answer is drawn (or the limit passed): the page records the keys' times itself.
          const { base, dueAt } = result.extra;
          streaming.push(...(await keyLatencies(driver, base, dueAt, Math.max(result.sentAt + limitMs, Date.now() + 5_000))));
          await clearSearch(driver);
          lags.push(result.drawnAt === null ? null : result.drawnAt - result.completedAt);
          held.push(result.blocks);
          console.error(`keys ${kind} ${field} run ${run + 1}: ${dueAt.length} keys while streaming, completion -> drawn ${ms(lags.at(-1))}`);
          if (result.drawnAt === null) spoil();
        }
        const figures = keyFigures(streaming);
        const lag = summary(lags);
        rows.push([kind, name, 'streaming', ...figures.cells, ms(lag.median), longest(held, 'streaming')]);
        p99s.push([kind, field, figures.p99]);
      }
    }
  });
  for (const field of fields) rows.push(['', KEY_FIELDS[field].name, 'nothing streaming', ...keyFigures(idle.get(field)).cells, '', '']);
  table(['text', 'keys typed into', 'while', 'count', 'p50', 'p95', 'p99', 'max', 'unshown', 'completion -> drawn', 'held'], rows);
  console.log('  (key figures in ms from due to shown; completion -> drawn: the median of the runs; held: the longest time the');
  console.log('  page\'s thread was held at a time while the answer streamed, the most of the runs, "-" for none over 50 ms)');
  for (const note of notes) console.log(`  note: ${note}`);
  if (late > 0) console.log(`  note: ${late} of the keys went late, held back by the page (WebDriver waits for it); they count from when they were due`);
  const goals = p99s.map(([kind, field, p99]) => `${kind}, ${KEY_FIELDS[field].name}: ${p99 <= 100 ? 'met' : 'missed'}`);
  console.log(`  goal: p99 <= 100 ms while streaming: ${goals.join('; ')}`);
  // Each other text against plain prose typed into the same field in the same run of the bench.
  const plain = new Map(p99s.filter(([kind]) => kind === 'plain').map(([, field, p99]) => [field, p99]));
  const beside = p99s.filter(([kind, field]) => kind !== 'plain' && plain.has(field));
  if (beside.length > 0) {
    const judged = beside.map(([kind, field, p99]) => `${kind}, ${KEY_FIELDS[field].name}: ${p99 <= plain.get(field) + 100 ? 'met' : 'missed'}`);
    console.log(`  goal: p99 within plain prose's p99 + 100 ms: ${judged.join('; ')}`);
  }
}

/**
 * Leaves for the library, then opens the conversation again through its link in the sidebar;
 * answers the time from the click to the answer drawn (null past the limit), and the longest time
 * the page's thread was held at a time meanwhile (`held`, 0 for none over 50 ms).
 */
async function openAgain(driver, conversationId, closing) {
  // The sidebar grows with every run's conversation: its links are brought to the middle of its
  // scrolled list first, where nothing covers them.
  const centre = (css) => driver.executeScript("document.querySelector(arguments[0])?.scrollIntoView({ block: 'center' })", css);
  await centre('[data-testid=sidebar-library]');
  await click(driver, '[data-testid=sidebar-library]');
  const link = `[data-testid=recent-conversation][href="/conversations/${conversationId}"]`;
  await waitFor(
    driver,
    "return location.pathname === '/assistants' && !document.querySelector('[data-testid=message-body]') && !!document.querySelector(arguments[0])",
    'the library with the conversation in the sidebar',
    undefined,
    link
  );
  await driver.executeScript(WATCH_DRAWN, closing);
  await driver.executeScript(WATCH_FINISHED, 0);
  await centre(link);
  const element = await $(driver, link);
  await driver.executeScript(WATCH_BLOCKS);
  const clickedAt = Date.now();
  await element.click();
  const seen = await drawn(driver, clickedAt + limitMs);
  // An answer drawn from its end goes on above what the view shows: the holds count until it is all drawn.
  const done = seen === null ? null : await finished(driver, clickedAt + limitMs);
  const { after: held } = await longestBlocks(driver, clickedAt);
  return seen === null ? null : { ms: seen.at - clickedAt, held, doneMs: done === null ? null : done - clickedAt };
}

/** 3. Finished answers of 100 KB and 250 KB: streamed in 1 KB deltas, and opened again. */
async function longCase() {
  const pace = longPauseMs > 0 ? `${longPauseMs} ms apart` : 'back to back';
  console.log(`\n3. Long answers: streamed in 1 KB deltas ${pace} (the core's completion -> drawn), and opened again (click -> drawn)`);
  const rows = [];
  const at250 = new Map();
  /** Against plain prose of the same size, and the longest hold while streaming: "met" or "missed" per row. */
  const judged = [];
  let relaunched = false;
  await withSession(async (session, spoil) => {
    for (const kilobytes of answerSizes) {
      let plain = {};
      for (const kind of texts) {
        const streamedLags = [];
        const openings = [];
        const openHolds = [];
        const held = [];
        let bytes = 0;
        for (let run = 0; run < runs; run++) {
          const reply = answer(kilobytes, 1024, kind, run + 1);
          bytes = reply.bytes;
          const current = await session();
          const result = await streamOne(current, reply, { pauseMs: longPauseMs });
          const lag = result.drawnAt === null ? null : result.drawnAt - result.completedAt;
          streamedLags.push(lag);
          held.push(result.blocks);
          const stored = result.completedAt !== null;
          if (lag === null && stored) {
            // The page is still busy with the streamed answer, which the core has stored: the window
            // starts again on the same home, opens the conversation once, and then again as below.
            relaunched = true;
            await current.relaunch();
            const first = await openAgain(current.driver, result.conversationId, reply.closing);
            if (first === null) {
              openings.push(null);
              spoil();
              continue;
            }
          }
          const reopened = !stored ? null : await openAgain(current.driver, result.conversationId, reply.closing);
          const opened = reopened?.ms ?? null;
          openings.push(opened);
          openHolds.push(reopened?.held ?? null);
          console.error(`long ${kilobytes} KB ${kind} run ${run + 1}: completion -> drawn ${ms(lag)}, opened in ${ms(opened)}`);
          if (opened === null) spoil();
          else await fieldFree(current.driver);
        }
        const streamed = summary(streamedLags);
        const opened = summary(openings);
        if (kind === 'plain') plain = { streamed: streamed.median, opened: opened.median };
        if (kilobytes === 250) at250.set(kind, streamed.median);
        const most = kind === 'table' ? 3 : 2;
        const within = (value, of) => value !== null && of !== undefined && of !== null && value <= most * of;
        // Streamed with pauses, the page draws the last word as it comes, about when the core completes
        // the answer: those figures are near zero for every text, and only the opening is compared.
        const paced = longPauseMs > 0;
        if (kind !== 'plain') {
          const met = (paced || within(streamed.median, plain.streamed)) && within(opened.median, plain.opened);
          judged.push(`${kind} ${kilobytes} KB within ${most}x plain${paced ? ', opened again' : ''}: ${met ? 'met' : 'missed'}`);
        }
        const holds = held.map((h) => h?.streaming).filter((v) => typeof v === 'number');
        judged.push(`${kind} ${kilobytes} KB held <= 200 ms while streaming: ${holds.length === held.length && Math.max(0, ...holds) <= 200 ? 'met' : 'missed'}`);
        rows.push([
          kb(bytes),
          kind,
          int(Math.ceil(bytes / 1024)),
          ms(streamed.median),
          paced ? '' : ratio(kind, streamed.median, plain.streamed),
          streamed.all,
          ms(opened.median),
          ratio(kind, opened.median, plain.opened),
          opened.all,
          longest(held, 'streaming'),
          longest(held, 'after'),
          longest(openHolds.map((opening) => ({ opening })), 'opening')
        ]);
      }
    }
  });
  table(
    ['answer', 'text', 'deltas', 'completion -> drawn', 'x plain', 'runs (ms)', 'opened again: click -> drawn', 'x plain', 'runs (ms)', 'held: streaming', 'after', 'opening'],
    rows
  );
  console.log('  (held: the longest time the page\'s thread was held at a time while the answer streamed, after the core\'s');
  console.log('  completion, and from the click that opened it again until it was drawn, the most of the runs; "-" for none over 50 ms)');
  if (relaunched) {
    console.log('  note: where the streamed answer passed the limit, the window was started again on the same home and the');
    console.log('        conversation opened once before the opening measured');
  }
  for (const [kind, lag] of at250) {
    console.log(`  goal: the 250 KB answer (${kind}) drawn within 1 s of the completion: ${lag !== null && lag <= 1000 ? 'met' : 'missed'}`);
  }
  for (const line of judged) console.log(`  goal: ${line}`);
}

// ------------------------------------------------------------------------------ the drawing tests' answers

/**
 * The answers of the window's drawing tests (tests/e2e/drawing-*.test.mjs), which judge the display
 * by the work it counts: [text, kilobytes, ms between the 1 KB deltas, the test]. Here they are timed,
 * each beside plain prose of its size streamed at the same pace in the same run.
 */
const DRAWING = [
  ['word', 256, 0, 'drawing-cost: one word'],
  ['table', 128, 0, 'drawing-cost: a table of 1,000 columns'],
  ['lists', 64, 0, 'drawing-cost: lists nested 8 deep'],
  ['bidi-run', 16, 0, 'drawing-direction: a run changing direction at every letter'],
  ['bidi-run', 64, 0, 'drawing-direction: a run changing direction at every letter'],
  ['bidi-lines', 16, 0, 'drawing-direction: lines of mixed-script words'],
  ['bidi-lines', 256, 0, 'drawing-direction: lines of mixed-script words'],
  ['rtl-latin', 256, 0, 'drawing-direction: right-to-left prose with Latin terms'],
  ['table-4', 256, 10, 'drawing-streams'],
  ['table-64', 256, 10, 'drawing-streams'],
  ['table-80', 256, 10, 'drawing-streams'],
  ['backticks', 256, 10, 'drawing-streams'],
  ['lists', 256, 10, 'drawing-streams'],
  ['definitions', 256, 10, 'drawing-streams'],
  ['rtl-line', 256, 0, 'drawing-direction: a line of Arabic with Latin terms'],
  ['rtl-item', 256, 0, 'drawing-direction: the line in a list item'],
  ['rtl-quote', 256, 0, 'drawing-direction: the line in a quote'],
  ['rtl-heading', 256, 0, 'drawing-direction: the line in a heading'],
  ['rtl-cell', 256, 0, 'drawing-direction: the line in a table cell'],
  ['rtl-div', 256, 0, 'drawing-direction: Arabic paragraphs in a raw right-to-left wrapper'],
  ['rtl-item-cell', 256, 0, 'drawing-direction: the line in a table cell in a list item'],
  ['rtl-quote-cell', 256, 0, 'drawing-direction: the line in a table cell in a quote'],
  ['rtl-raw', 256, 0, 'drawing-direction: Arabic lines in a raw block'],
  ['rtl-items', 64, 0, 'drawing-direction: a list of many items of Arabic with Latin terms'],
  ['bidi-run', 256, 0, 'drawing-direction: a run changing direction at every letter'],
  ['bidi-run-strong', 256, 0, 'drawing-direction: the run in strong emphasis'],
  ['table-4', 256, 0, 'drawing-direction: a table of 4 columns'],
  ['rtl-line', 256, 40, 'drawing-direction: streamed at 25 KB a second'],
  ['rtl-item', 256, 40, 'drawing-direction: streamed at 25 KB a second'],
  ['rtl-cell', 256, 40, 'drawing-direction: streamed at 25 KB a second'],
  ['rtl-div', 256, 40, 'drawing-direction: streamed at 25 KB a second'],
  ['rtl-item-cell', 256, 40, 'drawing-direction: streamed at 25 KB a second'],
  ['rtl-raw', 256, 40, 'drawing-direction: streamed at 25 KB a second']
];

/** The display's work counts (frontend/src/lib/markdown/work.ts) now. */
const readWork = (driver) => within(driver.executeScript('return JSON.parse(JSON.stringify(window.__LANTERNIX_WORK__ ?? null))'), 60_000).catch(() => null);

/**
 * 5. The drawing tests' answers: streamed in 1 KB deltas (sent -> drawn, as the tests time it) and
 * opened again (click -> drawn), the longest holds of the page's thread, and the work the display
 * counted opening it again, each beside plain prose of its size and pace.
 */
async function drawingCase() {
  console.log('\n5. The drawing tests\' answers, each beside plain prose of its size streamed at the same pace (1 KB deltas)');
  // --texts, when given, picks the rows of those texts.
  const asked = process.argv.some((arg) => arg === '--texts' || arg.startsWith('--texts='));
  const paced = process.argv.some((arg) => arg === '--pause' || arg.startsWith('--pause='));
  const chosen = DRAWING.filter(([kind, , pauseMs]) => (!asked || texts.includes(kind)) && (!paced || pauseMs === longPauseMs));
  const rows = [];
  /** Plain prose's figures by size and pace. */
  const plain = new Map();
  await withSession(async (session, spoil) => {
    const measure = async (kind, kilobytes, pauseMs) => {
      const streamed = [];
      const finishes = [];
      const opened = [];
      const held = [];
      let work = null;
      for (let run = 0; run < runs; run++) {
        const reply = answer(kilobytes, 1024, kind, run + 1);
        const current = await session();
        const result = await streamOne(current, reply, { pauseMs });
        streamed.push(result.drawnAt === null ? null : result.drawnAt - result.sentAt);
        finishes.push(result.finishedAt === null || result.completedAt === null ? null : result.finishedAt - result.completedAt);
        if (result.drawnAt === null) {
          held.push({ ...result.blocks, opening: null });
          opened.push(null);
          spoil();
          continue;
        }
        await fieldFree(current.driver);
        const before = await readWork(current.driver);
        const reopened = await openAgain(current.driver, result.conversationId, reply.closing);
        opened.push(reopened?.ms ?? null);
        held.push({ ...result.blocks, opening: reopened?.held ?? null });
        // The answer is drawn from its end: its work is read once the display has drawn all of it.
        const after = await readWork(current.driver);
        if (before && after) work = { written: after.written - before.written, elements: after.elements - before.elements, turns: after.turns - before.turns };
        console.error(`drawing ${kind} ${kilobytes} KB pause ${pauseMs} run ${run + 1}: sent -> drawn ${ms(streamed.at(-1))}, finished ${ms(finishes.at(-1))} after the completion, opened in ${ms(opened.at(-1))}, held ${JSON.stringify(held.at(-1))}`);
        if (reopened === null) spoil();
        else await fieldFree(current.driver);
      }
      return { streamed: summary(streamed), finished: summary(finishes), opened: summary(opened), held, work };
    };
    for (const [kind, kilobytes, pauseMs, test] of chosen) {
      const key = `${kilobytes}/${pauseMs}`;
      if (!plain.has(key)) {
        const figures = await measure('plain', kilobytes, pauseMs);
        plain.set(key, figures);
        rows.push(row('plain prose', kilobytes, pauseMs, figures, null));
      }
      rows.push(row(`${kind} (${test})`, kilobytes, pauseMs, await measure(kind, kilobytes, pauseMs), plain.get(key)));
    }
  });
  table(['text', 'size', 'pause', 'sent -> drawn', 'x plain', 'finished', 'opened again', 'x plain', 'held: streaming', 'after', 'opening', 'opened again: written', 'elements', 'direction work'], rows);
  console.log('  (medians of the runs in ms; finished: from the core\'s completion until the display had drawn all of the answer as the');
  console.log('  whole render writes it; held: the longest time the page\'s thread was held at a time while the answer streamed,');
  console.log('  after the core\'s completion until it was finished, and from the click that opened it again until it was all drawn,');
  console.log('  the most of the runs, "-" for none over 50 ms; written: characters of HTML the display');
  console.log('  wrote opening the answer again, elements the elements, direction work the changes of direction times the characters');
  console.log('  of each paragraph the engine resolves, as the display counts them; x: against plain prose of the row\'s size and pace)');

  function row(name, kilobytes, pauseMs, figures, of) {
    const against = (value, base) => (of === null ? '' : base ? ratio(name, value, base) : '-');
    const counted = (key) => (figures.work ? `${int(figures.work[key])}${of?.work ? ` (${ratio(name, figures.work[key], of.work[key])})` : ''}` : '?');
    return [
      name,
      `${kilobytes} KB`,
      pauseMs > 0 ? `${pauseMs} ms` : '-',
      ms(figures.streamed.median),
      against(figures.streamed.median, of?.streamed.median),
      ms(figures.finished.median),
      ms(figures.opened.median),
      against(figures.opened.median, of?.opened.median),
      longest(figures.held, 'streaming'),
      longest(figures.held, 'after'),
      longest(figures.held, 'opening'),
      counted('written'),
      counted('elements'),
      figures.work ? int(figures.work.turns) : '?'
    ];
  }
}

// ------------------------------------------------------------------------------ opening a conversation

/**
 * A stored conversation (its file's content) of `questions` short questions, each answered by prose
 * of `answerBytes`: every message ends with a word found nowhere else ({first, last}: the first and
 * the last message's). Quick chat (no assistant), named `title`, updated at `updatedAt`.
 */
function storedConversation(id, title, questions, answerBytes, seed, updatedAt) {
  const messages = [];
  let time = Date.parse(updatedAt) - questions * 120_000;
  const stamp = () => new Date((time += 60_000)).toISOString();
  const word = (n) => `zq${id.replaceAll(/[^a-z0-9]/gi, '').slice(-6)}w${n}x`;
  for (let n = 0; n < questions; n++) {
    messages.push({ id: `${id}-q${n}`, role: 'user', content: `Question ${n + 1}: please tell me about the lantern. ${word(2 * n)}`, timestamp: stamp() });
    messages.push({ id: `${id}-a${n}`, role: 'assistant', content: prose(answerBytes, word(2 * n + 1), seed + n, 'plain'), timestamp: stamp() });
  }
  const file = {
    id,
    assistant_locked: false,
    title,
    locked: false,
    messages,
    created_at: messages[0].timestamp,
    updated_at: updatedAt
  };
  return { id, file, count: messages.length, bytes: messages.reduce((sum, m) => sum + Buffer.byteLength(m.content), 0), first: word(0), last: word(2 * questions - 1) };
}

// Armed before the click on a conversation's link: from the click on, every animation frame notes
// the time since the one before, and whether the list shows the latest messages scrolled to its end
// (the last body's last block holds `last`, the list is at its bottom) and whether every message
// is drawn (`count` bodies, the first one's last block holds `first`, none busy); each such moment is read
// after a layout. Once the latest messages show, where the last body's end sits in the view is
// noted every frame (how far it moved). Ends half a second after all is drawn.
const WATCH_OPENING = `
  const [first, last, count] = arguments;
  const w = (window.__benchOpening = { clickAt: null, shownAt: null, allAt: null, longest: 0, moved: 0, endedAt: null });
  const holds = (body, word) => !!body && (body.lastElementChild ?? body).textContent.includes(word);
  let previous = null;
  let shownEnd = null;
  const frame = () => {
    const now = Date.now();
    if (previous !== null) w.longest = Math.max(w.longest, now - previous);
    previous = now;
    const list = document.querySelector('[data-testid=message-list]');
    const bodies = document.querySelectorAll('[data-testid=message-body]');
    if (list && bodies.length > 0) {
      const lastBody = bodies[bodies.length - 1];
      // Where the last message ends in the view, as laid out (a message's entrance animation moves
      // it by a few pixels for a moment, which is no jump).
      const article = lastBody.closest('article') ?? lastBody;
      const end = () => article.offsetTop + article.offsetHeight - list.offsetTop - list.scrollTop;
      if (w.shownAt === null && holds(lastBody, last) && list.scrollHeight - list.scrollTop - list.clientHeight <= 2) {
        shownEnd = end();
        w.shownAt = Date.now();
      } else if (shownEnd !== null) {
        w.moved = Math.max(w.moved, Math.abs(end() - shownEnd));
      }
      // Every message drawn whole: a long one is drawn from its end, its body busy until the rest is in.
      if (w.allAt === null && bodies.length === count && holds(bodies[0], first) && list.getAttribute('aria-busy') !== 'true' && !list.querySelector('[aria-busy=true]')) {
        list.getBoundingClientRect();
        w.allAt = Date.now();
      }
    }
    if (w.allAt !== null && now - w.allAt > 500) {
      w.endedAt = now;
      return;
    }
    requestAnimationFrame(frame);
  };
  document.addEventListener('click', () => {
    if (w.clickAt !== null) return;
    w.clickAt = Date.now();
    requestAnimationFrame(frame);
  }, true);`;

/**
 * Opens the stored conversation `conversation` from the sidebar's quick chats, coming from the
 * library; answers {shown, all, longest, moved} in ms and px from the click (null past the limit).
 */
async function openStored(driver, conversation) {
  const centre = (css) => driver.executeScript("document.querySelector(arguments[0])?.scrollIntoView({ block: 'center' })", css);
  await centre('[data-testid=sidebar-library]');
  await click(driver, '[data-testid=sidebar-library]');
  await waitFor(
    driver,
    "return location.pathname === '/assistants' && !document.querySelector('[data-testid=message-body]') && !!document.querySelector('[data-testid=sidebar-quick-chats]')",
    'the library with the quick chats in the sidebar'
  );
  if ((await driver.executeScript("return document.querySelector('[data-testid=sidebar-quick-chats]').getAttribute('aria-expanded')")) !== 'true') {
    await click(driver, '[data-testid=sidebar-quick-chats]');
  }
  const link = `[data-testid=quick-chat-list] a[href="/conversations/${conversation.id}"]`;
  await waitFor(driver, 'return !!document.querySelector(arguments[0])', 'the conversation in the sidebar', undefined, link);
  await driver.executeScript(WATCH_OPENING, conversation.first, conversation.last, conversation.count);
  await centre(link);
  await (await $(driver, link)).click();
  const deadline = Date.now() + limitMs;
  let seen = null;
  while (Date.now() < deadline) {
    seen = await within(driver.executeScript('return window.__benchOpening'), Math.max(deadline - Date.now(), 5_000)).catch(() => null);
    if (seen === TIMED_OUT) return null;
    if (seen?.endedAt != null) break;
    await sleep(100);
  }
  if (!seen || seen.clickAt === null) return null;
  const since = (at) => (at === null ? null : at - seen.clickAt);
  return { shown: since(seen.shownAt), all: since(seen.allAt), longest: seen.endedAt === null ? null : seen.longest, moved: seen.moved };
}

/** 4. Stored conversations of 1 MB opened from the sidebar, beside a small one. */
async function openCase() {
  console.log('\n4. Opening a stored conversation from the sidebar (from the click: latest messages shown, all drawn, longest frame gap)');
  const shapes = [
    { name: '2 messages of 1 KB', questions: 1, answerBytes: 1024, small: true },
    { name: 'one answer of 100 KB', questions: 1, answerBytes: 100 * 1024, small: true },
    { name: 'ten answers of 100 KB', questions: 10, answerBytes: 100 * 1024 },
    { name: '250 answers of 4 KB', questions: 250, answerBytes: 4 * 1024 - 100 }
  ];
  const rows = [];
  const goals = [];
  await withSession(async (session) => {
    const current = await session();
    const { driver } = current;
    const user = await driver.executeScript("return window.__LANTERNIX_IPC__.invoke('get_current_user')");
    const folder = join(current.home, 'data', 'app.lanternix', 'conversations', user.id);
    mkdirSync(folder, { recursive: true, mode: 0o700 });
    // Each run opens conversations of its own (no cache of the page or the core helps).
    const stored = shapes.map((shape, s) =>
      Array.from({ length: runs }, (_, run) => {
        const id = `bench-open-${s}-${run}`;
        const updatedAt = new Date(Date.now() - (s * runs + run) * 3_600_000).toISOString();
        const conversation = storedConversation(id, `${shape.name}, run ${run + 1}`, shape.questions, shape.answerBytes, 100 * s + run + 1, updatedAt);
        writeFileSync(join(folder, `${id}.json`), JSON.stringify(conversation.file, null, 2), { mode: 0o600 });
        return conversation;
      })
    );
    // The sidebar lists a user's conversations once per sign-in: the window starts again to list them.
    await current.relaunch();
    for (let run = 0; run < runs; run++) {
      for (let s = 0; s < shapes.length; s++) {
        const conversation = stored[s][run];
        const figures = await openStored(current.driver, conversation);
        console.error(`open ${shapes[s].name} run ${run + 1}: ${JSON.stringify(figures)}`);
        (shapes[s].figures ??= []).push(figures);
        shapes[s].bytes = conversation.bytes;
        shapes[s].count = conversation.count;
      }
    }
  });
  for (const shape of shapes) {
    const pick = (key) => summary(shape.figures.map((f) => (f === null ? null : f[key])));
    const shown = pick('shown');
    const all = pick('all');
    const longest = pick('longest');
    const moved = shape.figures.map((f) => (f === null ? '-' : Math.round(f.moved))).join(', ');
    rows.push([shape.name, kb(shape.bytes), int(shape.count), ms(shown.median), shown.all, ms(all.median), all.all, ms(longest.median), longest.all, moved]);
    if (!shape.small) {
      const worst = (key) => Math.max(...shape.figures.map((f) => (f === null || f[key] === null ? Infinity : f[key])));
      goals.push(`${shape.name}: shown within 300 ms ${worst('shown') <= 300 ? 'met' : 'missed'}, no gap over 200 ms ${worst('longest') <= 200 ? 'met' : 'missed'}`);
    }
  }
  table(['conversation', 'text', 'messages', 'latest shown', 'runs (ms)', 'all drawn', 'runs (ms)', 'longest frame gap', 'runs (ms)', 'moved (px)'], rows);
  console.log('  (medians of the runs, from the click on the conversation\'s link; moved: how far the last message moved once shown)');
  console.log(`  goal, in every run: ${goals.join('; ')}`);
}

// ------------------------------------------------------------------------------ main

const built = statSync(binary).mtime.toISOString().replace(/\.\d+Z$/, 'Z');
console.log('Long streamed answers in the real window');
console.log(`  binary   ${binary} (built ${built})`);
console.log(`  backend  ${backendBinary}`);
console.log(`  machine  ${cpus().length} cores, load ${loadavg().map((l) => l.toFixed(2)).join(' ')}; runs ${runs}, limit ${limitMs / 1000} s`);
console.log(
  options.cores === undefined
    ? '  window   on every core of the machine (--cores limits it)'
    : `  window   on cores ${options.cores} (taskset -c ${options.cores}); what its processes may use is printed with each case`
);
console.log(`  texts    ${texts.join(', ')}`);
console.log('  the core\'s completion: its log line "Assistant message and response_id saved", written just before chat-message-complete');
console.log('  drawn: the answer\'s last word in the last message body, then one animation frame and a layout');

const started = Date.now();
for (const name of CASES) {
  if (!only.includes(name)) continue;
  if (name === 'deltas') await deltasCase();
  else if (name === 'keys') await keysCase();
  else if (name === 'long') await longCase();
  else if (name === 'open') await openCase();
  else await drawingCase();
}
console.log(`\n  load at the end ${loadavg().map((l) => l.toFixed(2)).join(' ')}; ${((Date.now() - started) / 1000).toFixed(0)} s in all`);
