// What the real window costs to draw answers whose shape once froze it, against plain prose of the
// same length drawn by the same window in the same run (never against a fixed time: the machine may
// be slow or busy). Prose and the shape under test take turns, several rounds, and the comparison is
// of their medians:
//   - 256 KB written as one word (no place to break a line), streamed and opened again, is drawn
//     within twice the time prose takes;
//   - a table of 1,000 columns is opened within three times the time prose takes;
//   - keys typed while nested lists stream show within prose's p99 + 100 ms.
// Before, the word took tens of seconds to draw (WebKit broke it at every character where each line
// ends, for every box that sized itself to it), the table seconds (62,040 cells at 64 KB), and the
// keys waited for readings of the whole list.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { openAgain, stopWatch, waitForDrawn, watchAnswer } from './support/answer.mjs';
import { saveScreenshot } from './support/app.mjs';
import { messageItem, response, scriptPlain, scriptStreamed, textStream } from './support/model.mjs';
import { $, click, until } from './support/page.mjs';
import { openWindow, signIn } from './support/window.mjs';

const ada = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };
const FIELD = '[data-testid=chat-input] textarea';
const SEARCH = '[data-testid=sidebar-search]';
const ROUNDS = 3;

const WORDS = 'the lantern keeps a steady light over every page while the answer grows and each line finds its place'.split(' ');
const BASE64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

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

/** The texts, each of at least `length` characters, by shape. */
const SHAPES = {
  // Markdown prose as a model writes it: paragraphs with emphasis and code, lists, headings.
  prose: (length, random) =>
    lines(length, (i) =>
      i % 9 === 0 ? `## Part ${i}` : i % 9 === 8 ? '' : i % 4 === 3 ? `- ${words(random, 10)}` : `${words(random, 14)} **${words(random, 1)}** \`code_${i}\` ${words(random, 8)}.`
    ),
  word: (length, random) => Array.from({ length }, () => BASE64[Math.floor(random() * 64)]).join(''),
  table: (length) => {
    const row = (cell) => `| ${Array.from({ length: 1000 }, (_, i) => cell(i)).join(' | ')} |`;
    return lines(length, (i) => (i === 0 ? row((j) => `c${j}`) : i === 1 ? row(() => '---') : row((j) => `${i}.${j}`)));
  },
  lists: (length, random) => lines(length, (i) => `${'  '.repeat(i % 8)}- ${words(random, 8)}`)
};

let answers = 0;
/** An answer of the shape `kind` and `length` characters, ending in a paragraph with a closing word found nowhere else. */
function answer(kind, length, seed) {
  const closing = `zq${++answers}x${Date.now().toString(36)}`;
  return { closing, text: `${SHAPES[kind](length, seeded(seed))}\n\nThat is all, and the last word is ${closing}` };
}
const slices = (text, size) => Array.from({ length: Math.ceil(text.length / size) }, (_, i) => text.slice(i * size, (i + 1) * size));

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

describe('the cost of drawing answers of any shape, against prose in the same window', () => {
  let win;
  let driver;

  before(async () => {
    win = await openWindow({ accounts: [ada] });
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
   * Streams `reply` as the answer to a new chat's question, in `pieces`, each after `pauseMs`
   * (`during` runs meanwhile); answers the conversation and the time from sending to the answer
   * drawn, failing past `limitMs`.
   */
  async function stream(reply, pieces, { pauseMs = 0, limitMs, during } = {}) {
    const id = await newChat();
    await scriptStreamed(win.backend.baseUrl, { events: textStream(pieces), pauseMs });
    await watchAnswer(driver, reply.closing);
    const field = await $(driver, FIELD);
    await field.sendKeys('Write it.');
    const sentAt = Date.now();
    await field.sendKeys(Key.ENTER);
    const extra = during ? await during() : undefined;
    const at = await waitForDrawn(driver, `the answer of ${reply.text.length} characters`, limitMs);
    await stopWatch(driver);
    // The answer has ended and the page is free again before the next one.
    await until(driver, `const f = document.querySelector(arguments[0]); return !!f && !f.disabled`, 'the chat field after the answer', FIELD);
    return { id, ms: at - sentAt, extra };
  }

  /** The limit of a measurement against prose's figures so far: ten times their most, and a minute. */
  const limit = (prose) => 60_000 + 10 * Math.max(0, ...prose);

  it('draws 256 KB written as one word within twice the time of 256 KB of prose, streamed and opened again', async (t) => {
    const figures = { prose: { streamed: [], opened: [] }, word: { streamed: [], opened: [] } };
    for (let round = 0; round < ROUNDS; round++) {
      for (const kind of ['prose', 'word']) {
        const reply = answer(kind, 256 * 1024, round + 1);
        const { id, ms } = await stream(reply, slices(reply.text, 1024), { limitMs: limit(figures.prose.streamed) });
        figures[kind].streamed.push(ms);
        figures[kind].opened.push(await openAgain(driver, id, reply.closing, limit(figures.prose.opened)));
      }
    }
    await saveScreenshot(driver, 'drawing-cost-word.png');
    // The word wraps inside the window, which it never widens.
    const widened = await driver.executeScript(
      "const list = document.querySelector('[data-testid=message-list]'); return list.scrollWidth > list.clientWidth + 1 || document.documentElement.scrollWidth > innerWidth + 1"
    );
    assert.equal(widened, false, 'the window is wider than its view');
    const told = JSON.stringify(figures);
    t.diagnostic(`sent -> drawn and opened again (ms): ${told}`);
    assert.ok(median(figures.word.streamed) <= 2 * median(figures.prose.streamed), `streamed, sent -> drawn (ms): ${told}`);
    assert.ok(median(figures.word.opened) <= 2 * median(figures.prose.opened), `opened again, click -> drawn (ms): ${told}`);
  });

  it('opens a table of 1,000 columns within three times the time of prose of the same length', async (t) => {
    const opened = { prose: [], table: [] };
    for (let round = 0; round < ROUNDS; round++) {
      for (const kind of ['prose', 'table']) {
        const reply = answer(kind, 128 * 1024, round + 1);
        const { id } = await stream(reply, slices(reply.text, 4096), { limitMs: 600_000 });
        opened[kind].push(await openAgain(driver, id, reply.closing, limit(opened.prose)));
      }
    }
    await saveScreenshot(driver, 'drawing-cost-table.png');
    t.diagnostic(`opened again, click -> drawn (ms): ${JSON.stringify(opened)}`);
    assert.ok(median(opened.table) <= 3 * median(opened.prose), `opened again, click -> drawn (ms): ${JSON.stringify(opened)}`);
  });

  it('shows keys typed while nested lists stream within the p99 of prose + 100 ms', async (t) => {
    const p99s = { prose: [], lists: [] };
    for (let round = 0; round < ROUNDS; round++) {
      for (const kind of ['prose', 'lists']) {
        // 30 KB in 600 deltas 20 ms apart, as a model writes quickly; a key every 200 ms meanwhile.
        const reply = answer(kind, 30_000, round + 1);
        const { extra } = await stream(reply, slices(reply.text, Math.ceil(reply.text.length / 600)), {
          pauseMs: 20,
          limitMs: 600_000,
          during: () => typeWhileStreaming()
        });
        const sorted = [...extra].sort((a, b) => a - b);
        p99s[kind].push(sorted[Math.max(0, Math.ceil(0.99 * sorted.length) - 1)]);
      }
    }
    t.diagnostic(`p99 of each round (ms): ${JSON.stringify(p99s)}`);
    assert.ok(median(p99s.lists) <= median(p99s.prose) + 100, `p99 of each round (ms): ${JSON.stringify(p99s)}`);
  });

  /**
   * Types a letter every 200 ms into the sidebar's search while the last answer streams; answers each
   * key's time from when it was due to the page having it in the field and a frame begun. A key held
   * back by the page goes as soon as it can and counts from when it was due.
   */
  async function typeWhileStreaming() {
    // The answer streams for 12 s at least (the model's pauses); should a busy page only show it
    // ended, no key is typed and the count below says so.
    await until(driver, "return !!document.querySelector('[data-testid=chat-message][data-role=assistant]')", 'the answer to start');
    await driver.executeScript(
      `const field = document.querySelector(arguments[0]);
       if (!field.__keysWatched) {
         field.__keysWatched = true;
         field.addEventListener('input', (event) => {
           if (event.isTrusted) requestAnimationFrame(() => window.__keys.times.push(Date.now()));
         });
       }
       window.__keys = { times: [] };
       field.focus();`,
      SEARCH
    );
    const due = [];
    const start = Date.now() + 200;
    for (let i = 0; ; i++) {
      const at = start + i * 200;
      await new Promise((ok) => setTimeout(ok, Math.max(0, at - Date.now())));
      const streaming = await driver.executeScript(
        "return !!document.querySelector('[data-testid=chat-message][data-role=assistant][data-streaming=true]')"
      );
      if (!streaming) break;
      due.push(at);
      await driver.actions().sendKeys(String.fromCharCode(97 + (i % 26))).perform();
    }
    const times = await driver.wait(
      async () => {
        const seen = await driver.executeScript('return window.__keys.times');
        return seen.length >= due.length ? seen : null;
      },
      60_000,
      'the keys typed to show'
    );
    await driver.executeScript(
      "const f = document.querySelector(arguments[0]); f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true })); f.blur();",
      SEARCH
    );
    assert.ok(due.length >= 20, `${due.length} keys typed while the answer streamed`);
    return due.map((at, i) => times[i] - at);
  }
});
