import { render, screen, waitFor } from '@testing-library/svelte';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '$lib/i18n';
import type { AssistantResponse, ConversationResponse, UserProfileDto } from '$lib/ipc';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { SIDEBAR_ASSISTANTS, assistantStore } from '$lib/stores/assistants.svelte';
import { authStore } from '$lib/stores/auth.svelte';
import { conversationSidebarStore } from '$lib/stores/conversation-sidebar.svelte';
import AppSidebar from './AppSidebar.svelte';

vi.mock('$app/state', () => ({ page: { url: new URL('http://app/assistants/a2') } }));
vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

const assistant = (id: string, name: string, isFavorite = false) =>
  ({ id, name, isFavorite, isDefault: false, enableContextInjection: true, enableWebSearch: false, createdAt: '', updatedAt: '' }) as AssistantResponse;
const chat = (id: string, updatedAt: string, assistantId?: string, title?: string) =>
  ({ id, updatedAt, createdAt: updatedAt, assistantId, title, messageCount: 1, threadId: null, hasThread: false, hasStoredTitle: !!title, assistantLocked: false, locked: false }) as ConversationResponse;

let bridge: FakeBridge;
beforeAll(() => {
  bridge = installFakeBridge();
});
afterAll(removeBridge);
beforeEach(() => {
  setLocale('en');
  assistantStore.reset();
  conversationSidebarStore.reset();
  authStore.isAuthenticated = true;
  authStore.user = { id: 'u1', email: 'ada@example.com', name: 'Ada' } as UserProfileDto;
  bridge.on('list_assistants', () => [assistant('a1', 'Zeta', true), assistant('a2', 'Alpha')]);
  bridge.on('list_conversations', () => [
    chat('c1', '2026-01-01T00:00:00Z', 'a1', 'Planning'),
    chat('c2', '2026-01-02T00:00:00Z'),
    chat('c3', '2026-01-03T00:00:00Z', undefined, 'Scratch')
  ]);
  bridge.on('marketplace_list_installs', () => ({ items: [], hasMore: false, nextCursor: null }));
});
afterEach(() => {
  authStore.isAuthenticated = false;
  authStore.user = null;
});

const props = { onOpenEnergy: () => {}, onViewProfile: () => {}, onSignIn: () => {} };
/** [tooltip, target] of the links in one group of the icon rail. */
const rail = (testid: string) =>
  [...screen.getByTestId(testid).querySelectorAll('a')].map((a) => [a.getAttribute('title'), a.getAttribute('href')]);

describe('the collapsed sidebar', () => {
  it('keeps Recent, the assistants and the quick chats as icons named by their tooltips', async () => {
    render(AppSidebar, { props: { ...props, collapsed: true } });
    await waitFor(() => expect(rail('sidebar-icons-assistants')).toHaveLength(3));
    expect(rail('sidebar-icons-recent')).toEqual([
      ['Scratch', '/conversations/c3'],
      ['New Conversation', '/conversations/c2'],
      ['Planning', '/conversations/c1']
    ]);
    expect(rail('sidebar-icons-assistants')).toEqual([
      ['Zeta', '/assistants/a1'],
      ['Alpha', '/assistants/a2'],
      ['Quick Chats', '/quick-chats']
    ]);
    // Each icon is named for assistive technology too, and the page's assistant is marked.
    const alpha = screen.getByRole('link', { name: 'Alpha' });
    expect(alpha.getAttribute('aria-current')).toBe('page');
    expect(screen.queryByText('Recent')).toBeNull();
  });
});

describe('relative times', () => {
  afterEach(() => vi.useRealTimers());

  it('move on while the sidebar stays open', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'], now: new Date('2026-01-03T00:00:20Z') });
    render(AppSidebar, { props });
    const newest = () => screen.getAllByTestId('recent-conversation')[0]?.lastElementChild?.textContent;
    await waitFor(() => expect(newest()).toBe('Just now'));
    await vi.advanceTimersByTimeAsync(60_000);
    await waitFor(() => expect(newest()).toBe('1m ago'));
  });
});

describe('a large library', () => {
  it('draws at most SIDEBAR_ASSISTANTS assistants, favourites first, and links to the rest', async () => {
    const many = Array.from({ length: SIDEBAR_ASSISTANTS + 50 }, (_, i) =>
      assistant(`m${i}`, `Assistant ${String(i).padStart(4, '0')}`, i === SIDEBAR_ASSISTANTS + 10)
    );
    bridge.on('list_assistants', () => many);
    render(AppSidebar, { props });
    const more = await screen.findByTestId('sidebar-more-assistants');
    expect(more.textContent).toBe(`All assistants in the library (${SIDEBAR_ASSISTANTS + 50})`);
    expect(more.getAttribute('href')).toBe('/assistants');
    const drawn = screen.getAllByTestId('sidebar-assistant');
    expect(drawn).toHaveLength(SIDEBAR_ASSISTANTS);
    expect(drawn[0]?.getAttribute('data-assistant-id')).toBe(`m${SIDEBAR_ASSISTANTS + 10}`);
  });
});
