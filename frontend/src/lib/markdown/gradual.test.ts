import { describe, expect, it } from 'vitest';
import { StreamingMarkdown } from './blocks';
import { emptied, Gradual } from './gradual';
import { renderMarkdown } from './render';

const letters = (text: string | null | undefined) => (text ?? '').replace(/[^\p{L}\p{N}]/gu, '');
const words = 'the lantern keeps a steady light over every page while the answer grows'.split(' ');
const lines = (count: number, line: (i: number) => string) => Array.from({ length: count }, (_, i) => line(i)).join('\n');

/** The blocks a text streamed in chunks of 700 characters was drawn in: pieces of its long block. */
function streamed(text: string): string[] {
  const view = new StreamingMarkdown();
  let blocks: readonly { html: string }[] = [];
  for (let at = 700; at < text.length + 700; at += 700) blocks = view.update(text.slice(0, at), true);
  return blocks.map((block) => block.html);
}

/**
 * A page that shows the old blocks of `text`, with the whole render's empty elements before them;
 * answers it, the moving of the content, and a drawing of the page as the old blocks then stand.
 */
function page(text: string) {
  const html = renderMarkdown(text);
  const empty = emptied(html)!;
  const host = document.createElement('div');
  host.innerHTML = empty.shell;
  const targets = empty.ids.map((id) => host.querySelector(`#${id}`)!);
  for (const target of targets) target.removeAttribute('id');
  const gradual = new Gradual(
    empty.contents.map((content, i) => [content, targets[i]!]),
    streamed(text)
  );
  const shell = host.innerHTML;
  const drawn = () => `${host.innerHTML}${gradual.old.join('')}`;
  return { html, host, gradual, shell, drawn };
}

describe('a long block put in a part per step', () => {
  it.each([
    ['a list nested 8 deep', lines(600, (i) => `${'  '.repeat(i % 8)}- ${words.slice(i % 5, (i % 5) + 6).join(' ')} *${i}*`)],
    ['a paragraph of one word', `Here: ${'Zm9vYmFyYmF6cXV4'.repeat(1500)}`],
    ['a paragraph of words and code', words.map((w, i) => (i % 3 ? w : `\`${w}\``)).join(' ').repeat(200)],
    ['a quote of paragraphs', lines(400, (i) => `> ${words.slice(i % 4).join(' ')} ${i}${i % 5 === 4 ? '\n>' : ''}`)]
  ])('%s shows every letter once and in order at every step, and ends as its markup', (_, text) => {
    const { html, host, gradual, drawn } = page(text);
    const all = letters(text);
    const view = document.createElement('div');
    let steps = 0;
    while (!gradual.step(2000, 60)) {
      steps++;
      view.innerHTML = drawn();
      expect(letters(view.textContent), `step ${steps}`).toBe(all);
    }
    expect(steps).toBeGreaterThan(5);
    expect(host.innerHTML).toBe(html);
    expect(gradual.old).toEqual([]);
  });

  it('puts a table and a code block in whole, each in a step of its own, and all at once when asked', () => {
    const table = `| a | b |\n|---|---|\n${lines(300, (i) => `| ${i} | ${words[i % words.length]} |`)}`;
    const text = `${table}\n\n\`\`\`\n${lines(300, (i) => `line ${i}`)}\n\`\`\``;
    const { html, host, gradual } = page(text);
    gradual.step(100, 10);
    expect(host.querySelectorAll('tr')).toHaveLength(301);
    expect(host.querySelector('pre')!.textContent).toBe('');
    gradual.step(100, 10);
    expect(host.querySelector('pre')!.textContent).toContain('line 299');
    expect(gradual.done).toBe(true);
    expect(host.innerHTML).toBe(html);

    const again = page(text);
    again.gradual.finish();
    expect(again.host.innerHTML).toBe(html);
  });

  it('leaves markup that is not elements to be drawn at once', () => {
    expect(emptied('some text <em>and</em> more')).toBeNull();
    const empty = emptied('<p>one</p>\n<p class="x">two</p>\n')!;
    expect(empty.shell).toBe(`<p id="${empty.ids[0]}"></p>\n<p class="x" id="${empty.ids[1]}"></p>\n`);
    expect(new Set(empty.ids).size).toBe(2);
  });
});
