// The chats, the support page and the error texts as a new user meets them, in the real window
// with the core against the fake backend and the scripted model: renaming kept by the core and
// shown in both sidebar lists, a title the user gave kept through the first answer, a conversation
// left free while another one streams, a failed web search shown on its answer, the support chat's
// failed answer with Retry, failures told in the user's words with the core's text under Details,
// the small mends around them, and a long answer streamed back to back that the page draws as it
// goes without freezing, ending as a whole render draws it.

import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { launchApp, makeHome, saveScreenshot, waitForStarted } from './support/app.mjs';
import { startFakeBackend } from './support/backend.mjs';
import { startKeyring } from './support/keyring.mjs';
import { messageItem, openGate, response, scriptPlain, scriptStreamed, textStream, toolCallStream } from './support/model.mjs';
import { $, click, path, type, until, present, absent, textIn, LONG_WAIT_MS } from './support/page.mjs';

// A name far wider than the window: the account menu must still fit.
const longName = 'Augusta Ada King-Noel, Countess of Lovelace and first programmer of the Analytical Engine '.repeat(3).trim();
const ada = { email: 'ada@example.com', password: 'Engine1843', name: longName };

/** Waits until the first element matching `css` reads exactly `text`. */
const textIs = (driver, css, text) =>
  until(driver, 'return document.querySelector(arguments[0])?.innerText.trim() === arguments[1]', `${css} to read "${text}"`, css, text);
/** Waits until the folded text of an element (such as the details under a failure) holds `text`. */
const foldedHas = (driver, css, text) =>
  until(driver, "return (document.querySelector(arguments[0])?.textContent ?? '').includes(arguments[1])", `"${text}" folded in ${css}`, css, text);
const countIs = (driver, css, n) =>
  until(driver, 'return document.querySelectorAll(arguments[0]).length === arguments[1]', `${n} of ${css}`, css, n);
const command = (driver, name, args) =>
  driver.executeScript('return window.__LANTERNIX_IPC__.invoke(arguments[0], arguments[1])', name, args ?? null);
/** Waits until the core's answer to a command satisfies `test`. */
const coreHolds = (driver, name, args, test, what) =>
  driver.wait(async () => test(await command(driver, name, args)), LONG_WAIT_MS, `timed out waiting for ${what}`);
const conversationOf = (driver) => driver.executeScript("return location.pathname.split('/')[2] ?? null");

/** Opens a page by its address (a fresh start of the interface) and waits for `ready` in it. */
async function load(driver, href, ready) {
  await driver.executeScript('location.href = arguments[0]', href);
  await until(driver, 'return location.pathname === arguments[0] && !!document.querySelector(arguments[1])', ready, href, ready);
}

/** Reloads the document, and waits for the fresh one to have started. */
async function reload(driver) {
  await driver.executeScript('window.__beforeReload = true; location.reload()');
  await until(driver, "return !window.__beforeReload && !!document.querySelector('[data-app-started]')", 'the reloaded interface');
}

const FIELD = '[data-testid=chat-input] textarea';
const fieldFree = `const f = document.querySelector('${FIELD}');
  return !!f && !f.disabled && !document.querySelector('[data-testid=chat-input] .animate-spin')`;

async function send(driver, field, text) {
  await until(driver, 'const f = document.querySelector(arguments[0]); return !!f && !f.disabled', `${field} enabled`, field);
  await type(driver, field, text);
  await (await $(driver, field)).sendKeys(Key.ENTER);
}

async function setDark(driver, dark) {
  await driver.executeScript(
    `const root = document.documentElement; root.classList.toggle('dark', arguments[0]);
     root.setAttribute('data-theme', arguments[0] ? 'dark' : 'light');`,
    dark
  );
}

/** The screen as it is, light and dark. */
async function shots(driver, name) {
  for (const dark of [false, true]) {
    await setDark(driver, dark);
    await until(driver, "return document.documentElement.classList.contains('dark') === arguments[0]", 'the theme', dark);
    await saveScreenshot(driver, `${name}-${dark ? 'dark' : 'light'}.png`);
  }
  await setDark(driver, false);
}

describe('chat, support and error mends', () => {
  let backend;
  let keyring;
  let home;
  let files;
  let answers;
  let app;
  let driver;
  let atlas;
  /** The two conversations of the streaming test. */
  const chats = {};

  /** Queues the next answer of the native open or save dialog. */
  const answer = (value) => writeFileSync(answers, JSON.stringify(value) + '\n', { flag: 'a' });

  before(async () => {
    backend = await startFakeBackend({ accounts: [ada] });
    let env;
    ({ home, env } = makeHome());
    keyring = await startKeyring(env);
    files = mkdtempSync(join(tmpdir(), 'lanternix-files-'));
    answers = join(files, 'dialog-answers.jsonl');
    env = {
      ...keyring.env,
      VEXA_API_BASE: backend.baseUrl,
      OPENAI_API_BASE: backend.baseUrl,
      LANTERNIX_AUTOMATION_DIALOG_ANSWERS: answers
    };
    app = await launchApp({ home, env });
    driver = app.driver;
    await waitForStarted(driver);
  });

  after(async () => {
    await app?.close();
    await keyring?.stop();
    await backend?.stop();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10 });
    if (files) rmSync(files, { recursive: true, force: true });
  });

  it('leads New Chat to signing in, keeps the focus after a refused password, and fits a long name in the menu', async () => {
    const before = await path(driver);
    await click(driver, '[data-testid=new-chat]');
    await present(driver, '[data-testid=login-form]');
    assert.equal(await path(driver), before);

    await type(driver, '#login-email', ada.email);
    await type(driver, '#login-password', 'Wrong1234');
    await click(driver, '[data-testid=login-form] button[type=submit]');
    await present(driver, '[data-testid=auth-error]');
    await until(driver, "return document.activeElement?.id === 'login-password'", 'the focus back on the password');

    await type(driver, '#login-password', ada.password);
    await click(driver, '[data-testid=login-form] button[type=submit]');
    await present(driver, '[data-testid=user-menu]');

    await click(driver, '[data-testid=user-menu]');
    await present(driver, '[data-testid=user-menu-content]');
    const box = await driver.executeScript(
      `const r = document.querySelector('[data-testid=user-menu-content]').getBoundingClientRect();
       return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: innerWidth, height: innerHeight }`
    );
    assert.ok(box.left >= 0 && box.right <= box.width && box.top >= 0 && box.bottom <= box.height, JSON.stringify(box));
    await shots(driver, 'mends-user-menu');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await absent(driver, '[data-testid=user-menu-content]');
  });

  it("names a conversation in both sidebar lists, keeps the user's title in the core and tells a refused one", async () => {
    atlas = (await command(driver, 'create_assistant', { name: 'Atlas' })).id;
    await load(driver, '/assistants', `[data-testid=assistant-grid] [data-assistant-id="${atlas}"]`);

    // With one assistant New Chat starts a chat with it; the first answer names the conversation.
    await click(driver, '[data-testid=new-chat]');
    await until(driver, 'return /^\\/conversations\\/[^/]+$/.test(location.pathname)', 'the new conversation');
    const id = await conversationOf(driver);
    await scriptStreamed(backend.baseUrl, { events: textStream(['Hello', ' there']) });
    await scriptPlain(backend.baseUrl, response('resp_title1', [messageItem('Greeting chat')], 'Greeting chat'));
    await send(driver, FIELD, 'Hi');
    await textIn(driver, '[data-testid=chat-message][data-role=assistant][data-streaming=false]', 'Hello there');
    await textIs(driver, '[data-testid=conversation-title]', 'Greeting chat');
    // The assistant's own list in the sidebar, opened.
    const row = `[data-testid=sidebar-assistant][data-assistant-id="${atlas}"] [data-testid=sidebar-assistant-row]`;
    await present(driver, row);
    if ((await driver.executeScript('return document.querySelector(arguments[0]).getAttribute("aria-expanded")', row)) !== 'true') await click(driver, row);
    const lists = [
      `[data-testid=recent-conversation][href="/conversations/${id}"]`,
      `[data-testid=sidebar-assistant][data-assistant-id="${atlas}"] [data-testid=assistant-conversations] a[href="/conversations/${id}"]`
    ];
    for (const list of lists) await textIn(driver, list, 'Greeting chat');

    // Renamed from the conversation's menu: the header, both lists and the core's record; a reload still shows it.
    await click(driver, '[data-testid=conversation-options]');
    await click(driver, '[data-testid=conversation-rename]');
    await type(driver, '[data-testid=rename-input]', '  Trip to Lisbon ');
    await click(driver, '[data-testid=rename-save]');
    await absent(driver, '[data-testid=rename-dialog]');
    await textIs(driver, '[data-testid=conversation-title]', 'Trip to Lisbon');
    for (const list of lists) await textIn(driver, list, 'Trip to Lisbon');
    await coreHolds(driver, 'get_conversation', { conversationId: id }, (c) => c.title === 'Trip to Lisbon', "the core's title");
    await reload(driver);
    await textIs(driver, '[data-testid=conversation-title]', 'Trip to Lisbon');
    await textIn(driver, lists[0], 'Trip to Lisbon');

    // A title past the core's bound: the field says so as it comes near the bound, and nothing is
    // sent; the dialog keeps the title typed.
    await click(driver, '[data-testid=conversation-options]');
    await click(driver, '[data-testid=conversation-rename]');
    await type(driver, '[data-testid=rename-input]', 'A very long title '.repeat(4));
    await textIs(driver, '[data-testid=rename-dialog] [data-testid=field-limit]', 'Too long by 21 · 71/50 characters');
    assert.equal(await driver.executeScript("return document.querySelector('[data-testid=rename-save]').disabled"), true);
    assert.equal(await driver.executeScript("return document.querySelector('[data-testid=rename-input]').value"), 'A very long title '.repeat(4));
    await present(driver, '[data-testid=rename-dialog]');
    await shots(driver, 'mends-rename-refused');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await absent(driver, '[data-testid=rename-dialog]');
    assert.equal((await command(driver, 'get_conversation', { conversationId: id })).title, 'Trip to Lisbon');
    chats.first = id;
  });

  it("keeps the user's title through the first answer, renamed before it or while it streams", async () => {
    /** The requests the model had without streaming (title requests). */
    const titleRequests = async () => {
      const answer = await fetch(`${backend.baseUrl}/fake/requests?path=/v1/responses`);
      return (await answer.json()).filter((r) => JSON.parse(r.body).stream !== true).length;
    };
    const asked = await titleRequests();
    const title = '[data-testid=conversation-title]';
    const rename = async () => {
      await click(driver, '[data-testid=conversation-options]');
      await click(driver, '[data-testid=conversation-rename]');
      await type(driver, '[data-testid=rename-input]', 'Summer menu');
      await click(driver, '[data-testid=rename-save]');
      await absent(driver, '[data-testid=rename-dialog]');
      await textIs(driver, title, 'Summer menu');
    };
    const answered = '[data-testid=chat-message][data-role=assistant][data-streaming=false]';
    // The header, Recent and the core all keep the title, and the model was never asked for one.
    const kept = async (id, what) => {
      const recent = `[data-testid=recent-conversation][href="/conversations/${id}"]`;
      await textIs(driver, title, 'Summer menu');
      await textIn(driver, recent, 'Summer menu');
      await coreHolds(driver, 'get_conversation', { conversationId: id }, (c) => c.messageCount === 2, 'the answer stored');
      const stored = await command(driver, 'get_conversation', { conversationId: id });
      assert.deepEqual([stored.title, stored.hasStoredTitle], ['Summer menu', true], what);
      assert.equal(await titleRequests(), asked, what);
      assert.equal(await driver.executeScript('return document.querySelector(arguments[0]).innerText.trim()', title), 'Summer menu', what);
    };

    for (const order of ['renamed first', 'renamed while the answer streams']) {
      const before = await conversationOf(driver);
      await click(driver, '[data-testid=new-chat]');
      await until(driver, 'return /^\\/conversations\\/[^/]+$/.test(location.pathname) && !location.pathname.endsWith(arguments[0])', 'a new conversation', before);
      const id = await conversationOf(driver);
      await until(driver, fieldFree, "the new conversation's input");
      if (order === 'renamed first') {
        await rename();
        await scriptStreamed(backend.baseUrl, { events: textStream(['Chilled ', 'soup.']) });
        await send(driver, FIELD, 'What shall we cook this summer?');
      } else {
        // Held after its first piece until the conversation is renamed.
        const pieces = Array.from({ length: 40 }, (_, i) => `dish ${i + 1}, `);
        await scriptStreamed(backend.baseUrl, { events: textStream(pieces), gates: [null, null, 'renamed'] });
        await send(driver, FIELD, 'What shall we cook this summer?');
        await textIn(driver, '[data-testid=chat-message][data-role=assistant][data-streaming=true]', 'dish 1,');
        await rename();
        assert.ok(await driver.executeScript("return !!document.querySelector('[data-testid=chat-message][data-role=assistant][data-streaming=true]')"), 'renamed while the answer streamed');
        await openGate(backend.baseUrl, 'renamed');
      }
      await present(driver, answered);
      await until(driver, fieldFree, 'the input after the answer');
      // Once the page is done with the title, and again after a reload.
      await until(driver, 'return document.querySelector(arguments[0])?.getAttribute("aria-busy") === "false"', 'the title settled', title);
      await kept(id, order);
      if (order === 'renamed first') await shots(driver, 'mends-title-kept');
      await reload(driver);
      await present(driver, answered);
      await kept(id, `${order}, reloaded`);
    }
    await load(driver, `/conversations/${chats.first}`, FIELD);
  });

  it('locks only the conversation whose answer streams, and shows that answer again on return', async () => {
    const A = chats.first;
    const messagesOfA = async () => (await command(driver, 'get_conversation', { conversationId: A })).messageCount;
    // Until its answer is complete, A holds at most its earlier turn and the new question.
    const answered = (await messagesOfA()) + 2;
    // A long answer, held after its first piece until the user is back: it still streams while the
    // user chats elsewhere.
    const pieces = Array.from({ length: 60 }, (_, i) => `piece ${i + 1}, `);
    await scriptStreamed(backend.baseUrl, { events: textStream(pieces), gates: [null, null, 'back-in-a'] });
    await send(driver, FIELD, 'Tell me a long story');
    await textIn(driver, '[data-testid=chat-message][data-role=assistant][data-streaming=true]', 'piece 1,');

    await click(driver, '[data-testid=new-chat]');
    await until(driver, 'return /^\\/conversations\\/[^/]+$/.test(location.pathname) && !location.pathname.endsWith(arguments[0])', 'another conversation', A);
    const B = await conversationOf(driver);
    await until(driver, fieldFree, "the new conversation's input to be free");
    assert.ok((await messagesOfA()) < answered, "A's answer is still on its way");
    await shots(driver, 'mends-free-while-other-streams');

    const lines = Array.from({ length: 16 }, (_, i) => `Line ${i + 1} of the answer.\n`);
    await scriptStreamed(backend.baseUrl, { events: textStream(lines) });
    await scriptPlain(backend.baseUrl, response('resp_title2', [messageItem('Second chat')], 'Second chat'));
    await send(driver, FIELD, 'A second question');
    await textIn(driver, '[data-testid=chat-message][data-role=assistant][data-streaming=false]', 'Line 16 of the answer.');
    assert.ok((await messagesOfA()) < answered, 'B was answered while A streamed');
    await countIs(driver, '[data-testid=chat-message][data-role=assistant]', 1);
    // A long answer offers its copy button at its end too.
    await until(
      driver,
      `const message = document.querySelector('[data-testid=chat-message][data-role=assistant]');
       const end = message?.querySelector('[data-testid=copy-message][data-placement=end]');
       const bubble = end?.closest('.relative')?.getBoundingClientRect();
       return message.querySelectorAll('[data-testid=copy-message][data-placement=top]').length === 1 &&
         !!bubble && end.getBoundingClientRect().top > bubble.top + bubble.height / 2`,
      'the copy buttons at the top and at the end of a long answer'
    );

    // Back in A: its answer streams on where it was, and only its input waits for it.
    await click(driver, `[data-testid=recent-conversation][href="/conversations/${A}"]`);
    await until(driver, 'return location.pathname.endsWith(arguments[0])', 'the first conversation', A);
    await until(
      driver,
      `const streaming = [...document.querySelectorAll('[data-testid=chat-message][data-role=assistant][data-streaming=true]')];
       const field = document.querySelector('${FIELD}');
       return streaming.some((m) => m.innerText.includes('piece 1,')) && !!field && field.disabled &&
         !!document.querySelector('[data-testid=chat-input] .animate-spin')`,
      "A's streaming answer and its waiting input"
    );
    assert.ok((await messagesOfA()) < answered, "A's answer was still on its way");
    await shots(driver, 'mends-streaming-on-return');
    await openGate(backend.baseUrl, 'back-in-a');
    await textIn(driver, '[data-testid=chat-message][data-role=assistant][data-streaming=false]', 'piece 60,');
    await until(driver, fieldFree, "A's input after its answer");
    await coreHolds(driver, 'get_conversation', { conversationId: A }, (c) => c.messageCount === answered, "A's answer kept by the core");
    await countIs(driver, '[data-testid=chat-message][data-role=assistant]', 2);
    chats.second = B;
  });

  it('shows a failed web search on the answer that was written without it', async () => {
    await command(driver, 'update_assistant', { id: atlas, enableWebSearch: true });
    // The model asks for a search the tool cannot run; the answer then comes from memory.
    await scriptStreamed(backend.baseUrl, { events: toolCallStream('call_ws', 'web_search', {}), pauseMs: 100 });
    await scriptStreamed(backend.baseUrl, { events: textStream(['Without a search, ', 'from what I know.']), pauseMs: 100 });
    await send(driver, FIELD, 'What happened today?');
    await until(
      driver,
      `const answers = [...document.querySelectorAll('[data-testid=chat-message][data-role=assistant]')];
       const last = answers.at(-1);
       return !!last && last.dataset.streaming === 'false' && last.innerText.includes('from what I know.') &&
         [...last.querySelectorAll('[data-testid=tool-failed][data-tool=web_search]')].some((chip) => chip.innerText.includes('Web search failed'))`,
      'the answer with its failed search chip'
    );
    await shots(driver, 'mends-search-failed');
  });

  it("tells failures in the user's words with the core's text under Details", async () => {
    // A turn the model refuses: the overlay says so in words, the core's text folded under them.
    await scriptStreamed(backend.baseUrl, { status: 400, body: { error: { message: 'refused', type: 'invalid_request_error' } } });
    await send(driver, FIELD, 'This one fails');
    await textIs(driver, '[data-testid=error-overlay] [data-testid=error-text]', 'Failed to send message');
    await textIs(driver, '[data-testid=error-overlay] [data-testid=error-cause]', 'The server refused the request');
    await foldedHas(driver, '[data-testid=error-overlay] [data-testid=error-details]', 'HTTP error 400');
    await shots(driver, 'mends-send-refused');
    await click(driver, '[data-testid=dismiss-error]');
    await absent(driver, '[data-testid=error-overlay]');

    // An answer that breaks off while the user is in another conversation: a toast tells it there.
    const failed = JSON.stringify({
      type: 'response.failed',
      sequence_number: 900,
      error: { id: 'err_1', code: 'server_error', message: 'The model stopped midway' }
    });
    const broken = textStream(['Half ', 'an ', 'answer ', 'and ', 'then ', 'nothing ', 'more ', 'at ', 'all ', 'here']).slice(0, 11);
    // Held after its first piece until the user is in the other conversation.
    await scriptStreamed(backend.baseUrl, { events: [...broken, failed], gates: [null, null, 'broken-off'] });
    await send(driver, FIELD, 'Start and break off');
    await textIn(driver, '[data-testid=chat-message][data-role=assistant][data-streaming=true]', 'Half');
    await click(driver, `[data-testid=recent-conversation][href="/conversations/${chats.second}"]`);
    await until(driver, 'return location.pathname.endsWith(arguments[0])', 'the other conversation', chats.second);
    await openGate(backend.baseUrl, 'broken-off');
    const toast = '[data-testid=notification][data-kind=error]';
    // Found, its details are opened at once, which keeps it until it is dismissed.
    await until(
      driver,
      `const found = [...document.querySelectorAll(arguments[0])].find((n) =>
         n.querySelector('p')?.innerText.trim() === arguments[1] &&
         (n.querySelector('[data-testid=notification-details]')?.textContent ?? '').includes(arguments[2]));
       if (found) found.querySelector('[data-testid=notification-details]').open = true;
       return !!found`,
      "the toast in the user's words with the core's text under Details",
      toast,
      'Failed to send message: The answer was interrupted — please try again',
      'The model stopped midway'
    );
    await shots(driver, 'mends-toast-details');
    // Opened to its details, the toast still leaves the chat field, its send button and the
    // controls of the window's and the page's headers free.
    const covered = await driver.executeScript(
      `const box = document.querySelector(arguments[0]).getBoundingClientRect();
       const controls = [...document.querySelectorAll('[data-testid=chat-input] textarea, [data-testid=send-button], header button, header a, header input')];
       return controls
         .map((c) => [c, c.getBoundingClientRect()])
         .filter(([, r]) => r.width > 0 && r.height > 0 && r.left < box.right && box.left < r.right && r.top < box.bottom && box.top < r.bottom)
         .map(([c]) => c.dataset.testid ?? c.outerHTML.slice(0, 80));`,
      toast
    );
    assert.deepEqual(covered, [], 'controls under the toast');
    await click(driver, `${toast} button`);
    await absent(driver, toast);

    // A file that is no export.
    const notes = join(files, 'notes.yaml');
    writeFileSync(notes, 'title: My notes\nitems:\n  - one\n  - two\n');
    await load(driver, '/assistants', '[data-testid=assistant-grid]');
    answer(notes);
    await click(driver, '[data-testid=import-button]');
    await click(driver, '[data-testid=import-choose]');
    await textIn(driver, '[data-testid=import-error]', 'This file is not a Lanternix export');
    await foldedHas(driver, '[data-testid=import-dialog] [data-testid=error-details]', 'YAML parsing failed');
    await shots(driver, 'mends-import-not-export');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await absent(driver, '[data-testid=import-dialog]');

    // An export tells where it went.
    const exported = join(files, 'atlas.lanternix.yaml');
    answer(exported);
    const card = `[data-testid=assistant-grid] [data-assistant-id="${atlas}"]`;
    await driver.actions().move({ origin: await $(driver, card) }).perform();
    await click(driver, `${card} [data-action=export]`);
    await textIn(driver, '[data-testid=notification][data-kind=success]', 'Exported to atlas.lanternix.yaml');
  });

  it('keeps the support chat usable after a failed answer: no empty bubble, Retry asks again', async () => {
    await load(driver, '/support', '[data-testid=support-empty]');
    await scriptStreamed(backend.baseUrl, { status: 400, body: { error: { message: 'refused', type: 'invalid_request_error' } } });
    await send(driver, '[data-testid=support-input] textarea', 'Why does it fail?');
    await present(driver, '[data-testid=support-retry]');
    await textIs(driver, '[data-testid=support-error-text]', 'The server refused the request');
    await countIs(driver, '[data-testid=support-message][data-role=user]', 1);
    assert.equal(await driver.executeScript("return document.querySelectorAll('[data-testid=support-message][data-role=assistant]').length"), 0);
    // The user's own bubble in the accent colour, as the send button.
    await until(
      driver,
      `const bubble = document.querySelector('[data-testid=support-message][data-role=user] [data-testid=support-bubble]');
       const button = document.querySelector('[data-testid=support-input] [data-testid=send-button]');
       return !!bubble && !!button && getComputedStyle(bubble).backgroundColor === getComputedStyle(button).backgroundColor`,
      "the user's bubble in the send button's colour"
    );
    await shots(driver, 'mends-support-failed');

    await scriptStreamed(backend.baseUrl, { events: textStream(['It works ', 'now.']) });
    await click(driver, '[data-testid=support-retry]');
    await textIn(driver, '[data-testid=support-message][data-role=assistant]', 'It works now.');
    await absent(driver, '[data-testid=support-error]');
    await until(
      driver,
      "return [...document.querySelectorAll('[data-testid=support-message]')].map((m) => m.dataset.role).join() === 'user,assistant'",
      'one question and one answer'
    );
  });

  it('shows an unknown conversation alone, and the list times in German', async () => {
    await load(driver, '/conversations/no-such-conversation', '[data-testid=conversation-missing]');
    assert.equal(await driver.executeScript("return document.body.innerText.includes('No messages yet')"), false);
    assert.equal(await driver.executeScript("return document.querySelectorAll('[data-testid=conversation-page] textarea').length"), 0);
    await shots(driver, 'mends-conversation-missing');

    await load(driver, '/settings', '[data-testid=language-card] select');
    await driver.executeScript(
      `const select = document.querySelector('[data-testid=language-card] select');
       select.value = 'de'; select.dispatchEvent(new Event('change', { bubbles: true }));`
    );
    await until(
      driver,
      `const times = [...document.querySelectorAll('[data-testid=recent-conversation] span.shrink-0')].map((s) => s.innerText);
       return times.length > 0 && times.every((t) => /^(Gerade eben|vor \\d+ (Min|Std|T)\\.)$/.test(t))`,
      'the recent times in German'
    );
    await shots(driver, 'mends-german-times');
  });

  it('draws a long answer streamed back to back as a whole render draws it, and the page keeps answering', async (t) => {
    // In English again (from another page first: a load of the page shown is not told from it).
    await load(driver, `/conversations/${chats.first}`, FIELD);
    await load(driver, '/settings', '[data-testid=language-card] select');
    await driver.executeScript(
      `const select = document.querySelector('[data-testid=language-card] select');
       select.value = 'en'; select.dispatchEvent(new Event('change', { bubbles: true }));`
    );
    await textIs(driver, 'label[for=language]', 'Display Language');
    await load(driver, `/conversations/${chats.first}`, FIELD);
    // Its last question lost its answer above (the turn that broke off): opened again, it is shown
    // failed with Retry, as it was live; dismissed, the conversation takes the next question.
    await present(driver, '[data-testid=chat-message][data-role=user][data-status=failed]');
    await present(driver, '[data-testid=retry-button]');
    await click(driver, '[data-testid=dismiss-error]');
    await absent(driver, '[data-testid=error-overlay]');
    await until(driver, fieldFree, 'the input');

    // Headings, a list that goes on after a blank line, code with blank lines, a table and long
    // paragraphs, in 3,000 pieces of about five characters.
    const fence = '```';
    const PARTS = 16;
    const part = (n) =>
      `## Part ${n} of the answer\n\nIts start, with **bold**, *emphasis*, \`code\` and a [link](https://example.org/${n}).\n\n` +
      `- first point\n- second point\n- third point\n\n  still the third point, after a blank line\n\n` +
      `${fence}js\nfunction part${n}() {\n  const a = ${n};\n\n\n  return a * 2;\n}\n${fence}\n\n` +
      `| step | value |\n|---|---:|\n| one | ${n} |\n| two | ${n * 2} |\n| three | ${n * 3} |\n\n` +
      `${'A long paragraph that goes on and on, so that the answer grows long. '.repeat(5)}\n\n`;
    const text = `# A long answer\n\n${Array.from({ length: PARTS }, (_, i) => part(i + 1)).join('')}That is all for part ${PARTS}.`;
    const PIECES = 3000;
    const pieces = Array.from({ length: PIECES }, (_, i) =>
      text.slice(Math.floor((i * text.length) / PIECES), Math.floor(((i + 1) * text.length) / PIECES))
    );
    await scriptStreamed(backend.baseUrl, { events: textStream(pieces) });

    // The page's frames while the answer streams: the longest wait between two tells whether it froze.
    await driver.executeScript(
      `const watch = { last: performance.now(), longest: 0, on: true };
       window.__frames = watch;
       const step = (now) => {
         watch.longest = Math.max(watch.longest, now - watch.last);
         watch.last = now;
         if (watch.on) requestAnimationFrame(step);
       };
       requestAnimationFrame(step);`
    );
    const started = Date.now();
    await send(driver, FIELD, 'Write a long answer');
    const answer = '[data-testid=chat-message][data-role=assistant]';
    await until(
      driver,
      `const last = [...document.querySelectorAll(arguments[0])].at(-1);
       return last?.dataset.streaming === 'false' &&
         last.querySelector('[data-testid=message-body]').innerText.trim().endsWith(arguments[1])`,
      'the whole answer drawn',
      answer,
      `That is all for part ${PARTS}.`
    );
    const drawnMs = Date.now() - started;
    const longestFrame = await driver.executeScript('window.__frames.on = false; return window.__frames.longest');
    // Reported, not asserted: how fast the page draws depends on the machine (bench/stream_render.mjs
    // measures it against its goals).
    t.diagnostic(`3,000 deltas drawn in ${drawnMs} ms; longest wait between two frames ${Math.round(longestFrame)} ms`);

    const drawing = (css) =>
      driver.executeScript(
        `const body = [...document.querySelectorAll(arguments[0])].at(-1).querySelector('[data-testid=message-body]');
         const count = (s) => body.querySelectorAll(s).length;
         return {
           html: body.innerHTML.replaceAll('<!---->', ''),
           h1: count('h1'), h2: count('h2'), li: count('li'), pre: count('pre'), rows: count('tbody tr'), links: count('a[href]'),
           codeKeepsBlankLines: [...body.querySelectorAll('pre')].every((pre) => pre.textContent.includes('\\n\\n\\n  return'))
         };`,
        css
      );
    const { html: streamed, ...shape } = await drawing(answer);
    assert.deepEqual(shape, { h1: 1, h2: PARTS, li: 3 * PARTS, pre: PARTS, rows: 3 * PARTS, links: PARTS, codeKeepsBlankLines: true });

    // The page still takes the user's typing once the answer is in.
    await until(driver, fieldFree, 'the input after the long answer');
    await type(driver, FIELD, 'Thanks, that helps');
    await until(driver, 'return document.querySelector(arguments[0]).value === arguments[1]', 'the typed text', FIELD, 'Thanks, that helps');
    await type(driver, FIELD, Key.BACK_SPACE);
    await until(driver, "return document.querySelector(arguments[0]).value === ''", 'the input emptied', FIELD);
    await shots(driver, 'stream-long-answer');

    // Drawn again from the stored conversation in one render, the answer is the same markup.
    await reload(driver);
    await until(driver, `return [...document.querySelectorAll(arguments[0])].at(-1)?.innerText.includes(arguments[1])`, 'the stored answer', answer, `That is all for part ${PARTS}.`);
    assert.equal(streamed, (await drawing(answer)).html);
  });
});
