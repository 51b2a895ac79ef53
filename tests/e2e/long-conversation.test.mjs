// A long stored conversation opened in the real window: the view shows its latest messages, at the
// end of the list, in the first frame that shows the conversation at all, long before every message
// is drawn, and about as soon as a conversation that holds only those messages shows them; the
// earlier messages come in above them without moving what the view shows, and each is drawn as it
// would have been drawn at once. The conversations are written into the signed-in
// user's conversation folder, as the core stores them, and the sidebar lists them after signing in
// again.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { click, present, until } from './support/page.mjs';
import { openWindow, signIn } from './support/window.mjs';

const ada = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };

/**
 * An answer of about `length` characters of Markdown (headings, paragraphs with emphasis and code,
 * lists, fenced code, quotes) ending with `closing`, a word found nowhere else. Answers of the same
 * length differ only in that word.
 */
function answer(length, closing) {
  const part = (n) =>
    [
      `## Part ${n}: the lantern`,
      `The lantern keeps a **steady** light over every page while the answer grows, and each line finds its place in the window; a careful reader follows the thread with \`notes_${n}\` and *small* examples.`,
      `- one thing to note\n- another thing, with [a link](https://example.org/${n})\n- a third`,
      '```js\nconst light = 1;\nconsole.log(light);\n```',
      `> A quote about part ${n}, which ends here.`
    ].join('\n\n');
  const parts = [];
  for (let n = 1, size = 0; size < length; n++) {
    parts.push(part(n));
    size += parts.at(-1).length + 2;
  }
  return `${parts.join('\n\n')}\n\nThat is all, and the last word is ${closing}`;
}

/** A stored quick chat of `questions` questions each answered by an answer of `answerLength`. */
function stored(id, title, questions, answerLength) {
  const messages = [];
  const start = Date.parse('2025-03-01T09:00:00Z');
  const at = (n) => new Date(start + n * 60_000).toISOString();
  for (let n = 0; n < questions; n++) {
    messages.push({ id: `${id}-q${n}`, role: 'user', content: `Question ${n + 1}: tell me about the lantern. ${id}q${n}end`, timestamp: at(2 * n) });
    messages.push({ id: `${id}-a${n}`, role: 'assistant', content: answer(answerLength, `${id}a${n}end`), timestamp: at(2 * n + 1) });
  }
  const file = { id, assistant_locked: false, title, locked: false, messages, created_at: at(0), updated_at: at(2 * questions) };
  return { id, file, count: messages.length, first: `${id}q0end`, last: `${id}a${questions - 1}end` };
}

// Armed before a click on a conversation's link. Every animation frame from the click on looks at the
// list: the first frame that shows the last message's closing word with the list scrolled to its end
// notes its time, how many message bodies are drawn then, how many characters the display had read
// and written since the click (frontend/src/lib/markdown/work.ts), and where the last body's end sits
// in the view; later frames note how far that end moved, until every message is drawn (the first
// body's closing word there too). The reply to the page's request for the conversation's messages is
// when the page had what it draws.
const WATCH = `
  const [first, last, count] = arguments;
  const w = (window.__opening = { replyAt: null, shownAt: null, shownBodies: null, moved: 0, allAt: null });
  if (!window.__openingReplies) {
    window.__openingReplies = true;
    document.addEventListener('lanternix-ipc-request', (event) => {
      const request = JSON.parse(event.detail);
      if (request.message.cmd === 'get_conversation_history') window.__opening.historyCall = request.call;
    }, true);
    document.addEventListener('lanternix-ipc-reply', (event) => {
      const call = /^\\{"call":(\\d+)/.exec(event.detail.slice(0, 32));
      if (call && Number(call[1]) === window.__opening.historyCall) window.__opening.replyAt = performance.now();
    }, true);
  }
  const holds = (body, word) => !!body && (body.lastElementChild ?? body).textContent.includes(word);
  const work = window.__LANTERNIX_WORK__;
  let end = null;
  let clicked = null;
  const frame = () => {
    const list = document.querySelector('[data-testid=message-list]');
    const bodies = document.querySelectorAll('[data-testid=message-body]');
    if (list && bodies.length > 0) {
      const lastBody = bodies[bodies.length - 1];
      // As laid out: a message's entrance animation moves it by a few pixels for a moment.
      const article = lastBody.closest('article');
      const where = () => article.offsetTop + article.offsetHeight - list.offsetTop - list.scrollTop;
      if (end === null) {
        if (holds(lastBody, last) && list.scrollHeight - list.scrollTop - list.clientHeight <= 2) {
          end = where();
          w.shownBodies = bodies.length;
          w.shownWork = { read: work.read - clicked.read, written: work.written - clicked.written };
          w.shownAt = performance.now();
          w.fromReply = w.shownAt - w.replyAt;
        }
      } else {
        w.moved = Math.max(w.moved, Math.abs(where() - end));
        // Every message drawn whole: none left out, and no long one still drawing above its end.
        if (bodies.length === count && holds(bodies[0], first) && list.getAttribute('aria-busy') !== 'true' && !list.querySelector('[aria-busy=true]')) {
          w.allAt = performance.now();
          return;
        }
      }
    }
    requestAnimationFrame(frame);
  };
  document.addEventListener('click', () => {
    clicked = { read: work.read, written: work.written };
    requestAnimationFrame(frame);
  }, { capture: true, once: true });`;

// Armed before a click on a conversation's link: from the first frame that shows the last message
// with its closing word, notes for a second how far its end moved on the screen (as drawn, with any
// animation of it; the view shows the end of a long message, drawn from its end with what comes
// above it growing its top) and how far a transform of it held it from where it rests (an entrance
// begun during a long first drawing has mostly played by the first frame, but still moves it), then
// answers.
const WATCH_STILL = `
  const last = arguments[0];
  const w = (window.__still = { moved: null, frames: 0 });
  let top = null;
  let since = 0;
  const frame = () => {
    const bodies = document.querySelectorAll('[data-testid=message-body]');
    const body = bodies[bodies.length - 1];
    if (body && body.textContent.includes(last)) {
      const article = body.closest('article');
      const at = article.getBoundingClientRect().bottom;
      const transform = getComputedStyle(article).transform;
      const shifted = transform === 'none' ? 0 : Math.abs(new DOMMatrix(transform).m42);
      if (top === null) {
        top = at;
        since = performance.now();
        w.moved = 0;
      }
      w.moved = Math.max(w.moved, Math.abs(at - top), shifted);
      w.frames++;
      if (performance.now() - since >= 1000) {
        w.done = true;
        return;
      }
    }
    requestAnimationFrame(frame);
  };
  document.addEventListener('click', () => requestAnimationFrame(frame), { capture: true, once: true });`;

describe('a long conversation opened', () => {
  let win;
  // The short conversation holds what the long one ends with: a question and an answer of 100 KB.
  const short = stored('openShort', 'A short chat', 1, 100_000);
  const long = stored('openLong', 'A long chat', 10, 100_000);
  const pair = stored('openPair', 'Two short messages', 1, 200);

  before(async () => {
    win = await openWindow({ accounts: [ada] });
    const { driver } = win;
    await signIn(driver, ada);
    const user = await driver.executeScript("return window.__LANTERNIX_IPC__.invoke('get_current_user')");
    const folder = join(win.app.appData, 'conversations', user.id);
    mkdirSync(folder, { recursive: true, mode: 0o700 });
    for (const conversation of [short, long, pair]) writeFileSync(join(folder, `${conversation.id}.json`), JSON.stringify(conversation.file, null, 2), { mode: 0o600 });
    // The sidebar lists the user's conversations at each sign-in.
    await click(driver, '[data-testid=user-menu]');
    await click(driver, '[data-testid=sign-out]');
    await present(driver, '[data-testid=sidebar-sign-in]');
    await signIn(driver, ada);
  });

  after(() => win?.close());

  /** Opens `conversation` from the sidebar, coming from the library, with `watch` armed; answers what it noted once `done` holds. */
  async function openWatched(conversation, watch, args, done, what) {
    const { driver } = win;
    await click(driver, '[data-testid=sidebar-library]');
    await until(driver, "return location.pathname === '/assistants' && !document.querySelector('[data-testid=message-list]')", 'the library');
    await driver.executeScript(watch, ...args);
    await click(driver, `[data-testid=recent-conversation][href="/conversations/${conversation.id}"]`);
    return until(driver, done, `${what} of ${conversation.id}`);
  }

  /** Opens `conversation`; answers what WATCH noted. */
  const open = (conversation) =>
    openWatched(conversation, WATCH, [conversation.first, conversation.last, conversation.count], 'const w = window.__opening; return w.allAt !== null && w', 'every message drawn');

  it('keeps the last message still on the screen over the first second of opening, short and long', async (t) => {
    const moved = {};
    for (const conversation of [pair, long]) {
      const w = await openWatched(conversation, WATCH_STILL, [conversation.last], 'const w = window.__still; return w.done === true && w', 'a second of opening');
      moved[conversation.id] = w.moved;
    }
    t.diagnostic(`the last message moved (px): ${JSON.stringify(moved)}`);
    for (const [id, px] of Object.entries(moved)) assert.ok(px <= 1, `the last message of ${id} moved by ${px} px`);
  });

  it('shows the latest messages at the end first, then every earlier one above them without moving the view', async (t) => {
    const shortOne = await open(short);
    const longOne = await open(long);
    const figures = ({ fromReply, allAt, shownAt, shownBodies, shownWork, moved }) =>
      `shown ${Math.round(fromReply)} ms after the reply with ${shownBodies} bodies, ${shownWork.read} characters read and ${shownWork.written} written, all ${Math.round(allAt - shownAt)} ms later, moved ${moved} px`;
    t.diagnostic(`short: ${figures(shortOne)}; long: ${figures(longOne)}`);

    // The first frame that shows the long conversation shows its end, drawn before the rest ...
    assert.ok(longOne.shownBodies < long.count, `the latest messages came first (${longOne.shownBodies} of ${long.count} drawn then)`);
    // ... with about the work the short conversation took to show the same messages: drawn at once,
    // the long conversation costs ten times as much. A busy page may show them a frame or two late,
    // with a slice of the earlier messages (one answer each) drawn meanwhile.
    for (const count of ['read', 'written']) {
      const most = 3 * shortOne.shownWork[count];
      assert.ok(longOne.shownWork[count] <= most, `${longOne.shownWork[count]} characters ${count} before the latest messages showed, at most ${most}`);
    }
    // What the view showed stayed where it was while the earlier messages came in above it.
    assert.ok(longOne.moved <= 2, `the last message moved by ${longOne.moved} px`);

    const { driver } = win;
    const view = await driver.executeScript(`
      const list = document.querySelector('[data-testid=message-list]');
      const bodies = [...document.querySelectorAll('[data-testid=message-body]')];
      return { fromEnd: list.scrollHeight - list.scrollTop - list.clientHeight, markup: bodies.map((b) => b.innerHTML) };`);
    assert.ok(view.fromEnd <= 2, `the view is at the end (${view.fromEnd} px from it)`);
    // Every answer was written alike but for its closing word: the one drawn last (the first) is
    // drawn exactly as the one drawn first (the last).
    const answers = view.markup.filter((_, i) => i % 2 === 1);
    assert.equal(answers.length, 10);
    const plain = (markup, n) => markup.replaceAll(`openLonga${n}end`, 'CLOSING');
    assert.ok(answers[0].length > 100_000, 'the first answer is drawn whole');
    assert.equal(plain(answers[0], 0), plain(answers[9], 9));
  });
});
