// The work the real window's display does while answers of element-heavy shapes stream and once
// they finish, counted by the display itself (support/drawing.mjs): a count is the same on any
// machine, where a time depends on the machine and its load. 128 KB streams in 1 KB deltas 10 ms
// apart, faster than a drawing takes in tables, so that the page is still drawing when the answer
// ends; each drawing is drawn as often as the machine gets to it, and what the display bounds
// whatever the pace is judged:
//   - while the answer streams, no drawing puts more elements into the page than the display's
//     budgets allow (what a drawing takes in, and the block it draws in pieces), nor more characters
//     than a drawing takes in and that block;
//   - once it has ended, no drawing puts more into the page than the text's longest block and a
//     drawing's budget: the blocks that differ from the whole render are replaced a few at a time.
// The longest frame gaps, while streaming and once finished, are printed as figures.
// The shapes: tables of 4 and 64 columns, a table too wide to draw as one (shown as its text),
// a paragraph of backticks, lists nested eight deep and link definitions with references to them.
// Before, a drawing of a table took in as many cells as fit the characters of one of prose (up to
// 270 ms while a wide table streamed, prose 85 ms), and a finished answer drawn in pieces was drawn
// whole again at once: 570-720 ms for tables and lists, prose 220 ms.

import { after, before, describe, it } from 'node:test';
import { BOUNDS, answerOf, atMost, lines, prose, seeded, streamAnswer, words } from './support/drawing.mjs';
import { messageItem, response, scriptPlain } from './support/model.mjs';
import { openWindow, signIn } from './support/window.mjs';

const ada = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };
const LENGTH = 128 * 1024;
/**
 * The time between two deltas: 100 KB a second, faster than a drawing takes in tables, so that the
 * page is still drawing when the answer ends and the finished drawing draws the rest as well.
 */
const PAUSE_MS = 10;

/** A table of `columns` columns to at least `length` characters, a row a line: a header, then rows of cells `row.column`. */
const table = (length, columns) => {
  const row = (cell) => `| ${Array.from({ length: columns }, (_, j) => cell(j)).join(' | ')} |`;
  return lines(length, (i) => (i === 0 ? row((j) => `c${j}`) : i === 1 ? row(() => '---') : row((j) => `${i - 2}.${j}`)));
};

/** The texts, each of at least `length` characters, by shape; each but prose is one block that no blank line ends. */
const SHAPES = {
  prose,
  'table of 4 columns': (length) => table(length, 4),
  'table of 64 columns': (length) => table(length, 64),
  // Wider than the display draws as a table: shown as its text.
  'table of 80 columns': (length) => table(length, 80),
  backticks: (length) => `Here: ${'`'.repeat(length)}`,
  'lists nested 8 deep': (length, random) => lines(length, (i) => `${'  '.repeat(i % 8)}- ${words(random, 8)}`),
  'link definitions': (length, random) => {
    const half = lines(length / 2, (i) => `[l${i}]: https://example.org/${i} "T${i}"`);
    const count = half.split('\n').length;
    let i = 0;
    return `${half}\n\n${lines(length / 2, () => words(random, 12).replace(/(\w+)$/, (w) => `[${w}][l${i++ % count}]`))}`;
  }
};

describe('the work of drawing element-heavy answers while they stream and once they finish', () => {
  let win;
  let driver;

  before(async () => {
    // Painting on the CPU without compositing, as the window does where there is no GPU.
    win = await openWindow({ accounts: [ada] }, { WEBKIT_DISABLE_COMPOSITING_MODE: '1' });
    ({ driver } = win);
    await signIn(driver, ada);
    // The title of every chat: the model's last plain answer repeats.
    await scriptPlain(win.backend.baseUrl, response('resp_title', [messageItem('Drawing')], 'Drawing'));
  });

  after(() => win?.close());

  it('writes and puts in no more at a drawing than the display allows while they stream, and replaces a few blocks at a time once they finish', async (t) => {
    const figures = {};
    for (const kind of Object.keys(SHAPES)) {
      const reply = answerOf(SHAPES[kind](LENGTH, seeded(1)));
      const streamed = await streamAnswer(win, reply, { pauseMs: PAUSE_MS });
      // Its longest block, which the display puts in whole once the answer has ended where it drew it in pieces.
      figures[kind] = { ...streamed, longestBlock: Math.max(...reply.text.split(/\n[ \t]*\n/).map((block) => block.length)) };
    }
    const held = Object.fromEntries(Object.entries(figures).map(([kind, f]) => [kind, f.held]));
    t.diagnostic(`longest frame gap while streaming and once finished (ms): ${JSON.stringify(held)}`);
    const drawings = Object.fromEntries(Object.entries(figures).map(([kind, f]) => [kind, { streaming: f.work.streaming, finished: f.work.finished, density: f.density }]));
    t.diagnostic(`the drawings: ${JSON.stringify(drawings)}`);
    for (const [kind, { work, density, longestBlock }] of Object.entries(figures)) {
      // What a drawing takes in and the block it draws in pieces, in the elements and characters of
      // HTML this text makes of them (a first drawing that takes in a drawing's worth of a table
      // puts all its cells in at once).
      const streaming = BOUNDS.drawing + 4 * BOUNDS.piece;
      atMost(`${kind}: the most elements one drawing put into the page while it streamed`, work.streaming.largest.elements, Math.max(BOUNDS.drawingElements + 3 * BOUNDS.pieceElements, streaming * density.elements));
      atMost(`${kind}: the most one drawing put into the page while it streamed`, work.streaming.largest.inserted, streaming * density.html);
      atMost(`${kind}: the most one drawing put into the page once it had streamed`, work.finished.largest.inserted, (longestBlock + BOUNDS.drawing + 2 * BOUNDS.piece) * density.html);
    }
  });
});
