// A failed answer and its Retry in the real window, with the core against the fake backend and the
// scripted model: whatever way the answer failed (the model answering 500, its stream breaking off
// mid-answer, or its user signing out while it streamed), the conversation shown live holds what
// the core keeps and what the conversation shows when it is opened again (after another page, a
// reload, or the next sign-in): the question once, marked failed with Retry, and after the Retry
// its answer once. A question whose answer still streams while the user is on another page is not
// shown failed when they come back. While the answer comes in the user types in the sidebar's
// search, and the finished answer leaves the focus there.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { saveScreenshot } from './support/app.mjs';
import { command, FIELD, fieldFree, shownList, storedList } from './support/chat.mjs';
import { openGate, scriptStreamed, textStream } from './support/model.mjs';
import { $, click, eventually, type, waitForCount, until, present, absent, textIn } from './support/page.mjs';
import { openWindow, signIn as signInAs } from './support/window.mjs';

const ada = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };

const SEARCH = '[data-testid=sidebar-search]';

/** Waits until the page shows `expected` and the core holds the same. */
async function agree(driver, conversationId, expected, what) {
  await eventually(() => shownList(driver), expected, `the messages shown ${what}`);
  assert.deepEqual(await storedList(driver, conversationId), expected, `the messages stored ${what}`);
}

async function send(driver, text) {
  await until(driver, fieldFree, 'the message input');
  await type(driver, FIELD, text);
  await (await $(driver, FIELD)).sendKeys(Key.ENTER);
}

/** Follows a link inside the interface, as a click on one does. */
async function visit(driver, href) {
  await driver.executeScript(
    'const a = document.createElement("a"); a.href = arguments[0]; document.body.append(a); a.click(); a.remove();',
    href
  );
  await until(driver, 'return location.pathname === arguments[0]', href, href);
}

async function newChat(driver) {
  const before = await driver.executeScript('return location.pathname');
  await click(driver, '[data-testid=new-chat]');
  await until(driver, 'return /^\\/conversations\\/[^/]+$/.test(location.pathname) && location.pathname !== arguments[0]', 'a new conversation', before);
  return driver.executeScript("return location.pathname.split('/')[2]");
}

/** The conversation opened again shows its last question failed, with Retry. */
async function shownFailed(driver, expected, what) {
  await present(driver, '[data-testid=chat-message][data-role=user][data-status=failed]');
  await textIn(driver, '[data-testid=error-text]', 'Failed to send message');
  await present(driver, '[data-testid=retry-button]');
  await eventually(() => shownList(driver), expected, what);
}

/**
 * A streamed answer of `pieces`, one a second: the test acts while it streams (signs out, leaves the
 * page), which a busy machine must have time for after the first piece is seen.
 */
/** An answer that streams its first piece and holds the rest until the gate `gate` opens (or for good). */
const held = (pieces, gate) => ({ events: textStream(pieces), gates: [null, null, gate] });

describe('a failed answer and its Retry', () => {
  let win;
  let backend;
  let driver;
  const signIn = () => signInAs(driver, ada);

  before(async () => {
    win = await openWindow({ accounts: [ada] });
    ({ backend, driver } = win);
    await signIn();
  });

  after(() => win?.close());

  const cases = [
    {
      name: 'the model answers 500 once',
      question: 'First question',
      answer: 'The first answer, at last, after the server came back.',
      failing: { status: 500, body: { error: { message: 'The server had an error', type: 'server_error' } } },
      // Opened again after another page.
      reopen: async (conversationId) => {
        await visit(driver, '/assistants');
        await visit(driver, `/conversations/${conversationId}`);
      }
    },
    {
      name: 'the stream breaks off mid-answer',
      question: 'Second question',
      answer: 'The second answer, whole this time, from its start to its end.',
      // The answer's first pieces, then the body ends: no completion ever comes.
      failing: { events: textStream(['Half ', 'of an ', 'answer ', 'that ', 'stops']).slice(0, 6), pauseMs: 300 },
      partial: 'Half of an',
      // Opened again after the window was loaded anew.
      reopen: async () => {
        await driver.executeScript('window.__beforeReload = true; location.reload()');
        await until(driver, "return !window.__beforeReload && !!document.querySelector('[data-app-started]')", 'the reloaded interface');
      }
    }
  ];

  for (const [n, { name, question, answer, failing, partial, reopen }] of cases.entries()) {
    it(`shows what the conversation holds when ${name}, before and after the Retry`, async () => {
      // A quick chat of its own (no assistant: New Chat starts one at once), with one exchange before.
      const conversationId = await newChat(driver);
      await scriptStreamed(backend.baseUrl, { events: textStream(['Hello ', 'to you.']) });
      await send(driver, 'Hello');
      await textIn(driver, '[data-testid=chat-message][data-role=assistant][data-streaming=false]', 'Hello to you.');
      const earlier = [['user', 'Hello'], ['assistant', 'Hello to you.']];

      // Every text an answer showed, however briefly.
      await driver.executeScript(
        `window.__answered = [];
         new MutationObserver(() => document.querySelectorAll('[data-testid=chat-message][data-role=assistant]')
           .forEach((m) => window.__answered.push(m.innerText))).observe(document.body, { subtree: true, childList: true, characterData: true });`
      );
      await scriptStreamed(backend.baseUrl, failing);
      await send(driver, question);
      await present(driver, '[data-testid=chat-message][data-role=user][data-status=failed]');
      await textIn(driver, '[data-testid=error-text]', 'Failed to send message');
      if (partial) {
        const seen = await driver.executeScript('return window.__answered');
        assert.ok(seen.some((text) => text.includes(partial)), 'the answer streamed in part before it broke off');
      }
      // The unfinished answer is gone, as the core kept none of it; the question stays, once.
      await agree(driver, conversationId, [...earlier, ['user', question]], `after the failure (${name})`);
      await saveScreenshot(driver, `chat-retry-failed-${n + 1}.png`);
      // Opened again, it reads as it did: the question failed, with Retry (which the user takes there).
      await reopen(conversationId);
      await shownFailed(driver, [...earlier, ['user', question]], `the failure opened again (${name})`);

      // Retried: while the answer comes in the user types in the sidebar's search; the finished
      // answer leaves the focus and the typed text there (typed after the answer, they are there all
      // the same).
      const pieces = answer.match(/\S+\s*/g);
      await scriptStreamed(backend.baseUrl, { events: textStream(pieces), pauseMs: 300 });
      await click(driver, '[data-testid=retry-button]');
      await absent(driver, '[data-testid=error-overlay]');
      await type(driver, SEARCH, 'zz');
      await textIn(driver, '[data-testid=chat-message][data-role=assistant][data-streaming=false]', answer);
      await until(driver, fieldFree, 'the message input after the answer');
      assert.deepEqual(
        await driver.executeScript(
          'return [document.activeElement?.dataset.testid ?? null, document.activeElement?.value, document.querySelector(arguments[0]).value]',
          FIELD
        ),
        ['sidebar-search', 'zz', ''],
        'the focus stays in the search'
      );
      await type(driver, SEARCH, Key.BACK_SPACE);
      await until(driver, 'return document.querySelector(arguments[0]).value === ""', 'the search emptied', SEARCH);

      await waitForCount(driver, '[data-testid=chat-message][data-status=failed]', 0);
      const whole = [...earlier, ['user', question], ['assistant', answer]];
      await agree(driver, conversationId, whole, `after the Retry (${name})`);

      // Opened again, the conversation reads as it was shown.
      await driver.executeScript('window.__beforeReload = true; location.reload()');
      await until(driver, "return !window.__beforeReload && !!document.querySelector('[data-app-started]')", 'the reloaded interface');
      await eventually(() => shownList(driver), whole, `the conversation opened again (${name})`);
    });
  }

  it('shows a question left by signing out while its answer streamed as failed, with Retry, at the next sign-in', async () => {
    const conversationId = await newChat(driver);
    // Held after its first piece for good: the sign-out comes while it streams, however long it takes.
    await scriptStreamed(backend.baseUrl, held(['Cut ', 'short ', 'by ', 'the ', 'sign-out ', 'of ', 'its ', 'user.'], 'cut-short-never'));
    await send(driver, 'Left behind');
    await textIn(driver, '[data-testid=chat-message][data-role=assistant][data-streaming=true]', 'Cut');
    await click(driver, '[data-testid=user-menu]');
    await click(driver, '[data-testid=sign-out]');
    await present(driver, '[data-testid=sidebar-sign-in]');
    await signIn();
    // Opened from another page: what the conversation shows comes from what the core keeps.
    await visit(driver, '/assistants');
    await visit(driver, `/conversations/${conversationId}`);
    await shownFailed(driver, [['user', 'Left behind']], 'the question left behind');
    assert.deepEqual(await storedList(driver, conversationId), [['user', 'Left behind']]);

    await scriptStreamed(backend.baseUrl, { events: textStream(['Answered ', 'at last.']) });
    await click(driver, '[data-testid=retry-button]');
    await textIn(driver, '[data-testid=chat-message][data-role=assistant][data-streaming=false]', 'Answered at last.');
    await waitForCount(driver, '[data-testid=chat-message][data-status=failed]', 0);
    await agree(driver, conversationId, [['user', 'Left behind'], ['assistant', 'Answered at last.']], 'after the Retry');
  });

  it('shows a question whose answer streams while the user is on another page as being sent, then its answer', async () => {
    const conversationId = await newChat(driver);
    const pieces = ['Still ', 'on ', 'its ', 'way ', 'while ', 'the ', 'user ', 'looks ', 'elsewhere.'];
    // Held after its first piece until the user has looked elsewhere and come back.
    await scriptStreamed(backend.baseUrl, held(pieces, 'still-on-its-way'));
    await send(driver, 'Take your time');
    await textIn(driver, '[data-testid=chat-message][data-role=assistant][data-streaming=true]', 'Still');
    await visit(driver, '/assistants');
    await visit(driver, `/conversations/${conversationId}`);
    // Not failed: the question is being sent, and the input waits for its answer.
    await present(driver, '[data-testid=chat-message][data-role=user][data-status=sending]');
    assert.equal(await driver.executeScript("return document.querySelectorAll('[data-testid=retry-button], [data-testid=error-overlay], [data-status=failed]').length"), 0);
    assert.equal(await driver.executeScript('return document.querySelector(arguments[0]).disabled', FIELD), true);
    await openGate(backend.baseUrl, 'still-on-its-way');
    const whole = [['user', 'Take your time'], ['assistant', pieces.join('')]];
    await agree(driver, conversationId, whole, 'once the answer has come');
    await until(driver, fieldFree, 'the message input after the answer');
    assert.equal(await driver.executeScript("return document.querySelectorAll('[data-status=failed], [data-testid=error-overlay]').length"), 0);
  });
});
