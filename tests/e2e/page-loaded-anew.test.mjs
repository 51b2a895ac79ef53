// A conversation page loaded again while its answer is still held by the model, in the real window:
// reloaded, or left for another document of the application and come back to through the
// history. However the page comes back (loaded afresh, or restored as it was left), the question
// shows as being sent, never failed; once the model lets the answer go the page shows it, the core
// holds the same, and the chat takes the next question and streams its answer (the page gets its
// events). Each case holds its answer behind a gate of the fake model until the page is back.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { saveScreenshot } from './support/app.mjs';
import { command, FIELD, fieldFree, shownList, storedList } from './support/chat.mjs';
import { scriptStreamed, textStream } from './support/model.mjs';
import { $, click, eventually, type, until } from './support/page.mjs';
import { openWindow, signIn } from './support/window.mjs';

const ada = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };

async function send(driver, text) {
  await until(driver, fieldFree, 'the message input');
  await type(driver, FIELD, text);
  await (await $(driver, FIELD)).sendKeys(Key.ENTER);
}

async function newChat(driver) {
  const before = await driver.executeScript('return location.pathname');
  await click(driver, '[data-testid=new-chat]');
  await until(driver, 'return /^\\/conversations\\/[^/]+$/.test(location.pathname) && location.pathname !== arguments[0]', 'a new conversation', before);
  return driver.executeScript("return location.pathname.split('/')[2]");
}

/** Whether the model has received a request that carries `text`. */
async function modelHas(baseUrl, text) {
  const answer = await fetch(`${baseUrl}/fake/requests?path=/v1/responses`);
  return (await answer.json()).some((request) => request.body.includes(text));
}

const openGate = async (baseUrl, gate) => {
  const answer = await fetch(`${baseUrl}/fake/gates/open`, { method: 'POST', body: gate });
  assert.ok(answer.ok, `the gate ${gate} opened`);
};

/**
 * Leaves the conversation's document for another one of the application (`away`) and comes back
 * through the history; the page that comes back may be loaded afresh or restored as it was left.
 * Each move is made after the script that asks for it has answered: a document unloaded while the
 * script still runs fails the call ("Callback was not called before the unload event").
 */
async function awayAndBack(driver, away, what) {
  const conversation = await driver.executeScript(
    'const at = arguments[0]; window.__leftAt = location.pathname; setTimeout(() => location.assign(at)); return window.__leftAt',
    away
  );
  await until(driver, 'return location.pathname === arguments[0] && !window.__leftAt && document.readyState === "complete"', what, away);
  await driver.executeScript('setTimeout(() => history.back())');
  await until(
    driver,
    "return location.pathname === arguments[0] && !!document.querySelector('[data-app-started]')",
    'the conversation again',
    conversation
  );
}

const ways = [
  {
    name: 'the page is reloaded',
    comeBack: async (driver) => {
      await driver.executeScript('window.__leftAt = location.pathname; setTimeout(() => location.reload())');
      await until(driver, "return !window.__leftAt && !!document.querySelector('[data-app-started]')", 'the reloaded interface');
    }
  },
  {
    // Another page of the interface, loaded as a document of its own.
    name: 'the page is left for another page and come back to',
    comeBack: (driver) => awayAndBack(driver, '/assistants', 'the assistants page loaded as a document')
  },
  {
    // A file of the application that runs no interface: the conversation's page is all that moves.
    name: 'the page is left for a file of the application and come back to',
    comeBack: (driver) => awayAndBack(driver, '/icons/User-Avatar-64.png', 'the picture loaded as a document')
  }
];

describe('a conversation page loaded again while its answer is held', () => {
  let win;

  before(async () => {
    win = await openWindow({ accounts: [ada] });
    await signIn(win.driver, ada);
  });

  after(() => win?.close());

  for (const [n, { name, comeBack }] of ways.entries()) {
    it(`shows the answer once it comes, and takes the next question, when ${name}`, async () => {
      const { driver, backend } = win;
      const conversationId = await newChat(driver);
      const question = `Held question ${n + 1}`;
      const answer = `The answer to question ${n + 1}, let go after the page came back.`;
      const gate = `held-${n + 1}`;
      await scriptStreamed(backend.baseUrl, { events: textStream(answer.match(/\S+\s*/g)), gate });
      await send(driver, question);
      // The model has the question and holds its answer: the turn runs in the core.
      await eventually(() => modelHas(backend.baseUrl, question), true, 'the question at the model');

      await comeBack(driver);
      await until(driver, 'return location.pathname === arguments[0]', 'the conversation', `/conversations/${conversationId}`);
      // Being sent, or already ended: whichever the page shows first.
      await until(
        driver,
        "return !!document.querySelector('[data-testid=chat-message][data-role=user][data-status=sending], [data-testid=chat-message][data-role=user][data-status=failed]')",
        'the question shown'
      );
      await saveScreenshot(driver, `page-loaded-anew-${n + 1}-held.png`);
      assert.equal(
        await driver.executeScript("return document.querySelectorAll('[data-status=failed], [data-testid=retry-button]').length"),
        0,
        `the question shows failed: its answer ended when ${name}`
      );

      await openGate(backend.baseUrl, gate);
      const whole = [['user', question], ['assistant', answer]];
      await eventually(() => shownList(driver), whole, `the answer shown once let go (${name})`);
      assert.deepEqual(await storedList(driver, conversationId), whole, 'the conversation the core holds');
      await until(driver, fieldFree, 'the message input after the answer');

      // The chat is the page's own again: its next question streams its answer into it.
      const next = `Next answer ${n + 1}, streamed into the page that came back.`;
      await scriptStreamed(backend.baseUrl, { events: textStream(next.match(/\S+\s*/g)), pauseMs: 50 });
      await send(driver, `Next question ${n + 1}`);
      await eventually(() => shownList(driver), [...whole, ['user', `Next question ${n + 1}`], ['assistant', next]], 'the next answer');
      await until(driver, fieldFree, 'the message input after the next answer');
    });
  }
});
