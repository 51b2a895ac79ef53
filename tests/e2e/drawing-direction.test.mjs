// The work the real window's display does for text that changes direction, against plain prose of
// the same length, counted by the display itself (support/drawing.mjs): a count is the same on any
// machine, where a time depends on the machine and its load. The times are printed as figures;
// bench/stream_render.mjs times the same answers.
//   - one run without spaces in which Hebrew and Arabic letters alternate with digits and Latin
//     letters (a hash or an identifier mixing scripts), of 16 and 64 KB: the engine's direction work
//     (each paragraph it resolves on its own, its changes of direction times its characters) four
//     times as long for four times the run, and the display's own reading and writing within a few
//     times prose's;
//   - lines of mixed-script words joined by single line ends in one paragraph, of 32 and 128 KB: the
//     direction work linear; the message never laid out whole again for a longer line; once the
//     answer has streamed, only what was open at its end put in again; opened again, drawn a part
//     at a time;
//   - 32 and 128 KB of Hebrew and Arabic prose with Latin terms, beside its words and joined to them
//     (`ב-API`), in long paragraphs: the direction work linear, and no drawing, once it has streamed
//     or while it is opened again, puts more into the page than a drawing's budget and a part;
//   - 64 KB of one line of Arabic with Latin terms in a list item, a quote, a heading and a table's
//     cell (at the top, in a list item and in a quote), a list of many short items of it, Arabic
//     paragraphs in a raw right-to-left wrapper and Arabic lines in one raw block (the wrapper's tag
//     on the line before them), beside the same line alone and prose: streamed a slice a drawing,
//     finished and opened again, each drawing within the display's bounds, the finish putting in
//     again no more than prose's and two parts (but for the shapes whose streamed pieces it replaces),
//     and the direction work about the bare line's; a copy across the parts of the line in a list
//     item, a quote and a table's cell gives the line as written.
// Before, the run's cost grew with the square of its length (16 KB took 5 to 12 s, 30 to 60 times
// prose; 32 KB 17 to 23 s; 64 KB was not drawn within a minute), and the prose's with the length of
// its paragraphs: WebKit resolves the directions of a paragraph as one piece of work that grows with
// the changes of direction inside its words times the paragraph's length (direction.ts). Each piece
// of such a run is now a paragraph of its own. The line in a list item, a quote or a heading, and a
// raw wrapper's paragraphs, were drawn whole (opening 256 KB held the window 3 to 5 s each time); a
// line in a table's cell was one paragraph to the engine, its direction work the square of its length.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { saveScreenshot } from './support/app.mjs';
import { BOUNDS, answerOf, atMost, grows, lines, openAnswer, pick, prose, seeded, streamAnswer, streamInSteps, words } from './support/drawing.mjs';
import { messageItem, response, scriptPlain } from './support/model.mjs';
import { openWindow, signIn } from './support/window.mjs';

const ada = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };
const HEBREW_WORDS = 'שלום עולם הזה כתב מערכת קובץ תשובה שאלה חלון דף ספר מילה אור ארוך קצר'.split(' ');
const ARABIC_WORDS = 'مرحبا عالم هذا كتب نظام ملف جواب سؤال نافذة صفحة كتاب كلمة نور طويل قصير'.split(' ');
const TERMS = 'API JSON config.yaml v2.1 HTTP WebKit UTF-8 Node.js SQLite x86_64 README GTK'.split(' ');
const HEBREW = 'אבגדהוזחטיכלמנסעפצקרשת';
const ARABIC = 'ابتثجحخدذرزسشصضطظعغفقكلمنهوي';
const LATIN = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ';
const DIGITS = '0123456789';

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
  prose,
  // One run without spaces: a Hebrew or Arabic letter, then a digit or a Latin letter, and again.
  mixedRun: (length, random) =>
    Array.from({ length }, (_, i) => pick(random, i % 2 === 0 ? (random() < 0.5 ? HEBREW : ARABIC) : random() < 0.5 ? DIGITS : LATIN)).join(''),
  // Lines whose words mix scripts (file names, identifiers, hashtags), one paragraph of single line ends.
  mixedLines: (length, random) =>
    lines(length, (i) => `${pick(random, HEBREW_WORDS)} קובץ_${i}.txt ${words(random, 1)} id_${i}${pick(random, HEBREW)}${i % 10} #תג_${pick(random, ARABIC_WORDS)}_${i} ${pick(random, TERMS)}`),
  // Right-to-left prose in long paragraphs (2,000 words, about 13 KB each) under headings, with list items.
  rtlProse: (length, random) =>
    lines(length, (i) => (i % 6 === 0 ? `## ${rtlWords(random, 3)}` : i % 6 === 5 ? '' : i % 6 === 4 ? `- ${rtlWords(random, 12)}` : `${rtlWords(random, 2000)}.`))
};

const answer = (kind, length, seed = 1) => answerOf(SHAPES[kind](length, seeded(seed)));

const ARABIC_TERMS = [...TERMS, '$100', '50%', '3.5%'];
/** One line of Arabic words of at least `length` characters, one in five a Latin term or a price. */
const arabicLine = (length, random) => {
  const line = [];
  for (let size = 0; size < length; size += line.at(-1).length + 1) line.push(random() < 0.2 ? pick(random, ARABIC_TERMS) : pick(random, ARABIC_WORDS));
  return line.join(' ');
};
/** The line alone and in the blocks that hold a line, a list of many short items of it, and its paragraphs in a raw right-to-left wrapper. */
const HELD = {
  line: (length, random) => arabicLine(length, random),
  'list item': (length, random) => `- ${arabicLine(length, random)}`,
  quote: (length, random) => `> ${arabicLine(length, random)}`,
  heading: (length, random) => `## ${arabicLine(length, random)}`,
  'table cell': (length, random) => `| item | text |\n|---|---|\n| one | ${arabicLine(length, random)} |`,
  'list of items': (length, random) => lines(length, (i) => `${i + 1}. ${arabicLine(90, random)}`),
  'raw wrapper': (length, random) => `<div dir="rtl">\n\n${lines(length, (i) => (i % 2 ? '' : arabicLine(1500, random)))}\n\n</div>`,
  'table cell in a list item': (length, random) => `- | item | text |\n  |---|---|\n  | one | ${arabicLine(length, random)} |`,
  'table cell in a quote': (length, random) => `> | item | text |\n> |---|---|\n> | one | ${arabicLine(length, random)} |`,
  // Its text on the lines after the wrapper's tag, no blank line between: one raw HTML block.
  'raw block': (length, random) => `<div dir="rtl">\n${lines(length, () => arabicLine(1500, random))}\n</div>`
};
/**
 * The shapes whose streamed pieces are not the whole render's parts: the finish replaces them all,
 * a part or two a drawing.
 */
const REPLACED = new Set(['table cell in a list item', 'table cell in a quote', 'raw block']);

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
  ['emphasis, code and a link inside mixed words', again('בקשה ל-**API**_v2 עם [הקישור_1](https://example.org/a) ו-`code_א1` ב-*מצב*_x.', 12)],
  ['code spans with signs at their edges, left-to-right isolates', again('استخدم `-v` مع الـAPI و`$HOME` ثم `print()` في config.yaml و#وسم_1 أو `x_ب2`.', 12)]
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
 * Blocks of each language with Latin words, numbers, prices, code spans and links (a table of
 * cases): a paragraph, a heading, a list with an English item and one of a number only, a quote, a
 * table, and a long paragraph past the bound of changes of direction, drawn in parts.
 */
const LANGUAGES = [
  {
    language: 'Arabic',
    paragraph: 'يكلف الاشتراك في Docker مبلغ $100 شهريًا مع خصم 20% عند الدفع عبر [الموقع](https://example.org/pay) واستخدام `config.yaml` للإعداد.',
    heading: 'دليل التثبيت لـ Node.js 20',
    items: ['ثبّت الحزمة عبر `npm install` مع `-g` الآن', 'Open the settings page first', '١٠٠'],
    quote: 'قال المطور إن الإصدار v2.1 أسرع بنسبة 30% من السابق.',
    table: [['الاسم', 'السعر'], ['Docker', '$100'], ['الخادم', '٥٠ دولارًا'], ['Docker', 'Kubernetes']],
    long: 'أرسل طلبًا إلى الـAPI على الخادم مع المعرف id_7ب و#وسم_جديد، ثم يعود JSON من config.yaml بسعر $100 أو ١٠٠ ريال.'
  },
  {
    language: 'Persian',
    paragraph: 'قیمت اشتراک Docker برابر $100 در ماه است و با کد `SAVE20` تخفیف 20% می‌گیرید؛ جزئیات در [سایت](https://example.org/fa) آمده است.',
    heading: 'راهنمای نصب Node.js نسخه 20',
    items: ['بسته را با `npm install` در `$HOME` نصب کنید', 'Restart the server afterwards', '۱۴۰۲'],
    quote: 'توسعه‌دهنده گفت نسخه v2.1 سی درصد سریع‌تر است.',
    table: [['نام', 'قیمت'], ['Docker', '$100'], ['سرور', '۵۰ تومان'], ['Docker', 'Kubernetes']],
    long: 'فایل file_ملف.txt و user@موقع.com را باز کن و قیمت $۱۰۰ و ۵۰% را در Chrome و Firefox ببین.'
  },
  {
    language: 'Urdu',
    paragraph: 'Docker کی رکنیت $100 ماہانہ ہے نہیں، بلکہ یہ مفت ہے اور `config.yaml` میں ترتیبات [یہاں](https://example.org/ur) دیکھیں اور 50% رعایت لیں۔',
    heading: 'تنصیب کا طریقہ: Node.js 20',
    items: ['پیکیج `npm install` سے لگائیں اور `print()` چلائیں', 'Check the logs in the console', '٢٠٢٤'],
    quote: 'ڈویلپر نے کہا کہ ورژن v2.1 تیس فیصد تیز ہے۔',
    table: [['نام', 'قیمت'], ['Docker', '$100'], ['سرور', '۵۰ روپے'], ['Docker', 'Kubernetes']],
    long: 'قیمت $100 اور رعایت 50% اور ٹیکس 3.5% اور ورژن v2.1.3 اور قیمت $۱۰۰ اور ۵۰% اور #۵ میں Chrome اور Firefox۔'
  },
  {
    language: 'Hebrew',
    paragraph: 'המנוי ל-Docker עולה $100 לחודש עם הנחה של 20% בתשלום דרך [האתר](https://example.org/he) ובהגדרה דרך `config.yaml` בלבד.',
    heading: 'מדריך התקנה של Node.js גרסה 20',
    items: ['התקינו את החבילה עם `npm install` ו-`--save` עכשיו', 'Open the settings page first', '2024'],
    quote: 'המפתח אמר שגרסה v2.1 מהירה ב-30% מהקודמת.',
    table: [['שם', 'מחיר'], ['Docker', '$100'], ['שרת', '50 ש"ח'], ['Docker', 'Kubernetes']],
    long: 'אני שולח בקשה ל-API של השרת עם המזהה user_42א ו-#תג_חדש, ואז JSON חוזר מ-config.yaml ב-$100.'
  }
];
const LANGUAGE_BLOCKS = LANGUAGES.map(({ paragraph, heading, items, quote, table, long }) =>
  [
    `## ${heading}`,
    paragraph,
    items.map((item) => `- ${item}`).join('\n'),
    `> ${quote}`,
    [`| ${table[0].join(' | ')} |`, '|---|---|', ...table.slice(1).map((row) => `| ${row.join(' | ')} |`)].join('\n'),
    again(long, 8)
  ].join('\n\n')
).join('\n\n');

// For each block of the last answer (code blocks left out): the direction it is drawn in and the
// one its own text gives it (its first letter; without one, the block around it), where the first
// line of its own text stands against its content box's start, the padding on its start side of a
// list (where its items' markers stand), and on which side of the letter before it a last
// punctuation mark stands (at its end: on the left of a right-to-left block). Characters are placed by their ranges' boxes of some width (a range at
// the start of a right-to-left run also gives an empty box at the end of the run before it).
const BLOCK_SIDES = `
  const body = [...document.querySelectorAll('[data-testid=chat-message][data-role=assistant] [data-testid=message-body]')].at(-1);
  const RIGHT_TO_LEFT = /[\\p{Script=Hebrew}\\p{Script=Arabic}]/u;
  const LETTER = /\\p{L}/u;
  const own = (element) => {
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.parentElement.closest('pre')) continue;
      for (const c of node.data) if (LETTER.test(c)) return RIGHT_TO_LEFT.test(c) ? 'rtl' : 'ltr';
    }
    return null;
  };
  const boxOf = (range) => [...range.getClientRects()].find((r) => r.width > 0) ?? null;
  const out = [];
  for (const block of body.querySelectorAll('p, h1, h2, h3, ul, ol, li, blockquote, table, th, td')) {
    if (block.closest('pre')) continue;
    const style = getComputedStyle(block);
    const expected = own(block) ?? getComputedStyle(block.parentElement).direction;
    const seen = { block: block.localName, text: block.textContent.trim().slice(0, 32), expected, drawn: style.direction };
    const range = document.createRange();
    if (/^(p|h[1-3]|th|td|li)$/.test(block.localName) && !block.querySelector('p, ul, ol, pre, blockquote')) {
      range.selectNodeContents(block);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0);
      const top = Math.min(...rects.map((r) => r.top));
      const first = rects.filter((r) => r.top - top < 4);
      const outer = block.getBoundingClientRect();
      const left = outer.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft);
      const right = outer.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
      // (A quote's paragraph begins with the quotation mark the typography draws before it.)
      if (!block.closest('blockquote')) seen.fromStart = Math.round(expected === 'rtl' ? right - Math.max(...first.map((r) => r.right)) : Math.min(...first.map((r) => r.left)) - left);
      // The last punctuation mark after a letter (one of no direction of its own: the Arabic full stop
      // and question mark are right-to-left letters to the algorithm).
      const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
      const chars = [];
      for (let node = walker.nextNode(); node; node = walker.nextNode()) for (let i = 0; i < node.data.length; i++) if (/\\S/.test(node.data[i]) && node.data[i] !== '\\u200b') chars.push([node, i]);
      const [mark, letter] = [chars.at(-1), chars.at(-2)];
      if (mark && letter && /[.,:;!?]/.test(mark[0].data[mark[1]]) && LETTER.test(letter[0].data[letter[1]])) {
        const at = ([node, i]) => (range.setStart(node, i), range.setEnd(node, i + 1), boxOf(range));
        const [m, l] = [at(mark), at(letter)];
        if (m && l && Math.abs(m.top - l.top) < 4) seen.mark = m.left < l.left ? 'left' : 'right';
      }
    }
    if (block.localName === 'ul' || block.localName === 'ol') seen.startPadding = parseFloat(expected === 'rtl' ? style.paddingRight : style.paddingLeft);
    if (block.localName === 'li') {
      seen.marker = style.listStylePosition;
      // Room on the side of its marker (its own start), in its list.
      const list = getComputedStyle(block.parentElement);
      seen.markerRoom = parseFloat(expected === 'rtl' ? list.paddingRight : list.paddingLeft);
    }
    out.push(seen);
  }
  return out;`;

// The rows of the last answer's tables in which the texts of two cells side by side stand closer
// than a few pixels (a cell of the other direction than its table lost its padding between them).
const CELL_GAPS = `
  const body = [...document.querySelectorAll('[data-testid=chat-message][data-role=assistant] [data-testid=message-body]')].at(-1);
  const range = document.createRange();
  const textBox = (cell) => (range.selectNodeContents(cell), range.getBoundingClientRect());
  const out = [];
  let pairs = 0;
  for (const row of body.querySelectorAll('tr')) {
    const boxes = [...row.children].map(textBox).filter((box) => box.width > 0).sort((a, b) => a.left - b.left);
    for (let i = 1; i < boxes.length; i++, pairs++) if (boxes[i].left - boxes[i - 1].right < 8) out.push(row.textContent.trim().replace(/\\s+/g, ' ') + ': ' + Math.round(boxes[i].left - boxes[i - 1].right) + ' px');
  }
  return { pairs, close: out };`;

// The code spans of the last answer whose characters do not stand from left to right in the order
// written (a sign at a span's edge, `-g`, `$HOME`, `print()`, taken into the right-to-left text
// around it stands on the far side of its letters), with the direction each span is drawn in.
const CODE_ORDER = `
  const body = [...document.querySelectorAll('[data-testid=chat-message][data-role=assistant] [data-testid=message-body]')].at(-1);
  const range = document.createRange();
  const out = [];
  for (const code of body.querySelectorAll(':not(pre) > code')) {
    const lefts = [];
    const walker = document.createTreeWalker(code, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        if (/[\\s\\u200b]/.test(node.data[i])) continue;
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const box = [...range.getClientRects()].find((r) => r.width > 0);
        if (box) lefts.push(box.left);
      }
    }
    if (lefts.some((left, i) => i > 0 && left < lefts[i - 1])) out.push(code.textContent + ' (' + getComputedStyle(code.closest('p, li, td, th, h1, h2, h3, blockquote')).direction + ')');
  }
  return { spans: body.querySelectorAll(':not(pre) > code').length, reversed: out };`;

/**
 * Lines of each language with Latin terms beside and inside their words, past the bound of changes of
 * direction, as a paragraph, in strong emphasis, a link and a code span, and long enough to be drawn
 * in parts: each copied through the clipboard.
 */
const COPIED_LINES = [
  ['Arabic', 'أرسل الطلب إلى Docker ثم بـJSON إلى الخادم مع الـAPI و$100 أو ١٠٠ ريال في config.yaml والمعرف id_7ب الآن.'],
  ['Persian', 'درخواست را به Docker بفرست و با JSON به سرور و API و $۱۰۰ و ۵۰% در config.yaml و file_ملف.txt برگرد.'],
  ['Urdu', 'درخواست Docker کو بھیجیں اور JSON سے سرور کو API اور $100 اور ۵۰% میں config.yaml اور user@موقع.com دیکھیں۔'],
  ['Hebrew', 'אני שולח ב-Docker בקשה ל-API של השרת עם user_42א ו-$100 מ-config.yaml ו-#תג_חדש עכשיו.']
];
const COPIES = COPIED_LINES.flatMap(([language, line]) => [
  [language, 'a paragraph', again(line, 10), again(line, 10)],
  [language, 'strong emphasis', `**${again(line, 10)}**`, again(line, 10)],
  [language, 'a link', `[${again(line, 10)}](https://example.org/${language})`, again(line, 10)],
  [language, 'a code span', `\`${again(line, 4)}\``, again(line, 4)],
  [language, 'a paragraph drawn in parts', again(line, 120), again(line, 120)]
]);

// Selects the paragraph of the last answer (with the parts it is drawn as) whose text is
// `arguments[0]`, and puts a field that takes a paste after the message.
const SELECT_PARAGRAPH = `
  const body = [...document.querySelectorAll('[data-testid=chat-message][data-role=assistant] [data-testid=message-body]')].at(-1);
  const blocks = [...body.children];
  const text = (block) => block.textContent.replaceAll('\\u200b', '');
  let first = -1;
  let last = -1;
  for (let at = 0; at < blocks.length && first < 0; at++) {
    if (blocks[at].hasAttribute('data-part')) continue;
    let end = at;
    let whole = text(blocks[at]);
    while (blocks[end + 1]?.hasAttribute('data-part')) whole += (blocks[++end].hasAttribute('data-spaced') ? ' ' : '') + text(blocks[end]);
    if (whole.trim() === arguments[0]) [first, last] = [at, end];
  }
  if (first < 0) return false;
  const range = document.createRange();
  range.setStartBefore(blocks[first]);
  range.setEndAfter(blocks[last]);
  getSelection().removeAllRanges();
  getSelection().addRange(range);
  document.getElementById('paste-here')?.remove();
  const field = Object.assign(document.createElement('div'), { id: 'paste-here', contentEditable: 'true' });
  window.__pasted = null;
  field.addEventListener('paste', (event) => {
    window.__pasted = { html: event.clipboardData.getData('text/html'), plain: event.clipboardData.getData('text/plain') };
    event.preventDefault();
  });
  body.parentElement.after(field);
  return true;`;

describe('the work of drawing text that changes direction, against prose in the same window', () => {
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

  /**
   * Streams and opens again answers of `kind` and of prose of `length` characters. Answers, by kind:
   * `streamed` and `opened` (support/drawing.mjs), and the HTML and elements per character of its densest block (`density`).
   */
  async function compare(kind, length) {
    const figures = {};
    for (const shape of ['prose', kind]) {
      const reply = answer(shape, length);
      const streamed = await streamAnswer(win, reply);
      const opened = await openAnswer(driver, streamed.id, reply.closing);
      figures[shape] = { streamed, opened, density: streamed.density };
    }
    return figures;
  }

  /** Whether the window has become wider than its view. */
  const widened = () =>
    driver.executeScript(
      "const list = document.querySelector('[data-testid=message-list]'); return list.scrollWidth > list.clientWidth + 1 || document.documentElement.scrollWidth > innerWidth + 1"
    );

  /** Streams an answer of `text`. */
  const stream = (text) => streamAnswer(win, answerOf(text));

  it('draws each block in the direction of its own text, aligned, its markers and last punctuation on its side, its words in order, streamed and opened again', async () => {
    const reply = answerOf(LANGUAGE_BLOCKS);
    const { id } = await streamAnswer(win, reply);
    for (const way of ['streamed', 'opened again']) {
      if (way === 'opened again') await openAnswer(driver, id, reply.closing);
      await saveScreenshot(driver, `drawing-direction-blocks-${way.replace(' ', '-')}.png`);
      const blocks = await driver.executeScript(BLOCK_SIDES);
      const told = (block) => `${way}: ${block.block} "${block.text}" ${JSON.stringify(block)}`;
      // Blocks of each kind and either direction, numbers only among them, in every language.
      for (const { language, heading } of LANGUAGES) assert.ok(blocks.some((block) => block.block === 'h2' && block.drawn === 'rtl' && heading.startsWith(block.text.slice(0, 8))), `${way}: the ${language} heading drawn right to left`);
      assert.ok(blocks.filter((block) => block.drawn === 'rtl').length > 4 * 10, `${way}: ${blocks.filter((block) => block.drawn === 'rtl').length} right-to-left blocks`);
      for (const kind of ['p', 'h2', 'ul', 'li', 'blockquote', 'table', 'th', 'td']) assert.ok(blocks.some((block) => block.block === kind && block.drawn === 'rtl'), `${way}: a right-to-left ${kind}`);
      assert.ok(blocks.some((block) => block.block === 'li' && block.drawn === 'ltr'), `${way}: a left-to-right item in a right-to-left list`);
      assert.ok(blocks.filter((block) => block.mark).length >= 8, `${way}: ${blocks.filter((block) => block.mark).length} last punctuation marks`);
      for (const block of blocks) {
        assert.equal(block.drawn, block.expected, told(block));
        if (block.fromStart !== undefined) assert.ok(Math.abs(block.fromStart) <= 2, `aligned to its start, ${told(block)}`);
        if (block.mark) assert.equal(block.mark, block.drawn === 'rtl' ? 'left' : 'right', `the last punctuation at its end, ${told(block)}`);
        if (block.startPadding !== undefined) assert.ok(block.startPadding > 8, `room for the markers on its start side, ${told(block)}`);
        if (block.marker !== undefined) assert.equal(block.marker, 'outside', told(block));
        if (block.markerRoom !== undefined) assert.ok(block.markerRoom > 8, `room for its marker on its start side, ${told(block)}`);
      }
      // Every column's text stands apart from the next one's.
      const gaps = await driver.executeScript(CELL_GAPS);
      assert.ok(gaps.pairs >= 4 * 4, `${way}: ${gaps.pairs} cells side by side`);
      assert.deepEqual(gaps.close, [], `${way}: the texts of cells side by side too close`);
      // A code span reads left to right, in a block of either direction.
      const code = await driver.executeScript(CODE_ORDER);
      assert.ok(code.spans >= 3 * 4, `${way}: ${code.spans} code spans`);
      assert.deepEqual(code.reversed, [], `${way}: code spans drawn in another order than written`);
      // Its words stand in every line as the engine draws the same blocks without the parts.
      const { drawn, without, parts } = await driver.executeScript(ORDER);
      assert.ok(parts.pieces > 0, `${way}: ${JSON.stringify(parts)}`);
      assert.deepEqual(drawn.words, without.words);
      const shown = (line) => line.map((index) => drawn.words[index]).join(' ');
      assert.equal(drawn.lines.length, without.lines.length, `${way}: the same number of lines`);
      drawn.lines.forEach((line, i) => assert.deepEqual(line, without.lines[i], `${way}, line ${i + 1}: "${shown(line)}" stood as "${shown(without.lines[i])}"`));
    }
  });

  it('keeps the words of every line in the order they stand without the parts it draws text in', async () => {
    await stream(ORDER_CASES.map(([, text]) => text).join('\n\n'));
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
    await stream(LONG_WORDS);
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

  it('copies lines of Arabic, Persian, Urdu and Hebrew with Latin terms through the clipboard as written, as plain text and as HTML, streamed and opened again', async () => {
    const reply = answerOf(COPIES.map(([, , markdown]) => markdown).join('\n\n'));
    const { id } = await streamAnswer(win, reply);
    for (const way of ['streamed', 'opened again']) {
      if (way === 'opened again') await openAnswer(driver, id, reply.closing);
      for (const [language, shape, , line] of COPIES) {
        const what = `${way}: ${language} in ${shape}`;
        assert.ok(await driver.executeScript(SELECT_PARAGRAPH, line), `${what}: the paragraph`);
        await driver.actions().keyDown(Key.CONTROL).sendKeys('c').keyUp(Key.CONTROL).perform();
        await driver.executeScript("document.getElementById('paste-here').focus()");
        await driver.actions().keyDown(Key.CONTROL).sendKeys('v').keyUp(Key.CONTROL).perform();
        const pasted = await driver.executeScript(
          `const pasted = window.__pasted;
           if (!pasted) return null;
           const html = document.createElement('div');
           html.innerHTML = pasted.html;
           return { plain: pasted.plain, html: html.textContent, rtl: html.querySelectorAll('[dir=rtl]').length };`
        );
        assert.ok(pasted, `${what}: nothing was pasted`);
        assert.equal(pasted.plain.trim(), line, `${what}: the plain text`);
        assert.equal(pasted.html.trim(), line, `${what}: the HTML's text`);
        if (shape !== 'a code span' && language !== 'Urdu') assert.ok(pasted.rtl > 0, `${what}: the HTML's direction`);
      }
    }
  });

  it('copies a selection as written: the model\'s own zero-width spaces kept, the display\'s left out', async () => {
    const hash = '9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08'.repeat(2);
    const paragraph = `Join\u200bthese words: the hash ${hash}, the key ${alternating(400)} and ${again('שלום ל-API עם id_א1ב2', 20)} end\u200b.`;
    await stream(paragraph);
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
    await stream(text);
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

  it('draws a long paragraph of one line in parts that copy as the line it is', async () => {
    // 40 KB in one line, of words and of one word changing script at every letter: written as parts
    // of about 8 KB that go on inside the line; the same in strong emphasis and in a link, which
    // each part closes and the next opens again, and a copy gives as the one element.
    const words = rtlWords(seeded(9), 6000);
    const run = alternating(40 * 1024);
    for (const [text, line, mark, element] of [
      [words, words, 'data-spaced'],
      [run, run, 'data-joined'],
      [`**${words}**`, words, 'data-spaced', 'strong'],
      [`[${run}](https://example.org/run)`, run, 'data-joined', 'a']
    ]) {
      await stream(text);
      const seen = await driver.executeScript(
        `const body = [...document.querySelectorAll('[data-testid=chat-message][data-role=assistant] [data-testid=message-body]')].at(-1);
         const parts = [...body.querySelectorAll(':scope > p[${mark}]')];
         const range = document.createRange();
         range.setStartBefore(parts[0].previousElementSibling);
         range.setEndAfter(parts.at(-1));
         getSelection().removeAllRanges();
         getSelection().addRange(range);
         const data = new DataTransfer();
         document.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
         getSelection().removeAllRanges();
         const html = document.createElement('div');
         html.innerHTML = data.getData('text/html');
         const elements = arguments[0] ? [...html.querySelectorAll(arguments[0])] : [];
         return {
           parts: parts.length,
           copied: data.getData('text/plain'),
           reopened: body.querySelectorAll('[data-reopened]').length,
           elements: elements.map((element) => [element.getAttribute('href'), element.textContent.replaceAll('\u200b', '')]),
           marks: html.querySelectorAll('[data-reopened]').length
         };`,
        element ?? ''
      );
      assert.ok(seen.parts >= 3, `${seen.parts} parts marked ${mark}`);
      assert.equal(seen.copied.trim(), line, `copied across the parts marked ${mark}`);
      if (element) {
        assert.ok(seen.reopened >= seen.parts, `${seen.reopened} elements opened again in ${seen.parts} parts`);
        assert.deepEqual(seen.elements, [[element === 'a' ? 'https://example.org/run' : null, line]], `the ${element} copied as one`);
        assert.equal(seen.marks, 0, 'marks of elements opened again copied');
      }
    }
  });

  it('draws runs alternating right-to-left letters with digits and Latin with direction work linear in their length, reading and writing within a few times prose', async (t) => {
    const figures = {};
    for (const kb of [16, 64]) figures[kb] = await compare('mixedRun', kb * 1024);
    await saveScreenshot(driver, 'drawing-direction-run.png');
    assert.equal(await widened(), false, 'the window is wider than its view');
    t.diagnostic(`sent -> drawn, opened again (ms): ${times(figures)}`);
    t.diagnostic(`the work opened again: ${told(figures, 'opened')}`);
    // Opened again, exact: four times the run, about four times the engine's direction work (its
    // square was sixteen times), and the display's own within a few times prose's.
    grows('the direction work of the run opened again', figures[16].mixedRun.opened.work.turns, figures[64].mixedRun.opened.work.turns, 4);
    for (const kb of [16, 64]) {
      for (const count of ['read', 'written', 'elements']) {
        atMost(`the run of ${kb} KB opened again, ${count}, against prose's`, figures[kb].mixedRun.opened.work[count], 4 * figures[kb].prose.opened.work[count]);
      }
    }
    // Streamed, at whatever pace the machine drew it: no drawing puts more into the page than what
    // one takes in and the block it draws in pieces.
    const run = figures[64].mixedRun;
    atMost('the most one drawing of the run put into the page while it streamed', run.streamed.work.streaming.largest.inserted, (BOUNDS.drawing + 4 * BOUNDS.piece) * run.density.html);
    // Opened again, it is drawn from its end a part at a time, its one line cut into parts as a
    // paragraph of lines is.
    atMost('the most one drawing put into the page opening the run of 64 KB', run.opened.work.finished.largest.inserted, (BOUNDS.drawing + 3 * BOUNDS.piece) * run.density.html);
    // The same run held all the way by strong emphasis is cut as the bare run is, the emphasis closed
    // and opened again at each cut.
    const strong = answerOf(`**${SHAPES.mixedRun(64 * 1024, seeded(1))}**`);
    const streamed = await streamAnswer(win, strong);
    const opened = await openAnswer(driver, streamed.id, strong.closing);
    t.diagnostic(`the run of 64 KB in strong emphasis, opened again: ${opened.ms} ms, the most one drawing put in ${opened.work.finished.largest.inserted} characters`);
    atMost('the most one drawing put into the page opening the run of 64 KB in strong emphasis', opened.work.finished.largest.inserted, (BOUNDS.drawing + 3 * BOUNDS.piece) * streamed.density.html);
  });

  it('draws lines of mixed words joined by single line ends with work linear in their length, never widening the message, finishing and opening a part at a time', async (t) => {
    const figures = {};
    for (const kb of [32, 128]) figures[kb] = await compare('mixedLines', kb * 1024);
    await saveScreenshot(driver, 'drawing-direction-lines.png');
    t.diagnostic(`sent -> drawn, opened again (ms): ${times(figures)}`);
    t.diagnostic(`the longest frame gaps once streamed and while opened again (ms): ${holds(figures)}`);
    t.diagnostic(`the work opened again: ${told(figures, 'opened')}`);
    // Opened again, exact: four times the lines, about four times the work (its square was sixteen
    // times); the lines go into blocks a few at a time, not a block each.
    const [small, large] = [figures[32].mixedLines, figures[128].mixedLines];
    for (const count of ['turns', 'written', 'elements']) grows(`the lines opened again, ${count}`, small.opened.work[count], large.opened.work[count], 4);
    atMost("elements written opening 128 KB of the lines, against prose's", large.opened.work.elements, 2 * figures[128].prose.opened.work.elements);
    // Opened again, it is drawn from its end a part at a time: no drawing puts more into the page
    // than a drawing's budget and a part.
    atMost('the most one drawing put into the page opening 128 KB of the lines', large.opened.work.finished.largest.inserted, (BOUNDS.drawing + 3 * BOUNDS.piece) * large.density.html);

    // Streamed a slice a drawing, 64 KB: the message takes the conversation's width, so that it is
    // never laid out whole again because a longer line came in; once streamed, the pieces that began
    // where the paragraph's parts begin stay, and only what was open at its end is put in again, as
    // prose's last block is.
    const [plain, lines] = [await streamInSteps(win, answer('prose', 64 * 1024)), await streamInSteps(win, answer('mixedLines', 64 * 1024))];
    t.diagnostic(`streamed in steps, finished: ${JSON.stringify({ prose: plain.finished.finished, lines: lines.finished.finished })}; widened: ${JSON.stringify({ prose: plain.widened, lines: lines.widened })}`);
    atMost('characters laid out again by a change of the width of the lines while they streamed', lines.widened.characters, plain.widened.characters);
    atMost("characters taken out and put in again once the lines had streamed, against prose's", lines.finished.finished.removed, plain.finished.finished.removed + 2 * BOUNDS.piece * lines.density.html);
  });

  it('draws a long line of Arabic with Latin terms in a list item, a quote, a heading, a table cell (at the top, in a list item and in a quote), a list of its items, a raw wrapper and a raw block a part at a time, streamed, finished and opened again', async (t) => {
    const figures = {};
    for (const kind of ['prose', ...Object.keys(HELD)]) {
      const reply = answerOf(kind === 'prose' ? prose(64 * 1024, seeded(3)) : HELD[kind](64 * 1024, seeded(3)));
      const steps = await streamInSteps(win, reply);
      const opened = await openAnswer(driver, steps.id, reply.closing);
      figures[kind] = { ...steps, opened };
    }
    await saveScreenshot(driver, 'drawing-direction-held.png');
    assert.equal(await widened(), false, 'the window is wider than its view');
    t.diagnostic(`opened again (ms), the longest frame gap: ${Object.entries(figures).map(([kind, f]) => `${kind} ${f.opened.ms}, ${f.opened.held}`).join('; ')}`);
    t.diagnostic(`the work: ${JSON.stringify(Object.fromEntries(Object.entries(figures).map(([kind, f]) => [kind, { finished: f.finished.finished, opened: f.opened.work }])))}`);
    const plain = figures.prose;
    for (const [kind, { streamed, finished, opened, density }] of Object.entries(figures)) {
      if (kind === 'prose') continue;
      // Streamed a slice a drawing: each drawing puts in its slice and the part it draws in pieces.
      atMost(`${kind}: the most one drawing put into the page while it streamed`, streamed.streaming.largest.inserted, (BOUNDS.drawing + 2 * BOUNDS.piece) * density.html);
      // Finished: a tail, not a second drawing; each drawing a budget and a part.
      if (!REPLACED.has(kind)) atMost(`${kind}: characters taken out and put in again once it had streamed, against prose's`, finished.finished.removed, plain.finished.finished.removed + 2 * BOUNDS.piece * density.html);
      atMost(`${kind}: the most one drawing put into the page once it had streamed`, finished.finished.largest.inserted, (BOUNDS.drawing + 3 * BOUNDS.piece) * density.html);
      // Opened again: drawn from its end a part at a time, the engine's direction work about the bare line's.
      atMost(`${kind}: the most one drawing put into the page opening it`, opened.work.finished.largest.inserted, (BOUNDS.drawing + 3 * BOUNDS.piece) * density.html);
      atMost(`${kind}: the direction work opening it, against the bare line's`, opened.work.turns, 1.25 * figures.line.opened.work.turns);
      for (const count of ['read', 'written', 'elements']) atMost(`${kind} opened again, ${count}, against prose's`, opened.work[count], 4 * plain.opened.work[count]);
    }

    // A copy across the parts of the line gives it as written, in a list item, a quote and a table's cell.
    const words = rtlWords(seeded(9), 6000);
    for (const [text, holder] of [
      [`- ${words}`, 'li'],
      [`> ${words}`, 'blockquote p'],
      [`| a | b |\n|---|---|\n| x | ${words} |`, 'td:last-child']
    ]) {
      await stream(text);
      const seen = await driver.executeScript(
        `const body = [...document.querySelectorAll('[data-testid=chat-message][data-role=assistant] [data-testid=message-body]')].at(-1);
         const parts = [...body.querySelectorAll(':scope > [data-spaced]')];
         const range = document.createRange();
         range.setStartBefore(parts[0].previousElementSibling);
         range.setEndAfter(parts.at(-1));
         getSelection().removeAllRanges();
         getSelection().addRange(range);
         const data = new DataTransfer();
         document.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
         getSelection().removeAllRanges();
         const html = document.createElement('div');
         html.innerHTML = data.getData('text/html');
         return { parts: parts.length, copied: data.getData('text/plain'), held: [...html.querySelectorAll(arguments[0])].map((element) => element.textContent.replaceAll('\u200b', '')) };`,
        holder
      );
      assert.ok(seen.parts >= 3, `${seen.parts} parts of ${holder}`);
      assert.ok(seen.copied.trim().endsWith(words), `the copy across the parts of ${holder} ends with the line as written`);
      assert.equal(seen.copied.split(words.slice(0, 40)).length - 1, 1, `the line copied once from ${holder}`);
      assert.deepEqual(seen.held.filter((text) => text.length > 1000), [words], `the ${holder} copied as one`);
    }
  });

  it('draws right-to-left prose with Latin terms with direction work linear in its length, finishing and opening a few parts at a time', async (t) => {
    const figures = {};
    for (const kb of [32, 128]) figures[kb] = await compare('rtlProse', kb * 1024);
    await saveScreenshot(driver, 'drawing-direction-prose.png');
    t.diagnostic(`sent -> drawn, opened again (ms): ${times(figures)}`);
    t.diagnostic(`the longest frame gaps once streamed and while opened again (ms): ${holds(figures)}`);
    t.diagnostic(`the work opened again: ${told(figures, 'opened')}`);
    // Its paragraphs are as long at any length: four times the text, about four times the direction work.
    grows('the direction work of the prose opened again', figures[32].rtlProse.opened.work.turns, figures[128].rtlProse.opened.work.turns, 4);
    const { rtlProse: rtl, prose: plain } = figures[128];
    for (const count of ['read', 'written', 'elements']) atMost(`128 KB opened again, ${count}, against prose's`, rtl.opened.work[count], 4 * plain.opened.work[count]);
    atMost('the most one drawing put into the page opening 128 KB', rtl.opened.work.finished.largest.inserted, (BOUNDS.drawing + 3 * BOUNDS.piece) * rtl.density.html);
    // Streamed a slice a drawing, 64 KB: once streamed, the blocks that differ from the whole render
    // (its paragraphs are longer than a part of one) are replaced a few at a time, no drawing putting
    // in more than a drawing's budget and a part.
    const rtl64 = await streamInSteps(win, answer('rtlProse', 64 * 1024));
    t.diagnostic(`streamed in steps, finished: ${JSON.stringify(rtl64.finished.finished)}`);
    atMost('the most one drawing put into the page once 64 KB had streamed', rtl64.finished.finished.largest.inserted, (BOUNDS.drawing + 3 * BOUNDS.piece) * rtl64.density.html);
  });
});

/** The times of `figures` (by size, by kind: streamed, opened again) as a line. */
const times = (figures) =>
  Object.entries(figures)
    .flatMap(([kb, kinds]) => Object.entries(kinds).map(([kind, { streamed, opened }]) => `${kind} ${kb} KB ${streamed.ms} / ${opened.ms}`))
    .join('; ');

/** The longest frame gaps of `figures` once streamed and while opened again, as a line. */
const holds = (figures) =>
  Object.entries(figures)
    .flatMap(([kb, kinds]) => Object.entries(kinds).map(([kind, { streamed, opened }]) => `${kind} ${kb} KB ${streamed.held.finished} / ${opened.held}`))
    .join('; ');

/** The counts of `figures` of the phase `phase` (streamed, opened), as JSON. */
const told = (figures, phase) =>
  JSON.stringify(Object.fromEntries(Object.entries(figures).map(([kb, kinds]) => [kb, Object.fromEntries(Object.entries(kinds).map(([kind, f]) => [kind, f[phase].work]))])));
