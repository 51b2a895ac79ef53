import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AssistantResponse, MyAssistantDetailDto, VersionHistoryItemDto } from '$lib/ipc';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { setLocale } from '$lib/i18n';
import { avatarColorIndex, listingStatus, stars, verdictOf } from './listing';
import PublishDialog from './PublishDialog.svelte';
import PublishedAssistantPage from './PublishedAssistantPage.svelte';
import UpdateDialog from './UpdateDialog.svelte';

let bridge: FakeBridge;
beforeAll(() => {
  bridge = installFakeBridge();
  setLocale('en');
});
afterAll(() => removeBridge());
beforeEach(() => {
  bridge.invoke.mockClear();
  for (const level of ['log', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const calls = (cmd: string) => bridge.invoke.mock.calls.filter((c) => c[0] === cmd).map((c) => c[1]);

describe('listing rules', () => {
  it('reads verdicts upper-cased, stars by the quarter rule, unknown statuses as pending review', () => {
    expect(['approved', 'Rejected', 'REJECTED', 'maybe'].map((verdict) => verdictOf({ verdict }))).toEqual([
      'APPROVED',
      'REJECTED',
      'REJECTED',
      'PENDING'
    ]);
    expect(verdictOf(null)).toBe('PENDING');
    expect(stars(3.7)).toEqual(['full', 'full', 'full', 'half', 'empty']);
    expect(stars(4.8)).toEqual(['full', 'full', 'full', 'full', 'full']);
    expect([listingStatus('UNPUBLISHED'), listingStatus(undefined), listingStatus('ARCHIVED')]).toEqual([
      'UNPUBLISHED',
      'PENDING_REVIEW',
      'PENDING_REVIEW'
    ]);
    // hash("Ab") = 65 * 31 + 98 = 2113; 2113 mod 16 = 1. A long name wraps to a negative hash.
    expect(avatarColorIndex('Ab')).toBe(1);
    expect(avatarColorIndex('A'.repeat(40))).toBeGreaterThanOrEqual(0);
  });
});

const installed = {
  id: 'local-1',
  name: 'Line Keeper',
  systemPrompt: 'a\nb\nc',
  marketplaceId: 'mkt_lines',
  marketplaceVersionNumber: 1
} as AssistantResponse;

describe('update dialog', () => {
  it('cannot accept a version that has no prompt', async () => {
    bridge.on('marketplace_get_detail', () => ({ id: 'mkt_lines', currentVersion: null }));
    render(UpdateDialog, { assistant: installed, onClose: () => {} });
    await waitFor(() => expect(calls('marketplace_get_detail')).toHaveLength(1));
    const accept = await screen.findByRole('button', { name: 'Accept Update' });
    await waitFor(() => expect(screen.getByText('Update from v1 to v?')).toBeTruthy());
    expect((accept as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByLabelText('Version comparison')).toBeNull();
  });

  it('counts a done update as done when the reload after it fails, and repeats a network failure once', async () => {
    let attempts = 0;
    bridge.on('marketplace_get_detail', () => ({ id: 'mkt_lines', currentVersion: { systemPrompt: 'a\nx\nc', versionNumber: 2 } }));
    bridge.on('marketplace_update_install', () => {
      if (++attempts === 1) throw { type: 'Network', data: { message: 'offline', retryable: true } };
      return { installedVersion: { versionNumber: 2 }, previousSystemPrompt: 'a\nb\nc' };
    });
    bridge.on('list_assistants', () => {
      throw { type: 'Storage', data: { message: 'disk busy' } };
    });
    bridge.on('marketplace_list_installs', () => ({ items: [], nextCursor: null, hasMore: false }));
    const onUpdated = vi.fn();
    const onClose = vi.fn();
    render(UpdateDialog, { assistant: installed, onClose, onUpdated });
    const accept = await screen.findByRole('button', { name: 'Accept Update' });
    await waitFor(() => expect((accept as HTMLButtonElement).disabled).toBe(false));
    await fireEvent.click(accept);
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(onUpdated).toHaveBeenCalledTimes(1);
    expect(attempts).toBe(2);
  });
});

const listing = (overrides: Partial<MyAssistantDetailDto> = {}): MyAssistantDetailDto =>
  ({
    id: 'mkt_1',
    name: 'Haiku',
    description: 'Short poems',
    status: 'PUBLISHED',
    installCount: 3,
    suspensionReason: null,
    createdAt: '2026-01-01T00:00:00Z',
    updatedAt: '2026-01-02T00:00:00Z',
    currentVersion: { id: 'v1', versionNumber: 1, systemPrompt: 'Write haiku.', createdAt: '2026-01-01T00:00:00Z' },
    pendingVersion: null,
    ...overrides
  }) as MyAssistantDetailDto;

const entry = (versionNumber: number, verdict: string | null, rejectionReason: string | null = null): VersionHistoryItemDto =>
  ({
    id: `v${versionNumber}`,
    versionNumber,
    systemPrompt: 'p',
    createdAt: '2026-01-01T00:00:00Z',
    review: verdict === null ? null : { verdict, rejectionReason, confidence: null, reasoning: null, reviewedAt: '2026-01-01T00:00:00Z' }
  }) as VersionHistoryItemDto;

describe('publish dialog', () => {
  const local = (systemPrompt: string) => ({ ...installed, marketplaceId: undefined, installType: undefined, name: 'Coach', systemPrompt }) as AssistantResponse;
  const submit = () => screen.getByTestId('publish-submit') as HTMLButtonElement;

  it("holds a listing to an assistant's limits, shown as the editor shows them, and sends nothing past them", async () => {
    const { unmount } = render(PublishDialog, { assistant: local('p'.repeat(4001)), onClose: () => {} });
    await fireEvent.click(screen.getByTestId('publish-guidelines'));
    expect(screen.getByTestId('field-limit').textContent?.trim()).toBe('Too long by 1 · 4001/4000 bytes');
    expect(submit().disabled).toBe(true);
    unmount();

    bridge.on('marketplace_create_assistant', () => ({ id: 'mkt_new' }));
    render(PublishDialog, { assistant: local('Be kind.'), onClose: () => {} });
    expect(['publish-name', 'publish-description'].map((id) => (screen.getByTestId(id) as HTMLInputElement).maxLength)).toEqual([100, 500]);
    await fireEvent.click(screen.getByTestId('publish-guidelines'));
    await fireEvent.input(screen.getByTestId('publish-name'), { target: { value: 'ü'.repeat(75) } });
    expect(screen.getByTestId('field-limit').textContent?.trim()).toBe('Too long by 50 · 150/100 bytes');
    expect(submit().disabled).toBe(true);
    await fireEvent.input(screen.getByTestId('publish-name'), { target: { value: 'Coach' } });
    await fireEvent.input(screen.getByTestId('publish-description'), { target: { value: 'd'.repeat(501) } });
    expect(screen.getByTestId('field-limit').textContent?.trim()).toBe('Too long by 1 · 501/500 bytes');
    expect(submit().disabled).toBe(true);
    await fireEvent.submit(submit().form as HTMLFormElement);
    expect(calls('marketplace_create_assistant')).toEqual([]);

    await fireEvent.input(screen.getByTestId('publish-description'), { target: { value: 'Kind words' } });
    expect(submit().disabled).toBe(false);
    await fireEvent.click(submit());
    await waitFor(() => expect(calls('marketplace_create_assistant')).toEqual([{ name: 'Coach', description: 'Kind words', systemPrompt: 'Be kind.' }]));
  });
});

describe('published assistant page', () => {
  it('holds the name, the description and a new prompt to the limits of an assistant', async () => {
    bridge.on('marketplace_get_my_assistant', () => listing());
    bridge.on('marketplace_get_version_history', () => ({ items: [], nextCursor: null, hasMore: false }));
    render(PublishedAssistantPage, { id: 'mkt_1' });
    const name = (await screen.findByTestId('published-name')) as HTMLInputElement;
    expect([name.maxLength, (screen.getByTestId('published-description') as HTMLTextAreaElement).maxLength]).toEqual([100, 500]);
    await fireEvent.input(name, { target: { value: 'é'.repeat(51) } });
    expect(screen.getByTestId('field-limit').textContent?.trim()).toBe('Too long by 2 · 102/100 bytes');
    expect((screen.getByTestId('save-metadata') as HTMLButtonElement).disabled).toBe(true);

    await fireEvent.click(screen.getByTestId('edit-prompt'));
    const draft = screen.getByTestId('prompt-draft') as HTMLTextAreaElement;
    expect(draft.maxLength).toBe(4000);
    await fireEvent.input(draft, { target: { value: '🙂'.repeat(1001) } });
    expect(screen.getAllByTestId('field-limit').map((limit) => limit.textContent?.trim())).toContain('Too long by 4 · 4004/4000 bytes');
    expect((screen.getByTestId('submit-prompt') as HTMLButtonElement).disabled).toBe(true);
    expect(calls('marketplace_edit_metadata')).toEqual([]);
    expect(calls('marketplace_edit_prompt')).toEqual([]);
  });

  it('shows the rejection reason whatever the verdict case, and reads further history pages', async () => {
    bridge.on('marketplace_get_my_assistant', () => listing({ status: 'REJECTED' }));
    bridge.on('marketplace_get_version_history', (args) =>
      args?.cursor === 'p2'
        ? { items: [entry(1, 'approved')], nextCursor: null, hasMore: false }
        : { items: [entry(3, null), entry(2, 'Rejected', 'Too vague')], nextCursor: 'p2', hasMore: true }
    );
    render(PublishedAssistantPage, { id: 'mkt_1' });
    expect((await screen.findByTestId('rejection-reason')).textContent).toBe('Too vague');
    await fireEvent.click(await screen.findByTestId('history-more'));
    await waitFor(() => expect(screen.getAllByTestId('history-entry')).toHaveLength(3));
    expect(screen.queryByTestId('history-more')).toBeNull();
    expect(calls('marketplace_get_version_history')).toEqual([{ assistantId: 'mkt_1' }, { assistantId: 'mkt_1', cursor: 'p2' }]);
  });

  it('keeps the listing when the history fails, with a Retry in the history card', async () => {
    let fail = true;
    bridge.on('marketplace_get_my_assistant', () => listing());
    bridge.on('marketplace_get_version_history', () => {
      if (fail) throw { type: 'Network', data: { message: 'History unreachable' } };
      return { items: [entry(1, 'APPROVED')], nextCursor: null, hasMore: false };
    });
    render(PublishedAssistantPage, { id: 'mkt_1' });
    const card = await screen.findByTestId('history-error');
    expect(card.textContent).toContain('History unreachable');
    expect(screen.getByTestId('current-prompt').textContent).toBe('Write haiku.');
    fail = false;
    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(screen.getAllByTestId('history-entry')).toHaveLength(1));
  });

  it.each([
    // saved description, typed description, what is sent
    ['Short poems', '', { description: '' }],
    [null, '', {}],
    [null, '  Tiny  ', { description: 'Tiny' }]
  ])('saves the description %j typed as %j', async (saved, typed, sent) => {
    bridge.on('marketplace_get_my_assistant', () => listing({ description: saved }));
    bridge.on('marketplace_get_version_history', () => ({ items: [], nextCursor: null, hasMore: false }));
    bridge.on('marketplace_edit_metadata', (args) => listing({ name: String(args?.name), description: (args?.description as string) ?? saved }));
    render(PublishedAssistantPage, { id: 'mkt_1' });
    const name = (await screen.findByTestId('published-name')) as HTMLInputElement;
    await fireEvent.input(name, { target: { value: '  ' } });
    expect(((await screen.findByTestId('save-metadata')) as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.input(name, { target: { value: 'Haiku Pro' } });
    await fireEvent.input(screen.getByTestId('published-description'), { target: { value: typed } });
    await fireEvent.click(screen.getByTestId('save-metadata'));
    await waitFor(() => expect(calls('marketplace_edit_metadata')).toEqual([{ assistantId: 'mkt_1', name: 'Haiku Pro', ...sent }]));
  });
});

describe('featured carousel', () => {
  const featured = ['One', 'Two', 'Three'].map(
    (name) =>
      ({ id: name, name, description: null, isOfficial: false, isFeatured: true, averageRating: 4, ratingCount: 1, installCount: 1, author: { id: 'a', name: 'A' } }) as never
  );
  const setReducedMotion = (reduce: boolean) => {
    window.matchMedia = ((query: string) => ({
      matches: reduce && query.includes('reduce'),
      media: query,
      addEventListener: () => {},
      removeEventListener: () => {}
    })) as unknown as typeof window.matchMedia;
  };
  afterEach(() => {
    delete (window as { matchMedia?: unknown }).matchMedia;
  });

  it.each([
    [false, 'true'],
    [true, 'false']
  ])('with reduced motion %s plays: %s; focus inside pauses it, the pointer stops it for good', async (reduce, playing) => {
    setReducedMotion(reduce);
    const { default: FeaturedCarousel } = await import('./FeaturedCarousel.svelte');
    render(FeaturedCarousel, { listings: featured, onOpen: () => {} });
    const region = screen.getByTestId('featured');
    await waitFor(() => expect(region.dataset.playing).toBe(playing));
    const dots = screen.getAllByRole('button', { name: /^Go to slide / });
    expect(dots.map((d) => d.getAttribute('aria-label'))).toEqual(['Go to slide 1', 'Go to slide 2', 'Go to slide 3']);
    await fireEvent.focusIn(dots[1]);
    await waitFor(() => expect(region.dataset.playing).toBe('false'));
    await fireEvent.focusOut(dots[1], { relatedTarget: document.body });
    await waitFor(() => expect(region.dataset.playing).toBe(playing));
    await fireEvent.pointerEnter(region);
    await fireEvent.pointerLeave(region);
    await waitFor(() => expect(region.dataset.playing).toBe('false'));
  });
});
