import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '$lib/i18n';
import type { AssistantResponse } from '$lib/ipc';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { toast } from '$lib/components/ui/notifications.svelte';
import { assistantStore } from '$lib/stores/assistants.svelte';
import { authStore } from '$lib/stores/auth.svelte';
import { wizardStore } from '$lib/stores/wizard.svelte';
import EditorPage from '../../../routes/(app)/assistants/[id]/edit/+page.svelte';
import { largestOutput } from './editor-form';

const navigation = vi.hoisted(() => ({ goto: vi.fn(async () => {}) }));
vi.mock('$app/navigation', () => ({ goto: navigation.goto, beforeNavigate: () => {} }));
vi.mock('$app/state', () => ({ page: { params: { id: 'a1' } } }));

const assistant = (over: Partial<AssistantResponse> = {}): AssistantResponse => ({
  id: 'a1',
  name: 'Coach',
  systemPrompt: "The author's prompt",
  model: 'gpt-4o-mini',
  temperature: 0.7,
  maxTokens: 2048,
  isDefault: false,
  isFavorite: false,
  enableContextInjection: true,
  enableWebSearch: false,
  contextStrategy: { strategy: 'sliding_window', minRecentMessages: 4, summarizationThresholdPercent: 80, recentMessagesToKeep: 10 },
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
  ...over
});

const answer = {
  id: 'w1',
  role: 'assistant',
  content:
    'Try these:\n```suggested-system-prompt\nYou are a strict coach.\n```\n```suggested-parameters\n{"model": "gpt-4o", "temperature": 0.3, "max_tokens": 4096}\n```',
  timestamp: '2026-12-13T10:00:00Z',
  streaming: false,
  assistantId: 'a1'
};

let bridge: FakeBridge;
beforeAll(() => {
  bridge = installFakeBridge();
});
afterAll(removeBridge);
beforeEach(() => {
  setLocale('en');
  toast.items = [];
  wizardStore.reset();
  assistantStore.reset();
  bridge.on('marketplace_list_installs', () => ({ items: [], hasMore: false, nextCursor: null }));
  authStore.isInitializing = false;
  authStore.isAuthenticated = true;
  bridge.on('is_wizard_ready', () => true);
  bridge.on('get_wizard_history', () => [answer]);
  bridge.on('get_wizard_suggestion_states', () => []);
  bridge.on('mark_wizard_suggestion_applied', () => null);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  authStore.isAuthenticated = false;
});

const field = (id: string) => document.getElementById(id) as HTMLInputElement;

describe('the editor page', () => {
  it("applies Pipkin's parameters to the form, but never a suggested prompt to a subscribed assistant", async () => {
    bridge.on('get_assistant', () => assistant({ marketplaceId: 'mkt', installType: 'SUBSCRIBE', installRecordId: 'i1' }));
    render(EditorPage);
    await waitFor(() => expect(field('assistant-name').value).toBe('Coach'));
    expect(field('assistant-prompt').disabled).toBe(true);

    const prompt = await screen.findByRole('button', { name: 'Apply System Prompt' });
    expect((prompt as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByTestId('wizard-apply-all')).toBeTruthy();
    await fireEvent.click(screen.getByTestId('wizard-apply-all'));
    await waitFor(() => expect(screen.getByTestId('temperature-value').textContent).toBe('0.30'));
    expect(screen.getByTestId('max-tokens-value').textContent).toBe('4096');
    expect(field('assistant-prompt').value).toBe("The author's prompt");
    const marked = bridge.invoke.mock.calls.filter(([cmd]) => cmd === 'mark_wizard_suggestion_applied').map(([, a]) => a);
    expect(marked).toEqual([{ messageId: 'w1', suggestionType: 'parameters' }]);
  });

  it('keeps Save Changes off for an untouched assistant that lacks model settings, and on after an edit', async () => {
    bridge.on('get_assistant', () => assistant({ model: undefined, temperature: undefined, maxTokens: undefined } as Partial<AssistantResponse>));
    render(EditorPage);
    await waitFor(() => expect(field('assistant-name').value).toBe('Coach'));
    const save = screen.getByTestId('editor-save') as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    await fireEvent.input(field('assistant-name'), { target: { value: 'Coach 2' } });
    expect(save.disabled).toBe(false);
  });

  it("shows the model's largest output beside the max-tokens field, from the core's table of models", async () => {
    bridge.on('get_assistant', () => assistant({ model: 'gpt-4-turbo' }));
    render(EditorPage);
    await waitFor(() => expect(field('assistant-name').value).toBe('Coach'));
    expect(screen.getByTestId('max-tokens-largest').textContent?.trim()).toBe(
      'Largest output of gpt-4-turbo: 4096. A larger value is used as that bound.'
    );
    await fireEvent.change(field('assistant-model'), { target: { value: 'gpt-4o' } });
    await waitFor(() => expect(screen.getByTestId('max-tokens-largest').textContent).toContain('gpt-4o: 16384.'));
    expect([largestOutput('GPT-4'), largestOutput('gpt-4o-mini'), largestOutput('gpt-3.5-turbo'), largestOutput('other')]).toEqual([
      8192, 16384, 4096, 16384
    ]);
  });

  it("asks in the application's own dialog before clearing Pipkin's conversation", async () => {
    const browserConfirm = vi.fn(() => true);
    vi.stubGlobal('confirm', browserConfirm);
    bridge.on('get_assistant', () => assistant());
    bridge.on('clear_wizard_history', () => null);
    render(EditorPage);
    await fireEvent.click(await screen.findByTestId('wizard-clear'));
    const dialog = await screen.findByTestId('wizard-clear-dialog');
    expect(dialog.textContent).toContain('Are you sure you want to clear the wizard history?');
    expect(bridge.invoke).not.toHaveBeenCalledWith('clear_wizard_history', expect.anything());
    await fireEvent.click(screen.getByTestId('confirm-action'));
    await waitFor(() => expect(bridge.invoke).toHaveBeenCalledWith('clear_wizard_history', { assistantId: 'a1' }));
    await waitFor(() => expect(screen.queryByTestId('wizard-clear-dialog')).toBeNull());
    expect(browserConfirm).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
  });

  it('confirms a detach in its own words', async () => {
    bridge.on('get_assistant', () => assistant({ marketplaceId: 'mkt', installType: 'SUBSCRIBE', installRecordId: 'i1' }));
    bridge.on('marketplace_detach', () => null);
    bridge.on('list_assistants', () => []);
    render(EditorPage);
    await fireEvent.click(await screen.findByTestId('editor-detach'));
    await fireEvent.click(await screen.findByTestId('detach-dialog-confirm'));
    await waitFor(() => expect(toast.items.map((i) => [i.kind, i.text])).toEqual([['success', 'Detached from updates']]));
  });

  it('keeps the delete dialog open with the reason when the core refuses, and shows why a save failed', async () => {
    bridge.on('get_assistant', () => assistant());
    bridge.on('delete_assistant', () => {
      throw { type: 'Storage', data: { message: 'database locked' } };
    });
    bridge.on('update_assistant', () => {
      throw { type: 'Validation', data: { message: "Assistant name 'Other' already exists" } };
    });
    render(EditorPage);
    await waitFor(() => expect(field('assistant-name').value).toBe('Coach'));

    await fireEvent.click(screen.getByTestId('editor-delete'));
    await fireEvent.click(await screen.findByTestId('delete-dialog-confirm'));
    await waitFor(() =>
      expect(toast.items.map((i) => [i.text, i.details])).toEqual([["Could not delete the assistant: Your data couldn't be read or saved", 'database locked']])
    );
    expect(screen.getByTestId('delete-dialog')).toBeTruthy();
    expect(navigation.goto).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByTestId('delete-dialog-cancel'));

    await fireEvent.input(field('assistant-name'), { target: { value: 'Other' } });
    await fireEvent.click(screen.getByTestId('editor-save'));
    await waitFor(() => expect(document.getElementById('assistant-name-error')?.textContent).toBe("Assistant name 'Other' already exists"));
  });

  it('offers publishing for a local assistant with a system prompt only, and opens the dialog on it', async () => {
    bridge.on('get_assistant', () => assistant({ systemPrompt: '' }));
    const { unmount } = render(EditorPage);
    await waitFor(() => expect(field('assistant-name').value).toBe('Coach'));
    expect((screen.getByTestId('editor-publish') as HTMLButtonElement).disabled).toBe(true);
    unmount();

    bridge.on('get_assistant', () => assistant());
    render(EditorPage);
    const publish = await screen.findByTestId('editor-publish');
    await waitFor(() => expect((publish as HTMLButtonElement).disabled).toBe(false));
    await fireEvent.click(publish);
    expect(((await screen.findByTestId('publish-name')) as HTMLInputElement).value).toBe('Coach');
  });

  it.each([
    ['a subscribed assistant with an update', 'SUBSCRIBE', true, true],
    ['a subscribed assistant without one', 'SUBSCRIBE', false, false],
    ['a fork, whose copy is its own', 'FORK', true, false]
  ])('offers "Update available" for %s: %s', async (_what, installType, hasUpdate, offered) => {
    bridge.on('get_assistant', () => assistant({ marketplaceId: 'mkt_coach', installType, installRecordId: 'i1', marketplaceVersionNumber: 1 }));
    bridge.on('marketplace_list_installs', () => ({
      items: [{ id: 'i1', assistantId: 'mkt_coach', installType, hasUpdate, installedVersion: { versionNumber: 1 }, assistant: { currentVersion: { versionNumber: 2 } } }],
      hasMore: false,
      nextCursor: null
    }));
    bridge.on('marketplace_get_detail', () => ({ currentVersion: { systemPrompt: 'Newer prompt', versionNumber: 2 } }));
    render(EditorPage);
    await screen.findByTestId('editor-uninstall');
    expect(screen.queryByTestId('editor-publish')).toBeNull();
    if (!offered) {
      await waitFor(() => expect(bridge.invoke.mock.calls.some(([cmd]) => cmd === 'marketplace_list_installs')).toBe(true));
      expect(screen.queryByTestId('editor-update')).toBeNull();
      return;
    }
    await fireEvent.click(await screen.findByTestId('editor-update'));
    await screen.findByTestId('update-dialog');
    await waitFor(() => expect((screen.getByTestId('update-accept') as HTMLButtonElement).disabled).toBe(false));
  });

  it("caps the texts at the core's limits and shows its reason under the field it refuses", async () => {
    bridge.on('get_assistant', () => assistant());
    bridge.on('update_assistant', () => {
      throw { type: 'Validation', data: { message: 'Invalid length for description: expected at most 500, got 502', field: 'description' } };
    });
    render(EditorPage);
    await waitFor(() => expect(field('assistant-name').value).toBe('Coach'));
    expect(['assistant-name', 'assistant-description', 'assistant-prompt'].map((id) => field(id).maxLength)).toEqual([100, 500, 4000]);
    expect(screen.queryAllByTestId('field-limit')).toHaveLength(0);

    // 251 letters with an accent: 251 characters, 502 bytes to the core; the counter says what it counts.
    await fireEvent.input(field('assistant-description'), { target: { value: 'é'.repeat(251) } });
    const counter = await screen.findByTestId('field-limit');
    expect([counter.textContent?.trim(), counter.dataset.over]).toEqual(['Too long by 2 · 502/500 bytes', 'true']);
    expect(screen.getByTestId('field-limit-hint').textContent).toBe(
      'Counted in bytes: a plain letter takes 1, an accented or non-Latin letter 2 or more, an emoji 4'
    );
    await fireEvent.click(screen.getByTestId('editor-save'));
    await waitFor(() =>
      expect(document.getElementById('assistant-description-error')?.textContent).toBe('The description can be at most 500 bytes (accented and non-Latin letters take 2 or more)')
    );
    expect(field('assistant-description').getAttribute('aria-invalid')).toBe('true');
    expect(document.getElementById('assistant-name-error')).toBeNull();
  });
});
