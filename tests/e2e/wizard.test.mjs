// The quality wizard's panel in the assistant editor, in the real window with the core against the
// fake backend: one streamed turn whose answer carries a parameters suggestion, drawn once, applied
// to the editor's form and recorded by the core.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { isDeepStrictEqual } from 'node:util';
import { Key } from 'selenium-webdriver';
import { saveScreenshot } from './support/app.mjs';
import { scriptStreamed, textStream } from './support/model.mjs';
import { $, click, eventually, path, type, waitForProperty, waitForScript, waitForText } from './support/page.mjs';
import { openWindow, signIn } from './support/window.mjs';

const user = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };

// Generous limits: on a busy machine an answer may take long; every wait ends when its condition holds.
const until = (driver, script, what, ...args) =>
  driver.wait(async () => driver.executeScript(script, ...args), 90_000, `timed out waiting for ${what}`);
const present = (driver, css) => until(driver, 'return !!document.querySelector(arguments[0])', css, css);
const command = (driver, name, args) =>
  driver.executeScript('return window.__LANTERNIX_IPC__.invoke(arguments[0], arguments[1])', name, args ?? null);

const INTRO = 'A lower temperature keeps the bookkeeping answers steady.';
const ANSWER = '[data-testid=wizard-message][data-role=assistant]';
const APPLY = `${ANSWER} [data-testid=wizard-suggestions] [data-suggestion-type=parameters]`;

describe('quality wizard panel', () => {
  let win;
  let backend;
  let driver;

  before(async () => {
    win = await openWindow({ accounts: [user] });
    ({ backend, driver } = win);
    await signIn(driver, user);
  });

  after(() => win?.close());

  it('streams a turn with a parameters suggestion once and applies it to the form', async () => {
    await click(driver, '[data-testid=sidebar-new-assistant]');
    await click(driver, '[data-testid=mode-advanced]');
    await type(driver, '[data-testid=advanced-name]', 'Tally');
    await click(driver, '[data-testid=advanced-create]');
    await until(driver, 'return /^\\/assistants\\/[^/]+\\/edit$/.test(location.pathname)', 'the editor');
    const assistantId = (await path(driver)).split('/')[2];
    await present(driver, '[data-testid=wizard-panel] [data-testid=wizard-empty]');
    await waitForText(driver, '[data-testid=temperature-value]', '0.70');

    // The block is split across the streamed pieces; the core ends with the whole text once more.
    await scriptStreamed(backend.baseUrl, {
      events: textStream([`${INTRO}\n\n`, '```suggested-parameters\n{"tempera', 'ture": 0.3}\n', '```\n', 'Apply it when ready.']),
      pauseMs: 250
    });
    // Remembers the most times the answer ever showed its first sentence.
    await driver.executeScript(
      `window.__most = 0;
       new MutationObserver(() => {
         const el = document.querySelector(arguments[0] + ' [data-testid=wizard-message-content]');
         if (el) window.__most = Math.max(window.__most, el.innerText.split(arguments[1]).length - 1);
       }).observe(document.body, { subtree: true, childList: true, characterData: true });`,
      ANSWER,
      INTRO
    );
    await until(driver, "const f = document.querySelector('[data-testid=wizard-input]'); return !!f && !f.disabled", 'the wizard input');
    await type(driver, '[data-testid=wizard-input]', 'How can Tally be more reliable?');
    await (await $(driver, '[data-testid=wizard-input]')).sendKeys(Key.ENTER);

    // The finished answer: its text once, the suggestion offered, the input usable again.
    await present(driver, `${APPLY}[data-state=pending]`);
    await until(driver, "return !document.querySelector('[data-testid=wizard-input]').disabled", 'the input to unlock');
    const occurrences = (text, part) => text.split(part).length - 1;
    await waitForScript(
      driver,
      `const el = document.querySelector(arguments[0] + ' [data-testid=wizard-message-content]');
       return { text: el.innerText, code: el.querySelector('code')?.textContent.trim() ?? null }`,
      (answer) =>
        occurrences(answer.text, INTRO) === 1 &&
        occurrences(answer.text, 'Apply it when ready.') === 1 &&
        answer.code === '{"temperature": 0.3}',
      'the finished answer, its text once',
      ANSWER
    );
    assert.equal(await driver.executeScript('return window.__most'), 1);
    await waitForScript(
      driver,
      "return [...document.querySelectorAll('[data-testid=wizard-message]')].map((m) => m.dataset.role)",
      ['user', 'assistant'],
      'the question and its answer'
    );
    assert.equal(await driver.executeScript("return document.querySelectorAll('[data-testid=wizard-error]').length"), 0);
    // Both messages carry the time they were written (the core stamps them in seconds).
    const times = await waitForScript(
      driver,
      `const at = (ms) => new Date(ms).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit', hour12: true });
       const now = Date.now();
       return { shown: [...document.querySelectorAll('[data-testid=wizard-message-time]')].map((el) => el.innerText.trim()),
                recent: [at(now), at(now - 60_000), at(now - 120_000)] }`,
      (t) => t.shown.length === 2,
      'the times of both messages'
    );
    for (const shown of times.shown) assert.ok(times.recent.includes(shown), `${shown} is not one of ${times.recent}`);

    for (const dark of [false, true]) {
      await driver.executeScript(
        `const root = document.documentElement; root.classList.toggle('dark', arguments[0]);
         root.setAttribute('data-theme', arguments[0] ? 'dark' : 'light');`,
        dark
      );
      await saveScreenshot(driver, `wizard-suggestion-${dark ? 'dark' : 'light'}.png`);
    }

    // Applying it moves the slider and is recorded by the core; the form now has unsaved changes.
    await click(driver, APPLY);
    await present(driver, `${APPLY}[data-state=applied]`);
    await waitForText(driver, '[data-testid=temperature-value]', '0.30');
    await waitForProperty(driver, '#assistant-temperature', 'value', '0.3');
    await waitForProperty(driver, '[data-testid=editor-save]', 'disabled', false);
    const history = await eventually(
      () => command(driver, 'get_wizard_history', { assistantId }),
      (messages) => isDeepStrictEqual(messages.map((m) => m.role), ['user', 'assistant']),
      'the turn in the wizard history'
    );
    const reply = history.find((m) => m.role === 'assistant');
    assert.equal(occurrences(reply.content, INTRO), 1);
    // The page records the choice with the core after it draws it.
    await eventually(
      () => command(driver, 'get_wizard_suggestion_states', { messageId: reply.id }),
      [{ messageId: reply.id, suggestionType: 'parameters', state: 'applied' }],
      'the applied suggestion recorded by the core'
    );
  });
});
