// A failed answer and its Retry in the real window, with the core against the fake backend and the
// scripted model: whatever way the answer failed (the model answering 500, or its stream breaking
// off mid-answer), the conversation shown live holds what the core keeps and what the conversation
// shows when it is opened again, the question once and, after the Retry, its answer once. While the answer comes in
// the user types in the sidebar's search, and the finished answer leaves the focus there.

import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { launchApp, makeHome, saveScreenshot, waitForStarted } from './support/app.mjs';
import { startFakeBackend } from './support/backend.mjs';
import { startKeyring } from './support/keyring.mjs';
import { scriptStreamed, textStream } from './support/model.mjs';
import { $, click, eventually, type, waitForCount } from './support/page.mjs';

const ada = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };

// Generous limits: on a busy machine an answer may take long; every wait ends when its condition holds.
const LIMIT = 120_000;
const until = (driver, script, what, ...args) =>
  driver.wait(async () => driver.executeScript(script, ...args), LIMIT, `timed out waiting for ${what}`);
const present = (driver, css) => until(driver, 'return !!document.querySelector(arguments[0])', css, css);
const absent = (driver, css) => until(driver, 'return !document.querySelector(arguments[0])', `${css} to go`, css);
const textIn = (driver, css, text) =>
  until(
    driver,
    'return [...document.querySelectorAll(arguments[0])].some((el) => el.innerText.includes(arguments[1]))',
    `"${text}" in ${css}`,
    css,
    text
  );
const command = (driver, name, args) =>
  driver.executeScript('return window.__LANTERNIX_IPC__.invoke(arguments[0], arguments[1])', name, args ?? null);

const FIELD = '[data-testid=chat-input] textarea';
const SEARCH = '[data-testid=sidebar-search]';
const fieldFree = `const f = document.querySelector('${FIELD}');
  return !!f && !f.disabled && !document.querySelector('[data-testid=chat-input] .animate-spin')`;

/** The messages the page shows, as [role, text]. */
const shownList = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll('[data-testid=chat-message]')].map((m) =>
       [m.dataset.role, m.querySelector('[data-testid=message-body]').innerText.trim()])`
  );

/** The messages the core holds for the conversation, as [role, text]: what opening it shows. */
async function storedList(driver, conversationId) {
  const history = await command(driver, 'get_conversation_history', { conversationId });
  return history.map((m) => [m.role, m.content.trim()]);
}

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

describe('a failed answer and its Retry', () => {
  let backend;
  let keyring;
  let home;
  let app;
  let driver;

  before(async () => {
    backend = await startFakeBackend({ accounts: [ada] });
    let env;
    ({ home, env } = makeHome());
    keyring = await startKeyring(env);
    env = { ...keyring.env, VEXA_API_BASE: backend.baseUrl, OPENAI_API_BASE: backend.baseUrl };
    app = await launchApp({ home, env });
    driver = app.driver;
    await waitForStarted(driver);
    await click(driver, '[data-testid=sidebar-sign-in]');
    await type(driver, '#login-email', ada.email);
    await type(driver, '#login-password', ada.password);
    await click(driver, '[data-testid=login-form] button[type=submit]');
    await present(driver, '[data-testid=user-menu]');
  });

  after(async () => {
    await app?.close();
    await keyring?.stop();
    await backend?.stop();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10 });
  });

  const cases = [
    {
      name: 'the model answers 500 once',
      question: 'First question',
      answer: 'The first answer, at last, after the server came back.',
      failing: { status: 500, body: { error: { message: 'The server had an error', type: 'server_error' } } }
    },
    {
      name: 'the stream breaks off mid-answer',
      question: 'Second question',
      answer: 'The second answer, whole this time, from its start to its end.',
      // The answer's first pieces, then the body ends: no completion ever comes.
      failing: { events: textStream(['Half ', 'of an ', 'answer ', 'that ', 'stops']).slice(0, 6), pauseMs: 300 },
      partial: 'Half of an'
    }
  ];

  for (const [n, { name, question, answer, failing, partial }] of cases.entries()) {
    it(`shows what the conversation holds when ${name}, before and after the Retry`, async () => {
      // A quick chat of its own (no assistant: New Chat starts one at once), with one exchange before.
      const before = await driver.executeScript('return location.pathname');
      await click(driver, '[data-testid=new-chat]');
      await until(driver, 'return /^\\/conversations\\/[^/]+$/.test(location.pathname) && location.pathname !== arguments[0]', 'a new conversation', before);
      const conversationId = await driver.executeScript("return location.pathname.split('/')[2]");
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
});
