// Answers drawn by the Markdown display in the real window, with the core against the fake backend
// and the scripted model, in each of the four chats (a conversation, the quality wizard, the support
// page and the guided creation): an answer that names HTML elements in its text, writes raw inputs,
// a task list, an image and a block quote 12,000 levels deep shows every sentence as written, the
// task list's own check boxes, the image's description as a link, raw anchors to addresses the
// window does not open as their text, and goes on after the quote;
// while it streams, once complete and once opened again. Long paragraphs whose markup made the
// display slow (30 KB of unclosed brackets, of nested emphasis, and raw HTML nested 3,000 deep)
// have every word drawn, while they stream and once complete.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { isDeepStrictEqual } from 'node:util';
import { Key } from 'selenium-webdriver';
import { saveScreenshot } from './support/app.mjs';
import { messageItem, response, scriptPlain, scriptStreamed, textStream } from './support/model.mjs';
import { $, click, eventually, type } from './support/page.mjs';
import { openWindow, signIn } from './support/window.mjs';

const ada = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };

// Generous limits: on a busy machine an answer may take long; every wait ends when its condition holds.
const LIMIT = 120_000;
const until = (driver, script, what, ...args) =>
  driver.wait(async () => driver.executeScript(script, ...args), LIMIT, `timed out waiting for ${what}`);
const present = (driver, css) => until(driver, 'return !!document.querySelector(arguments[0])', css, css);
const command = (driver, name, args) =>
  driver.executeScript('return window.__LANTERNIX_IPC__.invoke(arguments[0], arguments[1])', name, args ?? null);

/** Navigates inside the page, as a link does (no reload of the document). */
const followLink = (driver, href) =>
  driver.executeScript(
    `const a = document.createElement('a'); a.href = arguments[0]; a.textContent = 'go';
     document.body.append(a); a.click(); a.remove();`,
    href
  );

/** The bodies of the answers in each chat; the last one is the answer under test. */
const ANSWER = {
  chat: '[data-testid=chat-message][data-role=assistant] [data-testid=message-body]',
  wizard: '[data-testid=wizard-message][data-role=assistant] [data-testid=wizard-message-content]',
  support: '[data-testid=support-message][data-role=assistant] [data-testid=message-body]',
  creation: '[data-testid=creation-message][data-role=agent] [data-testid=message-body]'
};

/** How deep the display reads block quotes (render.ts). */
const MAX_NESTING = 32;
const DEPTH = 12_000;

/** The sentences of the answer, each naming an element; every one must be shown whole. */
const SENTENCES = [
  'Give the page a name with the <title> element. This sentence must stay visible.',
  'Styles belong in <style>, scripts in <script type="module">, and a <textarea> holds what is typed.',
  'A <div class="note"> in a sentence stays a sentence.',
  'So does an <iframe src="https://example.org">, and </plaintext> closes nothing.',
  'Ask for it with the <input> element, or a <input type="text" value="v"> field.',
  'A <input type="checkbox" checked> box reads as written.',
  'The last paragraph ends here.'
];
const IMAGE = 'Here is the chart: ![Monthly sales by region](https://example.org/chart.png) as you asked.';
const TASKS = '- [x] checked off\n- [ ] still open';
/** Raw anchors to addresses the window does not open: drawn as their text, not as links that do nothing. */
const ANCHORS = 'Raw links to <a href="/settings">the settings</a>, <a href="#top">the top</a> and <a href="tel:+15551234">a phone</a> are text.';
const QUOTE = `${'>'.repeat(DEPTH)} deep`;
const BLOCKS = [SENTENCES[0], SENTENCES[1], `- ${SENTENCES[2]}\n- ${SENTENCES[3]}`, SENTENCES[4], SENTENCES[5], IMAGE, ANCHORS, TASKS, QUOTE, SENTENCES[6]];
const TEXT = BLOCKS.join('\n\n');

/** What the whole answer shows. */
const SHOWN = [
  ...SENTENCES,
  'Here is the chart: Monthly sales by region as you asked.',
  'Raw links to the settings, the top and a phone are text.',
  'checked off still open',
  `${'>'.repeat(DEPTH - MAX_NESTING)} deep`
];
const STRUCTURE = {
  paragraphs: 8,
  items: 4,
  foreign: 0,
  inputs: [
    ['checkbox', true, true],
    ['checkbox', false, true]
  ],
  links: [['https://example.org/chart.png', 'Monthly sales by region']],
  quotes: MAX_NESTING
};

/**
 * The answer as streamed pieces: five characters each, so that tags arrive split across deltas,
 * and the quote's markers a thousand at a time.
 */
function pieces() {
  const out = [];
  BLOCKS.forEach((block, i) => {
    const text = i < BLOCKS.length - 1 ? `${block}\n\n` : block;
    const size = block === QUOTE ? 1000 : 5;
    for (let at = 0; at < text.length; at += size) out.push(text.slice(at, at + size));
  });
  return out;
}

/** What the last answer matching `css` shows: its text, and the elements that stand in its body. */
const shownAnswer = (driver, css) =>
  driver.executeScript(
    `const body = [...document.querySelectorAll(arguments[0])].at(-1);
     if (!body) return null;
     let quotes = 0;
     for (const quote of body.querySelectorAll('blockquote')) {
       let levels = 0;
       for (let at = quote; at && at !== body; at = at.parentElement) if (at.localName === 'blockquote') levels++;
       quotes = Math.max(quotes, levels);
     }
     return {
       // Without the zero-width spaces the display gives long runs of characters as places to break.
       text: body.innerText.replace(/\\u200b/g, '').replace(/\\s+/g, ' '),
       paragraphs: body.querySelectorAll('p').length,
       items: body.querySelectorAll('li').length,
       foreign: body.querySelectorAll('title, style, script, textarea, div.note, iframe, plaintext, img').length,
       inputs: [...body.querySelectorAll('input')].map((box) => [box.type, box.checked, box.disabled]),
       links: [...body.querySelectorAll('a')].map((a) => [a.getAttribute('href'), a.innerText.trim()]),
       quotes
     };`,
    css
  );

/**
 * Waits until the last answer matching `css` is drawn as the whole text draws it: every sentence
 * shown and the elements the whole render has. A finished answer replaces the blocks it streamed in
 * over a few frames, and a slow machine may show every sentence while some of those blocks still
 * stand, so the final state is what is waited for; a wait that runs out says what was last drawn.
 */
async function assertWhole(driver, css, when) {
  const structureOf = ({ text: _, ...structure }) => structure;
  await eventually(
    () => shownAnswer(driver, css),
    (answer) => !!answer && SHOWN.every((sentence) => answer.text.includes(sentence)) && isDeepStrictEqual(structureOf(answer), STRUCTURE),
    `${when}: the whole answer, drawn as its whole text draws it`,
    LIMIT
  );
}

/** Letters and digits of a text, in order: what the words of an answer come to. */
const letters = (text) => text.replace(/[^\p{L}\p{N}]/gu, '');

const WORDS = ['the', 'lantern', 'keeps', 'a', 'steady', 'light', 'over', 'every', 'page', 'while', 'it', 'grows'];
/** Words of `map(word, i)` joined by spaces, about `size` characters. */
const wordsOf = (size, map) => {
  let text = '';
  for (let i = 0; text.length < size; i++) text += `${i > 0 ? ' ' : ''}${map(WORDS[i % WORDS.length], i)}`;
  return text;
};
/** Raw `<div>`s nested 3,000 deep around a sentence: the display keeps MAX_NESTING of them, the rest are text. */
const deep = (count) => `${'<div>'.repeat(count)} the sentence in the middle ${'</div>'.repeat(count)}`;
/** Paragraphs that never settle while they stream, each about 30 KB, and the letters each draws. */
const LONG = [
  ['unclosed brackets', wordsOf(30_000, (w, i) => (i % 5 === 4 ? w : `[${w}`))],
  ['nested emphasis', `${wordsOf(15_000, (w, i) => (i % 2 ? `**${w}` : `*${w}`))} end ${wordsOf(15_000, (w, i) => (i % 2 ? `${w}**` : `${w}*`))}`],
  ['raw HTML nested 3,000 deep', `${deep(3000)}\n\nThe answer goes on.`, letters(`${deep(3000 - MAX_NESTING)} The answer goes on.`)]
].map(([name, text, drawn]) => ({ name, text, drawn: drawn ?? letters(text) }));

/**
 * The letters and digits drawn in the last answer matching `css`: of its text nodes that have a box
 * on the page (an element nested too deep is in the page but gets none), and whether it streams.
 */
const drawnLetters = (driver, css) =>
  driver.executeScript(
    `const body = [...document.querySelectorAll(arguments[0])].at(-1);
     if (!body) return null;
     const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
     const range = document.createRange();
     let text = '';
     for (let node = walker.nextNode(); node; node = walker.nextNode()) {
       if (node.data.trim() === '') continue;
       range.selectNodeContents(node);
       if (range.getClientRects().length > 0) text += node.data;
     }
     return { letters: text.replace(/[^\\p{L}\\p{N}]/gu, ''), streaming: body.closest('[data-streaming]')?.dataset.streaming ?? null };`,
    css
  );

async function send(driver, field, text) {
  await until(driver, 'const f = document.querySelector(arguments[0]); return !!f && !f.disabled', field, field);
  await type(driver, field, text);
  await (await $(driver, field)).sendKeys(Key.ENTER);
}

describe('the Markdown display', () => {
  let win;
  let backend;
  let driver;

  before(async () => {
    win = await openWindow({ accounts: [ada] });
    ({ backend, driver } = win);
    await signIn(driver, ada);
  });

  after(() => win?.close());

  it('shows an answer as written in a conversation, streamed, complete and opened again', async () => {
    await click(driver, '[data-testid=new-chat]');
    await until(driver, 'return /^\\/conversations\\/[^/]+$/.test(location.pathname)', 'the new conversation');
    const id = await driver.executeScript("return location.pathname.split('/')[2]");

    await scriptStreamed(backend.baseUrl, { events: textStream(pieces()), pauseMs: 5 });
    await scriptPlain(backend.baseUrl, response('resp_title_md', [messageItem('Page names')], 'Page names'));
    await send(driver, '[data-testid=chat-input] textarea', 'How do I name a page?');

    // While it streams, the first sentence is shown whole as soon as the second paragraph has begun.
    const message = '[data-testid=chat-message][data-role=assistant]';
    await until(
      driver,
      `const last = [...document.querySelectorAll(arguments[0])].at(-1);
       return last?.dataset.streaming === 'false' || !!last?.innerText.includes('Styles belong');`,
      'the second paragraph',
      message
    );
    const streaming = await shownAnswer(driver, ANSWER.chat);
    assert.ok(streaming.text.includes(SENTENCES[0]), JSON.stringify(streaming.text));

    await until(
      driver,
      `const last = [...document.querySelectorAll(arguments[0])].at(-1);
       return last?.dataset.streaming === 'false' && last.innerText.includes(arguments[1]);`,
      'the complete answer',
      message,
      SENTENCES[6]
    );
    await assertWhole(driver, ANSWER.chat, 'chat, complete');
    await saveScreenshot(driver, 'markdown-raw-tags.png');

    // Opened again from the sidebar after another page: drawn from the stored text.
    await click(driver, 'a[href="/settings"]');
    await until(driver, "return location.pathname.startsWith('/settings')", 'the settings page');
    await click(driver, `[data-testid=recent-conversation][href="/conversations/${id}"]`);
    await until(driver, 'return location.pathname.endsWith(arguments[0])', 'the conversation', id);
    await assertWhole(driver, ANSWER.chat, 'chat, opened again');
  });

  it('draws every word of long paragraphs that never settle, while they stream and once complete', async () => {
    await click(driver, '[data-testid=new-chat]');
    await until(driver, 'return /^\\/conversations\\/[^/]+$/.test(location.pathname)', 'the new conversation');
    const answers = '[data-testid=chat-message][data-role=assistant]';
    for (const [i, { name, text, drawn }] of LONG.entries()) {
      const pieces = Array.from({ length: Math.ceil(text.length / 100) }, (_, at) => text.slice(at * 100, (at + 1) * 100));
      await scriptStreamed(backend.baseUrl, { events: textStream(pieces), pauseMs: 5 });
      if (i === 0) await scriptPlain(backend.baseUrl, response('resp_title_long', [messageItem('Long paragraphs')], 'Long paragraphs'));
      await send(driver, '[data-testid=chat-input] textarea', `Write ${name}`);
      await until(driver, 'return document.querySelectorAll(arguments[0]).length === arguments[1]', `answer ${i + 1}`, answers, i + 1);
      // Once half of it or more is drawn (still streaming or complete), what is drawn is where the
      // text begins, with nothing left out.
      const part = await eventually(() => drawnLetters(driver, ANSWER.chat), (seen) => !!seen && 2 * seen.letters.length >= drawn.length, `half of the ${name}`, LIMIT);
      assert.ok(drawn.startsWith(part.letters), `${name} (streaming: ${part.streaming}): ${part.letters.length} letters drawn, not where the text begins`);
      // Complete: no longer streaming, with its last letters drawn (the drawing that finishes an answer
      // may come a frame after its streaming state ends).
      const whole = await eventually(
        () => drawnLetters(driver, ANSWER.chat),
        (seen) => seen?.streaming === 'false' && seen.letters.length >= drawn.length,
        `the complete ${name}`,
        LIMIT
      );
      assert.equal(whole.letters, drawn, `${name}, complete`);
    }
    await driver.executeScript("[...document.querySelectorAll(arguments[0])].at(-1).scrollIntoView({ block: 'end' })", ANSWER.chat);
    await saveScreenshot(driver, 'markdown-long-paragraphs.png');
  });

  it('shows it as written in the quality wizard, complete and opened again', async () => {
    await click(driver, '[data-testid=sidebar-new-assistant]');
    await click(driver, '[data-testid=mode-advanced]');
    await type(driver, '[data-testid=advanced-name]', 'Pages');
    await click(driver, '[data-testid=advanced-create]');
    await until(driver, 'return /^\\/assistants\\/[^/]+\\/edit$/.test(location.pathname)', 'the editor');
    const editor = await driver.executeScript('return location.pathname');
    await present(driver, '[data-testid=wizard-panel] [data-testid=wizard-empty]');

    await scriptStreamed(backend.baseUrl, { events: textStream(pieces()), pauseMs: 5 });
    await send(driver, '[data-testid=wizard-input]', 'How should Pages name a page?');
    await until(driver, "return !document.querySelector('[data-testid=wizard-input]').disabled", 'the wizard input to unlock');
    await assertWhole(driver, ANSWER.wizard, 'wizard, complete');

    await click(driver, 'a[href="/settings"]');
    await until(driver, "return location.pathname.startsWith('/settings')", 'the settings page');
    await followLink(driver, editor);
    await until(driver, 'return location.pathname === arguments[0]', 'the editor again', editor);
    await assertWhole(driver, ANSWER.wizard, 'wizard, opened again');
  });

  it('shows it as written on the support page, complete and opened again', async () => {
    await click(driver, '[data-testid=sidebar-support]');
    await present(driver, '[data-testid=support-empty]');

    await scriptStreamed(backend.baseUrl, { events: textStream(pieces()), pauseMs: 5 });
    const question = 'How do I name a page in the support chat?';
    await send(driver, '[data-testid=support-input] textarea', question);
    await until(driver, "return !document.querySelector('[data-testid=support-input] textarea').disabled", 'the support field to unlock');
    await assertWhole(driver, ANSWER.support, 'support, complete');

    const [session] = await eventually(
      () => command(driver, 'support_list_conversations'),
      (sessions) => sessions.length > 0 && sessions[0].title === question,
      'the stored support conversation',
      LIMIT
    );
    await click(driver, '[data-testid=sidebar-library]');
    await until(driver, "return location.pathname === '/assistants'", 'the library');
    await followLink(driver, `/support?session=${encodeURIComponent(session.id)}`);
    await until(driver, "return location.pathname === '/support'", 'the support page again');
    await assertWhole(driver, ANSWER.support, 'support, opened again');
  });

  it('shows it as written in the guided creation', async () => {
    await click(driver, '[data-testid=sidebar-new-assistant]');
    await click(driver, '[data-testid=mode-pipkin]');
    await present(driver, '[data-testid=creation-message][data-role=agent]');

    await scriptPlain(backend.baseUrl, response('resp_creation_md', [messageItem(TEXT)], TEXT));
    await send(driver, '[data-testid=creation-input] textarea', 'An assistant that names pages');
    await assertWhole(driver, ANSWER.creation, 'creation, complete');
  });
});
