// What the real window costs to draw text that changes direction, against plain prose of the same
// length drawn by the same window in the same run (never against a fixed time: the machine may be
// slow or busy). Prose and the shape under test take turns, several rounds, and the comparison is of
// their medians:
//   - one run without spaces in which Hebrew and Arabic letters alternate with digits and Latin
//     letters (a hash or an identifier mixing scripts), of 16, 32 and 64 KB, streamed and opened
//     again, is drawn within RUN_BOUND times the time prose of its length takes (on a machine as
//     fast as the one it was set on), and four times as long a run within about four times the time;
//   - 256 KB of Hebrew and Arabic prose with Latin terms, beside its words and joined to them
//     (`ב-API`), in long paragraphs, holds the page once it has streamed, and is opened again,
//     within twice the time prose takes.
// Before, the run's cost grew with the square of its length (16 KB took 5 to 12 s, 30 to 60 times
// prose; 32 KB 17 to 23 s; 64 KB was not drawn within a minute), and the prose's with the length of
// its paragraphs: WebKit resolves the directions of a paragraph as one piece of work that grows with
// the changes of direction inside its words times the paragraph's length (direction.ts). Each piece
// of such a run is now a paragraph of its own; what is left above prose is linear: the engine
// measures a run that changes direction at every letter one letter at a time, an Arabic letter
// through its shaper.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { saveScreenshot } from './support/app.mjs';
import { openAgainHeld, slowdown, waitForDrawn, waitForEnd, watchAnswer } from './support/answer.mjs';
import { messageItem, response, scriptPlain, scriptStreamed, textStream } from './support/model.mjs';
import { $, click, until } from './support/page.mjs';
import { openWindow, signIn } from './support/window.mjs';

const ada = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };
const FIELD = '[data-testid=chat-input] textarea';
const ROUNDS = 3;
/**
 * How many times prose's time a run changing direction at every letter may take (see above), on the
 * machine it was set on: at 64 KB, 2.5 to 4 times there idle; the square it grew with before was 30
 * to 170 times. Prose's time holds more that a busy machine does not lengthen (the page's waits
 * between drawings, the pace of the stream), so the ratio grows with the machine's load: 4.1 to 4.3
 * times opened again and up to 5.7 streamed when the window drew 1.5 to 2.7 times slower. The bound
 * is multiplied by how much slower the window draws in the run (`slowdown`, from prose's 64 KB
 * opened again against RUN_PROSE_OPEN_MS), and four times the run's length must still take about
 * four times its time.
 */
const RUN_BOUND = 5;
/**
 * What opening 64 KB of prose again took on the machine RUN_BOUND was set on, idle, from the click
 * until it was drawn whole (ms): 290 to 315 ms, its parts drawn from its end a frame at a time.
 */
const RUN_PROSE_OPEN_MS = 300;

const WORDS = 'the lantern keeps a steady light over every page while the answer grows and each line finds its place'.split(' ');
const HEBREW_WORDS = 'שלום עולם הזה כתב מערכת קובץ תשובה שאלה חלון דף ספר מילה אור ארוך קצר'.split(' ');
const ARABIC_WORDS = 'مرحبا عالم هذا كتب نظام ملف جواب سؤال نافذة صفحة كتاب كلمة نور طويل قصير'.split(' ');
const TERMS = 'API JSON config.yaml v2.1 HTTP WebKit UTF-8 Node.js SQLite x86_64 README GTK'.split(' ');
const HEBREW = 'אבגדהוזחטיכלמנסעפצקרשת';
const ARABIC = 'ابتثجحخدذرزسشصضطظعغفقكلمنهوي';
const LATIN = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ';
const DIGITS = '0123456789';

/** A small seeded generator, so that every run draws the same texts. */
function seeded(seed) {
  let state = seed;
  return () => {
    state = (state * 1_103_515_245 + 12_345) % 2_147_483_648;
    return state / 2_147_483_648;
  };
}
const pick = (random, list) => list[Math.floor(random() * list.length)];
/** Lines of `line(i)` to at least `length` characters. */
function lines(length, line) {
  const out = [];
  for (let size = 0, i = 0; size < length; i++) {
    out.push(line(i));
    size += out.at(-1).length + 1;
  }
  return out.join('\n');
}
const words = (random, count) => Array.from({ length: count }, () => pick(random, WORDS)).join(' ');
/** Hebrew and Arabic words; one in five a Latin term, half of those joined to a prefix of the word's language (`ב-API`, `الـJSON`). */
const rtlWords = (random, count) =>
  Array.from({ length: count }, () => {
    const hebrew = random() < 0.5;
    const kind = random();
    if (kind < 0.1) return `${pick(random, hebrew ? ['ב-', 'ה-', 'ל-', 'ו-'] : ['الـ', 'بـ', 'لـ'])}${pick(random, TERMS)}`;
    return kind < 0.2 ? pick(random, TERMS) : pick(random, hebrew ? HEBREW_WORDS : ARABIC_WORDS);
  }).join(' ');

/** The texts, each of at least `length` characters, by shape. */
const SHAPES = {
  // Markdown prose as a model writes it: paragraphs with emphasis and code, lists, headings.
  prose: (length, random) =>
    lines(length, (i) =>
      i % 9 === 0 ? `## Part ${i}` : i % 9 === 8 ? '' : i % 4 === 3 ? `- ${words(random, 10)}` : `${words(random, 14)} **${words(random, 1)}** \`code_${i}\` ${words(random, 8)}.`
    ),
  // One run without spaces: a Hebrew or Arabic letter, then a digit or a Latin letter, and again.
  mixedRun: (length, random) =>
    Array.from({ length }, (_, i) => pick(random, i % 2 === 0 ? (random() < 0.5 ? HEBREW : ARABIC) : random() < 0.5 ? DIGITS : LATIN)).join(''),
  // Lines whose words mix scripts (file names, identifiers, hashtags), one paragraph of single line ends.
  mixedLines: (length, random) =>
    lines(length, (i) => `${pick(random, HEBREW_WORDS)} קובץ_${i}.txt ${pick(random, WORDS)} id_${i}${pick(random, HEBREW)}${i % 10} #תג_${pick(random, ARABIC_WORDS)}_${i} ${pick(random, TERMS)}`),
  // Right-to-left prose in long paragraphs (2,000 words, about 13 KB each) under headings, with list items.
  rtlProse: (length, random) =>
    lines(length, (i) => (i % 6 === 0 ? `## ${rtlWords(random, 3)}` : i % 6 === 5 ? '' : i % 6 === 4 ? `- ${rtlWords(random, 12)}` : `${rtlWords(random, 2000)}.`))
};

let answers = 0;
/** An answer of the shape `kind` and `length` characters, ending in a paragraph with a closing word found nowhere else. */
function answer(kind, length, seed) {
  const closing = `zq${++answers}x${Date.now().toString(36)}`;
  return { closing, text: `${SHAPES[kind](length, seeded(seed))}\n\nThat is all, and the last word is ${closing}` };
}
const slices = (text, size) => Array.from({ length: Math.ceil(text.length / size) }, (_, i) => text.slice(i * size, (i + 1) * size));

/** `sentence` `times` over, as one paragraph. */
const again = (sentence, times) => Array.from({ length: times }, () => sentence).join(' ');
/** A run without spaces: a Hebrew or Arabic letter, then a digit or a Latin letter, and again. */
const alternating = (length) => SHAPES.mixedRun(length, seeded(7));

/**
 * Paragraphs past the bound of changes of direction that the display draws in parts (a table of
 * cases); every word of them fits its line, so that the same markup without the parts lays out the
 * same lines.
 */
const ORDER_CASES = [
  ['a Hebrew sentence with Latin terms, an id and a hashtag', again('אני שולח בקשה ל-API של השרת עם המזהה user_42א ו-#תג_חדש, ואז JSON חוזר מ-config.yaml.', 12)],
  ['an Arabic sentence with Latin terms, an id and a hashtag', again('أرسل طلبًا إلى الـAPI على الخادم مع المعرف id_7ب و#وسم_جديد، ثم يعود JSON من config.yaml.', 12)],
  ['a left-to-right paragraph with right-to-left words and ids', again('The request to השרת uses id_א1ב2 and #tag_שלום, then مرحبا123 answers with v2.1 (שלום עולם).', 12)],
  ['a run changing direction at every letter in a sentence', `The key is ${alternating(600)} and nothing else.`],
  ['lines joined by single line ends', Array.from({ length: 60 }, (_, i) => `קובץ_${i}.txt file_${i}א #תג_${i} ${i % 2 ? 'שלום' : 'hello'}`).join('\n')],
  ['emphasis, code and a link inside mixed words', again('בקשה ל-**API**_v2 עם [הקישור_1](https://example.org/a) ו-`code_א1` ב-*מצב*_x.', 12)]
];

/** A mixed word of `length` characters that changes direction at every letter (so a few of them pass the bound). */
const mixedWord = (length, offset) => Array.from({ length }, (_, i) => (i % 2 ? LATIN[(i + offset) % 26] : HEBREW[(i + offset) % HEBREW.length])).join('');
/** Long mixed words (60 characters, kept whole) in a heading, a list, a table cell and a link. */
const LONG_WORDS = [
  `# ${mixedWord(60, 0)} ${mixedWord(60, 1)}`,
  `- ${mixedWord(60, 2)} ${mixedWord(60, 3)}`,
  `| a | b |\n|---|---|\n| ${mixedWord(60, 4)} ${mixedWord(60, 5)} | x |`,
  `[${mixedWord(60, 6)} ${mixedWord(60, 7)}](https://example.org/long)`
].join('\n\n');

// Lays out the last answer's bubble again beside it, at its width, with the display's parts taken
// out (its boxes and line blocks unwrapped: the same characters and elements otherwise), and
// answers, for each version, the words of every line in the order they stand from left to right.
// A word is a run of characters without white space or a break; a word drawn in several boxes (a
// right-to-left part and a left-to-right one) stands once for each.
const ORDER = `
  const body = [...document.querySelectorAll('[data-testid=chat-message][data-role=assistant] [data-testid=message-body]')].at(-1);
  const bubble = body.parentElement;
  const width = bubble.getBoundingClientRect().width;
  const plain = bubble.cloneNode(true);
  for (const part of plain.querySelectorAll('bdi, span[data-direction], span[data-lines], span:not([class]):not([data-written]):not([dir])'))
    part.replaceWith(...part.childNodes);
  bubble.style.width = plain.style.width = width + 'px';
  bubble.after(plain);
  const BLOCK = 'p, li, td, th, h1, h2, h3, h4, h5, h6, pre, blockquote';
  const order = (root) => {
    const words = [];
    let word = null;
    const walker = document.createTreeWalker(root.querySelector('[data-testid=message-body]'), NodeFilter.SHOW_TEXT);
    let block = null;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.parentElement.closest(BLOCK);
      if (at !== block && word) (words.push(word), (word = null));
      block = at;
      for (let i = 0; i < node.data.length; i++) {
        if (/[\\s\u200b]/.test(node.data[i])) {
          if (word) (words.push(word), (word = null));
          continue;
        }
        if (!word) word = { start: [node, i], text: '' };
        word.end = [node, i + 1];
        word.text += node.data[i];
      }
    }
    if (word) words.push(word);
    const boxes = [];
    const range = document.createRange();
    words.forEach((w, index) => {
      range.setStart(...w.start);
      range.setEnd(...w.end);
      for (const r of range.getClientRects()) if (r.width > 0) boxes.push({ index, middle: r.top + r.height / 2, left: r.left });
    });
    boxes.sort((a, b) => a.middle - b.middle);
    const lines = [];
    for (const box of boxes) {
      const line = lines.at(-1);
      if (line && box.middle - line.middle < 6) line.boxes.push(box);
      else lines.push({ middle: box.middle, boxes: [box] });
    }
    // A word drawn in two boxes side by side (its text in two elements) stands once.
    const order = (line) => line.boxes.sort((a, b) => a.left - b.left).map((b) => b.index).filter((index, i, all) => index !== all[i - 1]);
    return { words: words.map((w) => w.text), lines: lines.map(order) };
  };
  const drawn = order(bubble);
  const without = order(plain);
  plain.remove();
  bubble.style.width = '';
  return { drawn, without, parts: { pieces: body.querySelectorAll('bdi').length, lines: body.querySelectorAll('[data-lines]').length, boxes: body.querySelectorAll('[data-direction]').length } };`;

/**
 * The longest hold once an answer finished that a test allows whatever prose's, what the page may
 * hold while an answer streams, on the machine it was set on (times `slowdown` elsewhere): a
 * paragraph of 256 KB is written as parts of about 8 KB (render.ts, PARAGRAPH_PART) that keep the
 * pieces it streamed where they begin and replace the others a few at a time, and 256 KB of lines
 * of mixed words held the page 75 to 125 ms (sized to its widest line, the message was laid out
 * whole again whenever a longer line came in: 200 to 350 ms).
 */
const FINISHED_MS = 200;

/** After an answer has streamed and been drawn, how long the frames go on being noted (a drawing that follows late counts). */
const SETTLE_MS = 500;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

describe('the cost of drawing text that changes direction, against prose in the same window', () => {
  let win;
  let driver;

  before(async () => {
    win = await openWindow({ accounts: [ada] });
    ({ driver } = win);
    await signIn(driver, ada);
    // The title of every chat: the model's last plain answer repeats.
    await scriptPlain(win.backend.baseUrl, response('resp_title', [messageItem('Drawing')], 'Drawing'));
  });

  after(() => win?.close());

  /** Opens a new chat; answers its conversation id. */
  async function newChat() {
    const before = await driver.executeScript('return location.pathname');
    await click(driver, '[data-testid=new-chat]');
    await until(
      driver,
      `const f = document.querySelector(arguments[1]);
       return /^\\/conversations\\/[^/]+$/.test(location.pathname) && location.pathname !== arguments[0] && !!f && !f.disabled`,
      'a new chat',
      before,
      FIELD
    );
    return driver.executeScript("return location.pathname.split('/')[2]");
  }

  /**
   * Streams `reply` in 1 KB deltas as the answer to a new chat's question. Answers the conversation,
   * the time from sending to drawn, and the longest the page was held from the answer's end until it
   * was drawn whole (the longest time between two frames after its end, SETTLE_MS past its last change).
   */
  async function stream(reply, limitMs) {
    const id = await newChat();
    await scriptStreamed(win.backend.baseUrl, { events: textStream(slices(reply.text, 1024)), pauseMs: 0 });
    await watchAnswer(driver, reply.closing, { frames: true });
    const field = await $(driver, FIELD);
    await field.sendKeys('Write it.');
    const sentAt = Date.now();
    await field.sendKeys(Key.ENTER);
    const what = `the answer of ${reply.text.length} characters`;
    const ms = (await waitForDrawn(driver, what, limitMs)) - sentAt;
    const noted = await waitForEnd(driver, what, limitMs, SETTLE_MS);
    // Held once it stopped streaming: the longest time between two frames after that.
    let held = 0;
    for (let i = 1; i < noted.frames.length; i++) if (noted.frames[i] > noted.stillAt) held = Math.max(held, noted.frames[i] - noted.frames[i - 1]);
    // The answer has ended and the page is free again before the next one.
    await until(driver, `const f = document.querySelector(arguments[0]); return !!f && !f.disabled`, 'the chat field after the answer', FIELD);
    return { id, ms, held: Math.round(held) };
  }

  /** The limit of a measurement against prose's figures so far: ten times their most, and a minute. */
  const limit = (prose) => 60_000 + 10 * Math.max(0, ...prose);

  /**
   * Draws answers of `kind` and of prose, `length` characters each, in turns over ROUNDS rounds:
   * streamed, then opened again. Answers their figures (ms) by kind: from sending to drawn
   * (`streamed`), the longest hold once streamed (`held`), from a click to drawn whole (`opened`)
   * and the longest hold meanwhile (`openHeld`).
   */
  async function compare(kind, length) {
    const figures = { prose: { streamed: [], held: [], opened: [], openHeld: [] }, [kind]: { streamed: [], held: [], opened: [], openHeld: [] } };
    for (let round = 0; round < ROUNDS; round++) {
      for (const shape of ['prose', kind]) {
        const reply = answer(shape, length, round + 1);
        const { id, ms, held } = await stream(reply, limit(figures.prose.streamed));
        figures[shape].streamed.push(ms);
        figures[shape].held.push(held);
        const opened = await openAgainHeld(driver, id, reply.closing, limit(figures.prose.opened));
        figures[shape].opened.push(opened.ms);
        figures[shape].openHeld.push(opened.held);
      }
    }
    return figures;
  }

  /** Whether the window has become wider than its view. */
  const widened = () =>
    driver.executeScript(
      "const list = document.querySelector('[data-testid=message-list]'); return list.scrollWidth > list.clientWidth + 1 || document.documentElement.scrollWidth > innerWidth + 1"
    );

  /** An answer of `text`, ending in a paragraph with a closing word found nowhere else. */
  const written = (text) => {
    const closing = `zq${++answers}x${Date.now().toString(36)}`;
    return { closing, text: `${text}\n\nThat is all, and the last word is ${closing}` };
  };

  it('keeps the words of every line in the order they stand without the parts it draws text in', async () => {
    await stream(written(ORDER_CASES.map(([, text]) => text).join('\n\n')), 120_000);
    await saveScreenshot(driver, 'drawing-direction-order.png');
    const { drawn, without, parts } = await driver.executeScript(ORDER);
    // The display did draw in parts: pieces set apart, boxes around right-to-left stretches, lines.
    assert.ok(parts.pieces > 0 && parts.boxes > 0 && parts.lines > 0, JSON.stringify(parts));
    assert.deepEqual(drawn.words, without.words);
    const shown = (line) => line.map((index) => drawn.words[index]).join(' ');
    assert.equal(drawn.lines.length, without.lines.length, 'the same number of lines');
    drawn.lines.forEach((line, i) => assert.deepEqual(line, without.lines[i], `line ${i + 1}: "${shown(line)}" stood as "${shown(without.lines[i])}"`));
    for (const [name] of ORDER_CASES) assert.ok(drawn.words.length > 0, name);
  });

  it('keeps long mixed words inside the message in a heading, a list, a table cell and a link', async () => {
    await stream(written(LONG_WORDS), 120_000);
    await saveScreenshot(driver, 'drawing-direction-long-words.png');
    const outside = await driver.executeScript(
      `const body = [...document.querySelectorAll('[data-testid=chat-message][data-role=assistant] [data-testid=message-body]')].at(-1);
       const bubble = body.parentElement.getBoundingClientRect();
       const out = [];
       for (const css of ['h1', 'li', 'td', 'a']) {
         const element = body.querySelector(css);
         if (!element) { out.push(css + ': missing'); continue; }
         if (!element.querySelector('bdi')) out.push(css + ': not set apart');
         const range = document.createRange();
         range.selectNodeContents(element);
         for (const r of range.getClientRects()) if (r.left < bubble.left - 1 || r.right > bubble.right + 1) out.push(css + ': ' + Math.round(r.left) + '..' + Math.round(r.right) + ' outside ' + Math.round(bubble.left) + '..' + Math.round(bubble.right));
       }
       return out;`
    );
    assert.deepEqual(outside, []);
    assert.equal(await widened(), false, 'the window is wider than its view');
  });

  it('copies a selection as written: the model\'s own zero-width spaces kept, the display\'s left out', async () => {
    const hash = '9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08'.repeat(2);
    const paragraph = `Join\u200bthese words: the hash ${hash}, the key ${alternating(400)} and ${again('שלום ל-API עם id_א1ב2', 20)} end\u200b.`;
    await stream(written(paragraph), 120_000);
    const copied = await driver.executeScript(
      `const body = [...document.querySelectorAll('[data-testid=chat-message][data-role=assistant] [data-testid=message-body]')].at(-1);
       const paragraph = body.querySelector('p');
       const shown = paragraph.textContent;
       const range = document.createRange();
       range.selectNodeContents(paragraph);
       getSelection().removeAllRanges();
       getSelection().addRange(range);
       const data = new DataTransfer();
       document.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
       getSelection().removeAllRanges();
       return { shown: (shown.match(/\u200b/g) ?? []).length, plain: data.getData('text/plain'), html: data.getData('text/html') };`
    );
    // The display broke the hash and drew the rest in parts; the copy is the text as written.
    assert.ok(copied.shown > 4, `${copied.shown} zero-width spaces drawn`);
    assert.equal(copied.plain, paragraph);
    assert.equal((copied.html.match(/\u200b/g) ?? []).length, 2);
  });

  it('draws a long paragraph of lines in parts that lie and copy as the one paragraph', async () => {
    // 40 KB of lines of mixed words in one paragraph: the display writes it as parts of about 8 KB.
    const text = SHAPES.mixedLines(40 * 1024, seeded(5));
    await stream(written(text), 120_000);
    const seen = await driver.executeScript(
      `const body = [...document.querySelectorAll('[data-testid=chat-message][data-role=assistant] [data-testid=message-body]')].at(-1);
       const parts = [...body.querySelectorAll(':scope > p[data-part]')];
       // A part begins where the line before it ends, without a margin between them.
       const gaps = parts.map((part) => part.getBoundingClientRect().top - part.previousElementSibling.getBoundingClientRect().bottom);
       const range = document.createRange();
       range.setStartBefore(parts[0].previousElementSibling);
       range.setEndAfter(parts.at(-1));
       getSelection().removeAllRanges();
       getSelection().addRange(range);
       const copied = getSelection().toString();
       getSelection().removeAllRanges();
       return { parts: parts.length, gaps, copied };`
    );
    assert.ok(seen.parts >= 4, `${seen.parts} parts`);
    assert.deepEqual(seen.gaps, seen.gaps.map(() => 0));
    assert.equal(seen.copied.trim(), text);
  });

  it('draws runs alternating right-to-left letters with digits and Latin within a few times prose, in time linear in their length', async (t) => {
    const sizes = [16, 32, 64];
    const figures = {};
    for (const kb of sizes) figures[kb] = await compare('mixedRun', kb * 1024);
    await saveScreenshot(driver, 'drawing-direction-run.png');
    assert.equal(await widened(), false, 'the window is wider than its view');
    const told = JSON.stringify(figures);
    t.diagnostic(`sent -> drawn, held once streamed, opened again (ms), by size in KB: ${told}`);
    const slow = slowdown(median(figures[64].prose.opened), RUN_PROSE_OPEN_MS);
    const most = RUN_BOUND * slow;
    for (const kb of sizes) {
      for (const way of ['streamed', 'opened']) {
        const [run, prose] = [median(figures[kb].mixedRun[way]), median(figures[kb].prose[way])];
        assert.ok(run <= most * prose, `${kb} KB ${way}: ${run} ms against prose's ${prose} ms, at most ${most.toFixed(1)} times (the machine ${slow.toFixed(2)} times slower); ${told}`);
      }
    }
    // Four times the length within four times the time and a margin (its square was sixteen times).
    for (const way of ['streamed', 'opened']) {
      const growth = median(figures[64].mixedRun[way]) / median(figures[16].mixedRun[way]);
      assert.ok(growth <= 4 * 1.5, `64 KB ${way} took ${growth.toFixed(2)} times 16 KB's time; ${told}`);
    }
  });

  it('draws lines of mixed words joined by single line ends within three times prose streamed and twice opened again, in time linear in their length', async (t) => {
    const sizes = [16, 256];
    const figures = {};
    for (const kb of sizes) figures[kb] = await compare('mixedLines', kb * 1024);
    await saveScreenshot(driver, 'drawing-direction-lines.png');
    const told = JSON.stringify(figures);
    t.diagnostic(`sent -> drawn, held once streamed, opened again and held meanwhile (ms), by size in KB: ${told}`);
    const slow = slowdown(median(figures[256].prose.opened));
    for (const kb of sizes) {
      // Streamed, 256 KB of such lines took 1.3 to 1.9 times prose's time with every core busy but
      // 2.2 to 2.4 times on 8 idle cores of a fast machine (1.1 to 1.3 s against 0.51 to 0.54 s:
      // prose's answer gains more from fast free cores; 1.3 to 1.6 times on a slower one, idle or on
      // 2 busy cores), so streaming is held to three times prose and opening again to twice.
      for (const [way, times] of [['streamed', 3], ['opened', 2]]) {
        const [shape, prose] = [median(figures[kb].mixedLines[way]), median(figures[kb].prose[way])];
        assert.ok(shape <= times * prose, `${kb} KB ${way}: ${shape} ms against prose's ${prose} ms; ${told}`);
      }
      // Once streamed, the pieces that began where the paragraph's parts begin stay, and the parts
      // replace the others a few at a time, as prose's blocks do: within twice prose's or FINISHED_MS
      // (on a machine as fast as the one it was set on).
      const held = [median(figures[kb].mixedLines.held), median(figures[kb].prose.held)];
      const most = Math.max(2 * held[1], FINISHED_MS * slow);
      assert.ok(held[0] <= most, `${kb} KB held once streamed: ${held[0]} ms against at most ${Math.round(most)} ms (the machine ${slow.toFixed(2)} times slower); ${told}`);
      // Opened again, the answer is drawn from its end, the parts above it a drawing's budget at a
      // time: no hold over FINISHED_MS (on a machine as fast as the one it was set on), from the click
      // on, the page's change included.
      const openHeld = median(figures[kb].mixedLines.openHeld);
      assert.ok(openHeld <= FINISHED_MS * slow, `${kb} KB held while opened again: ${openHeld} ms against at most ${Math.round(FINISHED_MS * slow)} ms; ${told}`);
    }
    // Sixteen times the length within sixteen times the time and a margin (its square was 256 times).
    for (const way of ['streamed', 'opened']) {
      const growth = median(figures[256].mixedLines[way]) / median(figures[16].mixedLines[way]);
      assert.ok(growth <= 16 * 1.5, `256 KB ${way} took ${growth.toFixed(2)} times 16 KB's time; ${told}`);
    }
  });

  it('holds the page for 256 KB of right-to-left prose with Latin terms within twice prose once streamed, and opens it within two and a half times', async (t) => {
    const figures = await compare('rtlProse', 256 * 1024);
    await saveScreenshot(driver, 'drawing-direction-prose.png');
    const told = JSON.stringify(figures);
    t.diagnostic(`sent -> drawn, held once streamed, opened again (ms): ${told}`);
    // Prose's own hold there is a frame or two (about 50 ms), so twice it is a bound that noise alone
    // may pass: within twice prose's or FINISHED_MS, what the page may hold while an answer streams
    // (on a machine as fast as the one it was set on).
    const slow = slowdown(median(figures.prose.opened));
    const most = Math.max(2 * median(figures.prose.held), FINISHED_MS * slow);
    assert.ok(median(figures.rtlProse.held) <= most, `held once streamed: at most ${Math.round(most)} ms (the machine ${slow.toFixed(2)} times slower); ${told}`);
    // Opened again, the answer is drawn from its end, a few of its paragraphs at a time. WebKit's own
    // layout of this text is several times prose's whatever the display does (the answer's HTML put
    // in and laid out: 2.6 to 2.9 times prose's, with or without the display's parts, on 2 busy
    // cores); drawn whole at once, opening it took 1.8 to 2.0 times prose's from the click when the
    // window ran alone and up to 2.6 times under heavy load (without the parts 3.8 times), and drawn
    // from its end 1.4 times on 8 idle cores.
    assert.ok(median(figures.rtlProse.opened) <= 2.5 * median(figures.prose.opened), `opened again, click -> drawn (ms): ${told}`);
  });
});
