import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrowseListItemDto, MarketplaceBrowseArgs } from '$lib/ipc';
import { computeLineDiff } from './line-diff';
import { PagedList, type Page } from './paged-list.svelte';
import { ExploreState, SEARCH_DELAY_MS } from './explore-state.svelte';

const lines = (d: ReturnType<typeof computeLineDiff>['unifiedLines']) => d.map((l) => `${l.type[0]}${l.lineNumber}:${l.content}`);

describe('line comparison', () => {
  it.each([
    // old, new, unified (type initial, line number, text), added, removed
    ['a\nb\nc', 'a\nx\nc', ['u1:a', 'r2:b', 'a2:x', 'u3:c'], 1, 1],
    ['', 'a\nb\nc', ['a1:a', 'a2:b', 'a3:c'], 3, 0],
    ['a\nb', '', ['r1:a', 'r2:b'], 0, 2],
    ['a\nb\nc\nd', 'x\ny\nc\nd', ['r1:a', 'r2:b', 'a1:x', 'a2:y', 'u3:c', 'u4:d'], 2, 2],
    ['a\nb', 'b\na', ['r1:a', 'u1:b', 'a2:a'], 1, 1],
    ['one\n\nthree', 'one\n\nthree', ['u1:one', 'u2:', 'u3:three'], 0, 0]
  ])('compares %j with %j', (oldText, newText, unified, added, removed) => {
    const diff = computeLineDiff(oldText, newText);
    expect(lines(diff.unifiedLines)).toEqual(unified);
    expect([diff.added, diff.removed]).toEqual([added, removed]);
    expect(diff.identical).toBe(oldText === newText);
  });

  it('numbers the sides separately and keeps unaligned columns', () => {
    const diff = computeLineDiff('a\nb\nc', 'a\nx\nc');
    expect(diff.oldLines.map((l) => [l.lineNumber, l.type])).toEqual([[1, 'unchanged'], [2, 'removed'], [3, 'unchanged']]);
    expect(diff.newLines.map((l) => [l.lineNumber, l.type])).toEqual([[1, 'unchanged'], [2, 'added'], [3, 'unchanged']]);
  });

  it('gives up past the cell limit instead of filling a huge table', () => {
    const big = Array.from({ length: 2500 }, (_, i) => `line ${i}`).join('\n');
    const diff = computeLineDiff(big, big + '\nmore');
    expect(diff.tooLarge).toBe(true);
    expect(diff.unifiedLines).toEqual([]);
    // Just below the limit the comparison runs.
    expect(computeLineDiff('a\nb', 'a\nc', 9).tooLarge).toBe(false);
    expect(computeLineDiff('a\nb', 'a\nc', 8).tooLarge).toBe(true);
  });
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

const page = <T>(items: T[], nextCursor: string | null, hasMore: boolean): Page<T> => ({ items, nextCursor, hasMore });

describe('paged list', () => {
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it('follows the cursor and stops when there is no more', async () => {
    const fetch = vi.fn(async (cursor: string | null) =>
      cursor === null ? page([1, 2], 'c2', true) : page([3], null, false)
    );
    const list = new PagedList<number>(fetch, { firstPageLog: 'x' });
    await list.reload();
    expect(await list.loadMore()).toBe(true);
    expect(list.items).toEqual([1, 2, 3]);
    expect(await list.loadMore()).toBe(false);
    expect(fetch.mock.calls.map((c) => c[0])).toEqual([null, 'c2']);
  });

  it('ends the list when a page says there is more but gives no cursor', async () => {
    const fetch = vi.fn(async () => page([1], null, true));
    const list = new PagedList<number>(fetch, { firstPageLog: 'x' });
    await list.reload();
    expect(list.hasMore).toBe(false);
    expect(await list.loadMore()).toBe(false);
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it('drops a first page and a further page that a newer reload overtook', async () => {
    const answers: ReturnType<typeof deferred<Page<string>>>[] = [];
    const list = new PagedList<string>(() => {
      const d = deferred<Page<string>>();
      answers.push(d);
      return d.promise;
    }, { firstPageLog: 'x' });
    const first = list.reload();
    const second = list.reload();
    answers[1].resolve(page(['new'], 'n', true));
    answers[0].resolve(page(['stale'], 's', true));
    await Promise.all([first, second]);
    expect(list.items).toEqual(['new']);
    expect(list.cursor).toBe('n');

    const more = list.loadMore();
    const third = list.reload();
    answers[2].resolve(page(['stale more'], null, false));
    answers[3].resolve(page(['fresh'], null, false));
    await Promise.all([more, third]);
    expect(list.items).toEqual(['fresh']);
    expect(list.loadingMore).toBe(false);
  });

  it('keeps what it has when a further page fails, and asks once at a time', async () => {
    let calls = 0;
    const gate = deferred<Page<number>>();
    const list = new PagedList<number>(async (cursor) => {
      calls++;
      if (cursor === null) return page([1], 'c', true);
      return gate.promise;
    }, { firstPageLog: 'x' });
    await list.reload();
    const a = list.loadMore();
    expect(await list.loadMore()).toBe(false);
    gate.reject({ type: 'Network', data: { message: 'offline', retryable: true } });
    expect(await a).toBe(false);
    expect(list.items).toEqual([1]);
    expect([list.hasMore, list.cursor, calls]).toEqual([true, 'c', 2]);
  });

  it('shows the message of a failed first page', async () => {
    const list = new PagedList<number>(async () => {
      throw { type: 'ApiError', data: { message: 'Backend down' } };
    }, { firstPageLog: 'x' });
    await list.reload();
    expect([list.error, list.loading]).toEqual(['Backend down', false]);
  });
});

describe('explore search and sort', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends one browse per pause in typing, the query untrimmed, and sorts at once', async () => {
    const calls: MarketplaceBrowseArgs[] = [];
    const state = new ExploreState({
      browse: async (args) => {
        calls.push(args);
        return page<BrowseListItemDto>([], null, false);
      },
      featured: async () => []
    });
    state.start();
    for (const text of ['w', 'wr', 'wri', 'writ', ' writ ']) {
      state.setQuery(text);
      await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS - 50);
    }
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(50);
    expect(calls).toEqual([
      { sort: 'newest', limit: 20 },
      { sort: 'newest', limit: 20, query: ' writ ' }
    ]);
    state.setSort('most_installed');
    state.setSort('');
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.slice(2)).toEqual([{ sort: 'most_installed', limit: 20, query: ' writ ' }]);
    state.dispose();
  });
});
