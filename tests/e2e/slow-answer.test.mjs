// Answers that come long after their question, in the real window: the model holds each answer
// until the page has sent no command for more than ten seconds (the web engine lets go of what it
// decoded the page's messages with after ten quiet seconds), and then answers. The window lives
// through every one of them and shows every answer, and the command that sent each question gets
// its reply.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { messageItem, response, scriptPlain, scriptStreamed, textStream } from './support/model.mjs';
import { $, click, type, until } from './support/page.mjs';
import { openWindow, signIn } from './support/window.mjs';

const ada = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };

const FIELD = '[data-testid=chat-input] textarea';
const fieldFree = `const f = document.querySelector('${FIELD}');
  return !!f && !f.disabled && !document.querySelector('[data-testid=chat-input] .animate-spin')`;

// The page's command messages, as the channel sees them: the time of the last one, and those not
// answered yet.
const WATCH_MESSAGES = `
  if (window.__lastMessageAt === undefined) {
    window.__lastMessageAt = performance.now();
    window.__unanswered = new Set();
    document.addEventListener('lanternix-ipc-request', (event) => {
      window.__lastMessageAt = performance.now();
      window.__unanswered.add(JSON.parse(event.detail).call);
    }, true);
    document.addEventListener('lanternix-ipc-reply', (event) => window.__unanswered.delete(JSON.parse(event.detail).call), true);
  }`;
const QUIET_MS = 11_000;

const openGate = async (baseUrl, gate) => {
  const answer = await fetch(`${baseUrl}/fake/gates/open`, { method: 'POST', body: gate });
  assert.ok(answer.ok, `the gate ${gate} opened`);
};

describe('answers that come after ten quiet seconds', () => {
  let win;

  before(async () => {
    win = await openWindow({ accounts: [ada] });
    await signIn(win.driver, ada);
  });

  after(() => win?.close());

  it('leave the window alive and are all delivered, one after another', async () => {
    const { driver, backend } = win;
    await click(driver, '[data-testid=new-chat]');
    await until(driver, 'return /^\\/conversations\\/[^/]+$/.test(location.pathname)', 'a new conversation');
    await driver.executeScript(WATCH_MESSAGES);

    // The title the page asks for after the first answer.
    await scriptPlain(backend.baseUrl, response('resp_title', [messageItem('Slow answers')], 'Slow answers'));
    for (let n = 1; n <= 6; n++) {
      const answer = `Answer number ${n}, after a long silence.`;
      await scriptStreamed(backend.baseUrl, { events: textStream(answer.match(/\S+\s*/g)), gate: `slow-${n}` });
      await until(driver, fieldFree, 'the message input');
      await type(driver, FIELD, `Question number ${n}`);
      await (await $(driver, FIELD)).sendKeys(Key.ENTER);
      // Held until the page has been quiet for long enough, however long the machine takes to get there.
      await until(driver, 'return performance.now() - window.__lastMessageAt > arguments[0]', 'ten quiet seconds', QUIET_MS);
      await openGate(backend.baseUrl, `slow-${n}`);
      await until(
        driver,
        `return [...document.querySelectorAll('[data-testid=chat-message][data-role=assistant][data-streaming=false]')]
           .some((m) => m.innerText.includes(arguments[0]))`,
        `answer ${n}`,
        answer
      );
      // The send's own reply came too, and the input is free for the next question.
      await until(driver, 'return window.__unanswered.size === 0', `the reply to question ${n}`);
      await until(driver, fieldFree, `the message input after answer ${n}`);
    }
    const answers = await driver.executeScript(
      "return document.querySelectorAll('[data-testid=chat-message][data-role=assistant][data-streaming=false]').length"
    );
    assert.equal(answers, 6);
  });
});
