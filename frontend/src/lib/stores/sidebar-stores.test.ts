import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { ConversationResponse } from '$lib/ipc';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { AiEnergyStore, energyLevelOf } from './ai-energy.svelte';
import { ConversationSidebarStore, QUICK_CHATS_ID } from './conversation-sidebar.svelte';

const conversation = (id: string, updatedAt: string, extra: Partial<ConversationResponse> = {}): ConversationResponse =>
  ({ id, updatedAt, createdAt: updatedAt, messageCount: 0, hasThread: false, threadId: null, hasStoredTitle: false, assistantLocked: false, locked: false, ...extra }) as ConversationResponse;

let bridge: FakeBridge;
beforeAll(() => {
  bridge = installFakeBridge();
});
afterAll(removeBridge);
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('AiEnergyStore', () => {
  it.each([
    [{ isAvailable: true, percentRemaining: 10 }, 10, 'low'],
    [{ isAvailable: true, percentRemaining: 11 }, 11, 'medium'],
    [{ isAvailable: true, percentRemaining: 20 }, 20, 'medium'],
    [{ isAvailable: true, percentRemaining: 21 }, 21, 'high'],
    [{ isAvailable: false, percentRemaining: 5 }, 100, 'high'],
    [{ isAvailable: true, percentRemaining: null }, 100, 'high']
  ])('status %o reads %d %% (%s)', async (status, percent, level) => {
    bridge.on('get_ai_energy_status', () => ({ resetAt: 'r', period: 'monthly', ...status }));
    const store = new AiEnergyStore();
    await store.refresh();
    expect(store.percentRemaining).toBe(percent);
    expect(store.energyLevel).toBe(level);
    expect(energyLevelOf(percent)).toBe(level);
  });

  it('refreshes once, two seconds after the last of a burst of activity', async () => {
    vi.useFakeTimers();
    const calls = vi.fn(() => ({ isAvailable: true, percentRemaining: 50, resetAt: 'r', period: 'p' }));
    bridge.on('get_ai_energy_status', calls);
    const store = new AiEnergyStore();
    store.refreshAfterActivity();
    await vi.advanceTimersByTimeAsync(1500);
    store.refreshAfterActivity();
    store.refreshAfterActivity();
    await vi.advanceTimersByTimeAsync(1999);
    expect(calls).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveBeenCalledTimes(1);
  });

  it.each(['Authentication', 'Unauthorized'])(
    'keeps the last status on a failure, clears it and stops refreshing on a sign-in failure (%s)',
    async (type) => {
      vi.useFakeTimers();
      vi.spyOn(console, 'error').mockImplementation(() => {});
      vi.spyOn(console, 'log').mockImplementation(() => {});
      let answer: () => unknown = () => ({ isAvailable: true, percentRemaining: 40, resetAt: 'r', period: 'p' });
      const calls = vi.fn(() => answer());
      bridge.on('get_ai_energy_status', calls);
      const store = new AiEnergyStore();
      store.startAutoRefresh();
      await vi.advanceTimersByTimeAsync(0);
      expect(store.percentRemaining).toBe(40);
      answer = () => {
        throw { type: 'Network', data: { message: 'offline' } };
      };
      await vi.advanceTimersByTimeAsync(300_000);
      expect(store.percentRemaining).toBe(40);
      answer = () => {
        throw { type, data: { message: 'expired' } };
      };
      await vi.advanceTimersByTimeAsync(300_000);
      expect(store.hasStatus).toBe(false);
      const count = calls.mock.calls.length;
      await vi.advanceTimersByTimeAsync(900_000);
      expect(calls.mock.calls.length).toBe(count);
    }
  );

  it("drops an answer that lands after a reset (the previous user's level)", async () => {
    const pending = deferred<unknown>();
    bridge.on('get_ai_energy_status', () => pending.promise);
    const store = new AiEnergyStore();
    const refresh = store.refresh();
    store.reset();
    pending.resolve({ isAvailable: true, percentRemaining: 3, resetAt: 'r', period: 'p' });
    await refresh;
    expect(store.hasStatus).toBe(false);
    expect(store.isLoading).toBe(false);
  });
});

describe('ConversationSidebarStore', () => {
  it('lists the five newest as recent and the matching quick chats newest first', async () => {
    bridge.on('list_conversations', () => [
      conversation('a', '2026-01-01T00:00:01Z', { assistantId: 'x', title: 'Alpha' }),
      conversation('b', '2026-01-01T00:00:07Z', { title: 'Budget plan' }),
      conversation('c', '2026-01-01T00:00:03Z', { assistantId: 'y' }),
      conversation('d', '2026-01-01T00:00:05Z', { title: 'Dinner budget' }),
      conversation('e', '2026-01-01T00:00:02Z'),
      conversation('f', '2026-01-01T00:00:06Z', { assistantId: 'x' })
    ]);
    const store = new ConversationSidebarStore();
    await store.loadAllConversations();
    expect(store.recentConversations.map((c) => c.id)).toEqual(['b', 'f', 'd', 'c', 'e']);
    expect(store.quickChatsAll.map((c) => c.id)).toEqual(['b', 'd', 'e']);
    store.setSearchQuery('BUDGET');
    expect(store.quickChatsAll.map((c) => c.id)).toEqual(['b', 'd']);
    expect(store.recentConversations).toHaveLength(5);
    expect(store.recentConversationsByAssistant.get('x')?.id).toBe('f');
    store.enrichAssistantNames([{ id: 'x', name: 'Xavier' } as never]);
    expect(store.findConversation('a')?.assistantName).toBe('Xavier');
    expect(store.findConversation('c')?.assistantName).toBeUndefined();
  });

  it('expands: quick chats load nothing, an assistant once, repeated clicks wait, a failure caches nothing', async () => {
    const store = new ConversationSidebarStore();
    const calls = vi.fn();
    bridge.on('list_conversations_by_assistant', calls);
    await store.toggleExpanded(QUICK_CHATS_ID);
    expect(store.isExpanded(QUICK_CHATS_ID)).toBe(true);
    expect(calls).not.toHaveBeenCalled();

    const pending = deferred<ConversationResponse[]>();
    calls.mockImplementation(() => pending.promise);
    const first = store.toggleExpanded('x');
    expect(store.isLoading('x')).toBe(true);
    await store.toggleExpanded('x'); // ignored while loading
    pending.resolve([conversation('a', '2026-01-01T00:00:01Z', { title: 'Tax' })]);
    await first;
    expect(store.isExpanded('x')).toBe(true);
    expect(store.filteredConversations('x').map((c) => c.id)).toEqual(['a']);
    await store.toggleExpanded('x');
    await store.toggleExpanded('x');
    expect(calls).toHaveBeenCalledTimes(1);

    vi.spyOn(console, 'error').mockImplementation(() => {});
    calls.mockImplementation(() => {
      throw { type: 'Storage', data: { message: 'disk' } };
    });
    await expect(store.toggleExpanded('y')).rejects.toBeTruthy();
    expect(store.isExpanded('y')).toBe(true);
    expect(store.isLoading('y')).toBe(false);
    expect(store.conversationCache.has('y')).toBe(false);
  });

  it("drops lists that land after a reset: the next user never sees the previous user's conversations", async () => {
    const all = deferred<ConversationResponse[]>();
    const byAssistant = deferred<ConversationResponse[]>();
    bridge.on('list_conversations', () => all.promise);
    bridge.on('list_conversations_by_assistant', () => byAssistant.promise);
    const store = new ConversationSidebarStore();
    const loading = store.loadAllConversations();
    const expanding = store.toggleExpanded('x');
    store.reset();
    all.resolve([conversation('old', '2026-01-01T00:00:01Z')]);
    byAssistant.resolve([conversation('old-a', '2026-01-01T00:00:01Z')]);
    await loading;
    await expanding;
    expect(store.allConversations).toEqual([]);
    expect(store.allConversationsLoaded).toBe(false);
    expect(store.conversationCache.size).toBe(0);
    expect(store.loadingAssistants.size).toBe(0);
  });
});
