// What the user writes, in the real window with the core against the fake backend: every field
// where a user types and the user's own messages take their direction from their own text; a text
// refused before it is sent (past its bound, nobody signed in) stays in its field with the reason,
// becomes no bubble and leaves nothing behind a restart; Retry is offered only where trying again
// can succeed (no Retry for an import file at fault, no "Get" for a listing without a published
// version); a file that is not text is told so about the file, before anything is sent; and a web
// search that failed stays marked on its answer after a restart.

import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { launchApp, makeHome, removeHome, saveScreenshot, waitForStarted } from './support/app.mjs';
import { startFakeBackend } from './support/backend.mjs';
import { command, FIELD, fieldFree, shownList, storedList } from './support/chat.mjs';
import { startKeyring } from './support/keyring.mjs';
import { scriptStreamed, textStream, toolCallStream } from './support/model.mjs';
import { $, absent, click, eventually, present, textIn, type, until, waitForCount, waitForScript } from './support/page.mjs';
import { signIn } from './support/window.mjs';

const ada = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };

const SUPPORT_FIELD = '[data-testid=support-input] textarea';
const WIZARD_FIELD = '[data-testid=wizard-input]';
const recorded = async (baseUrl, prefix) => (await fetch(`${baseUrl}/fake/requests?path=${prefix}`)).json();

/** Follows a link inside the interface, as a click on one does. */
async function visit(driver, href) {
  await driver.executeScript(
    'const a = document.createElement("a"); a.href = arguments[0]; document.body.append(a); a.click(); a.remove();',
    href
  );
  await until(driver, 'return location.pathname === new URL(arguments[0], location.href).pathname', href, href);
}

/** Puts a text into a field as a paste does (one input event), however long it is. */
const paste = (driver, css, text) =>
  driver.executeScript(
    `const field = document.querySelector(arguments[0]);
     field.focus();
     field.value = arguments[1];
     field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));`,
    css,
    text
  );

const enter = async (driver, css) => (await $(driver, css)).sendKeys(Key.ENTER);

/** The field's text, its refusal and its counter as the page shows them. */
const fieldState = (driver, css) =>
  driver.executeScript(
    `const field = document.querySelector(arguments[0]);
     const bar = field.closest('form');
     return {
       value: field.value,
       refusal: bar.querySelector('[data-testid=field-refusal]')?.innerText.trim() ?? null,
       limit: bar.querySelector('[data-testid=field-limit]')?.innerText.trim() ?? null,
       over: bar.querySelector('[data-testid=field-limit]')?.dataset.over ?? null
     }`,
    css
  );

async function newChat(driver) {
  const before = await driver.executeScript('return location.pathname');
  await click(driver, '[data-testid=new-chat]');
  await until(driver, 'return /^\\/conversations\\/[^/]+$/.test(location.pathname) && location.pathname !== arguments[0]', 'a new conversation', before);
  return driver.executeScript("return location.pathname.split('/')[2]");
}

async function signOut(driver) {
  await click(driver, '[data-testid=user-menu]');
  await click(driver, '[data-testid=sign-out]');
  await present(driver, '[data-testid=sidebar-sign-in]');
}

describe('what the user writes', () => {
  let backend;
  let keyring;
  let home;
  let env;
  let app;
  let driver;
  let files;
  let answers;

  /** Ends the program and starts it again on the same home: what it shows comes from what it stored. */
  async function restart() {
    await app.close();
    app = await launchApp({ home, env });
    driver = app.driver;
    await waitForStarted(driver);
  }

  before(async () => {
    backend = await startFakeBackend({ accounts: [ada] });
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
    await signIn(driver, ada);
  });

  after(async () => {
    await app?.close();
    await keyring?.stop();
    await backend?.stop();
    if (home) await removeHome(home);
    if (files) rmSync(files, { recursive: true, force: true });
  });

  it("lays out every field and the user's own message in the direction of its own text", async () => {
    const conversationId = await newChat(driver);
    // Sent, the user's message reads right to left: its sentence ends at its left edge. (The
    // conversation then holds it, so that it is kept while the other fields are looked at.)
    await until(driver, fieldFree, 'the message input');
    await scriptStreamed(backend.baseUrl, { events: textStream(['أهلاً ', 'بك.']) });
    const question = 'مرحبا بالعالم، هذا سؤال عن Lanternix.';
    await paste(driver, FIELD, question);
    await enter(driver, FIELD);
    await textIn(driver, '[data-testid=chat-message][data-role=assistant][data-streaming=false]', 'بك.');
    const laidOut = `const bubble = document.querySelector('[data-testid=chat-message][data-role=user] [data-testid=message-bubble]');
       const walker = document.createTreeWalker(bubble.querySelector('[data-testid=message-body]'), NodeFilter.SHOW_TEXT);
       const nodes = [];
       for (let node = walker.nextNode(); node; node = walker.nextNode()) if (node.data.trim()) nodes.push(node);
       const rectOf = (node, at) => { const r = document.createRange(); r.setStart(node, at); r.setEnd(node, at + 1); return r.getBoundingClientRect(); };
       const first = nodes[0], last = nodes.at(-1);
       const start = rectOf(first, first.data.indexOf('م'));
       const period = rectOf(last, last.data.lastIndexOf('.'));
       return { direction: getComputedStyle(bubble).direction, periodLeftOfStart: period.right <= start.left,
                text: bubble.querySelector('[data-testid=message-body]').innerText.trim() }`;
    const rightToLeft = { direction: 'rtl', periodLeftOfStart: true, text: question };
    await waitForScript(driver, laidOut, rightToLeft, "the user's message laid out right to left");
    await saveScreenshot(driver, 'user-text-direction.png');

    // The first strong letter decides: a right-to-left script, whatever follows, or Latin first.
    const texts = [
      ['Arabic', 'مرحبا، هل يعمل Lanternix مع 3 ملفات بسعر 10$؟', 'rtl'],
      ['Persian', 'سلام، قیمت ۱۰۰ دلار است.', 'rtl'],
      ['Urdu', 'آپ کیسے ہیں؟ Lanternix اچھا ہے۔', 'rtl'],
      ['Hebrew', 'שלום, מה המחיר של 3 קבצים?', 'rtl'],
      ['Latin first', 'Lanternix: مرحبا', 'ltr'],
      ['digits, then Hebrew', '2024 שלום', 'rtl']
    ];
    // Fields of the conversation page, of the rename dialog, of the support page and of the library's search.
    const fields = [
      ['the chat field', FIELD, async () => {}],
      [
        'the rename field',
        '[data-testid=rename-input]',
        async () => {
          await click(driver, '[data-testid=conversation-options]');
          await click(driver, '[data-testid=conversation-rename]');
          await present(driver, '[data-testid=rename-input]');
        }
      ],
      [
        'the support field',
        SUPPORT_FIELD,
        async () => {
          await driver.actions().sendKeys(Key.ESCAPE).perform();
          await absent(driver, '[data-testid=rename-dialog]');
          await visit(driver, '/support');
        }
      ],
      ["the sidebar's search", '[data-testid=sidebar-search]', async () => {}]
    ];
    for (const [fieldName, css, open] of fields) {
      await open();
      await present(driver, css);
      for (const [script, text, direction] of texts) {
        await paste(driver, css, text);
        await waitForScript(
          driver,
          'const f = document.querySelector(arguments[0]); return [f.value, getComputedStyle(f).direction]',
          [text, direction],
          `${fieldName} holding ${script} text`,
          css
        );
      }
      await paste(driver, css, '');
    }

    // Opened again, the message reads as it did.
    await visit(driver, `/conversations/${conversationId}`);
    await waitForScript(driver, laidOut, rightToLeft, "the user's message opened again");
  });

  it('keeps a failed web search marked on its answer after a restart', async () => {
    const assistant = await command(driver, 'create_assistant', { name: 'Scout', enableWebSearch: true });
    const conversationId = await command(driver, 'create_new_conversation', { assistantId: assistant.id });
    await visit(driver, `/conversations/${conversationId}`);
    await until(driver, fieldFree, 'the message input');
    // The model asks for a search the tool cannot run; the answer then comes from memory, with a
    // link of its own.
    await scriptStreamed(backend.baseUrl, { events: toolCallStream('call_ws', 'web_search', {}), pauseMs: 50 });
    await scriptStreamed(backend.baseUrl, {
      events: textStream(['From what I know. ', 'Source: [the news](https://example.com/news)']),
      pauseMs: 50
    });
    await paste(driver, FIELD, 'What happened today?');
    await enter(driver, FIELD);
    const marked = `const answer = [...document.querySelectorAll('[data-testid=chat-message][data-role=assistant]')].at(-1);
      return !!answer && answer.dataset.streaming === 'false' && answer.innerText.includes('Source: the news') &&
        [...answer.querySelectorAll('[data-testid=tool-failed][data-tool=web_search]')].map((chip) => chip.innerText.trim())`;
    await waitForScript(driver, marked, ['Web search failed'], 'the answer marked live');
    const history = await command(driver, 'get_conversation_history', { conversationId });
    assert.deepEqual(history.map((m) => m.failedTools ?? null), [null, ['web_search']]);

    await restart();
    await visit(driver, `/conversations/${conversationId}`);
    await waitForScript(driver, marked, ['Web search failed'], 'the answer marked after the restart');
    // Only the answer is marked.
    await waitForCount(driver, '[data-testid=tool-failed]', 1);
  });

  it('keeps a text refused before it is sent in its field with the reason, and nothing of it after a restart', async () => {
    const long = 'a '.repeat(59_999) + 'a'; // 119,999 characters, one byte each
    const bound = 'The message can be at most 100000 bytes (accented and non-Latin letters take 2 or more)';
    const chat = { id: null };
    // Each case: where the field is, the text, and the reason shown for it.
    const cases = [
      {
        name: 'a chat message past its bound',
        signedIn: true,
        field: FIELD,
        open: async () => {
          chat.id = await newChat(driver);
          await until(driver, fieldFree, 'the message input');
        },
        text: long,
        reason: { refusal: bound, limit: 'Too long by 19999 · 119999/100000 bytes', over: 'true' }
      },
      {
        name: 'a support question past its bound',
        signedIn: true,
        field: SUPPORT_FIELD,
        open: () => visit(driver, '/support'),
        text: long,
        reason: { refusal: bound, limit: 'Too long by 19999 · 119999/100000 bytes', over: 'true' }
      },
      {
        name: 'a question to the wizard past its bound',
        signedIn: true,
        field: WIZARD_FIELD,
        open: async () => {
          const tally = await command(driver, 'create_assistant', { name: 'Tally' });
          await visit(driver, `/assistants/${tally.id}/edit`);
          await present(driver, '[data-testid=wizard-panel] [data-testid=wizard-empty]');
        },
        text: 'b '.repeat(30_000),
        reason: {
          refusal: 'The message can be at most 50000 bytes (accented and non-Latin letters take 2 or more)',
          limit: 'Too long by 9999 · 59999/50000 bytes',
          over: 'true'
        }
      },
      {
        name: 'a support question while nobody is signed in',
        signedIn: false,
        field: SUPPORT_FIELD,
        open: () => visit(driver, '/support'),
        text: 'Wie exportiere ich meine Assistenten?',
        // The page's own text for a refused sign-in, in its error box; the field keeps the question.
        error: 'Please sign in to use Support Assistant.',
        reason: { refusal: null, limit: null, over: null }
      }
    ];

    const modelCalls = (await recorded(backend.baseUrl, '/v1/responses')).length;
    for (const c of cases) {
      if (!c.signedIn) await signOut(driver);
      await c.open();
      await present(driver, c.field);
      await paste(driver, c.field, c.text);
      await enter(driver, c.field);
      if (c.error) {
        await textIn(driver, '[data-testid=support-error-text]', c.error);
      } else {
        await present(driver, `${c.field}[aria-invalid=true]`);
      }
      // The field holds the text as it was written, with the reason beside it; nothing became a
      // bubble, and no Retry is offered.
      await eventually(() => fieldState(driver, c.field), { value: c.text, ...c.reason }, `the field after ${c.name}`);
      assert.equal(
        await driver.executeScript(
          "return document.querySelectorAll('[data-testid=chat-message], [data-testid=support-message], [data-testid=wizard-message], " +
            "[data-testid=retry-button], [data-testid=support-retry], [data-testid=error-overlay]').length"
        ),
        0,
        `no bubble and no Retry after ${c.name}`
      );
      await saveScreenshot(driver, `user-text-refused-${cases.indexOf(c) + 1}.png`);
    }
    assert.equal((await recorded(backend.baseUrl, '/v1/responses')).length, modelCalls, 'nothing was sent to the model');

    // After a restart nothing of the refused texts shows or is stored anywhere.
    await restart();
    await signIn(driver, ada);
    assert.deepEqual(await storedList(driver, chat.id), []);
    assert.deepEqual(await command(driver, 'support_list_conversations'), []);
    await visit(driver, `/conversations/${chat.id}`);
    await present(driver, '[data-testid=conversation-page]');
    assert.deepEqual(await shownList(driver), []);
    await visit(driver, '/support');
    await present(driver, '[data-testid=support-empty]');
  });

  it('tells an import file that is not text about the file, before anything is sent, and offers another file instead of Retry', async () => {
    await visit(driver, '/assistants');
    await present(driver, '[data-testid=assistants-page]');
    // What the program logs from now on: a check or an import it was sent, or refused, would show there.
    const logged = app.logged().length;
    const random = randomBytes(3000);
    random[1234] = 0; // a NUL, whatever else the bytes hold
    const text = Buffer.from('name: Coach\nnote: un café\n');
    const cases = [
      // what the file holds, and where the first sign of it stands in the file
      ['random bytes', random, /^This file is not a text file: (it holds a NUL byte|its bytes) at line \d+, column \d+/m],
      ['a NUL after text', Buffer.concat([text, Buffer.from('tail\0more')]), 'This file is not a text file: it holds a NUL byte at line 3, column 5'],
      ['a control byte', Buffer.concat([text, Buffer.from('x\x01')]), 'This file is not a text file: it holds a control byte at line 3, column 2'],
      ['Latin-1 text', Buffer.from('name: Coach\nnote: un caf\xe9\n', 'latin1'), 'This file is not a text file: its bytes at line 2, column 13 are not UTF-8 text']
    ];
    for (const [n, [name, bytes, expected]] of cases.entries()) {
      const file = join(files, `file-${n}.yaml`);
      writeFileSync(file, bytes);
      writeFileSync(answers, `${JSON.stringify(file)}\n`, { flag: 'a' });
      await click(driver, '[data-testid=import-button]');
      await click(driver, '[data-testid=import-choose]');
      await present(driver, '[data-testid=import-error]');
      const shown = await driver.executeScript("return document.querySelector('[data-testid=import-dialog]').innerText");
      assert.match(shown, expected instanceof RegExp ? expected : new RegExp(`^${expected.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`, 'm'), name);
      assert.doesNotMatch(shown, /command message|column 7\d{3}/, `${name}: no place of a command message`);
      assert.equal(await driver.executeScript("return document.querySelectorAll('[data-testid=import-retry]').length"), 0, `${name}: no Retry`);
      await present(driver, '[data-testid=import-choose-another]');
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await absent(driver, '[data-testid=import-dialog]');
    }
    const log = app.logged().slice(logged);
    assert.match(log, /Import refused a file that is not text/);
    assert.doesNotMatch(log, /validate_import|execute_import|invalid command message/, 'nothing of the files was sent to the core');
  });

  it('offers no Get for a listing without a published version, and says why', async () => {
    await visit(driver, '/explore');
    await type(driver, '[data-testid=explore-search]', 'Placeholder');
    await click(driver, '[data-testid=listing-card][data-listing-id=mkt_placeholder]');
    await textIn(driver, '[data-testid=no-published-version]', 'This assistant has no published version yet');
    assert.equal(await driver.executeScript("return document.querySelectorAll('[data-testid=get-assistant]').length"), 0);
    await saveScreenshot(driver, 'user-text-no-published-version.png');
  });
});
