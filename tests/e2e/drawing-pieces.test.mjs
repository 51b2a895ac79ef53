// What the display's parts do to the drawing in the real window, told by what is drawn and how much
// a frame puts in, never by times:
//   - a piece of text set apart in a box of its own (direction.ts) draws its characters where the
//     same Markdown draws them without the parts, in right-to-left paragraphs (their own direction,
//     from their first letter) and left-to-right ones: prices, percentages, signs and dates after
//     Arabic, Persian, Urdu and Hebrew words, where an Arabic letter before `$100` makes its digits
//     Arabic numbers (`100$`), words Latin at both ends with right-to-left letters inside between
//     right-to-left words, and Latin letters glued to Arabic-Indic digits around a sign
//     (`PDF#٥$١٠٠`) at the end of a line and inside it; the marks a box draws for that, or stands
//     between in its line (generated content), take no room and are not copied;
//   - a long table and a long code block, opened again and streamed, are drawn a part of rows or
//     lines at a time: no frame puts in more than a drawing's budget and a part.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { saveScreenshot } from './support/app.mjs';
import { openAgainHeld, waitForDrawn, waitForEnd, watchAnswer } from './support/answer.mjs';
import { FIELD, answerOf, newChat, slices } from './support/drawing.mjs';
import { messageItem, response, scriptPlain, scriptStreamed, textStream } from './support/model.mjs';
import { $, until } from './support/page.mjs';
import { openWindow, signIn } from './support/window.mjs';

const ada = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };
const LAST_BODY = "[...document.querySelectorAll('[data-testid=chat-message][data-role=assistant] [data-testid=message-body]')].at(-1)";

/** `sentence` `times` over, as one paragraph: past the bound of changes of direction. */
const again = (sentence, times) => Array.from({ length: times }, () => sentence).join(' ');
/** Prices, percentages, signs, dates, versions and tags in Latin and Arabic-Indic digits, among the words of a line. */
const SENTENCES = [
  'السعر $100 والخصم 50% والضريبة 3.5% والشحن 1,000$ والمنتج #5 والنمو +7 في 2024-01-15 والإصدار v2.1.3 والوسم #وسم_جديد و$۱۰۰ و۵۰% في Chrome وFirefox.',
  'قیمت $100 و تخفیف 50% و مالیات 3.5% و هزینه 1,000$ و شماره #5 و رشد +7 در ۱۴۰۲/۰۱/۱۵ و نسخه v2.1.3 و قیمت $۱۰۰ و ۵۰% و #۵ در Chrome و Firefox.',
  'قیمت $100 اور رعایت 50% اور ٹیکس 3.5% اور خرچ 1,000$ اور نمبر #5 اور اضافہ +7 اور ورژن v2.1.3 اور قیمت $۱۰۰ اور ۵۰% اور #۵ میں Chrome اور Firefox۔',
  'המחיר $100 וההנחה 50% והמס 3.5% והמשלוח 1,000$ והמוצר #5 והצמיחה +7 בתאריך 2024-01-15 והגרסה v2.1.3 ב-Chrome וב-Firefox ו-API_v2.'
];
/** An Arabic technical paragraph naming many English products, the same prices in it as in the sentence before it. */
const PRODUCTS = 'Chrome Firefox Safari Edge Opera Brave Vivaldi Arc Node.js Deno Bun Python Ruby Go Rust Java Kotlin Swift Dart Flutter React Vue Svelte Angular Django Flask Rails Spring Laravel Docker Kubernetes Redis SQLite'.split(' ');
const TECHNICAL = `يكلف الاشتراك $100 مع خصم 20% ورسوم $250. ${PRODUCTS.map((name, i) => `ويدعم ${name} ${i % 11 === 0 ? 'بسعر $100 وخصم 20% ورسوم $250' : 'بلا مشاكل'}`).join('، ')}.`;

/** Latin letters glued to Arabic-Indic digits around a sign. */
const GLUED = ['PDF#٥$١٠٠', 'ID#٥$١٠٠', 'x+٥$١٠٠', 'v2#١$١'];
/** Lines of either direction past the bound of changes of direction. */
const LINES = {
  ltr: again('The request to השרת uses id_א1ב2 and #tag_שלום, then مرحبا123 answers with v2.1 (שלום עולם).', 3),
  rtl: again('أرسل طلبًا إلى الـAPI على الخادم مع المعرف id_7ب و#وسم_جديد، ثم يعود JSON من config.yaml.', 3)
};

const MARKDOWN = [
  ...SENTENCES.map((sentence) => again(sentence, 6)),
  ...SENTENCES.map((sentence) => Array.from({ length: 4 }, () => again(sentence, 3)).join('\n')),
  `- ${again(SENTENCES[0], 5)}`,
  `| a | b |\n|---|---|\n| ${again(SENTENCES[1], 5)} | x |`,
  again(SENTENCES[2].replace(/(\$100|50%|#5)/g, '**$1**'), 5),
  TECHNICAL,
  // Words Latin at both ends with right-to-left letters inside, between right-to-left words (one
  // neutral box between two such words would go to their other side), and a piece first in its
  // right-to-left stretch followed by a number and a sign (the number looks back past it).
  again('افتح الملف report_تقرير.pdf ثم IMG_صورة.jpg والموقع www.مثال.com الآن', 8),
  again('فایل file_ملف.txt و user@موقع.com را باز کن', 10),
  again('קובץ file_קובץ.txt כאן ו-report_תקציר.pdf שם', 10),
  again('بWebKit و۱۰۰$ 100₪ بChrome', 14),
  again('في Chrome و١٠٠ريال 50€ الآن', 14),
  // The same in left-to-right paragraphs (their first letter Latin).
  again(`Prices: ${SENTENCES[0]}`, 6),
  again('Open report_تقرير.pdf then IMG_صورة.jpg and www.مثال.com now, קובץ file_קובץ.txt כאן', 8),
  // Latin letters glued to Arabic-Indic digits around a sign, at the end of a line and inside it, in
  // paragraphs of either direction: without a right-to-left letter, a box of its own is drawn in the
  // order written.
  ...[LINES.ltr, LINES.rtl].flatMap((line) => [GLUED.map((word) => `${line} ${word}`).join('\n'), GLUED.map((word) => `${line} ${word} ${line}`).join(' ')])
].join('\n\n');

// For every block of the last answer that holds a piece set apart, the order from left to right of
// each two neighbouring characters as drawn, and as drawn in a copy of the bubble beside it, at its
// width, with the display's parts taken out (the same characters and text nodes): pairs on one line
// in both whose order differs, with the characters around them; and the pieces and marks drawn.
const CHARACTERS = `
  const body = ${LAST_BODY};
  const bubble = body.parentElement;
  const width = bubble.getBoundingClientRect().width;
  const plain = bubble.cloneNode(true);
  for (const part of plain.querySelectorAll('bdi, span[data-direction], span[data-lines], span:not([class]):not([data-written]):not([dir])'))
    part.replaceWith(...part.childNodes);
  bubble.style.width = plain.style.width = width + 'px';
  bubble.after(plain);
  const BLOCKS = 'p, li, td, th, h1, h2, h3, h4, h5, h6, pre';
  /** Each character of the text nodes of \`block\` (but the display's breaks): where it stands. */
  const places = (block) => {
    const out = [];
    const range = document.createRange();
    const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        if (/[\\s\\u200b]/.test(node.data[i])) continue;
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        // The box of some width: a range at the start of a right-to-left run also gives an empty one
        // at the end of the run before it.
        const rect = [...range.getClientRects()].find((r) => r.width > 0) ?? range.getBoundingClientRect();
        out.push({ char: node.data[i], middle: rect.top + rect.height / 2, x: rect.left + rect.width / 2, width: rect.width });
      }
    }
    return out;
  };
  const drawnBlocks = [...body.querySelectorAll(BLOCKS)];
  const plainBlocks = [...plain.querySelector('[data-testid=message-body]').querySelectorAll(BLOCKS)];
  const wrong = [];
  let pairs = 0;
  drawnBlocks.forEach((block, b) => {
    if (!block.querySelector('bdi')) return;
    const [drawn, without] = [places(block), places(plainBlocks[b])];
    if (drawn.map((c) => c.char).join('') !== without.map((c) => c.char).join('')) {
      wrong.push('block ' + b + ': other characters');
      return;
    }
    for (let i = 1; i < drawn.length; i++) {
      // On one line in both, a pixel or more apart (a range may give two characters drawn as one the same place).
      const apart = (p) => Math.abs(p[i].middle - p[i - 1].middle) < 4 && Math.abs(p[i].x - p[i - 1].x) >= 1;
      if (!apart(drawn) || !apart(without)) continue;
      pairs++;
      if (Math.sign(drawn[i].x - drawn[i - 1].x) !== Math.sign(without[i].x - without[i - 1].x))
        wrong.push(drawn.slice(Math.max(0, i - 6), i + 6).map((c) => c.char).join(''));
    }
  });
  plain.remove();
  bubble.style.width = '';
  return {
    wrong,
    pairs,
    pieces: body.querySelectorAll('bdi').length,
    marked: body.querySelectorAll('bdi[data-before], bdi[data-after]').length,
    between: body.querySelectorAll('span[data-lead], span[data-trail]').length,
    // Pieces of Latin letters and Arabic-Indic digits resolved by the algorithm with an empty right-to-left isolate.
    glued: [...body.querySelectorAll('bdi')].filter((piece) => /[a-z]/i.test(piece.textContent) && /[\u0660-\u0669]/.test(piece.textContent) && piece.querySelector('[data-direction]:empty')).length,
    rightToLeft: [...body.querySelectorAll('p, li, td')].filter((block) => block.querySelector('bdi') && getComputedStyle(block).direction === 'rtl').length,
    leftToRight: [...body.querySelectorAll('p, li, td')].filter((block) => block.querySelector('bdi') && getComputedStyle(block).direction === 'ltr').length
  };`;

// A piece whose box draws an Arabic letter mark before its text: its width and the order of its
// characters with the mark and without it (the attribute taken away for a moment); the text of its
// paragraph as a selection gives it, and as a copy writes it.
const MARK = `
  const body = ${LAST_BODY};
  const piece = body.querySelector('bdi[data-before=al]');
  if (!piece) return null;
  const order = () => {
    const range = document.createRange();
    const node = piece.firstChild;
    const xs = [];
    for (let i = 0; i < node.data.length; i++) {
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      xs.push(range.getBoundingClientRect().left);
    }
    return [...node.data].map((c, i) => [c, xs[i]]).sort((a, b) => a[1] - b[1]).map(([c]) => c).join('');
  };
  const marked = { width: piece.getBoundingClientRect().width, order: order() };
  piece.removeAttribute('data-before');
  const bare = { width: piece.getBoundingClientRect().width, order: order() };
  piece.setAttribute('data-before', 'al');
  const paragraph = piece.closest('p, li, td');
  const range = document.createRange();
  range.selectNodeContents(paragraph);
  getSelection().removeAllRanges();
  getSelection().addRange(range);
  const selected = getSelection().toString();
  const data = new DataTransfer();
  document.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
  getSelection().removeAllRanges();
  const between = body.querySelector('span[data-lead], span[data-trail]')?.closest('p, li, td');
  const copy = (block) => {
    const range = document.createRange();
    range.selectNodeContents(block);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    const data = new DataTransfer();
    document.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
    const selected = getSelection().toString();
    getSelection().removeAllRanges();
    return { selected, copied: data.getData('text/plain') || selected, written: block.textContent.replaceAll('\\u200b', '') };
  };
  return { text: piece.textContent, marked, bare, selected, copied: data.getData('text/plain') || selected, written: paragraph.textContent.replaceAll('\\u200b', ''), between: between && copy(between) };`;

// Notes, for the last answer's body, how much each frame put in: the elements added since the frame
// before (tables' rows and cells, a code block's parts), and their characters. Counted from the
// page's mutations, whichever drawing made them.
const NOTE_FRAMES = `
  if (window.__added) window.__added.observer.disconnect();
  const noted = (window.__added = { frames: [], elements: 0, characters: 0, stop: false });
  const inBody = (node) => node.parentElement?.closest('[data-testid=chat-message][data-role=assistant] [data-testid=message-body]');
  noted.observer = new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.nodeType !== Node.ELEMENT_NODE) continue;
        // A message drawn anew brings its body: what the body holds counts.
        const bodies = node.matches('[data-testid=message-body]') ? [node] : inBody(node) ? null : [...node.querySelectorAll('[data-testid=chat-message][data-role=assistant] [data-testid=message-body]')];
        for (const root of bodies ?? [node]) {
          noted.elements += root.querySelectorAll('*').length + (bodies ? 0 : 1);
          noted.characters += root.textContent.length;
        }
      }
    }
  });
  noted.observer.observe(document.body, { subtree: true, childList: true });
  const frame = () => {
    if (noted.stop) return;
    noted.frames.push({ elements: noted.elements, characters: noted.characters });
    noted.elements = noted.characters = 0;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;
const FRAMES_NOTED = `
  const noted = window.__added;
  noted.stop = true;
  noted.observer.disconnect();
  return [...noted.frames, { elements: noted.elements, characters: noted.characters }];`;

/**
 * The most a frame may put in: a drawing's budget and a part past it (blocks.ts DRAW_BUDGET and
 * DRAW_ELEMENTS; render.ts PARAGRAPH_PART and TABLE_PART, twice). Put in whole, the table below is
 * 2,500 rows of 4 cells and their text, the code block 3,000 lines.
 */
const FRAME_MOST = { elements: 400 + 2 * 2048, characters: 16_384 + 2 * 8192 };

const row = (cells) => `| ${cells.join(' | ')} |`;
const TABLE = [row(['item', 'price', 'share', 'tag']), row(['---', '---:', '---:', '---']), ...Array.from({ length: 2500 }, (_, i) => row([`item ${i}`, `$${i}.50`, `${i % 100}%`, `#t${i}`]))].join('\n');
const CODE = `\`\`\`js\n${Array.from({ length: 3000 }, (_, i) => `const line${i} = compute(${i}, 'value');`).join('\n')}\n\`\`\``;

describe('the parts the display draws text in, in the real window', () => {
  let win;
  let driver;

  before(async () => {
    win = await openWindow({ accounts: [ada] });
    ({ driver } = win);
    await signIn(driver, ada);
    // The title of every chat: the model's last plain answer repeats.
    await scriptPlain(win.backend.baseUrl, response('resp_title', [messageItem('Parts')], 'Parts'));
  });

  after(() => win?.close());

  /** Streams `reply` in 1 KB deltas as the answer to a new chat's question, until it is drawn whole; answers the conversation. */
  async function stream(reply, { frames = false } = {}) {
    const id = await newChat(driver);
    await scriptStreamed(win.backend.baseUrl, { events: textStream(slices(reply.text, 1024)), pauseMs: 0 });
    await watchAnswer(driver, reply.closing);
    if (frames) await driver.executeScript(NOTE_FRAMES);
    const field = await $(driver, FIELD);
    await field.sendKeys('Write it.');
    await field.sendKeys(Key.ENTER);
    const what = `the answer of ${reply.text.length} characters`;
    await waitForDrawn(driver, what, 180_000);
    await waitForEnd(driver, what, 180_000, { whole: true });
    await until(driver, `const f = document.querySelector(arguments[0]); return !!f && !f.disabled`, 'the chat field after the answer', FIELD);
    return id;
  }

  it('draws every piece it sets apart with its characters where the same Markdown without the parts draws them', async () => {
    await stream(answerOf(MARKDOWN));
    await saveScreenshot(driver, 'drawing-pieces-characters.png');
    const seen = await driver.executeScript(CHARACTERS);
    assert.ok(seen.pieces > 20 && seen.marked > 5, `${seen.pieces} pieces set apart, ${seen.marked} with a mark`);
    assert.ok(seen.between > 5, `${seen.between} pieces between the marks of their edges`);
    assert.ok(seen.pairs > 1000, `${seen.pairs} pairs of neighbouring characters compared`);
    // In blocks of either direction, and with words of Latin letters glued to Arabic-Indic digits.
    assert.ok(seen.rightToLeft > 5 && seen.leftToRight > 2, `${seen.rightToLeft} right-to-left and ${seen.leftToRight} left-to-right blocks with pieces`);
    assert.deepEqual(seen.wrong, []);
    assert.ok(seen.glued > 0, `${seen.glued} glued words set apart`);
  });

  it('draws the mark a piece carries as nothing, and a selection and a copy leave it out', async () => {
    const seen = await driver.executeScript(MARK);
    assert.ok(seen, 'a piece with an Arabic letter mark');
    // The mark takes no room, and it is what keeps the digits on the side the line draws them.
    assert.ok(Math.abs(seen.marked.width - seen.bare.width) < 0.5, JSON.stringify(seen));
    assert.notEqual(seen.marked.order, seen.bare.order, JSON.stringify(seen));
    assert.equal(seen.selected.replaceAll('\u200b', ''), seen.written);
    assert.equal(seen.copied.replaceAll('\u200b', ''), seen.written);
    assert.doesNotMatch(seen.copied, /[\u061c\u200e\u200f]/);
    // So are the marks a piece's box stands between in its line.
    assert.ok(seen.between, 'a piece between the marks of its edges');
    assert.equal(seen.between.selected.replaceAll('\u200b', ''), seen.between.written);
    assert.equal(seen.between.copied.replaceAll('\u200b', ''), seen.between.written);
    assert.doesNotMatch(seen.between.copied, /[\u061c\u200e\u200f]/);
  });

  for (const [name, block] of [
    ['a table of 2,500 rows', TABLE],
    ['a code block of 3,000 lines', CODE]
  ]) {
    it(`draws ${name} a part at a time, streamed and opened again`, async (t) => {
      const reply = answerOf(`Here it is.\n\n${block}`);
      const id = await stream(reply, { frames: true });
      const streamed = await driver.executeScript(FRAMES_NOTED);
      await driver.executeScript(NOTE_FRAMES);
      await openAgainHeld(driver, id, reply.closing, 180_000);
      const opened = await driver.executeScript(FRAMES_NOTED);
      await saveScreenshot(driver, `drawing-pieces-${block.startsWith('|') ? 'table' : 'code'}.png`);
      const most = (frames, key) => Math.max(...frames.map((frame) => frame[key]));
      t.diagnostic(`most put in at a frame: streamed ${most(streamed, 'elements')} elements, ${most(streamed, 'characters')} characters; opened again ${most(opened, 'elements')}, ${most(opened, 'characters')}`);
      for (const [way, frames] of [['streamed', streamed], ['opened again', opened]]) {
        assert.ok(frames.length > 3, `${way}: ${frames.length} frames`);
        assert.ok(most(frames, 'elements') <= FRAME_MOST.elements, `${way}: ${most(frames, 'elements')} elements put in at one frame`);
        assert.ok(most(frames, 'characters') <= FRAME_MOST.characters, `${way}: ${most(frames, 'characters')} characters put in at one frame`);
      }
      // Drawn whole, in parts of it.
      const parts = await driver.executeScript(`return ${LAST_BODY}.querySelectorAll(':scope > table, :scope > pre').length`);
      assert.ok(parts > 5, `${parts} parts`);
    });
  }
});
