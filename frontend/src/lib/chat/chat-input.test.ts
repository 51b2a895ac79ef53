import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '$lib/i18n';
import WizardInput from '$lib/components/wizard/WizardInput.svelte';
import ChatInput from './ChatInput.svelte';
import { returned } from './refusal';

// The chat's field and the wizard's keep what the user typed: a text past the core's bound is not
// sent, and a text the send hands back returns to the field with its reason.
const fields = {
  'the chat input': {
    limit: 100_000,
    mount: (onSend: (text: string) => unknown) =>
      render(ChatInput, {
        props: { placeholder: 'Type a message...', label: 'Message input', sendLabel: 'Send', onSend, bound: { max: 100_000, unit: 'bytes' } }
      }),
    send: () => screen.getByTestId('send-button')
  },
  'the wizard input': {
    limit: 50_000,
    mount: (onSend: (text: string) => unknown) => render(WizardInput, { props: { onSubmit: onSend } }),
    send: () => screen.getByTestId('wizard-send')
  }
};

afterEach(() => {
  document.body.innerHTML = '';
});

describe.each(Object.entries(fields))('%s', (_, field) => {
  const textarea = () => document.querySelector('textarea')!;
  const type = (text: string) => fireEvent.input(textarea(), { target: { value: text } });
  const enter = () => fireEvent.keyDown(textarea(), { key: 'Enter' });

  it('takes its direction from its text, and shows its bound once the text comes near it', async () => {
    setLocale('en');
    field.mount(() => {});
    expect(textarea().getAttribute('dir')).toBe('auto');
    await type('a'.repeat(field.limit * 0.8 - 1));
    expect(screen.queryByTestId('field-limit')).toBeNull();
    // Arabic letters take two bytes each: the counter says it counts bytes.
    await type('ب'.repeat(field.limit * 0.4));
    expect(screen.getByTestId('field-limit').textContent).toBe(`${field.limit * 0.8}/${field.limit} bytes`);
    expect(screen.getByTestId('field-limit-hint')).toBeTruthy();
  });

  it('sends no text past its bound and keeps it, with the reason', async () => {
    const onSend = vi.fn();
    field.mount(onSend);
    const text = 'x'.repeat(field.limit + 19_999);
    await type(text);
    expect(screen.getByTestId('field-limit').dataset.over).toBe('true');
    expect(field.send().hasAttribute('disabled')).toBe(true);
    await enter();
    expect(onSend).not.toHaveBeenCalled();
    expect(textarea().value).toBe(text);
    expect(screen.getByTestId('field-refusal').textContent).toContain(`can be at most ${field.limit} bytes`);
  });

  it('takes back a text the send hands back, with its reason, until it is changed', async () => {
    const onSend = vi.fn(async () => returned('Please sign in first'));
    field.mount(onSend);
    await type('  مرحبا, a question  ');
    await enter();
    await waitFor(() => expect(textarea().value).toBe('مرحبا, a question'));
    expect(onSend).toHaveBeenCalledWith('مرحبا, a question');
    expect(screen.getByTestId('field-refusal').textContent).toBe('Please sign in first');
    expect(textarea().getAttribute('aria-invalid')).toBe('true');
    await type('مرحبا, a question!');
    expect(screen.queryByTestId('field-refusal')).toBeNull();
  });

  it('empties itself for a text that was taken', async () => {
    field.mount(async () => undefined);
    await type('Hello');
    await enter();
    await waitFor(() => expect(textarea().value).toBe(''));
    expect(screen.queryByTestId('field-refusal')).toBeNull();
  });
});
