// How long the real window's page is held while answers of element-heavy shapes stream, and once
// they finish, against plain prose of the same length streamed by the same window in the same run
// (never against a fixed time alone: the machine may be slow or busy). Prose and each shape take
// turns, several rounds, and the comparison is of their medians. 256 KB streams in 1 KB deltas;
// a loop of animation frames in the page notes every frame, and the longest time between two of
// them is the longest the page was held (a script, a layout, a paint):
//   - while the answer streams, within 200 ms, or prose's own longest where that is above it;
//   - from the answer's end until it is drawn whole, within twice prose's, or FINISHED_MS where
//     that is above it;
// the fixed times on a machine as fast as the one they were set on, and as many times longer as
// this one draws slower (`slowdown`: prose's answer is opened again once a round to tell).
// The shapes: tables of 4 and 64 columns, a table too wide to draw as one (shown as its text),
// a paragraph of backticks, lists nested eight deep and link definitions with references to them.
// Before, a drawing of a table took in as many cells as fit the characters of one of prose (up to
// 270 ms while a wide table streamed, prose 85 ms), and a finished answer drawn in pieces was drawn
// whole again at once: 570-720 ms for tables and lists, prose 220 ms.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { openAgain, slowdown, waitForEnd, watchAnswer } from './support/answer.mjs';
import { messageItem, response, scriptPlain, scriptStreamed, textStream } from './support/model.mjs';
import { $, click, until } from './support/page.mjs';
import { openWindow, signIn } from './support/window.mjs';

const ada = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };
const FIELD = '[data-testid=chat-input] textarea';
const ROUNDS = 3;
const LENGTH = 256 * 1024;
/**
 * The time between two deltas: 100 KB a second, faster than a drawing takes in tables, so that the
 * page is still drawing when the answer ends and the finished drawing draws the rest as well.
 */
const PAUSE_MS = 10;
/**
 * The longest hold once an answer finished that the page allows whatever prose's: prose's own is a
 * frame or two, and a table of 4,096 cells, or a block of 256 KB of a table's text, is laid out once
 * when the whole render puts it in (300 to 450 ms on the machine it was set on, idle; 250 to 600 ms
 * there with its other cores busy).
 */
const FINISHED_MS = 600;
/** The longest frame gap allowed while an answer streams, unless prose's own is longer. */
const STREAMING_GAP_MS = 200;

const WORDS = 'the lantern keeps a steady light over every page while the answer grows and each line finds its place'.split(' ');

/** A small seeded generator, so that every run draws the same texts. */
function seeded(seed) {
  let state = seed;
  return () => {
    state = (state * 1_103_515_245 + 12_345) % 2_147_483_648;
    return state / 2_147_483_648;
  };
}
/** Lines of `line(i)` to at least `length` characters. */
function lines(length, line) {
  const out = [];
  for (let size = 0, i = 0; size < length; i++) {
    out.push(line(i));
    size += out.at(-1).length + 1;
  }
  return out.join('\n');
}
const words = (random, count) => Array.from({ length: count }, () => WORDS[Math.floor(random() * WORDS.length)]).join(' ');
/** A table of `columns` columns to at least `length` characters, a row a line: a header, then rows of cells `row.column`. */
const table = (length, columns) => {
  const row = (cell) => `| ${Array.from({ length: columns }, (_, j) => cell(j)).join(' | ')} |`;
  return lines(length, (i) => (i === 0 ? row((j) => `c${j}`) : i === 1 ? row(() => '---') : row((j) => `${i - 2}.${j}`)));
};

/** The texts, each of at least `length` characters, by shape; each but prose is one block that no blank line ends. */
const SHAPES = {
  // Markdown prose as a model writes it: paragraphs with emphasis and code, lists, headings.
  prose: (length, random) =>
    lines(length, (i) =>
      i % 9 === 0 ? `## Part ${i}` : i % 9 === 8 ? '' : i % 4 === 3 ? `- ${words(random, 10)}` : `${words(random, 14)} **${words(random, 1)}** \`code_${i}\` ${words(random, 8)}.`
    ),
  'table of 4 columns': (length) => table(length, 4),
  'table of 64 columns': (length) => table(length, 64),
  // Wider than the display draws as a table: shown as its text.
  'table of 80 columns': (length) => table(length, 80),
  backticks: (length) => `Here: ${'`'.repeat(length)}`,
  'lists nested 8 deep': (length, random) => lines(length, (i) => `${'  '.repeat(i % 8)}- ${words(random, 8)}`),
  'link definitions': (length, random) => {
    const half = lines(length / 2, (i) => `[l${i}]: https://example.org/${i} "T${i}"`);
    const count = half.split('\n').length;
    let i = 0;
    return `${half}\n\n${lines(length / 2, () => words(random, 12).replace(/(\w+)$/, (w) => `[${w}][l${i++ % count}]`))}`;
  }
};

let answers = 0;
/** An answer of the shape `kind` and `length` characters, ending in a paragraph with a closing word found nowhere else. */
function answer(kind, length, seed) {
  const closing = `zq${++answers}x${Date.now().toString(36)}`;
  return { closing, text: `${SHAPES[kind](length, seeded(seed))}\n\nThat is all, and the last word is ${closing}` };
}
const slices = (text, size) => Array.from({ length: Math.ceil(text.length / size) }, (_, i) => text.slice(i * size, (i + 1) * size));

/**
 * How long the answer's body stays unchanged, once its closing word is drawn, before the frames stop
 * being noted: a finished answer is drawn whole over several frames after its closing word shows.
 */
const AFTER_MS = 500;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

describe('the page held while element-heavy answers stream and finish, against prose in the same window', () => {
  let win;
  let driver;

  before(async () => {
    // Painting on the CPU without compositing, as the window does where there is no GPU.
    win = await openWindow({ accounts: [ada] }, { WEBKIT_DISABLE_COMPOSITING_MODE: '1' });
    ({ driver } = win);
    await signIn(driver, ada);
    // The title of every chat: the model's last plain answer repeats.
    await scriptPlain(win.backend.baseUrl, response('resp_title', [messageItem('Drawing')], 'Drawing'));
  });

  after(() => win?.close());

  /** Opens a new chat; answers its conversation id. */
  async function newChat() {
    const before = await driver.executeScript('return location.pathname');
    await click(driver, '[data-testid=new-chat]');
    await until(
      driver,
      `const f = document.querySelector(arguments[1]);
       return /^\\/conversations\\/[^/]+$/.test(location.pathname) && location.pathname !== arguments[0] && !!f && !f.disabled`,
      'a new chat',
      before,
      FIELD
    );
    return driver.executeScript("return location.pathname.split('/')[2]");
  }

  /**
   * Streams `reply` in 1 KB deltas as the answer to a new chat's question; answers the longest frame
   * gap while it streamed and the longest from its end until it was drawn whole (and AFTER_MS after),
   * in ms, and the conversation's id.
   */
  async function held(reply) {
    const id = await newChat();
    await scriptStreamed(win.backend.baseUrl, { events: textStream(slices(reply.text, 1024)), pauseMs: PAUSE_MS });
    const field = await $(driver, FIELD);
    await field.sendKeys('Write it.');
    await watchAnswer(driver, reply.closing, { frames: true });
    await field.sendKeys(Key.ENTER);
    // Drawn whole: no piece of a block drawn while it streamed is left (a wait that runs out says how many are).
    const noted = await waitForEnd(driver, `the answer of ${reply.text.length} characters`, 600_000, AFTER_MS, { whole: true });
    const frames = { times: noted.frames, endedAt: noted.stillAt };
    let streaming = 0;
    let finished = 0;
    for (let i = 1; i < frames.times.length; i++) {
      const gap = frames.times[i] - frames.times[i - 1];
      if (frames.times[i] <= frames.endedAt) streaming = Math.max(streaming, gap);
      else finished = Math.max(finished, gap);
    }
    // The answer has ended and the page is free again before the next one.
    await until(driver, `const f = document.querySelector(arguments[0]); return !!f && !f.disabled`, 'the chat field after the answer', FIELD);
    return { streaming: Math.round(streaming), finished: Math.round(finished), id };
  }

  it('holds no frame over 200 ms (or prose’s longest) while they stream, and at most twice prose’s once they finish', async (t) => {
    const kinds = Object.keys(SHAPES);
    const figures = Object.fromEntries(kinds.map((kind) => [kind, { streaming: [], finished: [] }]));
    /** Prose's answer opened again, click -> drawn (ms): how fast the window draws in this run. */
    const opened = [];
    for (let round = 0; round < ROUNDS; round++) {
      for (const kind of kinds) {
        const reply = answer(kind, LENGTH, round + 1);
        const { streaming, finished, id } = await held(reply);
        figures[kind].streaming.push(streaming);
        figures[kind].finished.push(finished);
        if (kind === 'prose') opened.push(await openAgain(driver, id, reply.closing, 120_000));
      }
    }
    const slow = slowdown(median(opened));
    const told = `${JSON.stringify(figures)}; prose opened again (ms) ${JSON.stringify(opened)}, the machine ${slow.toFixed(2)} times slower`;
    t.diagnostic(`longest frame gap while streaming and once finished (ms): ${told}`);
    const prose = { streaming: median(figures.prose.streaming), finished: median(figures.prose.finished) };
    for (const kind of kinds.filter((k) => k !== 'prose')) {
      assert.ok(median(figures[kind].streaming) <= Math.max(STREAMING_GAP_MS * slow, prose.streaming), `${kind} while streaming (ms): ${told}`);
      assert.ok(median(figures[kind].finished) <= Math.max(2 * prose.finished, FINISHED_MS * slow), `${kind} once finished (ms): ${told}`);
    }
  });
});
