import { fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import WizardInput from '$lib/components/wizard/WizardInput.svelte';
import ChatInput from './ChatInput.svelte';

/**
 * A window with a sidebar (its search field and a link) beside a chat (a copy button on a message,
 * a note field in it, and the place of the input bar); answers the place of the bar.
 */
function windowWithChat(): HTMLElement {
  document.body.innerHTML = `
    <nav><input id="search" type="text"><a id="link" href="#c2">Another chat</a></nav>
    <main data-chat><button id="copy">Copy</button><textarea id="note"></textarea><div id="bar"></div></main>`;
  return document.getElementById('bar')!;
}

const focusOn = (where: string) => {
  if (where === 'body') (document.activeElement as HTMLElement | null)?.blur();
  else document.getElementById(where)!.focus();
};

const inputs = {
  'the chat input': {
    mount: (target: HTMLElement) =>
      render(ChatInput, { target, props: { busy: true, placeholder: 'Type a message...', label: 'Message input', sendLabel: 'Send', onSend: () => {} } }),
    answered: { busy: false }
  },
  'the wizard input': {
    mount: (target: HTMLElement) => render(WizardInput, { target, props: { loading: true, onSubmit: () => {} } }),
    answered: { loading: false }
  }
};

afterEach(() => {
  document.body.innerHTML = '';
});

describe('a chat taking the focus after an answer', () => {
  it.each(
    Object.entries(inputs).flatMap(([name, input]) =>
      (
        [
          ["the sidebar's search", 'search', false],
          ['a link outside the chat', 'link', false],
          ['a text field inside the chat', 'note', false],
          ['nothing (the body)', 'body', true],
          ["a message's copy button", 'copy', true]
        ] as const
      ).map(([what, where, taken]) => [name, what, input, where, taken] as const)
    )
  )('%s, with the focus on %s', async (_, __, input, where, taken) => {
    const { rerender } = input.mount(windowWithChat());
    focusOn(where);
    const before = document.activeElement;
    await rerender(input.answered);
    await tick();
    const field = document.querySelector('#bar textarea');
    expect(document.activeElement).toBe(taken ? field : before);
  });

  it('leaves the focus where the user typed while the send ran', async () => {
    let finish!: () => void;
    const onSend = () => new Promise<void>((resolve) => (finish = resolve));
    render(ChatInput, { target: windowWithChat(), props: { placeholder: 'Type a message...', label: 'Message input', sendLabel: 'Send', onSend } });
    const field = document.querySelector<HTMLTextAreaElement>('#bar textarea')!;
    await fireEvent.input(field, { target: { value: 'Hello' } });
    await fireEvent.keyDown(field, { key: 'Enter' });
    const search = document.getElementById('search') as HTMLInputElement;
    search.focus();
    finish();
    await new Promise((resolve) => setTimeout(resolve));
    await tick();
    expect(field.disabled).toBe(false);
    expect(document.activeElement).toBe(search);
  });
});
