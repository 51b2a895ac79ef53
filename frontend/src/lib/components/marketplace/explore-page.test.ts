import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { goto } from '$app/navigation';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrowseListItemDto, UserProfileDto } from '$lib/ipc';
import { setLocale } from '$lib/i18n';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { assistantStore } from '$lib/stores/assistants.svelte';
import { authStore } from '$lib/stores/auth.svelte';
import AssistantDetailModal from './AssistantDetailModal.svelte';
import ExplorePage from './ExplorePage.svelte';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));

const listing = (id: string, installCount: number, isFeatured = false) =>
  ({
    id,
    authorId: 'someone',
    name: id,
    description: null,
    isOfficial: false,
    isFeatured,
    averageRating: 4,
    ratingCount: 1,
    installCount,
    author: { id: 'someone', name: 'Someone' }
  }) as unknown as BrowseListItemDto;

const down = { type: 'Network', data: { message: 'Network request failed: Could not connect', retryable: false } };

let bridge: FakeBridge;
beforeAll(() => {
  bridge = installFakeBridge();
  // The carousel asks whether the system wants reduced motion.
  window.matchMedia = ((query: string) => ({ matches: false, media: query, addEventListener: () => {}, removeEventListener: () => {} })) as never;
  // The grid's end marker is watched for further pages; these tests read first pages only.
  window.IntersectionObserver = class {
    observe() {}
    disconnect() {}
  } as never;
});
afterAll(() => {
  removeBridge();
  delete (window as { matchMedia?: unknown }).matchMedia;
  delete (window as { IntersectionObserver?: unknown }).IntersectionObserver;
});
beforeEach(() => {
  setLocale('en');
  assistantStore.reset();
  bridge.invoke.mockClear();
  vi.mocked(goto).mockClear();
  bridge.on('list_assistants', () => []);
  bridge.on('track_event', () => null);
  bridge.on('marketplace_list_my_assistants', () => ({ items: [], nextCursor: null, hasMore: false }));
  for (const level of ['log', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  authStore.isAuthenticated = false;
  authStore.user = null;
  vi.restoreAllMocks();
});

describe('the explore page', () => {
  it('brings the featured carousel back with Retry after a failed load, and counts installs in the plural form', async () => {
    let reachable = false;
    bridge.on('marketplace_featured', () => {
      if (!reachable) throw down;
      return [listing('Star One', 5, true), listing('Star Two', 2, true)];
    });
    bridge.on('marketplace_browse', () => {
      if (!reachable) throw down;
      return { items: [listing('Single', 1), listing('Many', 25)], nextCursor: null, hasMore: false };
    });
    render(ExplorePage, { initialTab: 'explore' });
    const retry = await screen.findByRole('button', { name: 'Retry' });
    reachable = true;
    await fireEvent.click(retry);

    await screen.findAllByTestId('featured');
    const installs = () => screen.getAllByTestId('listing-card').map((card) => card.textContent?.match(/\d+ installs?/)?.[0]);
    await waitFor(() => expect(installs()).toEqual(['1 install', '25 installs']));
    setLocale('pl');
    await waitFor(() => expect(installs().length).toBe(2));
    expect(screen.getAllByTestId('listing-card').map((card) => card.textContent?.match(/\d+ instalac\S+/)?.[0])).toEqual([
      '1 instalacja',
      '25 instalacji'
    ]);
  });
});

describe('the install dialog', () => {
  const signIn = () => {
    authStore.isAuthenticated = true;
    authStore.user = { id: 'me', email: 'ada@example.com', name: 'Ada' } as UserProfileDto;
    bridge.on('marketplace_get_detail', () => ({ ...listing('Haiku', 3), status: 'PUBLISHED', updatedAt: '2026-01-01T00:00:00Z', currentVersion: version }));
  };
  const version = { id: 'v1', versionNumber: 1, systemPrompt: 'Write haiku.', createdAt: '2026-01-01T00:00:00Z' };
  const refused = { type: 'ApiError', data: { code: 'ALREADY_INSTALLED', message: 'Assistant is already installed', status: 409 } };
  const localCopy = { id: 'local-1', name: 'Haiku', marketplaceId: 'Haiku' };

  it.each([
    // what the core answers, the library after it, what the dialog then shows
    { answered: 'the install, made local again', answer: { localAssistantId: 'local-1' }, library: [localCopy], shown: 'install-success' },
    { answered: 'ALREADY_INSTALLED, with a local copy', answer: refused, library: [localCopy], shown: 'already-installed' },
    { answered: 'ALREADY_INSTALLED, without a local copy', answer: refused, library: [], shown: 'install-error', retry: false },
    {
      answered: 'NOT_INSTALLABLE',
      answer: { type: 'ApiError', data: { code: 'NOT_INSTALLABLE', message: 'Assistant has no published version', status: 400 } },
      library: [],
      shown: 'install-error',
      retry: false
    },
    {
      answered: 'a failure of the server',
      answer: { type: 'ApiError', data: { code: 'INTERNAL', message: 'Internal server error', status: 503 } },
      library: [],
      shown: 'install-error',
      retry: true
    },
    { answered: 'a network failure', answer: { type: 'Network', data: { message: 'Network request failed' } }, library: [], shown: 'install-error', retry: true }
  ])('answered $answered, shows $shown', async ({ answer, library, shown, retry }) => {
    signIn();
    bridge.on('marketplace_subscribe', () => {
      if ('type' in answer) throw answer;
      return answer;
    });
    render(AssistantDetailModal, { selectedId: 'Haiku', onClose: () => {} });
    await fireEvent.click(await screen.findByTestId('get-assistant'));
    bridge.on('list_assistants', () => library);
    await fireEvent.click(await screen.findByTestId('install-confirm-button'));
    await screen.findByTestId(shown);
    // The library is loaded again after an install, and where the core says it is installed already.
    if (!('type' in answer) || answer === refused) {
      await waitFor(() => expect(bridge.invoke.mock.calls.filter((c) => c[0] === 'list_assistants').length).toBeGreaterThan(0));
    }
    const others = ['install-success', 'already-installed', 'install-error'].filter((id) => id !== shown);
    expect(others.filter((id) => screen.queryByTestId(id))).toEqual([]);
    if (shown === 'install-error') {
      if (answer === refused) expect(screen.getByTestId('install-error').textContent).toContain('Assistant is already installed');
      expect(screen.getByTestId('get-assistant')).toBeTruthy();
      // "Try Again" only where trying again can succeed.
      expect(screen.queryByTestId('install-retry') !== null).toBe(retry);
    }
  });

  it('offers no Get for a listing without a published version, and says why', async () => {
    signIn();
    bridge.on('marketplace_get_detail', () => ({ ...listing('Haiku', 3), status: 'PUBLISHED', updatedAt: '2026-01-01T00:00:00Z', currentVersion: null }));
    render(AssistantDetailModal, { selectedId: 'Haiku', onClose: () => {} });
    expect((await screen.findByTestId('no-published-version')).textContent).toContain('has no published version yet');
    expect(screen.queryByTestId('get-assistant')).toBeNull();
  });

  it('leads "Go to Assistants" to the library', async () => {
    signIn();
    bridge.on('marketplace_subscribe', () => ({ localAssistantId: 'local-1' }));
    const onClose = vi.fn();
    render(AssistantDetailModal, { selectedId: 'Haiku', onClose });
    await fireEvent.click(await screen.findByTestId('get-assistant'));
    await fireEvent.click(await screen.findByTestId('install-confirm-button'));
    await fireEvent.click(await screen.findByTestId('go-to-assistants'));
    await waitFor(() => expect(goto).toHaveBeenCalledWith('/assistants'));
    expect(onClose).toHaveBeenCalled();
  });
});
