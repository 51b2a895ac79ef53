import { afterEach, describe, expect, it, vi } from 'vitest';
import { DRAW_BUDGET, DRAW_ELEMENTS, PIECE, PIECE_ELEMENTS, StreamingMarkdown, type MarkdownBlock } from './blocks';
import { MAX_NESTING, MAX_TABLE_CELLS, markdown, PARAGRAPH_PART, renderMarkdown, RUN_BREAK } from './render';

const fence = '```';

/** Documents whose blocks only show what they are several lines after they begin. */
const DOCUMENTS: [string, string][] = [
  ['headings, setext headings and paragraphs', '# Title\n\nIntro line\nsecond line  \nhard break\n\nSetext one\n===\n\nSetext two\n---\ntext\n\n---\n\n## Done'],
  ['a list that goes on after blank lines', '- one\n- two\n\n- three, loose\n\n  continued in the item\n\n  - nested\n  - nested too\n\nafter the list\n\n1. first\n2. second\n\n\n3) other kind\n\n- [x] done\n- [ ] open'],
  ['a fenced code block with blank lines', `Code:\n\n${fence}ts\nconst a = 1;\n\n\nconst b = 2;\n  indented\n${fence}\n\nAfter.\n\n~~~\ntilde\n\n${fence}\nnot a close\n~~~\n\n${fence}\nnever closed\n\n# not a heading`],
  ['a paragraph that a fence or inline code follows', `para\n${fence}x\` inline\nmore\n\npara\n${fence}\nreal code\n${fence}\nend`],
  ['a table whose delimiter row turns out to be text', 'para\n| a | b |\n|---|---|x\nmore\n\nnext'],
  ['a table after a paragraph', 'Before the table\n| a | b |\n|---|:-:|\n| 1 | **2** |\n| 3 | [x](https://example.org) |\n\n| not | a table |\n|--|\n\nlast'],
  ['block quotes with lazy lines', '> quoted\nlazy line\n> - item\n>   more\n\n> second\n\n>> nested\n\nplain'],
  ['indented code and list item paragraphs', 'text\n\n    indented code\n\n    still code\n\n- item\n\n f\n\n- item\n\n  foo\n\nend'],
  ['inline markup across lines', 'Some *emphasis\nacross* lines, **strong**, ~~gone~~, `code`, <https://example.org>, www.example.com and a [link](https://example.org "t").\n\nLast line.'],
  ['blank lines and spaces at the ends', '\n\n  \nfirst\n\n\n\n   \nsecond   \n\n\n'],
  ['line ends written as CR LF and as CR', `# Title\r\n\r\nline one\r\nline two\r\n\r\n- a\r\n- b\r\n\r\n${fence}\r\ncode\r\n\r\n${fence}\r\nold\rstyle\r\rends\r\r\n| a | b |\r\n|---|---|\r\n| 1 | 2 |\r\n\r\nSetext\r\n===\r\nlast`],
  ['raw tags the display does not keep', 'Give the page a name with the <title> element. This sentence must stay visible.\n\n<style>body { display: none }</style> and <textarea rows="2">\n\n- an <iframe src="https://example.org"> item\n- <xmp>\n\n> quoted <plaintext> text\n\n<!-- a comment -->\n<script>alert(1)</script>\n\n<select><option>x</option></select> and <template>t</template>, <div> and </p>\n\nThe end.'],
  ['raw tags that are kept or not', 'Some <strong>bold <em>and</em></strong> text<br>\nand <code>x < y</code>, <a href="https://example.org">a link</a>.\n\n| a | b |\n|---|---|\n| one<br>two | <span>s</span> |\n\n<strong>unclosed here\n\nstill plain </strong> and <code>open <kbd> 1 < 2\n\nThe end.'],
  ['link definitions before their links', '[docs]: https://example.org/docs "Docs"\n[Site  Map]:\n  /settings\n  \'Settings\'\n\n> [quoted]: /q\n\nSee [the docs][docs], [site map] and [quoted][].\n\n- [again][DOCS]\n\n[docs]: https://example.org/other\n\n| [docs] | [x][quoted] |\n|---|---|\n\n# [Site Map]\n\n[unknown] and [docs] again']
];

/**
 * Documents whose blocks, while they stream, may differ from the whole render of the text so far
 * (a link defined after it is used, raw HTML across blocks): drawn as the whole render when finished.
 */
const WHOLE_DOCUMENTS: [string, string][] = [
  ['reference links defined later', 'See [the docs][docs] and [site].\n\n- [again][docs]\n\n[docs]: https://example.org/docs "Docs"\n[site]: /settings'],
  ['a raw block that spans blocks', '<div class="x">\n\nInside *markdown*\n\n</div>\n\nOut <b>bold\n\nstill bold?'],
  ['line breaks written as CR LF', '# Title\r\n\r\nline one\r\nline two\r\n\r\n- a\r\n- b\r\n'],
  [
    'links defined later in quotes, lists and tables, with CR LF line ends',
    '# [Title][t]\r\n\r\n> [quoted][q] and [t]\r\n\r\n- [item][Q]\r\n- [t][]\r\n\r\n| [cell][q] | b |\r\n|---|---|\r\n\r\n> [q]: /quoted\r\n\r\n- [t]:\r\n  https://example.org/t\r\n  "Title"\r\n\r\n[q]: /second-wins-not\r\n\r\n[T]: /neither'
  ],
  ['a definition that later turns out to be text', 'Use [x] here.\n\nthen\n[x]: /not-a-definition\n\n- [y]\n\n[y]: /y "a title\nacross lines"']
];

/** A small deterministic random source, so that a failure can be replayed. */
function random(seed: number): () => number {
  let state = seed;
  return () => {
    state = (state * 1_103_515_245 + 12_345) % 2_147_483_648;
    return state / 2_147_483_648;
  };
}

/** The pieces a stream may bring: one character each, or chunks of up to `max` characters. */
function pieces(text: string, how: 'chars' | number, seed = 1): string[] {
  if (how === 'chars') return [...text];
  const next = random(seed);
  const out: string[] = [];
  for (let at = 0; at < text.length; ) {
    const size = 1 + Math.floor(next() * how);
    out.push(text.slice(at, at + size));
    at += size;
  }
  return out;
}

const joined = (blocks: readonly MarkdownBlock[]) => blocks.map((b) => b.html).join('');
const sum = (lengths: number[]) => lengths.reduce((a, b) => a + b, 0);
/** A text with its line ends as the reader reads them. */
const lineFeeds = (text: string) => text.replace(/\r\n?/g, '\n');

/** The lengths of the texts the reader is given while `run` runs (added to `lengths` as they come). */
function read(run: () => void, lengths: number[] = []): number[] {
  const parse = markdown.parse;
  const spy = vi.spyOn(markdown, 'parse').mockImplementation((src, env) => {
    lengths.push(src.length);
    return parse.call(markdown, src, env);
  });
  try {
    run();
  } finally {
    spy.mockRestore();
  }
  return lengths;
}

/** Finishes `view` with `text`: draws it until no drawing is left for later; answers the last blocks. */
function finish(view: StreamingMarkdown, text: string): readonly MarkdownBlock[] {
  let blocks = view.update(text, false);
  for (let drawings = 1; view.behind; drawings++) {
    expect(drawings, 'drawings of a finished text').toBeLessThan(1000);
    blocks = view.update(text, false);
  }
  return blocks;
}

/** Streams `parts`, checking each step, then finishes; answers the finished HTML. */
function stream(parts: string[], check?: (text: string, blocks: readonly MarkdownBlock[], before: readonly MarkdownBlock[]) => void): string {
  const view = new StreamingMarkdown();
  let text = '';
  let before: readonly MarkdownBlock[] = [];
  for (const part of parts) {
    text += part;
    const blocks = view.update(text, true);
    check?.(text, blocks, before);
    before = blocks;
  }
  return joined(finish(view, text));
}

describe('the streamed Markdown display', () => {
  describe.each(DOCUMENTS)('%s', (_, doc) => {
    it.each([['one character at a time', 'chars' as const], ['chunks of up to 7', 7], ['chunks of up to 40', 40]])(
      'draws every step as the whole render of the text so far, keeping settled blocks: %s',
      (__, how) => {
        const finished = stream(pieces(doc, how), (text, blocks, before) => {
          expect(joined(blocks), JSON.stringify(text)).toBe(renderMarkdown(text));
          // Every block before the last one of the previous step is the same object: its nodes stay.
          for (let i = 0; i < before.length - 1; i++) expect(blocks[i]).toBe(before[i]);
        });
        expect(finished).toBe(renderMarkdown(doc));
      }
    );

    it('finishes as the whole render from any split into two deltas', () => {
      for (let at = 0; at <= doc.length; at++) {
        expect(stream([doc.slice(0, at), doc.slice(at)]), `split at ${at}`).toBe(renderMarkdown(doc));
      }
    });
  });

  it.each(WHOLE_DOCUMENTS)('draws %s as the whole render once finished, from any split', (_, doc) => {
    for (const how of ['chars', 3, 11] as const) expect(stream(pieces(doc, how))).toBe(renderMarkdown(doc));
    for (let at = 0; at <= doc.length; at++) {
      expect(stream([doc.slice(0, at), doc.slice(at)]), `split at ${at}`).toBe(renderMarkdown(doc));
    }
    expect(joined(new StreamingMarkdown().update(doc, false))).toBe(renderMarkdown(doc));
  });

  it('shows an answer that names elements in its text as written at every step', () => {
    const answer =
      'Give the page a name with the <title> element. This sentence must stay visible.\n\n' +
      'Styles go in <style>, scripts in <script type="module">, and </textarea> closes a field.\n\n' +
      'A <div class="note"> in a sentence, a <select> and an <iframe>.\n\nThe last sentence.';
    const host = document.createElement('div');
    const squashed = (text: string) => text.replace(/\s+/g, ' ').trim();
    stream(pieces(answer, 'chars'), (text, blocks) => {
      host.innerHTML = joined(blocks);
      expect(squashed(host.textContent ?? ''), JSON.stringify(text)).toBe(squashed(text));
    });
    host.innerHTML = stream(pieces(answer, 'chars'));
    expect(squashed(host.textContent ?? '')).toBe(squashed(answer));
    expect(host.querySelectorAll('p')).toHaveLength(4);
  });

  it('settles blocks as the text grows and reads only what is still open', () => {
    const view = new StreamingMarkdown();
    const paragraphs = Array.from({ length: 200 }, (_, i) => `Paragraph ${i} with *some* text.\n\n`);
    let text = '';
    let blocks: readonly MarkdownBlock[] = [];
    for (const paragraph of paragraphs) blocks = view.update((text += paragraph), true);
    expect(blocks.length).toBeGreaterThanOrEqual(199);
    expect(blocks[0]!.html).toBe('<p>Paragraph 0 with <em>some</em> text.</p>\n');
  });

  it.each([
    ['a finished text that is not the streamed one', 'Hello *wor', false, 'Goodbye **all**'],
    ['a text replaced while it streams', '# One\n\ntwo\n\nthree', true, '# Uno\n\ndos']
  ])('starts over for %s', (_, streamed, streaming, next) => {
    const view = new StreamingMarkdown();
    view.update(streamed, true);
    expect(joined(view.update(next, streaming))).toBe(renderMarkdown(next));
  });

  it('renders a finished text seen first, such as one from the history, whole at once', () => {
    const view = new StreamingMarkdown();
    const doc = DOCUMENTS[1]![1];
    const blocks = view.update(doc, false);
    expect(blocks).toHaveLength(1);
    expect(blocks[0]!.html).toBe(renderMarkdown(doc));
    expect(view.update(doc, false)).toBe(blocks);
    expect(view.update('', false)).toEqual([]);
  });
});

describe('a long answer', () => {
  // Every kind of block above many times over, with a fenced block and a list of several
  // kilobytes (each within a piece: see below for longer ones), and the document whose fence
  // never closes at the end.
  const open = DOCUMENTS.find(([name]) => name.startsWith('a fenced code block'))![1];
  const longFence = `${fence}py\n${Array.from({ length: 400 }, (_, i) => (i % 7 === 0 ? '' : `line_${i} = {"k": [${i}]}`)).join('\n')}\n${fence}`;
  const longList = Array.from({ length: 80 }, (_, i) => `- item ${i}${i % 10 === 0 ? '\n\n  more of it' : ''}`).join('\n');
  const rest = DOCUMENTS.filter(([, doc]) => doc !== open).map(([, doc]) => doc);
  const doc = [...Array.from({ length: 40 }, () => rest).flat(), longFence, longList, ...rest, open].join('\n\n');

  afterEach(() => vi.restoreAllMocks());

  it('opened whole, is read once and drawn as the whole render', () => {
    expect(doc.length).toBeGreaterThan(40_000);
    let blocks: readonly MarkdownBlock[] = [];
    const lengths = read(() => (blocks = new StreamingMarkdown().update(doc, false)));
    expect(joined(blocks)).toBe(renderMarkdown(doc));
    expect(lengths).toEqual([lineFeeds(doc).length]);
  });

  it('streamed in pieces of up to 3,000 characters, draws each step as the whole render of the text so far', () => {
    const parts = pieces(doc, 3000, 7);
    const drawn: [string, string][] = [];
    let finished = '';
    const lengths = read(() => {
      finished = stream(parts, (text, blocks) => {
        if (drawn.length % 5 === 0 || text.length > doc.length - 3000) drawn.push([text, joined(blocks)]);
        else drawn.push(['', '']);
      });
    });
    for (const [text, html] of drawn) if (text !== '') expect(html, `${text.length} characters`).toBe(renderMarkdown(text));
    expect(finished).toBe(renderMarkdown(doc));
    // Only the open part is read at each step: the longest is about the longest block, never the
    // whole answer; all of it together is a small multiple of the answer.
    expect(Math.max(...lengths)).toBeLessThan(doc.length / 3);
    expect(sum(lengths)).toBeLessThan(3 * doc.length);
  });

  // Long enough for many blocks, short enough to be drawn whole quickly.
  const shorter = [...Array.from({ length: 8 }, () => rest).flat(), open].join('\n\n');
  const withCrLf = shorter.replace(/\n/g, '\r\n');
  const linked = shorter.slice(0, shorter.length - open.length).replace(/Last line\./g, 'Last [line][end].');
  const linkedLater = `${linked}[end]: https://example.org/end "End"\n\n${open}`;
  const linkedBefore = `[end]: https://example.org/end "End"\n\n${linked}${open}`;

  it('with CR LF line ends, opened or streamed, is read exactly as the same text with line feeds', () => {
    expect(withCrLf.length).toBeGreaterThan(shorter.length + 1000);
    let blocks: readonly MarkdownBlock[] = [];
    const plain = read(() => new StreamingMarkdown().update(withCrLf.replace(/\r\n?/g, '\n'), false));
    expect(read(() => (blocks = new StreamingMarkdown().update(withCrLf, false)))).toEqual(plain);
    expect(joined(blocks)).toBe(renderMarkdown(withCrLf));
    // Split inside a CR LF pair as well as between pairs.
    const parts = pieces(withCrLf, 3000, 11);
    expect(parts.some((part) => part.startsWith('\n'))).toBe(true);
    let finished = '';
    const streamed = read(() => (finished = stream(parts)));
    expect(finished).toBe(renderMarkdown(withCrLf));
    expect(Math.max(...streamed)).toBeLessThan(shorter.length / 3);
    expect(sum(streamed)).toBeLessThan(3 * shorter.length);
  });

  it('with a link defined at its end or its start, opened from the history, is read once', () => {
    expect(renderMarkdown(linkedLater)).toContain('<a href="https://example.org/end"');
    for (const text of [linkedLater, linkedBefore]) {
      let blocks: readonly MarkdownBlock[] = [];
      expect(read(() => (blocks = new StreamingMarkdown().update(text, false)))).toEqual([lineFeeds(text).length]);
      expect(joined(blocks)).toBe(renderMarkdown(text));
    }
  });

  it.each([
    ['at its end, is read again whole once finished', linkedLater, true],
    ['at its start, is not read again once finished', linkedBefore, false]
  ])('streamed with a link defined %s', (_, text, again) => {
    const view = new StreamingMarkdown();
    let streamed = '';
    for (const part of pieces(text, 3000, 5)) view.update((streamed += part), true);
    let blocks: readonly MarkdownBlock[] = [];
    const lengths = read(() => (blocks = finish(view, text)));
    expect(joined(blocks)).toBe(renderMarkdown(text));
    // The open part, then (where blocks were read without the definition) the whole text.
    if (again) expect(lengths.slice(1)).toEqual([lineFeeds(text).length]);
    else expect(sum(lengths)).toBeLessThan(4 * 4096);
  });
});

describe('an open block that keeps growing', () => {
  afterEach(() => vi.restoreAllMocks());
  const template = (blocks: readonly MarkdownBlock[]) => {
    const shown = document.createElement('template');
    shown.innerHTML = joined(blocks);
    return shown.content;
  };
  const letters = (text: string | null | undefined) => (text ?? '').replace(/[^\p{L}\p{N}]/gu, '');
  const size = 4 * PIECE;
  const sentence = 'the lantern keeps a steady light over every page ';
  const lines = (count: number, line: (i: number) => string) => Array.from({ length: count }, (_, i) => line(i)).join('\n');
  const cells = (count: number, cell: (i: number) => string) => `| ${Array.from({ length: count }, (_, i) => cell(i)).join(' | ')} |`;
  /**
   * Texts that no blank line ends, so that nothing in them settles while they stream; those of many
   * elements (slow to sanitise in a test's document) shorter.
   */
  const TEXTS: [string, string][] = [
    ['a paragraph of unclosed brackets', sentence.replace(/(\w+)/g, '[$1').repeat(size / sentence.length)],
    ['a paragraph of nested emphasis', `${'*a **a '.repeat(size / 28)}b${' a** a*'.repeat(size / 28)}`],
    ['a paragraph of short lines', `${sentence}\n`.repeat(size / sentence.length)],
    ['one word', 'Zm9vYmFyYmF6cXV4'.repeat(size / 16)],
    ['a run of link openers', '[a]('.repeat(size / 4)],
    ['a run of code spans', '`a` '.repeat(size / 16)],
    ['a list', `- ${sentence}\n`.repeat(size / sentence.length)],
    ['nested lists', lines(size / 80, (i) => `${'  '.repeat(i % 6)}- item ${i} ${sentence.slice(0, 20)}`)],
    ['a code block that never closes', `\`\`\`py\n${'value = compute(x_1, *args)  # [note\n'.repeat(size / 38)}`],
    ['a table of four columns', `${cells(4, (i) => `h${i}`)}\n${cells(4, () => '---')}\n${lines(size / 120, (i) => cells(4, (j) => `r${i}c${j}`))}`],
    ['a table of 1,000 columns', `${cells(1000, (i) => `h${i}`)}\n${cells(1000, () => '-')}\n${lines(size / 4000, (i) => cells(1000, () => `v${i}`))}`],
    // One line of raw elements: the display keeps MAX_NESTING of them, the rest is text, and the
    // pieces after the first go on inside the same raw block.
    ['raw HTML nested 3,000 deep', `${'<div>'.repeat(3000)} the sentence in the middle ${'</div>'.repeat(3000)}`],
    ['a raw block of lines', `<div>\n${lines(size / 40, (i) => `<p>line ${i} <em>of</em> <span>the</span></p>`)}`]
  ];

  it.each(TEXTS)('%s is read and drawn a piece at a time, the pieces kept, and ends as the whole render', (_, text) => {
    const view = new StreamingMarkdown();
    const whole = renderMarkdown(text);
    let before: readonly MarkdownBlock[] = [];
    let most = 0;
    for (const step of [400, 2000]) {
      for (let at = step, previous = 0, n = 0; previous < text.length; previous = at, at += step, n++) {
        const sofar = text.slice(0, at);
        let blocks: readonly MarkdownBlock[] = [];
        const lengths = read(() => (blocks = view.update(sofar, true)));
        // A drawing reads the open block, at most a piece, and what came since the last drawing.
        expect(sum(lengths), `${at} characters`).toBeLessThanOrEqual(3 * PIECE + 4 * (Math.min(at, text.length) - previous));
        before = check(blocks, before, n % 8 === 0 ? sofar : null);
        most = Math.max(most, blocks.length);
      }
      const lengths = read(() => expect(joined(finish(view, text))).toBe(whole));
      expect(lengths).toEqual([text.length]);
      before = view.update('', true);
    }
    // Drawn in pieces: a text of many elements in more.
    expect(most).toBeGreaterThanOrEqual(Math.min(4, text.length / PIECE));
  });

  /** Checks a drawing against the one before it, and (given `sofar`) against the text so far; answers it. */
  function check(blocks: readonly MarkdownBlock[], before: readonly MarkdownBlock[], sofar: string | null): readonly MarkdownBlock[] {
    // The settled blocks and the pieces stay the same objects, so that their nodes stay.
    for (let i = 0; i < before.length - 1 && i < blocks.length - 1; i++) expect(blocks[i]).toBe(before[i]);
    // The last block (the open one, or the last piece) is at most two pieces, and of not too many elements.
    const last = template(blocks.slice(-1));
    expect(last.textContent!.replaceAll(RUN_BREAK, '').trim().length).toBeLessThanOrEqual(2 * PIECE);
    expect(last.querySelectorAll('*').length).toBeLessThanOrEqual(2 * PIECE_ELEMENTS);
    // Nothing of the text is missing, doubled or out of order: what is shown reads as the whole render.
    if (sofar !== null) {
      const shown = letters(template(blocks).textContent);
      expect(shown, `${sofar.length} characters`).toBe(letters(template([{ html: renderMarkdown(sofar) }]).textContent));
    }
    return blocks;
  }
});

describe('a streaming text that comes faster than a drawing takes in', () => {
  afterEach(() => vi.restoreAllMocks());
  const letters = (text: string | null | undefined) => (text ?? '').replace(/[^\p{L}\p{N}]/gu, '');
  const shown = (blocks: readonly MarkdownBlock[]) => {
    const template = document.createElement('template');
    template.innerHTML = joined(blocks);
    return letters(template.content.textContent);
  };
  const paragraphs = Array.from({ length: 1200 }, (_, i) => (i % 7 === 3 ? 'Zm9vYmFyYmF6cXV4'.repeat(40) : `Paragraph ${i} of plain words.`));
  const text = paragraphs.join('\n\n');

  it('is drawn over several drawings, each taking in at most DRAW_BUDGET more, and ends as the whole render', () => {
    expect(text.length).toBeGreaterThan(4 * DRAW_BUDGET);
    const view = new StreamingMarkdown();
    let before = '';
    let drawings = 0;
    do {
      let blocks: readonly MarkdownBlock[] = [];
      const lengths = read(() => (blocks = view.update(text, true)));
      drawings++;
      // What is shown is where the text begins, and grows by at most a drawing's share.
      const now = shown(blocks);
      expect(letters(text).startsWith(now)).toBe(true);
      expect(now.length).toBeGreaterThan(before.length);
      expect(now.length - before.length).toBeLessThanOrEqual(DRAW_BUDGET);
      expect(sum(lengths)).toBeLessThanOrEqual(2 * DRAW_BUDGET);
      before = now;
    } while (view.behind && drawings < 100);
    expect(drawings).toBeGreaterThan(4);
    expect(before).toBe(letters(text));
    // The same text with nothing left to draw is not read again.
    expect(read(() => view.update(text, true))).toEqual([]);
    expect(joined(finish(view, text))).toBe(renderMarkdown(text));
    expect(view.behind).toBe(false);
  });
});

describe('a finished text drawn in pieces', () => {
  afterEach(() => vi.restoreAllMocks());
  const letters = (blocks: readonly MarkdownBlock[]) => {
    const template = document.createElement('template');
    template.innerHTML = joined(blocks);
    return (template.content.textContent ?? '').replace(/[^\p{L}\p{N}]/gu, '');
  };
  const prose = Array.from({ length: 30 }, (_, i) => `Paragraph ${i} of plain *words*.`).join('\n\n');
  const list = Array.from({ length: 1500 }, (_, i) => `${'  '.repeat(i % 4)}- item ${i} of the list`).join('\n');
  const text = `${prose}\n\n${list}\n\n${prose.replace(/Paragraph/g, 'Closing')}`;

  it('is finished over the next drawings, each showing every word once, keeping the blocks that were right', () => {
    expect(text.length).toBeGreaterThan(2 * DRAW_BUDGET);
    const view = new StreamingMarkdown();
    let blocks: readonly MarkdownBlock[] = [];
    for (let at = 2000; at < text.length + 2000; at += 2000) blocks = view.update(text.slice(0, at), true);
    const streamed = blocks;
    const paragraph = blocks.find((block) => block.html.startsWith('<p>Paragraph 0'))!;
    // The drawing that ends the stream leaves it as it is.
    blocks = view.update(text, false);
    expect(blocks).toEqual(streamed);
    expect(view.behind).toBe(true);
    const all = letters(streamed);
    let drawings = 0;
    while (view.behind) {
      const lengths = read(() => (blocks = view.update(text, false)));
      expect(sum(lengths), `drawing ${drawings}`).toBeLessThanOrEqual(text.length);
      expect(letters(blocks), `drawing ${drawings}`).toBe(all);
      expect(++drawings).toBeLessThan(50);
    }
    expect(drawings).toBeGreaterThan(2);
    expect(joined(blocks)).toBe(renderMarkdown(text));
    expect(blocks[0]).toBe(paragraph);
  });

  it.each([
    // Emphasis on every line makes an element of every few words: the pieces are cut for their
    // elements, shorter than the whole render's parts, and are all replaced.
    ['Latin words', 'in small steps', 1000, false, (i: number) => `line ${i} of the answer, with a file_${i}.txt and *emphasis*`],
    ['words of mixed scripts', 'in steps of a drawing\'s budget', DRAW_BUDGET, true, (i: number) => `שלום קובץ_${i}.txt the id_${i}א${i % 10} #תג_מערכת_${i} JSON`],
    ['words of mixed scripts', 'in small steps', 1000, true, (i: number) => `שלום קובץ_${i}.txt the id_${i}א${i % 10} #תג_מערכת_${i} JSON`]
  ])('replaces one long paragraph of %s streamed %s a few of its parts at a drawing, keeping those streamed as the whole render writes them', (_, __, step, keeps, line) => {
    const text = `${Array.from({ length: 1400 }, (_, i) => line(i)).join('\n')}\n\nThe end.`;
    expect(text.length).toBeGreaterThan(4 * DRAW_BUDGET);
    const view = new StreamingMarkdown();
    let streamed: readonly MarkdownBlock[] = [];
    for (let at = step; at < text.length + step; at += step) do streamed = view.update(text.slice(0, at), true); while (view.behind);
    let before = view.update(text, false);
    const all = letters(before);
    let drawings = 0;
    while (view.behind) {
      const blocks = view.update(text, false);
      // What a drawing puts in is a few parts of the paragraph, not the whole of it.
      const added = blocks.filter((block) => !before.includes(block));
      expect(letters(added).length, `drawing ${drawings}`).toBeLessThanOrEqual(letters([{ html: renderMarkdown(text.slice(0, DRAW_BUDGET + 2 * PARAGRAPH_PART)) }]).length);
      expect(letters(blocks), `drawing ${drawings}`).toBe(all);
      before = blocks;
      expect(++drawings).toBeLessThan(100);
    }
    expect(joined(before)).toBe(renderMarkdown(text));
    expect(before.length).toBeGreaterThan(text.length / PARAGRAPH_PART - 1);
    // The pieces it streamed in begin and end where the whole render's parts do, and stay as they
    // were drawn: only what was open at the end is laid out again.
    const kept = before.filter((block) => streamed.includes(block));
    if (keeps) expect(kept.length).toBeGreaterThanOrEqual(before.length - 3);
  });

  it('replaces a part of a long paragraph streamed before the definition of a link it names', () => {
    const line = (i: number) => (i === 300 ? 'see [the note] here' : `שלום קובץ_${i}.txt the id_${i}א${i % 10} #תג_מערכת_${i} JSON`);
    const text = `${Array.from({ length: 1400 }, (_, i) => line(i)).join('\n')}\n\n[the note]: https://example.org/note\n\nThe end.`;
    const view = new StreamingMarkdown();
    let streamed: readonly MarkdownBlock[] = [];
    for (let at = 1000; at < text.length + 1000; at += 1000) do streamed = view.update(text.slice(0, at), true); while (view.behind);
    expect(joined(streamed)).not.toContain('href="https://example.org/note"');
    const blocks = finish(view, text);
    expect(joined(blocks)).toBe(renderMarkdown(text));
    expect(joined(blocks)).toContain('href="https://example.org/note"');
    // The rest of the paragraph's parts stay as they were streamed.
    const kept = blocks.filter((block) => streamed.includes(block));
    expect(kept.length).toBeGreaterThanOrEqual(blocks.length - 5);
  });

  it('takes in a text of many elements a few hundred elements at a drawing, a table past its bound of cells as text', () => {
    const table = `| a | b | c | d |\n|---|---|---|---|\n${Array.from({ length: 1500 }, (_, i) => `| ${i}.0 | ${i}.1 | ${i}.2 | ${i}.3 |`).join('\n')}`;
    const view = new StreamingMarkdown();
    let before: readonly MarkdownBlock[] = [];
    let drawings = 0;
    do {
      const blocks = view.update(table, true);
      const added = document.createElement('template');
      added.innerHTML = joined(blocks.filter((block) => !before.includes(block)));
      expect(added.content.querySelectorAll('*').length, `drawing ${drawings}`).toBeLessThanOrEqual(DRAW_ELEMENTS + 2 * PIECE_ELEMENTS);
      before = blocks;
    } while (view.behind && ++drawings < 500);
    expect(drawings).toBeGreaterThan(7500 / (DRAW_ELEMENTS + 2 * PIECE_ELEMENTS));
    // Its rows past the bound of cells are drawn as their text, as the whole render draws them.
    const drawn = document.createElement('template');
    drawn.innerHTML = joined(before);
    expect(drawn.content.querySelectorAll('th, td').length).toBe(MAX_TABLE_CELLS);
    expect(drawn.content.querySelector('pre')?.textContent).toMatch(/^\| \d+\.0 \| /);
    expect(joined(finish(view, table))).toBe(renderMarkdown(table));
  });

  it('goes on with a table wider than the display draws as its text, in every piece', () => {
    const row = (cell: (i: number) => string) => `| ${Array.from({ length: 100 }, (_, i) => cell(i)).join(' | ')} |`;
    const table = [row((i) => `h${i}`), row(() => '-'), ...Array.from({ length: 120 }, (_, n) => row((i) => `${n}.${i}`))].join('\n');
    const view = new StreamingMarkdown();
    let blocks: readonly MarkdownBlock[] = [];
    for (let at = 3000; at < table.length + 3000; at += 3000) blocks = view.update(table.slice(0, at), true);
    expect(blocks.length).toBeGreaterThan(3);
    for (const block of blocks) expect(block.html).toMatch(/^<pre( data-continued| data-parted=""| data-part="" data-parted="")?><code>\| /);
    expect(joined(finish(view, table))).toBe(renderMarkdown(table));
  });
});

describe('a long text seen first complete, drawn from its end', () => {
  const letters = (blocks: readonly MarkdownBlock[]) => {
    const template = document.createElement('template');
    template.innerHTML = joined(blocks);
    return (template.content.textContent ?? '').replace(/[^\p{L}\p{N}]/gu, '');
  };
  const prose = Array.from({ length: 2000 }, (_, i) => (i % 9 === 0 ? `## Part ${i}` : i % 3 === 2 ? `- item ${i} with [a link](https://example.org/${i})` : `Line ${i} of the *answer*, with \`code_${i}\`.`)).join('\n\n');
  const lines = Array.from({ length: 1400 }, (_, i) => `שלום קובץ_${i}.txt the id_${i}א${i % 10} #תג_מערכת_${i} JSON`).join('\n');
  const code = `${fence}js\n${Array.from({ length: 2000 }, (_, i) => `const line${i} = ${i};`).join('\n')}\n${fence}`;

  it.each([
    ['prose of headings, paragraphs and lists', prose],
    ['one paragraph of lines joined by single line ends', lines],
    ['a long code block between paragraphs', `Before it.\n\n${code}\n\n${prose.slice(0, 20_000)}`]
  ])('%s: its end first, then the blocks before it a budget at a time, reading it once', (_, body) => {
    const text = `${body}\n\nThat is all, and the last word is closing.`;
    expect(text.length).toBeGreaterThan(3 * DRAW_BUDGET);
    const view = new StreamingMarkdown({ endFirst: true });
    let blocks: readonly MarkdownBlock[] = [];
    const lengths = read(() => (blocks = view.update(text, false)));
    expect(view.behind && view.growsAbove).toBe(true);
    expect(joined(blocks)).toMatch(/closing\.<\/p>\s*$/);
    let drawings = 1;
    while (view.behind) {
      const before = blocks;
      read(() => (blocks = view.update(text, false)), lengths);
      // The blocks shown stay as they were, below those put above them.
      expect(blocks.slice(blocks.length - before.length)).toEqual(before);
      blocks.slice(blocks.length - before.length).forEach((block, i) => expect(block).toBe(before[i]));
      const added = blocks.slice(0, blocks.length - before.length);
      expect(added.length, `drawing ${drawings}`).toBeGreaterThan(0);
      if (!body.startsWith('Before')) expect(letters(added).length, `drawing ${drawings}`).toBeLessThanOrEqual(DRAW_BUDGET + PIECE);
      expect(++drawings).toBeLessThan(100);
    }
    expect(view.growsAbove).toBe(false);
    expect(drawings).toBeGreaterThan(2);
    expect(joined(blocks)).toBe(renderMarkdown(text));
    expect(lengths).toEqual([text.length]);
    // Given again, it is what is shown.
    expect(view.update(text, false)).toBe(blocks);
  });

  it.each([
    ['a short text', 'A short answer with *emphasis*.', true],
    ['a long text inside a raw quote', `<blockquote>\n\n${prose}\n\n</blockquote>\n\nThe end.`, true],
    ['a long text where the view does not ask for its end first', prose, false]
  ])('draws %s whole at once', (_, text, endFirst) => {
    const view = new StreamingMarkdown({ endFirst });
    expect(joined(view.update(text, false))).toBe(renderMarkdown(text));
    expect(view.behind).toBe(false);
  });

  it('goes on as a new text when another one comes while it is drawn, streamed or whole', () => {
    const view = new StreamingMarkdown({ endFirst: true });
    view.update(prose, false);
    expect(view.behind).toBe(true);
    const streamed = `${prose.slice(0, 1000)} and more`;
    expect(joined(finish(view, streamed))).toBe(renderMarkdown(streamed));
    view.update(prose, false);
    view.update(`${prose}\n\nMore`, true);
    expect(view.growsAbove).toBe(false);
    expect(joined(finish(view, `${prose}\n\nMore`))).toBe(renderMarkdown(`${prose}\n\nMore`));
  });
});

describe('the streamed Markdown display against hostile text', () => {
  const hostile = [
    '<div onclick="steal()">\n\nopen div swallowing <b>later',
    '\n\n<script>alert(1)</script>\n\n<img src=x onerror="alert(2)">\n\n',
    '[click](javascript:alert(3)) <a href="javascript:alert(4)">raw</a>\n\n',
    '<table><tr><td>\n\n<iframe src="https://evil.example"></iframe>\n\n',
    '<svg><script>alert(5)</script></svg> <style>body{display:none}</style>\n\n',
    '<input type="text" value="x"> <span class="fixed inset-0">cover</span>\n\n',
    '```\n</code></pre><script>alert(6)</script>\n```\n\nlast <p'
  ].join('');

  it.each([['one character at a time', 'chars' as const], ['chunks of up to 5', 5], ['chunks of up to 60', 60]])(
    'leaves nothing executable in any step or in the end: %s',
    (_, how) => {
      const host = document.createElement('div');
      const inspect = (blocks: readonly MarkdownBlock[]) => {
        // Each block is inserted on its own, as the page does, and is whole: a tag it opens closes
        // in it, so it cannot take in the blocks after it.
        host.replaceChildren();
        for (const block of blocks) {
          const alone = document.createElement('template');
          alone.innerHTML = block.html;
          expect(alone.innerHTML).toBe(block.html);
          host.insertAdjacentHTML('beforeend', block.html);
        }
        expect(host.querySelectorAll('script, iframe, img, style, svg, [onclick], [onerror]')).toHaveLength(0);
        for (const a of host.querySelectorAll('a')) expect(a.getAttribute('href') ?? '').not.toMatch(/^\s*javascript:/i);
        for (const input of host.querySelectorAll('input')) expect([input.type, input.disabled]).toEqual(['checkbox', true]);
        for (const el of host.querySelectorAll('[class]')) expect(el.className).toMatch(/^language-/);
      };
      const view = new StreamingMarkdown();
      let text = '';
      for (const piece of pieces(hostile, how)) inspect(view.update((text += piece), true));
      inspect(view.update(text, false));
      expect(host.textContent).toContain('last');
    }
  );
});

describe('what the model wrote, whole and streamed delta by delta', () => {
  const drawn = (html: string) => {
    const template = document.createElement('template');
    template.innerHTML = html;
    return template.content;
  };
  const squashed = (text: string | null | undefined) => (text ?? '').replace(/\s+/g, ' ').trim();
  /** The most elements matching `css` that stand one inside the other. */
  const nesting = (root: ParentNode, css: string) => {
    let most = 0;
    for (const el of root.querySelectorAll(css)) {
      let levels = 0;
      for (let at: Element | null = el; at; at = at.parentElement) if (at.matches(css)) levels++;
      most = Math.max(most, levels);
    }
    return most;
  };
  const links = (shown: ParentNode) => [...shown.querySelectorAll('a')].map((a) => [a.getAttribute('href'), a.textContent]);

  const deepQuote = `${'>'.repeat(12_000)} deep\n\nThe answer goes on.`;
  const deepIndent = Array.from({ length: 120 }, (_, i) => `${' '.repeat(2 * i)}- level ${i}`).join('\n');

  /** A text, the number of deltas it streams in (each character when absent), and what it must show. */
  const CASES: [string, string, number | null, (shown: DocumentFragment) => void][] = [
    ['an <input> in running text', 'Give the page a name with the <input> element.', null, (shown) => {
      expect(shown.textContent?.trim()).toBe('Give the page a name with the <input> element.');
      expect(shown.querySelector('input')).toBeNull();
    }],
    ['a text field', 'Use <input type="text" value="v"> for a name.', null, (shown) => {
      expect(shown.textContent?.trim()).toBe('Use <input type="text" value="v"> for a name.');
      expect(shown.querySelector('input')).toBeNull();
    }],
    ['a raw check box', 'Tick <input type="checkbox" checked> here, or <INPUT type=checkbox/>.', null, (shown) => {
      expect(shown.textContent?.trim()).toBe('Tick <input type="checkbox" checked> here, or <INPUT type=checkbox/>.');
      expect(shown.querySelector('input')).toBeNull();
    }],
    ['a task list', '- [x] done\n- [ ] open <input type="checkbox">', null, (shown) => {
      expect([...shown.querySelectorAll('li > input')].map((box) => [box.getAttribute('type'), box.hasAttribute('checked'), box.hasAttribute('disabled')])).toEqual([
        ['checkbox', true, true],
        ['checkbox', false, true]
      ]);
      expect(shown.querySelectorAll('input')).toHaveLength(2);
      expect(squashed(shown.textContent)).toBe('done open <input type="checkbox">');
    }],
    ['an image', 'Here is the chart: ![Monthly sales by region](https://example.org/chart.png) as you asked.', null, (shown) => {
      expect(shown.textContent?.trim()).toBe('Here is the chart: Monthly sales by region as you asked.');
      expect(links(shown)).toEqual([['https://example.org/chart.png', 'Monthly sales by region']]);
      expect(shown.querySelector('a')?.getAttribute('target')).toBe('_blank');
    }],
    ['images whose address a link may not keep', '![A *bold* plan](javascript:alert(1)) and ![Pixel](data:image/png;base64,AAAA).', null, (shown) => {
      expect(shown.textContent?.trim()).toBe('A bold plan and Pixel.');
      expect(shown.querySelector('em')?.textContent).toBe('bold');
      expect(links(shown)).toEqual([]);
    }],
    ['an image without a description, one in a link and one by reference', '![](https://example.org/a.png) [![Build status](https://example.org/badge.svg)](https://example.org/ci) ![Plan][p]\n\n[p]: https://example.org/plan.png "Plan"', null, (shown) => {
      expect(links(shown)).toEqual([
        ['https://example.org/a.png', 'https://example.org/a.png'],
        ['https://example.org/ci', 'Build status'],
        ['https://example.org/plan.png', 'Plan']
      ]);
    }],
    ['a block quote 12,000 levels deep', deepQuote, 12, (shown) => {
      expect(nesting(shown, 'blockquote')).toBe(MAX_NESTING);
      expect(shown.textContent?.replaceAll(RUN_BREAK, '')).toContain(`${'>'.repeat(12_000 - MAX_NESTING)} deep`);
      expect(shown.lastElementChild?.outerHTML).toBe('<p>The answer goes on.</p>');
    }],
    ['list items 12,000 levels deep', `${'- '.repeat(12_000)}deep`, 12, (shown) => {
      expect(nesting(shown, 'ul')).toBe(MAX_NESTING);
      expect(shown.textContent).toContain('deep');
    }],
    ['list items indented 120 levels deep', deepIndent, 12, (shown) => {
      expect(nesting(shown, 'ul')).toBe(MAX_NESTING);
      for (const i of [0, MAX_NESTING, 119]) expect(shown.textContent).toContain(`level ${i}`);
    }],
    ['quotes and lists in turn, 5,000 levels deep', `${'> - '.repeat(5_000)}deep`, 12, (shown) => {
      expect(nesting(shown, 'blockquote, ul')).toBe(MAX_NESTING);
      expect(shown.textContent).toContain('deep');
    }],
    ['emphasis, strike-through and links nested 1,500 levels deep', `${'*a ~~b [c '.repeat(1_500)}deep${'](https://example.org/u) b~~ a*'.repeat(1_500)}`, 6, (shown) => {
      expect(nesting(shown, 'em, del, a')).toBeLessThanOrEqual(MAX_NESTING);
      expect(shown.textContent).toContain('deep');
    }]
  ];

  it.each(CASES)('%s', (_, text, deltas, check) => {
    const whole = renderMarkdown(text);
    check(drawn(whole));
    const size = deltas === null ? 1 : Math.ceil(text.length / deltas);
    const parts = Array.from({ length: Math.ceil(text.length / size) }, (__, i) => text.slice(i * size, (i + 1) * size));
    const streamed = stream(parts, (sofar, blocks) => {
      // Each step is drawn, at most as deep as the whole.
      const step = drawn(joined(blocks));
      expect(nesting(step, 'blockquote, ul, ol, em, strong, del, a')).toBeLessThanOrEqual(3 * MAX_NESTING);
      if (deltas === null) expect(joined(blocks), JSON.stringify(sofar)).toBe(renderMarkdown(sofar));
    });
    expect(streamed).toBe(whole);
  });

  describe('a text the reader fails on', () => {
    afterEach(() => vi.restoreAllMocks());
    const text = 'Some **bold** <script>alert(1)</script> & more\nnext line\r\n\r\nA second paragraph.';
    const plain = '<p>Some **bold** &lt;script&gt;alert(1)&lt;/script&gt; &amp; more<br>next line</p>\n<p>A second paragraph.</p>\n';

    it('is shown as plain text, whole and streamed, and the next text is read again', () => {
      vi.spyOn(console, 'error').mockImplementation(() => {});
      const parse = vi.spyOn(markdown, 'parse').mockImplementation(() => {
        throw new RangeError('Maximum call stack size exceeded');
      });
      expect(renderMarkdown(text)).toBe(plain);
      const view = new StreamingMarkdown();
      expect(joined(view.update(text.slice(0, 21), true))).toBe('<p>Some **bold** &lt;script</p>\n');
      const tries = parse.mock.calls.length;
      // A text that goes on from one that failed is not read again.
      expect(joined(view.update(text, true))).toBe(plain);
      expect(joined(view.update(text, false))).toBe(plain);
      expect(parse.mock.calls.length).toBe(tries);
      expect(console.error).toHaveBeenCalled();

      parse.mockRestore();
      expect(joined(view.update('**Another** answer', false))).toBe(renderMarkdown('**Another** answer'));
      expect(renderMarkdown(text)).toContain('<strong>bold</strong>');
    });
  });
});
