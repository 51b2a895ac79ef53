// The work the real window's display does for answers whose shape once froze it, against plain
// prose of the same length, counted by the display itself (support/drawing.mjs): a count is the same
// on any machine, where a time depends on the machine and its load. The times are printed as
// figures; bench/stream_render.mjs times the same answers.
//   - 128 KB written as one word (no place to break a line), streamed and opened again, leaves the
//     engine about the line-breaking work of prose (the display breaks the word into parts), four
//     times the length about four times the work, and no drawing of it puts more into the page than
//     a drawing's budget;
//   - a table of 1,000 columns is opened writing fewer elements than prose of its length (it is
//     shown as its text);
//   - nested lists, streamed a slice a drawing, are read and written with about the work of prose,
//     four times the length about four times the work; keys typed while they stream as a model
//     writes quickly are timed as figures.
// Before, the word took tens of seconds to draw (WebKit broke it at every character where each line
// ends, for every box that sized itself to it), the table seconds (62,040 cells at 64 KB), and every
// drawing of the lists read the whole list again while keys waited.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { saveScreenshot } from './support/app.mjs';
import { BOUNDS, answerOf, atMost, grows, lines, openAnswer, prose, seeded, streamAnswer, streamInSteps, words } from './support/drawing.mjs';
import { messageItem, openGate, response, scriptPlain } from './support/model.mjs';
import { until } from './support/page.mjs';
import { openWindow, signIn } from './support/window.mjs';

const ada = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };
const SEARCH = '[data-testid=sidebar-search]';
const BASE64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

/** The texts, each of at least `length` characters, by shape. */
const SHAPES = {
  prose,
  word: (length, random) => Array.from({ length }, () => BASE64[Math.floor(random() * 64)]).join(''),
  table: (length) => {
    const row = (cell) => `| ${Array.from({ length: 1000 }, (_, i) => cell(i)).join(' | ')} |`;
    return lines(length, (i) => (i === 0 ? row((j) => `c${j}`) : i === 1 ? row(() => '---') : row((j) => `${i}.${j}`)));
  },
  lists: (length, random) => lines(length, (i) => `${'  '.repeat(i % 8)}- ${words(random, 8)}`)
};
const answer = (kind, length, seed = 1) => answerOf(SHAPES[kind](length, seeded(seed)));

describe('the work of drawing answers of any shape, against prose in the same window', () => {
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

  it('draws 128 KB written as one word with the line-breaking work of prose, linear in its length, streamed and opened again', async (t) => {
    const figures = {};
    for (const kb of [32, 128]) {
      for (const kind of ['prose', 'word']) {
        const reply = answer(kind, kb * 1024);
        const streamed = await streamAnswer(win, reply);
        const opened = await openAnswer(driver, streamed.id, reply.closing);
        figures[`${kind} ${kb} KB`] = { streamed, opened, density: streamed.density };
      }
    }
    await saveScreenshot(driver, 'drawing-cost-word.png');
    // The word wraps inside the window, which it never widens.
    const widened = await driver.executeScript(
      "const list = document.querySelector('[data-testid=message-list]'); return list.scrollWidth > list.clientWidth + 1 || document.documentElement.scrollWidth > innerWidth + 1"
    );
    assert.equal(widened, false, 'the window is wider than its view');
    t.diagnostic(`sent -> drawn, opened again (ms): ${times(figures)}`);

    const [word, wordSmall, plain] = [figures['word 128 KB'], figures['word 32 KB'], figures['prose 128 KB']];
    // Opened again, exact: the engine breaks parts of the word as it breaks prose's words.
    grows('the line-breaking work of the word opened again', wordSmall.opened.work.breaking, word.opened.work.breaking, 4);
    atMost("the word's line-breaking work against prose's", word.opened.work.breaking, 4 * plain.opened.work.breaking);
    for (const count of ['read', 'written', 'elements']) atMost(`the word opened again, ${count}, against prose's`, word.opened.work[count], 2 * plain.opened.work[count]);
    // Streamed, at whatever pace the machine drew it: no drawing puts more into the page than what
    // one takes in and the block it draws in pieces.
    atMost('the most one drawing of the word put into the page while it streamed', word.streamed.work.streaming.largest.inserted, (BOUNDS.drawing + 4 * BOUNDS.piece) * word.density.html);
  });

  it('opens a table of 1,000 columns writing fewer elements than prose of its length', async (t) => {
    const opened = {};
    for (const kind of ['prose', 'table']) {
      const reply = answer(kind, 128 * 1024);
      const { id } = await streamAnswer(win, reply, { slice: 4096 });
      opened[kind] = await openAnswer(driver, id, reply.closing);
    }
    await saveScreenshot(driver, 'drawing-cost-table.png');
    t.diagnostic(`opened again, click -> drawn (ms): prose ${opened.prose.ms}, table ${opened.table.ms}; the work ${JSON.stringify({ prose: opened.prose.work, table: opened.table.work })}`);
    atMost('elements written opening the table', opened.table.work.elements, opened.prose.work.elements);
    atMost('characters written opening the table', opened.table.work.written, 2 * opened.prose.work.written);
  });

  it('reads and writes nested lists streamed a slice a drawing with about the work of prose, linear in their length', async (t) => {
    const work = {};
    for (const kb of [16, 64]) {
      for (const kind of ['prose', 'lists']) work[`${kind} ${kb} KB`] = (await streamInSteps(win, answer(kind, kb * 1024), { slice: 4096 })).streamed;
    }
    t.diagnostic(`the work of streaming in steps of 4 KB: ${JSON.stringify(work)}`);
    for (const count of ['read', 'written', 'elements']) {
      grows(`lists streamed in steps, ${count}`, work['lists 16 KB'][count], work['lists 64 KB'][count], 4);
      atMost(`lists of 64 KB streamed in steps, ${count}, against prose's`, work['lists 64 KB'][count], 4 * work['prose 64 KB'][count]);
    }

    // Keys typed while each streams as a model writes quickly, timed as figures: 30 KB in 600 deltas
    // 20 ms apart, the last one held until 30 keys, one every 200 ms, have been typed.
    const p99s = {};
    for (const kind of ['prose', 'lists']) {
      const reply = answer(kind, 30_000);
      const hold = `keys-${kind}`;
      const { extra } = await streamAnswer(win, reply, { slice: Math.ceil(reply.text.length / 600), pauseMs: 20, hold, during: () => typeWhileStreaming(hold) });
      const sorted = [...extra].sort((a, b) => a - b);
      p99s[kind] = sorted[Math.max(0, Math.ceil(0.99 * sorted.length) - 1)];
    }
    t.diagnostic(`keys typed while 30 KB streamed, p99 (ms): ${JSON.stringify(p99s)}`);
  });

  /**
   * Types 30 letters, one every 200 ms, into the sidebar's search while the last answer streams, then
   * opens the gate `hold` that holds the answer's end; answers each key's time from when it was due
   * to the page having it in the field and a frame begun. A key held back by the page goes as soon as
   * it can and counts from when it was due.
   */
  async function typeWhileStreaming(hold) {
    await until(driver, "return !!document.querySelector('[data-testid=chat-message][data-role=assistant][data-streaming=true]')", 'the answer to start');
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
    for (let i = 0; i < 30; i++) {
      const at = start + i * 200;
      await new Promise((ok) => setTimeout(ok, Math.max(0, at - Date.now())));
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
    // Every key was typed while the answer streamed: its end waits for this gate.
    assert.equal(await driver.executeScript("return !!document.querySelector('[data-testid=chat-message][data-role=assistant][data-streaming=true]')"), true, 'the answer streams');
    await openGate(win.backend.baseUrl, hold);
    await driver.executeScript(
      "const f = document.querySelector(arguments[0]); f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true })); f.blur();",
      SEARCH
    );
    return due.map((at, i) => times[i] - at);
  }
});

/** The times of `figures` (streamed, opened again) as a line. */
const times = (figures) =>
  Object.entries(figures)
    .map(([name, { streamed, opened }]) => `${name} ${streamed.ms} / ${opened.ms}`)
    .join('; ');
