// The sidebar, the conversation page, guided and advanced creation and the quick chats in the real
// window, with the core against the fake backend (accounts, usage, analytics and a scripted model).

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { saveScreenshot } from './support/app.mjs';
import { functionCall, messageItem, response, scriptPlain, scriptStreamed, textStream, toolCallStream } from './support/model.mjs';
import { $, click, notedStates, noteStates, path, type, waitForCount, waitForProperty, waitForText } from './support/page.mjs';
import { openWindow, signIn } from './support/window.mjs';

const ada = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };
const grace = { email: 'grace@example.com', password: 'Compiler1952', name: 'Grace' };

// Generous limits: on a busy machine an answer may take long; every wait ends when its condition holds.
const until = (driver, script, what, ...args) =>
  driver.wait(async () => driver.executeScript(script, ...args), 90_000, `timed out waiting for ${what}`);
const present = (driver, css) => until(driver, `return !!document.querySelector(arguments[0])`, css, css);
const absent = (driver, css) => until(driver, `return !document.querySelector(arguments[0])`, `${css} to go`, css);
const textIn = (driver, css, text) =>
  until(
    driver,
    `return [...document.querySelectorAll(arguments[0])].some((el) => el.innerText.includes(arguments[1]))`,
    `"${text}" in ${css}`,
    css,
    text
  );
const pathMatches = (driver, pattern) =>
  until(driver, `return new RegExp(arguments[0]).test(location.pathname)`, `a path like ${pattern}`, pattern.source);
const count = (driver, css) => driver.executeScript(`return document.querySelectorAll(arguments[0]).length`, css);
/** Calls a command of the core from the page, as the interface does. */
const command = (driver, name, args) =>
  driver.executeScript(`return window.__LANTERNIX_IPC__.invoke(arguments[0], arguments[1])`, name, args);

async function signOut(driver) {
  await click(driver, '[data-testid=user-menu]');
  await click(driver, '[data-testid=sign-out]');
  await present(driver, '[data-testid=sidebar-sign-in]');
}

async function send(driver, inputCss, text) {
  const field = `${inputCss} textarea`;
  await until(driver, `const f = document.querySelector(arguments[0]); return !!f && !f.disabled`, `${field} enabled`, field);
  await type(driver, field, text);
  await (await $(driver, field)).sendKeys(Key.ENTER);
}

/** Remembers in the page every text an element matching `css` ever showed (short-lived chips). */
const watchFor = (driver, css) =>
  driver.executeScript(
    `window.__seen = [];
     new MutationObserver(() => document.querySelectorAll(arguments[0]).forEach((el) => window.__seen.push(el.innerText.trim())))
       .observe(document.body, { subtree: true, childList: true, characterData: true });`,
    css
  );

async function setDark(driver, dark) {
  await driver.executeScript(
    `const root = document.documentElement; root.classList.toggle('dark', arguments[0]);
     root.setAttribute('data-theme', arguments[0] ? 'dark' : 'light');`,
    dark
  );
}

describe('chats, creation and the sidebar', () => {
  let win;
  let backend;
  let driver;

  before(async () => {
    win = await openWindow({ accounts: [ada, grace] });
    ({ backend, driver } = win);
    await signIn(driver, ada);
  });

  after(() => win?.close());

  it('runs a quick chat turn, names it, keeps hostile Markdown inert, and retries a failed send', async () => {
    // No assistant yet: New Chat starts a quick chat at once.
    await click(driver, '[data-testid=new-chat]');
    await pathMatches(driver, /^\/conversations\/[^/]+$/);
    await present(driver, '[data-testid=conversation-page] textarea');

    await scriptStreamed(backend.baseUrl, {
      events: textStream(['Hello', ' from', ' **Lanternix**', '<img src=x onerror="window.__pwned=1"><span class="fixed inset-0 z-50">cover</span>']),
      pauseMs: 400
    });
    await scriptPlain(backend.baseUrl, response('resp_title', [messageItem('Greeting chat')], 'Greeting chat'));
    // The question shows as being sent and the answer with its typing dots on the way: states a busy
    // page may pass through between two looks, noted as they come and checked once it has ended.
    await noteStates(driver, [
      ['[data-testid=chat-message][data-status=sending]', 'Sending...'],
      ['[data-testid=chat-message][data-streaming=true] [data-testid=typing-dots]', '']
    ]);
    await send(driver, '[data-testid=chat-input]', 'Hi there');
    await textIn(driver, '[data-testid=chat-message][data-role=assistant][data-streaming=false]', 'Hello from Lanternix');
    assert.deepEqual(await notedStates(driver), [true, true], 'sending, then streaming with typing dots');
    await present(driver, '[data-testid=chat-message][data-role=user][data-status=sent]');
    await textIn(driver, '[data-testid=conversation-title]', 'Greeting chat');
    // The sidebar's lists were refreshed after the naming.
    await textIn(driver, '[data-testid=recent-conversation]', 'Greeting chat');
    await present(driver, '[data-testid=sidebar-quick-chats][aria-expanded=true]');

    const inert = await driver.executeScript(
      `const body = document.querySelector('[data-role=assistant] [data-testid=message-body]');
       const span = [...body.querySelectorAll('span')].find((s) => s.textContent === 'cover');
       return { pwned: window.__pwned ?? null, images: body.querySelectorAll('img').length, spanClass: span?.getAttribute('class') ?? null }`
    );
    assert.deepEqual(inert, { pwned: null, images: 0, spanClass: null });

    // A refused turn: the message is marked failed, the announced answer is gone, Retry is offered.
    await scriptStreamed(backend.baseUrl, { status: 400, body: { error: { message: 'refused', type: 'invalid_request_error' } } });
    await send(driver, '[data-testid=chat-input]', 'Second question');
    await present(driver, '[data-testid=chat-message][data-status=failed]');
    await textIn(driver, '[data-testid=error-text]', 'Failed to send message');
    await waitForCount(driver, '[data-testid=typing-dots]', 0);
    await waitForCount(driver, '[data-testid=chat-message][data-role=assistant]', 1);

    await scriptStreamed(backend.baseUrl, { events: textStream(['Second answer']) });
    await click(driver, '[data-testid=retry-button]');
    await textIn(driver, '[data-testid=chat-message][data-role=assistant][data-streaming=false]', 'Second answer');
    await absent(driver, '[data-testid=error-overlay]');
    await waitForCount(driver, '[data-testid=chat-message][data-status=failed]', 0);
    await waitForCount(driver, '[data-testid=chat-message][data-role=user]', 2);
  });

  it('creates assistants in the advanced form and follows the New Chat cases, a tool chip and deletions', async () => {
    await click(driver, '[data-testid=sidebar-new-assistant]');
    await click(driver, '[data-testid=mode-advanced]');
    await waitForText(driver, '[data-testid=temperature-value]', '0.70');
    await type(driver, '[data-testid=advanced-name]', 'Atlas');
    await click(driver, '[data-testid=advanced-create]');
    await pathMatches(driver, /^\/assistants\/[^/]+\/edit$/);
    const atlasId = (await path(driver)).split('/')[2];
    await textIn(driver, '[data-testid=sidebar-assistant]', 'Atlas');

    // On the assistant's own page New Chat skips the picker.
    await click(driver, '[data-testid=new-chat]');
    await pathMatches(driver, /^\/conversations\/[^/]+$/);
    assert.equal(await count(driver, '[data-testid=new-chat-picker]'), 0);
    // The item that holds the conversation shown is expanded.
    await present(driver, `[data-assistant-id="${atlasId}"] [data-testid=assistant-conversations]`);

    // A turn that calls a tool shows its chip while the answer streams.
    await command(driver, 'update_assistant', { id: atlasId, enableWebSearch: true });
    await scriptStreamed(backend.baseUrl, { events: toolCallStream('call_1', 'lookup', { q: 'x' }), pauseMs: 200 });
    await scriptStreamed(backend.baseUrl, { events: textStream(['Found ', 'it']), pauseMs: 200 });
    await scriptPlain(backend.baseUrl, response('resp_title2', [messageItem('Lookup chat')], 'Lookup chat'));
    await watchFor(driver, '[data-testid=tool-chip]');
    await send(driver, '[data-testid=chat-input]', 'Look it up');
    await textIn(driver, '[data-testid=chat-message][data-role=assistant][data-streaming=false]', 'Found it');
    assert.ok((await driver.executeScript('return window.__seen')).includes('Processing...'));

    // Deleting the conversation asks first, then leaves for the library.
    await click(driver, '[data-testid=conversation-options]');
    await click(driver, '[data-testid=conversation-delete]');
    await click(driver, '[data-testid=delete-conversation-dialog] [data-testid=confirm-action]');
    await pathMatches(driver, /^\/assistants$/);

    // Two assistants: New Chat opens the picker, which the keyboard drives.
    await click(driver, '[data-testid=sidebar-new-assistant]');
    await click(driver, '[data-testid=mode-advanced]');
    await type(driver, '[data-testid=advanced-name]', 'Borealis');
    await click(driver, '[data-testid=advanced-create]');
    await pathMatches(driver, /^\/assistants\/[^/]+\/edit$/);
    await click(driver, '[data-testid=sidebar-library]');
    await pathMatches(driver, /^\/assistants$/);
    await click(driver, '[data-testid=new-chat]');
    await present(driver, '[data-testid=new-chat-picker]');
    const search = await $(driver, '[data-testid=new-chat-search]');
    await search.sendKeys('Borea');
    await until(driver, `return document.querySelectorAll('[data-testid=picker-assistant]').length === 1`, 'the picker narrowed');
    await search.sendKeys(Key.ENTER);
    await pathMatches(driver, /^\/conversations\/[^/]+$/);
    await absent(driver, '[data-testid=new-chat-picker]');

    // Deleting an assistant from the sidebar asks for a confirmation first.
    await driver.executeScript(`document.querySelector('[data-assistant-id="${atlasId}"] [data-testid=assistant-options]').focus()`);
    await (await $(driver, `[data-assistant-id="${atlasId}"] [data-testid=assistant-options]`)).sendKeys(Key.ENTER);
    await click(driver, '[data-testid=assistant-delete]');
    await present(driver, '[data-testid=delete-assistant-dialog]');
    assert.equal(await count(driver, `[data-assistant-id="${atlasId}"]`), 1);
    await click(driver, '[data-testid=delete-assistant-dialog] [data-testid=confirm-action]');
    await absent(driver, `[data-assistant-id="${atlasId}"]`);
    await textIn(driver, '[data-testid=sidebar-assistant]', 'Borealis');
  });

  it('shows a failed creation turn with Retry, then Pipkin creates the assistant', async () => {
    // Leaving the conversation that got no message removes it, also from the sidebar.
    await click(driver, '[data-testid=sidebar-new-assistant]');
    await until(
      driver,
      `return ![...document.querySelectorAll('[data-testid=recent-conversation]')].some((a) => a.innerText.includes('Borealis'))`,
      'the empty conversation to leave the recent list'
    );
    await present(driver, '[data-testid=creation-message][data-role=agent]');
    await click(driver, '[data-testid=creation-hint]');
    await absent(driver, '[data-testid=creation-hints]');
    await waitForProperty(driver, '[data-testid=creation-input] textarea', 'value', /summarizes/);

    await scriptPlain(backend.baseUrl, { error: { message: 'model down', type: 'invalid_request_error' } }, 400);
    await send(driver, '[data-testid=creation-input]', 'Call it Tally, a bookkeeper');
    await present(driver, '[data-testid=creation-error] [data-testid=creation-retry]');
    await absent(driver, '[data-testid=pipkin-thinking]');

    await scriptPlain(
      backend.baseUrl,
      response('resp_c1', [
        functionCall('c1', 'update_info', { name: 'Tally', role: 'Bookkeeper' }),
        functionCall('c2', 'create_assistant', { confirmed: true })
      ])
    );
    await scriptPlain(backend.baseUrl, response('resp_c2', [messageItem('Tally is ready to help.')], 'Tally is ready to help.'));
    await click(driver, '[data-testid=creation-retry]');
    await textIn(driver, '[data-testid=creation-complete]', 'Tally is ready!');
    await waitForCount(driver, '[data-testid=creation-input]', 0);
    await textIn(driver, '[data-testid=sidebar-assistant]', 'Tally');
    await click(driver, '[data-testid=creation-start-conversation]');
    await pathMatches(driver, /^\/conversations\/[^/]+$/);
  });

  it('draws each page in light and dark, and the next user sees none of the lists', async () => {
    const pages = [
      [
        'conversation',
        async () =>
          driver.executeScript(
            `[...document.querySelectorAll('[data-testid=recent-conversation]')].find((a) => a.innerText.includes('Greeting chat')).click()`
          ),
        '[data-testid=chat-message]'
      ],
      ['creation', async () => click(driver, '[data-testid=sidebar-new-assistant]'), '[data-testid=creation-page]'],
      ['support', async () => click(driver, '[data-testid=sidebar-support]'), '[data-testid=support-empty]'],
      ['quick-chats', async () => driver.get('lanternix://localhost/quick-chats'), '[data-testid=quick-chat-row]']
    ];
    await textIn(driver, '[data-testid=recent-conversation]', 'Greeting chat');
    for (const [name, open, ready] of pages) {
      await open();
      await present(driver, ready);
      for (const dark of [false, true]) {
        await setDark(driver, dark);
        await saveScreenshot(driver, `${name}-${dark ? 'dark' : 'light'}.png`);
      }
      await setDark(driver, false);
    }

    await signOut(driver);
    await signIn(driver, grace);
    await present(driver, '[data-testid=quick-chats-empty]');
    await until(driver, `return !!document.querySelector('[data-testid=sidebar-assistants]')`, 'the sidebar');
    assert.equal(await count(driver, '[data-testid=recent-conversation]'), 0);
    assert.equal(await count(driver, '[data-testid=sidebar-assistant]'), 0);
    assert.equal(await count(driver, '[data-testid=sidebar-quick-chats]'), 0);
    assert.equal(await count(driver, '[data-testid=quick-chat-row]'), 0);
  });
});
