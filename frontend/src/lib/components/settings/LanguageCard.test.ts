import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import LanguageCard from './LanguageCard.svelte';
import { getLocale, setLocale } from '$lib/i18n';
import { setAnalyticsRecorder } from '$lib/analytics/track';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';

let fake: FakeBridge;
let events: unknown[][];

// The command client keeps the bridge it found first, so one fake serves the whole file.
beforeAll(() => {
  fake = installFakeBridge();
});
afterAll(removeBridge);

beforeEach(() => {
  setLocale('en');
  localStorage.clear();
  fake.invoke.mockClear();
  events = [];
  setAnalyticsRecorder((...event) => events.push(event));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  setAnalyticsRecorder(() => {});
  vi.restoreAllMocks();
});

function select(): HTMLSelectElement {
  return screen.getByLabelText(/./, { selector: 'select#language' });
}

describe('LanguageCard', () => {
  it('shows the six languages under fixed labels and follows the current language', async () => {
    setLocale('fr');
    render(LanguageCard);
    expect(screen.getByRole('heading').textContent?.trim()).toBe('Langue');
    expect(screen.getByText("Choisissez la langue de l'application")).toBeTruthy();
    expect(screen.getByText("Langue d'affichage")).toBeTruthy();
    const options = [...select().options].map((o) => [o.value, o.text]);
    expect(options).toEqual([
      ['en', 'English'],
      ['pl', 'Polski (Polish)'],
      ['de', 'Deutsch (German)'],
      ['fr', 'Français (French)'],
      ['ru', 'Русский (Russian)'],
      ['uk', 'Українська (Ukrainian)']
    ]);
    expect(select().value).toBe('fr');

    setLocale('uk');
    await tick();
    expect(select().value).toBe('uk');
    expect(screen.getByRole('heading').textContent?.trim()).toBe('Мова');
  });

  it('switches at once, records the change and confirms in the new language', async () => {
    const onSaved = vi.fn();
    render(LanguageCard, { props: { onSaved } });

    await fireEvent.change(select(), { target: { value: 'de' } });
    await vi.waitFor(() => expect(onSaved).toHaveBeenCalledWith('Sprache geändert'));

    // The core offers no command that keeps the language: the choice lives in local storage.
    expect(fake.invoke).not.toHaveBeenCalled();
    expect(localStorage.getItem('ai-chat-locale')).toBe('de');
    expect(events).toEqual([['settings.language_changed', { language: 'de' }]]);
    expect(screen.getByRole('heading').textContent?.trim()).toBe('Sprache');
  });

  it('draws on the card kit and the theme tokens, like the other cards', () => {
    const { container } = render(LanguageCard);
    const card = container.querySelector('[data-testid=language-card]')!;
    expect(card.classList).toContain('bg-card');
    expect(card.classList).toContain('text-card-foreground');
    // No fixed palette colours: every colour follows the light and dark tokens.
    const classes = [...container.querySelectorAll('*')].flatMap((el) => [...el.classList]);
    expect(classes.filter((c) => /(neutral|gray|zinc|slate|white|black)(-|$)/.test(c))).toEqual([]);
    expect(select().classList).toContain('border-input');
  });

  it('ignores an empty selection', async () => {
    render(LanguageCard);
    await fireEvent.change(select(), { target: { value: '' } });
    expect(fake.invoke).not.toHaveBeenCalled();
    expect(events).toEqual([]);
    expect(getLocale()).toBe('en');
  });
});
