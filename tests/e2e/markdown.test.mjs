// Answers drawn by the Markdown display in the real window, with the core against the fake backend
// and the scripted model: an answer that names HTML elements in its text shows every sentence and
// the elements' names as written, while it streams, once complete and once opened again.

import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { launchApp, makeHome, saveScreenshot, waitForStarted } from './support/app.mjs';
import { startFakeBackend } from './support/backend.mjs';
import { startKeyring } from './support/keyring.mjs';
import { messageItem, response, scriptPlain, scriptStreamed, textStream } from './support/model.mjs';
import { $, click, type } from './support/page.mjs';

const ada = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };

// Generous limits: on a busy machine an answer may take long; every wait ends when its condition holds.
const LIMIT = 120_000;
const until = (driver, script, what, ...args) =>
  driver.wait(async () => driver.executeScript(script, ...args), LIMIT, `timed out waiting for ${what}`);
const present = (driver, css) => until(driver, 'return !!document.querySelector(arguments[0])', css, css);

const FIELD = '[data-testid=chat-input] textarea';
const ANSWER = '[data-testid=chat-message][data-role=assistant]';

/** The sentences of the answer, each naming an element; every one must be shown whole. */
const SENTENCES = [
  'Give the page a name with the <title> element. This sentence must stay visible.',
  'Styles belong in <style>, scripts in <script type="module">, and a <textarea> holds what is typed.',
  'A <div class="note"> in a sentence stays a sentence.',
  'So does an <iframe src="https://example.org">, and </plaintext> closes nothing.',
  'The last paragraph ends here.'
];
const TEXT = `${SENTENCES[0]}\n\n${SENTENCES[1]}\n\n- ${SENTENCES[2]}\n- ${SENTENCES[3]}\n\n${SENTENCES[4]}`;

/** What the last answer shows: its text, and the elements that stand in its body. */
const shownAnswer = (driver) =>
  driver.executeScript(
    `const body = [...document.querySelectorAll(arguments[0])].at(-1)?.querySelector('[data-testid=message-body]');
     if (!body) return null;
     return {
       text: body.innerText.replace(/\\s+/g, ' '),
       paragraphs: body.querySelectorAll('p').length,
       items: body.querySelectorAll('li').length,
       foreign: body.querySelectorAll('title, style, script, textarea, div.note, iframe, plaintext').length
     };`,
    ANSWER
  );

async function assertWhole(driver, when) {
  const shown = await shownAnswer(driver);
  for (const sentence of SENTENCES) assert.ok(shown.text.includes(sentence), `${when}: "${sentence}" in ${JSON.stringify(shown.text)}`);
  assert.deepEqual({ paragraphs: shown.paragraphs, items: shown.items, foreign: shown.foreign }, { paragraphs: 3, items: 2, foreign: 0 }, when);
}

describe('the Markdown display', () => {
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

  it('shows an answer that names HTML elements whole, streamed, complete and opened again', async () => {
    await click(driver, '[data-testid=new-chat]');
    await until(driver, 'return /^\\/conversations\\/[^/]+$/.test(location.pathname)', 'the new conversation');
    const id = await driver.executeScript("return location.pathname.split('/')[2]");

    // Pieces of five characters: the tags arrive split across deltas.
    const pieces = Array.from({ length: Math.ceil(TEXT.length / 5) }, (_, i) => TEXT.slice(i * 5, i * 5 + 5));
    await scriptStreamed(backend.baseUrl, { events: textStream(pieces), pauseMs: 5 });
    await scriptPlain(backend.baseUrl, response('resp_title_md', [messageItem('Page names')], 'Page names'));
    await until(driver, 'const f = document.querySelector(arguments[0]); return !!f && !f.disabled', 'the input', FIELD);
    await type(driver, FIELD, 'How do I name a page?');
    await (await $(driver, FIELD)).sendKeys(Key.ENTER);

    // While it streams, the first sentence is shown whole as soon as the second paragraph has begun.
    await until(
      driver,
      `const last = [...document.querySelectorAll(arguments[0])].at(-1);
       return last?.dataset.streaming === 'false' || !!last?.innerText.includes('Styles belong');`,
      'the second paragraph',
      ANSWER
    );
    const streaming = await shownAnswer(driver);
    assert.ok(streaming.text.includes(SENTENCES[0]), JSON.stringify(streaming.text));

    await until(
      driver,
      `const last = [...document.querySelectorAll(arguments[0])].at(-1);
       return last?.dataset.streaming === 'false' && last.innerText.includes(arguments[1]);`,
      'the complete answer',
      ANSWER,
      SENTENCES[4]
    );
    await assertWhole(driver, 'complete');
    await saveScreenshot(driver, 'markdown-raw-tags.png');

    // Opened again from the sidebar after another page: drawn from the stored text.
    await click(driver, 'a[href="/settings"]');
    await until(driver, "return location.pathname.startsWith('/settings')", 'the settings page');
    await click(driver, `[data-testid=recent-conversation][href="/conversations/${id}"]`);
    await until(
      driver,
      `return location.pathname.endsWith(arguments[1]) &&
         !![...document.querySelectorAll(arguments[0])].at(-1)?.innerText.includes(arguments[2]);`,
      'the stored answer',
      ANSWER,
      id,
      SENTENCES[4]
    );
    await assertWhole(driver, 'opened again');
  });
});
