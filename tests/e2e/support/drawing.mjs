// Answers of many shapes streamed and opened again in the real window, and the work the message
// display did for them, as the drawing tests judge it.
//
// The display counts its own work (frontend/src/lib/markdown/work.ts, read here from
// `window.__LANTERNIX_WORK__`): the characters it read and wrote, the elements it wrote, the work it
// left the engine in what it wrote (breaking runs of characters into lines, resolving directions),
// and every drawing with what it put into the page. A count is the same on any machine, idle or
// busy, where a time is not: the tests judge the display by its counts, and print the times they
// took only as figures (bench/stream_render.mjs times the same shapes against prose in one run).
//
// An answer opened again is drawn alike on any machine (what each of its drawings does follows from
// its text alone): its counts are exact, and the tests compare them with prose's of the same length
// and with the same shape at four times the length. A stream is drawn as often as the machine gets
// to it, so the work of all its drawings is not exact; what the display bounds whatever the pace is
// (what one drawing writes and puts into the page), and so is the work of a stream in steps, each
// piece drawn before the next is sent (`streamInSteps`).

import { AssertionError } from 'node:assert';
import { Key } from 'selenium-webdriver';
import { openAgainHeld, waitForDrawn, waitForEnd, watchAnswer } from './answer.mjs';
import { openGate, scriptStreamed, textStream } from './model.mjs';
import { $, click, until } from './page.mjs';

export const FIELD = '[data-testid=chat-input] textarea';

const WORDS = 'the lantern keeps a steady light over every page while the answer grows and each line finds its place'.split(' ');

/** A small seeded generator, so that every run draws the same texts. */
export function seeded(seed) {
  let state = seed;
  return () => {
    state = (state * 1_103_515_245 + 12_345) % 2_147_483_648;
    return state / 2_147_483_648;
  };
}
export const pick = (random, list) => list[Math.floor(random() * list.length)];
/** Lines of `line(i)` to at least `length` characters. */
export function lines(length, line) {
  const out = [];
  for (let size = 0, i = 0; size < length; i++) {
    out.push(line(i));
    size += out.at(-1).length + 1;
  }
  return out.join('\n');
}
export const words = (random, count) => Array.from({ length: count }, () => pick(random, WORDS)).join(' ');
/** Markdown prose as a model writes it, of at least `length` characters: paragraphs with emphasis and code, lists, headings. */
export const prose = (length, random) =>
  lines(length, (i) =>
    i % 9 === 0 ? `## Part ${i}` : i % 9 === 8 ? '' : i % 4 === 3 ? `- ${words(random, 10)}` : `${words(random, 14)} **${words(random, 1)}** \`code_${i}\` ${words(random, 8)}.`
  );

let answers = 0;
/** An answer of `text`, ending in a paragraph with a closing word found nowhere else. */
export function answerOf(text) {
  const closing = `zq${++answers}x${Date.now().toString(36)}`;
  return { closing, text: `${text}\n\nThat is all, and the last word is ${closing}` };
}
export const slices = (text, size) => Array.from({ length: Math.ceil(text.length / size) }, (_, i) => text.slice(i * size, (i + 1) * size));

/** Opens a new chat; answers its conversation id. */
export async function newChat(driver) {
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

// ------------------------------------------------------------------------------ the counts

/**
 * What the display is built to bound a drawing to (frontend/src/lib/markdown/blocks.ts), as the tests
 * expect it: a piece of an open block of 8 KB (`PIECE`) and of 200 elements (`PIECE_ELEMENTS`); what a
 * drawing of a streaming text takes in, 16 KB (`DRAW_BUDGET`), and writes beyond its open block, 400
 * elements (`DRAW_ELEMENTS`). Stated here rather than read from the page, so that a display that
 * loosened them fails.
 */
export const BOUNDS = { piece: 8192, drawing: 16_384, pieceElements: 200, drawingElements: 400 };

/** The display's counts now. */
export const readWork = (driver) => driver.executeScript('return JSON.parse(JSON.stringify(window.__LANTERNIX_WORK__))');

/** Forgets the largest drawings so far: a reading after it tells the largest since. */
const forgetLargest = (driver) =>
  driver.executeScript("const w = window.__LANTERNIX_WORK__; for (const kind of ['streaming', 'finished']) w[kind].largest = { inserted: 0, elements: 0 };");

/** Sums that are not differences of two readings. */
const AS_READ = new Set(['largest', 'behind', 'streamingLast', 'shown']);
/** What the display did between the readings `before` and `after`: the sums' differences, the rest as `after` has it. */
export function workBetween(before, after) {
  const out = {};
  for (const [key, value] of Object.entries(after)) {
    if (AS_READ.has(key)) out[key] = value;
    else if (typeof value === 'number') out[key] = value - before[key];
    else out[key] = workBetween(before[key], value);
  }
  return out;
}

// Notes, for the next answer of the page, every change of the width of its bubble once the answer
// is long (a thousand characters drawn before the change), and the characters its body held then:
// each such change lays the whole answer out again (window.__widths).
const WATCH_WIDTH = `
  window.__widths?.stop();
  const answers = '[data-testid=chat-message][data-role=assistant] [data-testid=message-body]';
  const seen = document.querySelectorAll(answers).length;
  const w = (window.__widths = { count: 0, characters: 0 });
  let resize = null;
  const mutation = new MutationObserver(() => {
    const body = document.querySelectorAll(answers)[seen];
    if (!body) return;
    mutation.disconnect();
    let width = null;
    let long = false;
    resize = new ResizeObserver(() => {
      const now = body.parentElement.getBoundingClientRect().width;
      if (width !== null && Math.abs(now - width) > 0.5 && long) {
        w.count++;
        w.characters += body.textContent.length;
      }
      width = now;
      long = body.textContent.length > 1000;
    });
    resize.observe(body.parentElement);
  });
  mutation.observe(document.body, { subtree: true, childList: true });
  w.stop = () => {
    mutation.disconnect();
    resize?.disconnect();
  };`;

// The characters of HTML and the elements the last answer's body holds per character of its text,
// the most of its blocks (those of a thousand characters or more, and the whole body): what the
// bounds on the characters of text a drawing takes in come to in what it puts into the page.
const DENSITY = `
  const body = [...document.querySelectorAll('[data-testid=chat-message][data-role=assistant] [data-testid=message-body]')].at(-1);
  const blocks = [body, ...[...body.children].filter((element) => element.textContent.length >= 1000)];
  const per = (count) => Math.max(...blocks.map((element) => count(element) / Math.max(1, element.textContent.length)));
  return {
    html: per((element) => (element === body ? body.innerHTML : element.outerHTML).length),
    elements: per((element) => element.querySelectorAll('*').length + (element === body ? 0 : 1))
  };`;

/** The longest gaps between the noted `frames` until `endedAt` and after it (ms). */
function gaps(frames, endedAt) {
  let streaming = 0;
  let finished = 0;
  for (let i = 1; i < frames.length; i++) {
    const gap = frames[i] - frames[i - 1];
    if (frames[i] <= endedAt) streaming = Math.max(streaming, gap);
    else finished = Math.max(finished, gap);
  }
  return { streaming: Math.round(streaming), finished: Math.round(finished) };
}

/**
 * Streams `reply` as the answer to a new chat's question, in slices of `slice` characters, each
 * after `pauseMs`, the last one held until the gate `hold` opens where one is named (`during()` runs
 * meanwhile, its value is `extra`, and it opens that gate), and waits until the answer is
 * drawn whole and the display is done. Answers the conversation's id, the time from sending to the
 * answer drawn (`ms`), the longest frame gaps while it streamed and after (`held`), the display's
 * work meanwhile (`work`, the largest drawings among it), the changes of its width once it was long
 * (`widened`) and the characters of HTML and the elements per character of text of its densest block
 * (`density`: { html, elements }).
 */
export async function streamAnswer(win, reply, { slice = 1024, pauseMs = 0, hold, during, limitMs = 600_000 } = {}) {
  const { driver } = win;
  const id = await newChat(driver);
  const events = textStream(slices(reply.text, slice));
  // The events: the response's start, a delta per slice, its end and completion, the stream's end.
  const gates = hold === undefined ? undefined : events.map((_, i) => (i === events.length - 4 ? hold : null));
  await scriptStreamed(win.backend.baseUrl, { events, pauseMs, gates });
  await watchAnswer(driver, reply.closing, { frames: true });
  await driver.executeScript(WATCH_WIDTH);
  await forgetLargest(driver);
  const before = await readWork(driver);
  const field = await $(driver, FIELD);
  await field.sendKeys('Write it.');
  const sentAt = Date.now();
  await field.sendKeys(Key.ENTER);
  const extra = during ? await during() : undefined;
  const what = `the answer of ${reply.text.length} characters`;
  const ms = (await waitForDrawn(driver, what, limitMs)) - sentAt;
  const noted = await waitForEnd(driver, what, limitMs, { whole: true });
  await displayDone(driver);
  const work = workBetween(before, await readWork(driver));
  const widened = await driver.executeScript('const w = window.__widths; w.stop(); return { count: w.count, characters: w.characters };');
  const density = await driver.executeScript(DENSITY);
  // The answer has ended and the page is free again before the next one.
  await until(driver, `const f = document.querySelector(arguments[0]); return !!f && !f.disabled`, 'the chat field after the answer', FIELD);
  return { id, ms, held: gaps(noted.frames, noted.stillAt), work, widened, density, extra };
}

// Waits in the page until the display has drawn a streaming text of `arguments[0]` characters with
// nothing left to draw, up to `arguments[1]` ms; answers whether it has, and what it showed.
const DRAWN_IN_STEP = `
  const [length, limit] = arguments;
  const work = window.__LANTERNIX_WORK__;
  const deadline = performance.now() + limit;
  return new Promise((done) => {
    const look = () => {
      if (work.shown === length && work.behind === 0) done({ drawn: true });
      else if (performance.now() > deadline) done({ drawn: false, shown: work.shown, behind: work.behind });
      else setTimeout(look, 5);
    };
    look();
  });`;

/**
 * Streams `reply` as the answer to a new chat's question in slices of `slice` characters, each sent
 * once the one before it is drawn (the model's events held by gates the test opens), so that every
 * slice is one drawing on any machine. Answers the conversation's id, the display's work while the
 * answer streamed (`streamed`) and from its end until it was drawn whole (`finished`), the changes
 * of its width once it was long (`widened`) and the characters of HTML per character of text of its
 * densest block (`density`).
 */
export async function streamInSteps(win, reply, { slice = 4096, limitMs = 120_000 } = {}) {
  const { driver } = win;
  const { baseUrl } = win.backend;
  const id = await newChat(driver);
  const parts = slices(reply.text, slice);
  const tag = `step-${id}`;
  // The events: the response's start, a delta per slice, its end and completion, the stream's end.
  const gates = [null, ...parts.map((_, i) => `${tag}-${i}`), `${tag}-end`, null, null];
  await scriptStreamed(baseUrl, { events: textStream(parts), gates });
  await watchAnswer(driver, reply.closing);
  await driver.executeScript(WATCH_WIDTH);
  await forgetLargest(driver);
  const before = await readWork(driver);
  const field = await $(driver, FIELD);
  await field.sendKeys('Write it.');
  await field.sendKeys(Key.ENTER);
  let length = 0;
  for (const [i, part] of parts.entries()) {
    await openGate(baseUrl, `${tag}-${i}`);
    length += part.length;
    const deadline = Date.now() + limitMs;
    for (;;) {
      const seen = await driver.executeScript(DRAWN_IN_STEP, length, 10_000);
      if (seen.drawn) break;
      if (Date.now() > deadline) {
        throw new AssertionError({ message: `slice ${i + 1} of ${parts.length} was not drawn within ${limitMs / 1000} s: the display showed ${JSON.stringify(seen)}, not ${length} characters` });
      }
    }
  }
  await forgetLargest(driver);
  const streamed = await readWork(driver);
  await openGate(baseUrl, `${tag}-end`);
  await waitForEnd(driver, `the answer of ${reply.text.length} characters in steps`, limitMs, { whole: true });
  await displayDone(driver);
  const finished = await readWork(driver);
  const widened = await driver.executeScript('const w = window.__widths; w.stop(); return { count: w.count, characters: w.characters };');
  const density = await driver.executeScript(DENSITY);
  await until(driver, `const f = document.querySelector(arguments[0]); return !!f && !f.disabled`, 'the chat field after the answer', FIELD);
  return { id, streamed: workBetween(before, streamed), finished: workBetween(streamed, finished), widened, density };
}

/**
 * Waits until the display has drawn all it has to draw of a finished text: a streamed answer's end
 * shows its last words while the blocks that differ from the whole render are still being replaced.
 */
const displayDone = (driver) => until(driver, 'const w = window.__LANTERNIX_WORK__; return w.behind === 0 && !w.streamingLast', 'the display done drawing');

/**
 * Opens the conversation `id`, whose last answer ends with `closing`, again from the sidebar, and
 * waits until it is drawn whole and the display is done. Answers the time from the click until it
 * was drawn (`ms`), the longest frame gap meanwhile (`held`), and the display's work (`work`).
 */
export async function openAnswer(driver, id, closing, limitMs = 600_000) {
  await forgetLargest(driver);
  const before = await readWork(driver);
  const { ms, held } = await openAgainHeld(driver, id, closing, limitMs);
  await displayDone(driver);
  return { ms, held, work: workBetween(before, await readWork(driver)) };
}

// ------------------------------------------------------------------------------ verdicts

const told = (value) => (typeof value === 'number' ? Math.round(value).toLocaleString('en-US') : JSON.stringify(value));

/**
 * Fails unless the count `large`, for a text `times` as long as the one of the count `small`, is at
 * most about `times` times it (a quarter more: the counts of a text's first and last blocks do not
 * grow with it), where a cost that grows with the square of the length is `times` squared times.
 */
export function grows(what, small, large, times) {
  if (!(small > 0) || !(large <= 1.25 * times * small)) {
    throw new AssertionError({ message: `${what}: ${told(large)} for ${times} times the length against ${told(small)}, at most ${told(1.25 * times * small)}` });
  }
}

/** Fails unless the count `value` is at most `bound`. */
export function atMost(what, value, bound) {
  if (!(value <= bound)) throw new AssertionError({ message: `${what}: ${told(value)}, at most ${told(bound)}` });
}
