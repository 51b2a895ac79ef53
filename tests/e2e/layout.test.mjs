// Long content in the real window: a chat answer with a wide code line and a very long word, a long
// conversation title under an assistant, and a quality wizard suggestion with a long line, at window
// widths of 1400 and 900 pixels. Nothing in the page's columns (sidebar, page, wizard panel) may
// reach past the window's right edge: code scrolls inside its block, long words wrap, titles end
// with an ellipsis, the sidebar and the wizard panel keep their widths, and the wizard's Send and
// "Clear conversation" stay on screen. Light and dark screenshots of the screens these mends touch.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { saveScreenshot } from './support/app.mjs';
import { scriptStreamed, textStream } from './support/model.mjs';
import { $, click, type, waitFor, waitForScript } from './support/page.mjs';
import { openWindow, signIn } from './support/window.mjs';

const user = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };

// Generous limits: on a busy machine an answer may take long; every wait ends when its condition holds.
const LIMIT = 120_000;
const until = (driver, script, what, ...args) =>
  driver.wait(async () => driver.executeScript(script, ...args), LIMIT, `timed out waiting for ${what}`);
const present = (driver, css) => until(driver, 'return !!document.querySelector(arguments[0])', css, css);
const command = (driver, name, args) =>
  driver.executeScript('return window.__LANTERNIX_IPC__.invoke(arguments[0], arguments[1])', name, args ?? null);

/** Opens a page by its address (a fresh start of the interface) and waits for `ready` in it. */
async function load(driver, href, ready) {
  await driver.executeScript('location.href = arguments[0]', href);
  await until(driver, 'return location.pathname === arguments[0] && !!document.querySelector(arguments[1])', ready, href, ready);
}

// A code line of 170 characters and a word of 136 letters, as a model may write them.
const CODE_LINE = `curl --silent --header 'Accept: application/json' https://example.com/api/${'v1/'.repeat(40)}`.slice(0, 170);
const LONG_WORD = 'Pneumonoultramicroscopicsilicovolcanoconiosis'.repeat(3) + 's';
const ANSWER = `Run this:\n\n\`\`\`sh\n${CODE_LINE}\n\`\`\`\n\nThe word is ${LONG_WORD} and it ends here.`;
const TITLE = 'Planning the essay about volcanic dust and lungs!!'; // the core's longest title: 50 characters
const PROMPT_LINE = `You edit essays; always answer with ${'a_very_long_rule_without_any_break_'.repeat(5)}end.`;

async function setWidth(driver, width) {
  const window = driver.manage().window();
  const rect = await window.getRect();
  await window.setRect({ width, height: rect.height });
  await waitFor(driver, 'return window.innerWidth === arguments[0]', `a window ${width} px wide`, 60_000, width);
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

// Everything laid out in the page's columns whose right edge lies past the window, described for the
// failure message. The contents of a code block are left out: they scroll inside the block, whose own
// edge is checked like any other element's.
const OVERFLOWING = `
  const columns = ['#app-sidebar', 'main', '[data-testid=wizard-panel]'].flatMap((css) => [...document.querySelectorAll(css)]);
  const out = [];
  for (const column of columns) {
    for (const el of [column, ...column.querySelectorAll('*')]) {
      if (el.parentElement?.closest('pre')) continue;
      const box = el.getBoundingClientRect();
      if (box.width === 0 && box.height === 0) continue;
      if (box.right > innerWidth + 0.5) {
        out.push(el.tagName.toLowerCase() + (el.dataset.testid ? '[' + el.dataset.testid + ']' : '') + ' right=' + Math.round(box.right));
      }
    }
  }
  const root = document.documentElement;
  if (root.scrollWidth > innerWidth) out.push('document scrollWidth=' + root.scrollWidth);
  return out.slice(0, 8);`;

async function assertInsideWindow(driver, what) {
  await waitForScript(driver, OVERFLOWING, [], `nothing past the window's right edge (${what})`);
}

/** The sidebar keeps its 16rem, and nothing in it scrolls sideways. */
async function assertSidebarKeepsWidth(driver) {
  await waitForScript(
    driver,
    `const aside = document.getElementById('app-sidebar');
     const wide = [...aside.querySelectorAll('*')].filter((el) => {
       const style = getComputedStyle(el);
       return (style.overflowX === 'auto' || style.overflowX === 'scroll') && el.scrollWidth > el.clientWidth;
     });
     return { width: Math.round(aside.getBoundingClientRect().width), scrollers: wide.length }`,
    { width: 256, scrollers: 0 },
    'the sidebar at its width without a horizontal scrollbar'
  );
}

/** The element is inside the window and nothing else lies over its centre. */
const ON_SCREEN = `
  const el = document.querySelector(arguments[0]);
  if (!el) return 'missing';
  const box = el.getBoundingClientRect();
  if (box.left < 0 || box.top < 0 || box.right > innerWidth || box.bottom > innerHeight) return 'outside: ' + JSON.stringify(box);
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  // A control that lets the pointer through while disabled is hit as its container.
  return hit && (el === hit || el.contains(hit) || hit.contains(el)) ? 'visible' : 'covered by ' + (hit?.outerHTML.slice(0, 80) ?? 'nothing');`;

describe('long content stays inside the window', () => {
  let win;
  let backend;
  let driver;
  let assistantId;
  let conversationId;

  before(async () => {
    win = await openWindow({ accounts: [user] });
    ({ backend, driver } = win);
    await setWidth(driver, 1400);
    await signIn(driver, user);

    const assistant = await command(driver, 'create_assistant', { name: 'Essay Editor', description: 'Edits essays.' });
    assistantId = assistant.id;
    conversationId = await command(driver, 'create_new_conversation', { assistantId });
  });

  after(() => win?.close());

  it('keeps a chat answer with a wide code line and a long word, and a long title in the sidebar, inside the window', async () => {
    await load(driver, `/conversations/${conversationId}`, '[data-testid=chat-input] textarea');
    await scriptStreamed(backend.baseUrl, { events: textStream([ANSWER.slice(0, 40), ANSWER.slice(40)]), pauseMs: 50 });
    const field = '[data-testid=chat-input] textarea';
    await until(driver, 'const f = document.querySelector(arguments[0]); return !!f && !f.disabled', 'the chat input', field);
    await type(driver, field, 'Show me the command.');
    await (await $(driver, field)).sendKeys(Key.ENTER);
    await present(driver, '[data-testid=chat-message][data-role=assistant][data-streaming=false] [data-testid=copy-message]');
    // The conversation gets the core's longest title, shown under its assistant in the sidebar.
    await command(driver, 'rename_conversation', { conversationId, title: TITLE });
    await load(driver, `/conversations/${conversationId}`, '[data-testid=chat-message][data-role=assistant] [data-testid=copy-message]');
    await present(driver, `[data-testid=sidebar-assistant][data-assistant-id="${assistantId}"] [data-testid=assistant-conversations] a`);

    for (const width of [1400, 900]) {
      await setWidth(driver, width);
      await assertInsideWindow(driver, `the conversation at ${width} px`);
      await assertSidebarKeepsWidth(driver);
      const answer = await driver.executeScript(
        `const message = [...document.querySelectorAll('[data-testid=chat-message][data-role=assistant]')].pop();
         const pre = message.querySelector('pre');
         const bubble = pre.closest('.prose');
         const copy = message.querySelector('[data-testid=copy-message]').getBoundingClientRect();
         const title = document.querySelector('[data-assistant-id="${assistantId}"] [data-testid=assistant-conversations] a');
         return {
           codeScrolls: pre.scrollWidth > pre.clientWidth && getComputedStyle(pre).overflowX === 'auto',
           codeInBubble: pre.getBoundingClientRect().right <= bubble.getBoundingClientRect().right,
           copyInBubble: copy.right <= bubble.getBoundingClientRect().right && copy.right <= innerWidth,
           wordWraps: [...message.querySelectorAll('p')].some((p) => p.textContent.replaceAll('\\u200b', '').includes(arguments[0]) && p.getClientRects()[0].height > 30),
           titleCut: title.scrollWidth > title.clientWidth && getComputedStyle(title).textOverflow === 'ellipsis'
         }`,
        LONG_WORD
      );
      assert.deepEqual(answer, { codeScrolls: true, codeInBubble: true, copyInBubble: true, wordWraps: true, titleCut: true }, `at ${width} px`);
      await shots(driver, `layout-conversation-${width}`);
    }
    await setWidth(driver, 1400);
  });

  it('keeps the wizard panel at its width with a long suggestion, and Send and Clear on screen', async () => {
    await load(driver, `/assistants/${assistantId}/edit`, '[data-testid=wizard-panel] [data-testid=wizard-empty]');
    await scriptStreamed(backend.baseUrl, {
      events: textStream(['Try this prompt:\n\n', `\`\`\`suggested-system-prompt\n${PROMPT_LINE}\n\`\`\`\n`, 'Apply it when ready.']),
      pauseMs: 50
    });
    await until(driver, "const f = document.querySelector('[data-testid=wizard-input]'); return !!f && !f.disabled", 'the wizard input');
    await type(driver, '[data-testid=wizard-input]', 'How can the prompt be better?');
    await (await $(driver, '[data-testid=wizard-input]')).sendKeys(Key.ENTER);
    await present(driver, '[data-testid=wizard-suggestions] [data-suggestion-type=system-prompt][data-state=pending]');

    for (const width of [1400, 900]) {
      await setWidth(driver, width);
      if (width < 1024) {
        // Below the width for both side by side, the panel opens from the header.
        if ((await driver.executeScript("return document.querySelector('[data-testid=editor-wizard-toggle]').getAttribute('aria-expanded')")) !== 'true') {
          await click(driver, '[data-testid=editor-wizard-toggle]');
        }
        await present(driver, '[data-testid=editor-wizard].flex');
      }
      await assertInsideWindow(driver, `the editor at ${width} px`);
      await assertSidebarKeepsWidth(driver);
      // Half the page beside the sidebar, within 320 to 600 pixels.
      const expected = Math.min(600, Math.max(320, (width - 256) / 2));
      await waitForScript(
        driver,
        `return Math.round(document.querySelector('[data-testid=wizard-panel]').getBoundingClientRect().width)`,
        (w) => Math.abs(w - expected) <= 1,
        `the wizard panel ${expected} px wide at ${width} px`
      );
      for (const css of ['[data-testid=wizard-send]', '[data-testid=wizard-clear]']) {
        await waitForScript(driver, ON_SCREEN, 'visible', `${css} on screen at ${width} px`, css);
      }
      // Reaching Clear by keyboard moves nothing sideways.
      await driver.executeScript("document.querySelector('[data-testid=wizard-clear]').focus()");
      const shifted = await driver.executeScript(
        `return [document.scrollingElement, ...document.querySelectorAll('*')].filter((el) => el && el.scrollLeft > 0 && !el.closest('pre')).map((el) => el.tagName + ' ' + el.scrollLeft)`
      );
      assert.deepEqual(shifted, [], `nothing scrolled sideways at ${width} px`);
      await shots(driver, `layout-wizard-${width}`);
    }
    await setWidth(driver, 1400);
  });

  it('fits the search placeholders in every language at 900 px', async () => {
    await setWidth(driver, 900);
    const english = 'Search assistants & chats...';
    try {
      for (const code of ['en', 'pl', 'de', 'ru', 'fr', 'uk']) {
        await driver.executeScript("localStorage.setItem('ai-chat-locale', arguments[0]); window.__beforeReload = true; location.href = '/explore'", code);
        await until(
          driver,
          `const search = document.querySelector('[data-testid=sidebar-search]');
           return !window.__beforeReload && !!document.querySelector('[data-testid=explore-search]') && !!search &&
             (arguments[0] === 'en') === (search.placeholder === arguments[1])`,
          `the explore page in ${code}`,
          code,
          english
        );
        const clipped = await driver.executeScript(
          `const context = document.createElement('canvas').getContext('2d');
           return ['[data-testid=sidebar-search]', '[data-testid=explore-search]'].flatMap((css) => {
             const field = document.querySelector(css);
             const style = getComputedStyle(field);
             context.font = style.fontStyle + ' ' + style.fontWeight + ' ' + style.fontSize + ' ' + style.fontFamily;
             const room = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
             const needed = context.measureText(field.placeholder).width;
             return needed <= room ? [] : [css + ': "' + field.placeholder + '" needs ' + Math.ceil(needed) + ' px of ' + room];
           })`
        );
        assert.deepEqual(clipped, [], `placeholders clipped in ${code}`);
        if (code === 'de') await shots(driver, 'layout-explore-de-900');
      }
    } finally {
      await driver.executeScript("localStorage.setItem('ai-chat-locale', 'en')");
      await setWidth(driver, 1400);
    }
  });

  it('shows whole names on library cards at 900 px', async () => {
    await setWidth(driver, 900);
    await load(driver, '/assistants', `[data-testid=assistant-card][data-assistant-id="${assistantId}"]`);
    await assertInsideWindow(driver, 'the library at 900 px');
    await waitForScript(
      driver,
      `const link = document.querySelector('[data-assistant-id="${assistantId}"] [data-testid=assistant-card-link]');
       return link.scrollWidth <= link.clientWidth`,
      true,
      'the whole name on the card'
    );
    await shots(driver, 'layout-library-900');
    await setWidth(driver, 1400);
  });

  it('says what the counters count, lists installs in the plural form, and warns of locked conversations', async () => {
    // Explore cards: "1 install", "2 installs".
    await load(driver, '/explore', '[data-testid=listing-card]');
    await waitForScript(
      driver,
      "return [...document.querySelectorAll('[data-testid=listing-card]')].every((c) => /\\b(1 install|\\d+ installs)\\b/.test(c.innerText))",
      true,
      'install counts in the plural form'
    );
    await shots(driver, 'layout-explore-cards');

    // The description counter under Polish text, which takes more bytes than letters.
    await load(driver, `/assistants/${assistantId}/edit`, '#assistant-description');
    await until(driver, "return document.querySelector('#assistant-description').value === 'Edits essays.'", 'the editor');
    await type(driver, '#assistant-description', 'Zażółć gęślą jaźń '.repeat(19));
    await waitForScript(driver, "return document.querySelector('[data-testid=field-limit]')?.innerText.trim() ?? null", 'Too long by 12 · 512/500 bytes', 'the counter in bytes');
    await present(driver, '[data-testid=field-limit-hint]');
    await driver.executeScript("document.querySelector('#assistant-description').scrollIntoView({ block: 'center' })");
    await shots(driver, 'layout-description-counter');

    // Deleting says what becomes of the assistant's conversations.
    await click(driver, '[data-testid=editor-delete]');
    await waitForScript(driver, "return document.querySelector('[data-testid=delete-dialog]')?.innerText ?? ''", /locked/, 'the delete confirmation');
    await shots(driver, 'layout-delete-confirmation');
    await click(driver, '[data-testid=delete-dialog-cancel]');
    await type(driver, '#assistant-description', 'Edits essays.');
  });
});
