// The support assistant's page in the real window, with the core against the fake backend: a
// question answered after a knowledge-base search by the scripted model, the streamed answer drawn
// as Markdown, the input locked while it streams, and the conversation kept for a later visit.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { isDeepStrictEqual } from 'node:util';
import { Key } from 'selenium-webdriver';
import { saveScreenshot } from './support/app.mjs';
import { scriptStreamed, textStream, toolCallStream } from './support/model.mjs';
import { $, click, eventually, path, type, waitForProperty, waitForScript } from './support/page.mjs';
import { openWindow, signIn } from './support/window.mjs';

const user = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };

// Generous limits: on a busy machine an answer may take long; every wait ends when its condition holds.
const until = (driver, script, what, ...args) =>
  driver.wait(async () => driver.executeScript(script, ...args), 90_000, `timed out waiting for ${what}`);
const present = (driver, css) => until(driver, 'return !!document.querySelector(arguments[0])', css, css);
const count = (driver, css) => driver.executeScript('return document.querySelectorAll(arguments[0]).length', css);
const command = (driver, name, args) =>
  driver.executeScript('return window.__LANTERNIX_IPC__.invoke(arguments[0], arguments[1])', name, args ?? null);
const recorded = async (baseUrl, prefix) => (await fetch(`${baseUrl}/fake/requests?path=${prefix}`)).json();

const FIELD = '[data-testid=support-input] textarea';

/** Navigates inside the page, as a link does (no reload of the document). */
const followLink = (driver, href) =>
  driver.executeScript(
    `const a = document.createElement('a'); a.href = arguments[0]; a.textContent = 'go';
     document.body.append(a); a.click(); a.remove();`,
    href
  );

async function setDark(driver, dark) {
  await driver.executeScript(
    `const root = document.documentElement; root.classList.toggle('dark', arguments[0]);
     root.setAttribute('data-theme', arguments[0] ? 'dark' : 'light');`,
    dark
  );
}

/** Notes the animation of every support message as it is put in the page (window.__entrances), from now on. */
const WATCH_ENTRANCES = `
  window.__entrances = [];
  window.__entranceWatch?.disconnect();
  window.__entranceWatch = new MutationObserver((records) => {
    for (const record of records)
      for (const node of record.addedNodes)
        if (node.nodeType === 1)
          for (const message of [node, ...node.querySelectorAll('[data-testid=support-message]')])
            if (message.matches('[data-testid=support-message]')) window.__entrances.push(getComputedStyle(message).animationName);
  });
  window.__entranceWatch.observe(document.body, { subtree: true, childList: true });`;

describe('support page', () => {
  let win;
  let backend;
  let driver;

  before(async () => {
    win = await openWindow({ accounts: [user] });
    ({ backend, driver } = win);
    await signIn(driver, user);
  });

  after(() => win?.close());

  it('answers a question after a search, unlocks the input and shows the conversation again later', async () => {
    await click(driver, '[data-testid=sidebar-support]');
    await present(driver, '[data-testid=support-empty]');
    await eventually(() => path(driver), '/support', 'the support page');

    // The model searches the knowledge base first, then streams its answer piece by piece.
    await scriptStreamed(backend.baseUrl, { events: toolCallStream('call_kb', 'kb_search', { query: 'dark mode' }), pauseMs: 200 });
    await scriptStreamed(backend.baseUrl, {
      events: textStream(['Open **Settings**', ', then *Appearance*.\n\n', '- choose the dark theme\n', '- it is kept']),
      pauseMs: 300
    });

    // Remembers whether the field was ever locked and which tool labels were shown.
    await driver.executeScript(
      `window.__locked = false; window.__tools = [];
       new MutationObserver(() => {
         if (document.querySelector(arguments[0])?.disabled) window.__locked = true;
         document.querySelectorAll('[data-testid=support-tool]').forEach((el) => window.__tools.push(el.innerText.trim()));
       }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`,
      FIELD
    );
    await driver.executeScript(WATCH_ENTRANCES);
    await until(driver, 'const f = document.querySelector(arguments[0]); return !!f && !f.disabled', 'the field', FIELD);
    await type(driver, FIELD, 'How do I switch to dark mode?');
    await (await $(driver, FIELD)).sendKeys(Key.ENTER);

    // The finished answer: Markdown drawn, no typing dots left, the field usable again.
    await until(
      driver,
      `const body = document.querySelector('[data-testid=support-message][data-role=assistant] [data-testid=message-body]');
       return !!body && body.innerText.includes('it is kept') && !document.querySelector('[data-testid=support-message] [data-testid=typing-dots], [data-testid=support-tool]')`,
      'the finished answer'
    );
    await until(driver, 'return !document.querySelector(arguments[0]).disabled', 'the field to unlock', FIELD);
    await waitForScript(
      driver,
      `const body = document.querySelector('[data-testid=support-message][data-role=assistant] [data-testid=message-body]');
       return { strong: body.querySelector('strong')?.textContent ?? null, em: body.querySelector('em')?.textContent ?? null,
                items: [...body.querySelectorAll('li')].map((li) => li.textContent.trim()), raw: body.innerText.includes('**') }`,
      { strong: 'Settings', em: 'Appearance', items: ['choose the dark theme', 'it is kept'], raw: false },
      'the answer drawn as Markdown'
    );
    assert.equal(await driver.executeScript('return window.__locked'), true);
    assert.ok((await driver.executeScript('return window.__tools')).includes('Searching knowledge base...'));
    await waitForScript(
      driver,
      "return [...document.querySelectorAll('[data-testid=support-message]')].map((m) => m.dataset.role)",
      ['user', 'assistant'],
      'the question and its answer'
    );
    assert.equal(await count(driver, '[data-testid=support-error]'), 0);

    // The search went to the knowledge base, and its result went back to the model.
    const searches = await recorded(backend.baseUrl, '/api/v1/knowledge-base/search');
    assert.equal(searches.length, 1);
    assert.match(searches[0].target, /q=dark(%20|\+)mode/);
    const turns = await recorded(backend.baseUrl, '/v1/responses');
    assert.equal(turns.length, 2);
    assert.match(turns[1].body, /function_call_output/);
    assert.match(turns[1].body, /Switching to dark mode/);

    for (const dark of [false, true]) {
      await setDark(driver, dark);
      await saveScreenshot(driver, `support-answer-${dark ? 'dark' : 'light'}.png`);
    }
    await setDark(driver, false);

    // Leaving and coming back to the conversation shows both messages from the stored history.
    const [session] = await eventually(
      () => command(driver, 'support_list_conversations'),
      (sessions) => sessions[0]?.title === 'How do I switch to dark mode?',
      'the stored conversation and its title'
    );
    // A message that comes plays its entrance; the messages the page opens with are drawn still.
    const played = await driver.executeScript('return window.__entrances');
    assert.ok(played.length >= 2 && played.every((entrance) => entrance !== 'none'), `entrances as the answer came: ${JSON.stringify(played)}`);
    await click(driver, '[data-testid=sidebar-library]');
    await until(driver, "return location.pathname === '/assistants'", 'the library');
    await driver.executeScript(WATCH_ENTRANCES);
    await followLink(driver, `/support?session=${encodeURIComponent(session.id)}`);
    await until(
      driver,
      `const items = [...document.querySelectorAll('[data-testid=support-message]')];
       return items.length === 2 && items[1].querySelector('[data-testid=message-body] strong')?.textContent === 'Settings'`,
      'the stored conversation'
    );
    await waitForScript(
      driver,
      "return [...document.querySelectorAll('[data-testid=support-message]')].map((m) => [m.dataset.role, m.querySelector('[data-testid=message-body]').innerText.trim()])",
      (shown) =>
        isDeepStrictEqual(shown[0], ['user', 'How do I switch to dark mode?']) &&
        shown[1][0] === 'assistant' &&
        /^Open Settings, then Appearance\./.test(shown[1][1]),
      'both messages from the stored history'
    );
    await waitForProperty(driver, FIELD, 'disabled', false);
    assert.deepEqual(await driver.executeScript('return window.__entrances'), ['none', 'none'], 'the stored messages opened with an entrance');
  });
});
