import { render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { describe, expect, it } from 'vitest';
import { renderMarkdown } from '$lib/markdown/render';
import MessageBody from './MessageBody.svelte';

const fence = '```';
const ANSWER = `# Plan\n\nFirst a paragraph.\n\n- one\n- two\n\n${fence}sh\nmake\n\nmake test\n${fence}\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nThe end.`;

/** The body's markup without the empty comments the framework places around inserted HTML. */
const markup = (element: Element) => element.innerHTML.replaceAll('<!---->', '');

describe('the message body', () => {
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
      await rerender({ content: text, streaming: true });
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

  it('draws a finished message from the history at once', () => {
    render(MessageBody, { content: ANSWER });
    expect(markup(screen.getByTestId('message-body'))).toBe(renderMarkdown(ANSWER));
  });
});
