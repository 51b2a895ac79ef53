// Watching the last answer of a chat in the page until it has ended and been drawn, for the tests
// of the window's drawing.
//
// An answer's end is its final state: the message no longer streaming, with its closing text drawn
// in its last block. A busy machine may stream a whole answer between two looks of the test, so the
// end never depends on a streaming state having been seen before it; the page checks the state at
// every change of the page (and at every animation frame, where frames are noted), so that no state
// it reaches is missed. A
// wait that runs out says what the page showed: the message's streaming attribute, how long ago its
// body last changed, and whether the closing text was drawn.

import { AssertionError } from 'node:assert';
import { inspect } from 'node:util';
import { $, click, until } from './page.mjs';

/** The answers of a conversation page. */
export const CHAT_ANSWERS = '[data-testid=chat-message][data-role=assistant]';

// Arguments: the closing text, the answers' selector, whether to note frames, whether the answer must
// be drawn whole (a long answer opened again is drawn from its end, the blocks above it over the
// next frames, and its body is busy until they are in). Notes in window.__answer:
//   frames: the time of every animation frame (performance.now()) until `stop`, if asked;
//   streaming: the last answer's data-streaming, as last seen ("absent" before there is one);
//   changedAt: the last change to its body; closing: its last text holds the closing text;
//   drawnAt / drawnTime: when the closing text was first drawn (with `whole`, the body no longer busy
//     drawing the blocks above it as well), after the next frame and a layout (Date.now() /
//     performance.now());
//   stillAt: the first time the answer was seen not streaming;
//   endedAt: the first time it was seen not streaming with its closing text drawn (its end).
const WATCH = `
  const [closing, answers, noteFrames, whole] = arguments;
  if (window.__answer) {
    window.__answer.stop = true;
    window.__answer.observer.disconnect();
  }
  const w = (window.__answer = { answers, frames: [], streaming: 'absent', changedAt: performance.now(), closing: false, drawnAt: null, drawnTime: null, stillAt: null, endedAt: null, stop: false });
  // The closing text ends the answer: it is drawn once the last text of the body holds it (looked up
  // from the end, so that a check costs the same however long the answer).
  const closingDrawn = (body) => {
    const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    let text = walker.lastChild();
    while (text && text.data.trim() === '') text = walker.previousNode();
    return !!text && text.data.includes(closing);
  };
  const check = (records = []) => {
    const answer = [...document.querySelectorAll(answers)].at(-1);
    const body = answer?.querySelector('[data-testid=message-body]');
    if (!body) return;
    const now = performance.now();
    w.streaming = answer.getAttribute('data-streaming') ?? 'absent';
    if (records.some((record) => record.target === answer || body.contains(record.target))) w.changedAt = now;
    if (!w.closing) w.closing = closingDrawn(body);
    if (w.streaming !== 'true' && w.stillAt === null) w.stillAt = now;
    if (w.streaming !== 'true' && w.closing && w.endedAt === null) w.endedAt = now;
    if (w.closing && w.drawnAt === null && !(whole && body.getAttribute('aria-busy') === 'true')) {
      w.drawnAt = -1;
      requestAnimationFrame(() => {
        body.getBoundingClientRect();
        w.drawnAt = Date.now();
        w.drawnTime = performance.now();
      });
    }
  };
  const frame = () => {
    if (w.stop) return;
    w.frames.push(performance.now());
    check();
    requestAnimationFrame(frame);
  };
  if (noteFrames) requestAnimationFrame(frame);
  w.observer = new MutationObserver(check);
  w.observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['data-streaming', 'aria-busy'] });
  check();`;

/**
 * Starts watching the last of `answers` for `closing` (see above); a watch before it stops. With
 * `frames`, every animation frame is noted (and the state checked at it too); without, the page
 * runs no loop of frames of the test's own. With `whole`, the answer is drawn once its body is no
 * longer busy.
 */
export const watchAnswer = (driver, closing, { answers = CHAT_ANSWERS, frames = false, whole = false } = {}) =>
  driver.executeScript(WATCH, closing, answers, frames, whole);

/** Stops the watch and answers what it noted, frames included. */
export const stopWatch = (driver) =>
  driver.executeScript('const w = window.__answer; w.stop = true; w.observer.disconnect(); const { observer, answers, ...noted } = w; return noted;');

// What the watch has seen so far, without the frames; with how long ago the body last changed and,
// once the answer has ended, how many pieces of blocks drawn while it streamed its body still holds
// (none once it is drawn whole; not told while blocks are still to come above its end); and whether
// the display is done drawing (`idle`: its last drawing was of a finished text and none has more to
// draw; frontend/src/lib/markdown/work.ts).
const STATE = `
  const w = window.__answer;
  if (!w) return null;
  const { frames, observer, changedAt, answers, ...state } = w;
  const body = [...document.querySelectorAll(answers)].at(-1)?.querySelector('[data-testid=message-body]');
  const pieces = w.endedAt === null || !body || body.getAttribute('aria-busy') === 'true' ? null : body.querySelectorAll('[data-continued]').length;
  const work = window.__LANTERNIX_WORK__;
  const idle = !!work && work.behind === 0 && !work.streamingLast;
  return { ...state, pieces, idle, changedMsAgo: Math.round(performance.now() - changedAt), frames: frames.length };`;

/**
 * Waits until `done(state)` holds for what the watch has seen, and answers that state; past
 * `limitMs` fails, telling `what` and the last state read (streaming attribute, last change,
 * closing text drawn or not).
 */
export async function waitForWatch(driver, done, what, limitMs) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const state = await driver.executeScript(STATE);
    if (state && done(state)) return state;
    if (Date.now() > deadline) {
      throw new AssertionError({
        message: `timed out after ${Math.round(limitMs / 1000)} s waiting for ${what}; the page showed ${inspect(state, { breakLength: Infinity })}`,
        actual: state,
        expected: what,
        operator: 'waitForWatch'
      });
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Waits until the answer's closing text is drawn; answers when (Date.now() in the page). */
export const waitForDrawn = (driver, what, limitMs) => waitForWatch(driver, (state) => state.drawnAt > 0, `${what} to be drawn`, limitMs).then((state) => state.drawnAt);

/**
 * Waits for the answer's end (not streaming, its closing text drawn) and for the display to be done
 * drawing it, with `whole` also until no piece of a block drawn while it streamed is left; stops
 * the watch and answers what it noted, frames included.
 */
export async function waitForEnd(driver, what, limitMs, { whole = false } = {}) {
  await waitForWatch(
    driver,
    (state) => state.endedAt !== null && state.drawnAt > 0 && state.idle && (!whole || state.pieces === 0),
    `${what} to end${whole ? ', drawn whole' : ''}`,
    limitMs
  );
  return stopWatch(driver);
}

/**
 * Leaves for the library and opens conversation `id` (whose last answer holds `closing`) again from
 * the sidebar; answers the time from the click until that answer is drawn whole (`ms`) and the
 * longest time between two frames meanwhile (`held`).
 */
export async function openAgainHeld(driver, id, closing, limitMs) {
  // The sidebar grows with every chat: its links are brought to the middle of its list first, where
  // nothing covers them.
  const centre = (css) => driver.executeScript("document.querySelector(arguments[0])?.scrollIntoView({ block: 'center' })", css);
  await centre('[data-testid=sidebar-library]');
  await click(driver, '[data-testid=sidebar-library]');
  const link = `[data-testid=recent-conversation][href="/conversations/${id}"]`;
  await until(driver, "return location.pathname === '/assistants' && !document.querySelector('[data-testid=message-body]') && !!document.querySelector(arguments[0])", 'the library', link);
  await centre(link);
  await watchAnswer(driver, closing, { frames: true, whole: true });
  const element = await $(driver, link);
  const clickedAt = Date.now();
  const clickedTime = await driver.executeScript('return performance.now()');
  await element.click();
  const at = await waitForDrawn(driver, `conversation ${id} opened again`, limitMs);
  const { frames, drawnTime } = await stopWatch(driver);
  let held = 0;
  for (let i = 1; i < frames.length; i++) if (frames[i] > clickedTime && frames[i - 1] <= drawnTime) held = Math.max(held, frames[i] - Math.max(frames[i - 1], clickedTime));
  return { ms: at - clickedAt, held: Math.round(held) };
}
