// State of the Explore tab: the featured listings and the grid of listings, searched after a
// 300 ms pause in typing and sorted at once, read 20 at a time.

import { tracker } from '$lib/analytics/track';
import * as api from '$lib/ipc';
import type { BrowseListItemDto, MarketplaceBrowseArgs } from '$lib/ipc';
import { PagedList, type Page } from './paged-list.svelte';

export const SEARCH_DELAY_MS = 300;
export const BROWSE_PAGE_SIZE = 20;
export const SORT_KEYS = ['newest', 'most_installed', 'highest_rated'] as const;
export type SortKey = (typeof SORT_KEYS)[number];

export interface ExploreApi {
  browse(args: MarketplaceBrowseArgs): Promise<Page<BrowseListItemDto>>;
  featured(): Promise<BrowseListItemDto[]>;
}

const defaultApi: ExploreApi = {
  browse: (args) => api.marketplaceBrowse(args),
  featured: () => api.marketplaceFeatured({})
};

export class ExploreState {
  query = $state('');
  sort = $state<SortKey>('newest');
  featured = $state<BrowseListItemDto[]>([]);
  featuredLoading = $state(true);
  readonly list: PagedList<BrowseListItemDto>;

  #timer: ReturnType<typeof setTimeout> | undefined;
  #api: ExploreApi;

  constructor(explore: ExploreApi = defaultApi) {
    this.#api = explore;
    this.list = new PagedList<BrowseListItemDto>(
      (cursor) => {
        const args: MarketplaceBrowseArgs = { sort: this.sort, limit: BROWSE_PAGE_SIZE };
        if (this.query !== '') args.query = this.query;
        if (cursor !== null) args.cursor = cursor;
        return this.#api.browse(args);
      },
      { firstPageLog: 'Failed to load marketplace:', morePageLog: 'Failed to load more:' }
    );
  }

  /** Starts the featured load and the first page without awaiting either. */
  start(): void {
    tracker.track('marketplace.browsed');
    void this.loadFeatured();
    void this.list.reload();
  }

  async loadFeatured(): Promise<void> {
    this.featuredLoading = true;
    try {
      this.featured = await this.#api.featured();
    } catch (error) {
      console.error('Failed to load featured:', error);
    } finally {
      this.featuredLoading = false;
    }
  }

  /**
   * Retry after a failed first page: the list again, and the featured listings too when they have
   * none (a failure that stopped the list usually stopped them as well).
   */
  retry(): void {
    if (this.featured.length === 0 && !this.featuredLoading) void this.loadFeatured();
    void this.list.reload();
  }

  /** The search field's input: the list is reset once typing pauses for 300 ms. */
  setQuery(value: string): void {
    this.query = value;
    clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.#timer = undefined;
      const trimmed = this.query.trim();
      if (trimmed !== '') tracker.track('marketplace.searched', { query: trimmed });
      void this.list.reload();
    }, SEARCH_DELAY_MS);
  }

  /** A choice of the sort select resets the list at once; an empty choice is ignored. */
  setSort(value: string): void {
    if (value === '' || !(SORT_KEYS as readonly string[]).includes(value)) return;
    this.sort = value as SortKey;
    void this.list.reload();
  }

  dispose(): void {
    clearTimeout(this.#timer);
    this.#timer = undefined;
  }
}
