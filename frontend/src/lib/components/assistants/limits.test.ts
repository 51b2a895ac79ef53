import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '$lib/i18n';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import AdvancedForm from '$lib/components/creation/AdvancedForm.svelte';
import { limitState, refusedField } from './limits';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

describe("the core's text limits", () => {
  it.each([
    ['ASCII under the counter', 'a'.repeat(79), 100, { used: 79, near: false, over: false, wide: false }],
    ['ASCII at the counter', 'a'.repeat(80), 100, { used: 80, near: true, over: false, wide: false }],
    ['ASCII at the limit', 'a'.repeat(100), 100, { used: 100, near: true, over: false, wide: false }],
    ['accents count twice', 'é'.repeat(51), 100, { used: 102, near: true, over: true, wide: true }],
    ['an emoji counts four', '🙂'.repeat(25), 100, { used: 100, near: true, over: false, wide: true }],
    ['blanks around are trimmed', `  ${'a'.repeat(100)}\n`, 100, { used: 100, near: true, over: false, wide: false }],
    ['a text far below the limit unmeasured', 'é'.repeat(26), 100, { used: -1, near: false, over: false, wide: false }]
  ])('measures %s', (_what, text, limit, expected) => {
    expect(limitState(text, limit)).toEqual({ limit, unit: 'bytes', ...expected });
  });

  it.each([
    ['letters', 'a'.repeat(51), { used: 51, near: true, over: true }],
    ['an emoji is one character', '🙂'.repeat(50), { used: 50, near: true, over: false }],
    ['Arabic', 'م'.repeat(40), { used: 40, near: true, over: false }],
    ['under the counter', 'é'.repeat(39), { used: -1, near: false, over: false }]
  ])('counts the characters of %s where the limit is in characters', (_what, text, expected) => {
    expect(limitState(text, 50, 'chars')).toEqual({ limit: 50, unit: 'chars', wide: false, ...expected });
  });

  it.each([
    [{ type: 'Validation', data: { message: 'm', field: 'description' } }, 'description'],
    [{ type: 'Validation', data: { message: 'm', field: 'system_prompt' } }, 'systemPrompt'],
    [{ type: 'Validation', data: { message: 'm', field: 'systemPrompt' } }, 'systemPrompt'],
    [{ type: 'Validation', data: { message: 'm', field: 'name' } }, 'name'],
    [{ type: 'Storage', data: { message: 'm' } }, 'name'],
    ['plain text', 'name']
  ])('puts the refusal %j under %s', (error, field) => {
    expect(refusedField(error)).toBe(field);
  });
});

describe('the advanced creation form', () => {
  let bridge: FakeBridge;
  beforeAll(() => {
    bridge = installFakeBridge();
  });
  afterAll(removeBridge);
  beforeEach(() => {
    setLocale('en');
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  const field = (id: string) => document.getElementById(id) as HTMLInputElement;

  it("holds the fields to the limits and tells the core's reason instead of inviting a retry", async () => {
    render(AdvancedForm);
    expect(['assistant-name', 'assistant-description', 'assistant-system-prompt'].map((id) => field(id).maxLength)).toEqual([100, 500, 4000]);

    bridge.on('create_assistant', () => {
      throw { type: 'Validation', data: { message: 'Invalid length for name: expected between 1 and 100, got 150', field: 'name' } };
    });
    await fireEvent.input(field('assistant-name'), { target: { value: 'ü'.repeat(75) } });
    expect(screen.getByTestId('field-limit').textContent?.trim()).toBe('Too long by 50 · 150/100 bytes');
    await fireEvent.click(screen.getByTestId('advanced-create'));
    await waitFor(() =>
      expect(screen.getByTestId('advanced-name-error').textContent).toBe("The assistant's name can be at most 100 bytes (accented and non-Latin letters take 2 or more)")
    );
    // The core's own text stays at hand under "Details".
    expect(screen.getByTestId('error-details').textContent).toContain('Invalid length for name: expected between 1 and 100, got 150');

    bridge.on('create_assistant', () => {
      throw { type: 'Validation', data: { message: 'Invalid length for system_prompt: expected at most 4000, got 4100', field: 'system_prompt' } };
    });
    await fireEvent.input(field('assistant-name'), { target: { value: 'Fine' } });
    await fireEvent.click(screen.getByTestId('advanced-create'));
    await waitFor(() =>
      expect(document.getElementById('assistant-system-prompt-error')?.textContent).toBe('The system prompt can be at most 4000 bytes (accented and non-Latin letters take 2 or more)')
    );
    expect(screen.queryByTestId('advanced-name-error')).toBeNull();
    expect(field('assistant-system-prompt').getAttribute('aria-invalid')).toBe('true');
  });
});
