import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '$lib/i18n';
import type { AssistantResponse } from '$lib/ipc';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { toast } from '$lib/components/ui/notifications.svelte';
import { assistantStore } from '$lib/stores/assistants.svelte';
import { authStore } from '$lib/stores/auth.svelte';
import { conversationSidebarStore } from '$lib/stores/conversation-sidebar.svelte';
import LibraryPage from '../../../routes/(app)/assistants/+page.svelte';

const assistant = (id: string, name: string, over: Partial<AssistantResponse> = {}): AssistantResponse =>
  ({
    id,
    name,
    isDefault: false,
    isFavorite: false,
    enableContextInjection: true,
    enableWebSearch: false,
    contextStrategy: { strategy: 'sliding_window' },
    createdAt: '2026-01-01T00:00:00Z',
    updatedAt: '2026-01-01T00:00:00Z',
    ...over
  }) as AssistantResponse;

const refusal = (message: string) => ({ type: 'Storage', data: { message } });
const toasts = () => toast.items.map((item) => [item.kind, item.text, item.details ?? null]);
const names = () => screen.queryAllByTestId('assistant-card-link').map((a) => a.textContent?.trim());

let bridge: FakeBridge;
beforeAll(() => {
  bridge = installFakeBridge();
});
afterAll(removeBridge);
beforeEach(() => {
  setLocale('en');
  toast.items = [];
  assistantStore.reset();
  conversationSidebarStore.reset();
  bridge.on('list_conversations', () => []);
  authStore.isInitializing = false;
  authStore.isAuthenticated = true;
  bridge.on('marketplace_list_installs', () => ({ items: [], hasMore: false, nextCursor: null }));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  authStore.isAuthenticated = false;
});

describe('the library page', () => {
  it('draws a large library a page of cards at a time, favourites first, the next page on request', async () => {
    bridge.on('list_assistants', () =>
      Array.from({ length: 450 }, (_, i) => assistant(`a${i}`, `Assistant ${i}`, { isFavorite: i === 449 }))
    );
    render(LibraryPage);
    await waitFor(() => expect(names()).toHaveLength(200));
    expect(names()[0]).toBe('Assistant 449');
    const more = () => screen.queryByTestId('assistant-grid-more');
    expect(more()?.textContent?.trim()).toBe('Show more (200 of 450 shown)');
    await fireEvent.click(more()!);
    await waitFor(() => expect(names()).toHaveLength(400));
    expect(more()?.textContent?.trim()).toBe('Show more (400 of 450 shown)');
    await fireEvent.click(more()!);
    await waitFor(() => expect(names()).toHaveLength(450));
    expect(more()).toBeNull();
  });

  it("shows on every card the model and temperature the assistant's editor opens with", async () => {
    bridge.on('list_assistants', () => [
      assistant('a1', 'Created', { model: 'gpt-4o', temperature: 0.2 }),
      assistant('a2', 'Imported')
    ]);
    render(LibraryPage);
    await waitFor(() => expect(names()).toEqual(['Created', 'Imported']));
    const chips = (testId: string) => screen.getAllByTestId(testId).map((chip) => chip.textContent?.trim());
    expect(chips('assistant-card-model')).toEqual(['gpt-4o', 'gpt-4o-mini']);
    expect(chips('assistant-card-temperature')).toEqual(['temp: 0.2', 'temp: 0.7']);
  });

  it('shows a failed load with Retry instead of "No assistants yet", and Retry loads', async () => {
    bridge.on('list_assistants', () => {
      throw refusal('database locked');
    });
    render(LibraryPage);
    const alert = await screen.findByTestId('assistants-load-error');
    expect(alert.textContent).toContain('database locked');
    expect(screen.queryByTestId('assistants-empty')).toBeNull();

    bridge.on('list_assistants', () => [assistant('1', 'Beta'), assistant('2', 'Alpha', { isFavorite: true })]);
    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(names()).toEqual(['Alpha', 'Beta']));
    expect(screen.queryByTestId('assistants-load-error')).toBeNull();
  });

  it('tells about failed favourite, chat start, export and delete, keeping the delete dialog open', async () => {
    bridge.on('list_assistants', () => [assistant('1', 'Solo', { systemPrompt: 'p' })]);
    for (const cmd of ['toggle_assistant_favorite', 'create_new_conversation', 'export_assistant', 'delete_assistant']) {
      bridge.on(cmd, () => {
        throw refusal(`${cmd} refused`);
      });
    }
    render(LibraryPage);
    await waitFor(() => expect(names()).toEqual(['Solo']));
    const action = (id: string) => document.querySelector(`[data-action=${id}]`) as HTMLButtonElement;

    await fireEvent.click(action('favorite'));
    await fireEvent.click(action('start-chat'));
    await fireEvent.click(action('export'));
    await waitFor(() => expect(toasts()).toHaveLength(3));
    // In the user's words, the core's text under the details.
    const storage = "Your data couldn't be read or saved";
    expect(toasts()).toEqual([
      ['error', `Could not change the favorite: ${storage}`, 'toggle_assistant_favorite refused'],
      ['error', `Could not start a chat: ${storage}`, 'create_new_conversation refused'],
      ['error', `Could not export the assistant: ${storage}`, 'export_assistant refused']
    ]);

    await fireEvent.click(action('delete'));
    await fireEvent.click(await screen.findByTestId('delete-dialog-confirm'));
    await waitFor(() => expect(toasts()).toContainEqual(['error', `Could not delete the assistant: ${storage}`, 'delete_assistant refused']));
    expect(screen.getByTestId('delete-dialog')).toBeTruthy();
    expect(names()).toEqual(['Solo']);
  });

  it('tells where an export went, and nothing when the save dialog is cancelled', async () => {
    bridge.on('list_assistants', () => [assistant('1', 'Solo')]);
    bridge.on('export_assistant', () => 'lanternix_version: "1.0"\n');
    bridge.on('plugin:fs|write_text_file', () => null);
    bridge.on('plugin:dialog|save', () => null);
    render(LibraryPage);
    await waitFor(() => expect(names()).toEqual(['Solo']));
    const exportButton = document.querySelector('[data-action=export]') as HTMLButtonElement;
    await fireEvent.click(exportButton);
    await waitFor(() => expect(bridge.invoke).toHaveBeenCalledWith('plugin:dialog|save', expect.anything()));
    bridge.on('plugin:dialog|save', () => '/home/u/exports/solo.lanternix.yaml');
    await fireEvent.click(exportButton);
    await waitFor(() => expect(toasts()).toEqual([['success', 'Exported to solo.lanternix.yaml', null]]));
  });

  it('keeps each card action outside the card link, so each is its own keyboard stop', async () => {
    bridge.on('list_assistants', () => [assistant('1', 'Local'), assistant('2', 'Installed', { marketplaceId: 'mkt', installType: 'SUBSCRIBE' })]);
    render(LibraryPage);
    await waitFor(() => expect(names()).toHaveLength(2));
    for (const button of document.querySelectorAll('[data-action]')) expect(button.closest('a')).toBeNull();
    const actionsOf = (name: string) =>
      [...document.querySelectorAll(`[data-name="${name}"] [data-action]`)].map((b) => b.getAttribute('data-action'));
    expect(actionsOf('Local')).toEqual(['favorite', 'start-chat', 'publish', 'export', 'delete']);
    expect(actionsOf('Installed')).toEqual(['favorite', 'start-chat', 'uninstall']);
  });

  it('shows an import the core refused with its reasons, in the user\'s language, and no success mark', async () => {
    setLocale('de');
    bridge.on('list_assistants', () => [assistant('1', 'Solo')]);
    bridge.on('plugin:dialog|open', () => '/home/u/in.lanternix.yaml');
    bridge.on('plugin:fs|read_text_file', () => 'doc');
    bridge.on('validate_import', () => ({ isValid: true, errors: [], warnings: [], assistantConflicts: [], promptConflicts: [], flowConflicts: [] }));
    const reasons = [
      "Failed to import assistant 'Long': Invalid length for description: expected at most 500, got 501",
      "Failed to import assistant 'Longer': Invalid length for name: expected between 1 and 100, got 101"
    ];
    bridge.on('execute_import', () => ({ success: false, assistantsImported: 0, promptsImported: 0, flowsImported: 0, skipped: 0, renamed: [], errors: reasons }));
    render(LibraryPage);
    await waitFor(() => expect(names()).toEqual(['Solo']));
    await fireEvent.click(screen.getByTestId('import-button'));
    await fireEvent.click(await screen.findByTestId('import-choose'));

    const summary = await screen.findByTestId('import-summary');
    expect(summary.dataset.outcome).toBe('failed');
    expect(screen.getByTestId('import-outcome').textContent?.trim()).toBe('Es wurde nichts importiert');
    expect(summary.textContent).not.toContain('erfolgreich');
    expect(summary.textContent).toContain('Diese Elemente konnten nicht importiert werden:');
    // Each item in the user's words, the core's own text under the details.
    const items = [...screen.getByTestId('import-item-errors').querySelectorAll('li')];
    expect(items.map((li) => li.querySelector('p')?.textContent)).toEqual([
      'Assistent „Long“: Die Beschreibung ist länger als 500 Zeichen',
      'Assistent „Longer“: Der Name ist länger als 100 Zeichen'
    ]);
    expect(items.map((li) => li.querySelector('pre')?.textContent)).toEqual(reasons.map((r) => r.slice(r.indexOf("': ") + 3)));
  });

  it('lists the items the core will refuse before importing, in Polish, and imports the rest', async () => {
    setLocale('pl');
    bridge.on('list_assistants', () => [assistant('1', 'Solo')]);
    bridge.on('plugin:dialog|open', () => '/home/u/in.lanternix.yaml');
    bridge.on('plugin:fs|read_text_file', () => 'doc');
    const reason = "Domain error: Invalid length for 'description': expected at most 500, got 600";
    bridge.on('validate_import', () => ({
      isValid: true,
      errors: [],
      warnings: [`Assistant 'Bread Buddy' cannot be imported: ${reason}`],
      assistantConflicts: [],
      promptConflicts: [],
      flowConflicts: []
    }));
    bridge.on('execute_import', () => ({
      success: false,
      assistantsImported: 1,
      promptsImported: 0,
      flowsImported: 0,
      skipped: 0,
      renamed: [],
      errors: [`Failed to import assistant 'Bread Buddy': ${reason}`]
    }));
    render(LibraryPage);
    await waitFor(() => expect(names()).toEqual(['Solo']));
    await fireEvent.click(screen.getByTestId('import-button'));
    await fireEvent.click(await screen.findByTestId('import-choose'));

    const refusals = await screen.findByTestId('import-refusals');
    expect(bridge.invoke.mock.calls.filter(([c]) => c === 'execute_import')).toHaveLength(0);
    expect(screen.getByTestId('import-refusals-box').textContent).toContain('Tych elementów nie da się zaimportować:');
    expect(refusals.querySelector('p')?.textContent).toBe('Asystent „Bread Buddy”: Opis ma więcej niż 500 znaków');
    expect(refusals.querySelector('summary')?.textContent).toBe('Szczegóły');
    expect(refusals.querySelector('pre')?.textContent).toBe(reason);

    await fireEvent.click(screen.getByTestId('import-confirm'));
    const summary = await screen.findByTestId('import-summary');
    expect(summary.dataset.outcome).toBe('partial');
    expect(summary.textContent).toContain('Zaimportowani asystenci: 1');
    const refused = screen.getByTestId('import-item-errors');
    expect(refused.querySelector('p')?.textContent).toBe('Asystent „Bread Buddy”: Opis ma więcej niż 500 znaków');
    expect(refused.querySelector('pre')?.textContent).toBe(reason);
  });

  it('says where a file is not YAML, and that a file is no export, in English and Polish', async () => {
    bridge.on('list_assistants', () => [assistant('1', 'Solo')]);
    bridge.on('plugin:dialog|open', () => '/home/u/in.lanternix.yaml');
    bridge.on('plugin:fs|read_text_file', () => 'doc');
    const cases: [string, string, string][] = [
      ["invalid YAML: while parsing a flow sequence: did not find expected ',' or ']' at line 7 column 1", 'en', 'The file is not valid YAML: there is an error at line 7, column 1'],
      ["invalid YAML: while parsing a flow sequence: did not find expected ',' or ']' at line 7 column 1", 'pl', 'Plik nie jest poprawnym YAML-em: błąd w wierszu 7, kolumnie 1'],
      ['not a Lanternix export: invalid type: sequence, expected struct LanternixExport at line 1 column 1', 'en', 'This file is not a Lanternix export'],
      ['not a Lanternix export: invalid type: sequence, expected struct LanternixExport at line 1 column 1', 'pl', 'Ten plik nie jest eksportem Lanternix']
    ];
    render(LibraryPage);
    await waitFor(() => expect(names()).toEqual(['Solo']));
    for (const [description, language, shown] of cases) {
      setLocale(language as 'en');
      const message = `YAML parsing failed: ${description}`;
      bridge.on('validate_import', () => {
        throw { type: 'Validation', data: { message, field: 'content' } };
      });
      await fireEvent.click(screen.getByTestId('import-button'));
      await fireEvent.click(await screen.findByTestId('import-choose'));
      const error = await screen.findByTestId('import-error');
      expect(error.textContent).toBe(shown);
      expect(screen.getByTestId('error-details').querySelector('pre')?.textContent).toBe(message);
      await fireEvent.click(screen.getByTestId('import-close'));
      await waitFor(() => expect(screen.queryByTestId('import-dialog')).toBeNull());
    }
  });

  it('says what the chosen resolution does with the items that exist, and lists only what it refuses', async () => {
    bridge.on('list_assistants', () => [assistant('1', 'Helper')]);
    bridge.on('plugin:dialog|open', () => '/home/u/in.lanternix.yaml');
    bridge.on('plugin:fs|read_text_file', () => 'doc');
    const reason = "Domain error: Invalid input for 'temperature': expected a number, got `warm` at line 6 column 16";
    bridge.on('validate_import', () => ({
      isValid: true,
      errors: [],
      warnings: [`Assistant 'Helper' cannot be imported with Rename or Overwrite: ${reason}`],
      assistantConflicts: ['Helper'],
      promptConflicts: [],
      flowConflicts: []
    }));
    render(LibraryPage);
    await waitFor(() => expect(names()).toEqual(['Helper']));
    await fireEvent.click(screen.getByTestId('import-button'));
    await fireEvent.click(await screen.findByTestId('import-choose'));
    const effect = await screen.findByTestId('import-resolution-effect');
    expect(effect.textContent?.trim()).toBe('Items that already exist are skipped: your library keeps its own, unchanged.');
    expect(screen.queryByTestId('import-refusals')).toBeNull();

    await fireEvent.click(screen.getByRole('radio', { name: 'Overwrite existing' }));
    await waitFor(() =>
      expect(effect.textContent?.trim()).toBe(
        'Items that already exist are replaced by those in the file. Those listed above as not imported stay in your library as they are.'
      )
    );
    const refusals = screen.getByTestId('import-refusals');
    expect(refusals.querySelector('p')?.textContent).toBe('Assistant "Helper": The value of "temperature" at line 6, column 16 is not a number');

    await fireEvent.click(screen.getByRole('radio', { name: 'Rename imported (add suffix)' }));
    await waitFor(() => expect(effect.dataset.resolution).toBe('rename'));
    expect(effect.textContent).toContain('Items that already exist are imported under a new name with a number added, such as "Name (1)".');
  });

  it("offers on each card the assistant's latest conversation, and only there", async () => {
    const chat = (id: string, assistantId: string | undefined, updatedAt: string, title?: string) =>
      ({ id, assistantId, updatedAt, title, createdAt: updatedAt, messageCount: 2, threadId: null, hasThread: false, hasStoredTitle: !!title, assistantLocked: false, locked: false });
    bridge.on('list_assistants', () => [assistant('a1', 'Alpha'), assistant('b1', 'Beta')]);
    bridge.on('list_conversations', () => [
      chat('c-old', 'a1', '2026-01-02T00:00:00Z', 'Older'),
      chat('c-new', 'a1', '2026-01-03T00:00:00Z'),
      chat('c-quick', undefined, '2026-01-04T00:00:00Z', 'Quick')
    ]);
    render(LibraryPage);
    const resume = await screen.findByRole('link', { name: 'Resume conversation' });
    expect(resume.getAttribute('href')).toBe('/conversations/c-new');
    expect(resume.textContent).toContain('New Conversation');
    expect(resume.closest('[data-testid=assistant-card]')?.getAttribute('data-name')).toBe('Alpha');
    expect(screen.getAllByRole('link', { name: 'Resume conversation' })).toHaveLength(1);
  });
});
