import { render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PIECE } from '$lib/markdown/blocks';
import { STREAM_DRAW_MS } from '$lib/markdown/Markdown.svelte';
import { renderMarkdown } from '$lib/markdown/render';
import MessageBody from './MessageBody.svelte';

const fence = '```';
const ANSWER = `# Plan\n\nFirst a paragraph.\n\n- one\n- two\n\n${fence}sh\nmake\n\nmake test\n${fence}\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nThe end.`;

/** The body's markup without the empty comments the framework places around inserted HTML. */
const markup = (element: Element) => element.innerHTML.replaceAll('<!---->', '');

describe('the message body', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('keeps the nodes of settled blocks while the answer streams, and ends as the whole render', async () => {
    const { rerender } = render(MessageBody, { content: '', streaming: true, class: 'prose' });
    const body = screen.getByTestId('message-body');
    // Once a later block has begun, a block is settled: from then on it is the same node.
    const settled = new Map<string, Element>();
    const keeps = (css: string, after: string, text: string) => {
      if (!text.includes(after)) return;
      const node = body.querySelector(css)!;
      if (!settled.has(css)) settled.set(css, node);
      expect(node, `${css} once "${after}" is there`).toBe(settled.get(css));
    };
    for (let at = 1; at <= ANSWER.length; at += 3) {
      const text = ANSWER.slice(0, at);
      // Each piece comes after the least time between two drawings: each is drawn.
      vi.advanceTimersByTime(STREAM_DRAW_MS);
      await rerender({ content: text, streaming: true });
      expect(body.textContent).toBe(new DOMParser().parseFromString(renderMarkdown(text), 'text/html').body.textContent);
      keeps('h1', '- one\n', text);
      keeps('pre', '| 1 |', text);
    }
    const heading = settled.get('h1');
    await rerender({ content: ANSWER, streaming: false });
    await tick();
    expect(markup(body)).toBe(renderMarkdown(ANSWER));
    expect(body.querySelector('h1')).toBe(heading);
    // No wrapper of its own: the blocks sit right in the styled container.
    expect(body.className).toBe('prose');
    expect([...body.children].map((c) => c.tagName)).toEqual(['H1', 'P', 'UL', 'PRE', 'TABLE', 'P']);
  });

  it('draws a streaming text at most once per interval, its latest state, and the finished text at once', async () => {
    const { rerender } = render(MessageBody, { content: '', streaming: true });
    const body = screen.getByTestId('message-body');
    const shown = () => body.textContent?.trim();
    // The first piece after a quiet interval shows at once.
    await rerender({ content: 'One', streaming: true });
    expect(shown()).toBe('One');
    // The next ones wait for the interval to end, and then the text as it stands shows.
    await rerender({ content: 'One two', streaming: true });
    await rerender({ content: 'One two three', streaming: true });
    vi.advanceTimersByTime(STREAM_DRAW_MS - 1);
    await tick();
    expect(shown()).toBe('One');
    vi.advanceTimersByTime(1);
    await tick();
    expect(shown()).toBe('One two three');
    // The end of the stream is drawn at once, within the interval.
    await rerender({ content: 'One two three four', streaming: true });
    expect(shown()).toBe('One two three');
    await rerender({ content: 'One two three four.', streaming: false });
    expect(shown()).toBe('One two three four.');
    // No drawing of the stream is left waiting to come after it.
    vi.advanceTimersByTime(STREAM_DRAW_MS);
    await tick();
    expect(shown()).toBe('One two three four.');
  });

  const line = 'the lantern keeps a steady light over every page';
  const letters = (text: string | null | undefined) => (text ?? '').replace(/[^\p{L}\p{N}]/gu, '');
  it.each([
    ['paragraph', `${line} `.repeat((3 * PIECE) / line.length), 'P'],
    ['word', 'Zm9vYmFyYmF6cXV4'.repeat((3 * PIECE) / 16), 'P'],
    ['list', `- ${line}\n`.repeat((3 * PIECE) / line.length), 'UL'],
    ['code block', `\`\`\`\n${`${line}\n`.repeat((3 * PIECE) / line.length)}`, 'PRE']
  ])('draws a long open %s in pieces that keep their nodes, and ends as the whole render', async (_, text, element) => {
    const { rerender } = render(MessageBody, { content: '', streaming: true });
    const body = screen.getByTestId('message-body');
    const kept: Element[] = [];
    for (let at = 500; at < text.length; at += 500) {
      vi.advanceTimersByTime(STREAM_DRAW_MS);
      await rerender({ content: text.slice(0, at), streaming: true });
      await tick();
      expect(letters(body.textContent), `${at} characters`).toBe(letters(text.slice(0, at)));
      // Each piece but the open one is the node it was when it was drawn; each goes on from the one
      // before it, as its continuation or as the next part of a paragraph written in parts.
      const pieces = [...body.children];
      expect(pieces.map((piece) => piece.tagName)).toEqual(pieces.map(() => element));
      pieces.slice(0, -1).forEach((piece, i) => {
        kept[i] ??= piece;
        expect(piece, `piece ${i} at ${at} characters`).toBe(kept[i]);
        const next = pieces[i + 1]!;
        expect(next.hasAttribute('data-continued') || next.hasAttribute('data-part'), `piece ${i + 1}`).toBe(true);
      });
    }
    expect(kept.length).toBeGreaterThanOrEqual(2);
    await rerender({ content: text, streaming: false });
    // The pieces end as the whole render over the next frames (those written as its parts stay), each
    // part of the text shown once.
    await vi.waitFor(() => {
      expect(letters(body.textContent)).toBe(letters(text));
      expect(markup(body)).toBe(renderMarkdown(text));
    });
    expect(body.querySelector('[data-continued]')).toBeNull();
  });

  it('draws a finished message from the history at once', () => {
    render(MessageBody, { content: ANSWER });
    expect(markup(screen.getByTestId('message-body'))).toBe(renderMarkdown(ANSWER));
  });
});
