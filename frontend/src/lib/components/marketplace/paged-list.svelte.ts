// A list read page by page through a cursor. Every first-page load starts a new request tag; an
// answer whose tag is no longer the current one (a newer search or sort was asked for meanwhile)
// is dropped. A page that says there is more but gives no cursor ends the list: asking again
// without a cursor would only fetch the first page once more.

import { getErrorMessage } from '$lib/ipc';

export interface Page<T> {
  items: T[];
  nextCursor: string | null;
  hasMore: boolean;
}

export type PageFetcher<T> = (cursor: string | null) => Promise<Page<T>>;

export interface PagedListOptions {
  /** Log line for a failed first page ("Failed to load marketplace:"). */
  firstPageLog: string;
  /** Log line for a failed further page. */
  morePageLog?: string;
}

export class PagedList<T> {
  items = $state<T[]>([]);
  cursor = $state<string | null>(null);
  hasMore = $state(true);
  /** A first page is being loaded. */
  loading = $state(false);
  loadingMore = $state(false);
  /** Text of the last failure of a first page. */
  error = $state<string | null>(null);
  /** That failure itself, for telling it in the user's words. */
  failure = $state<unknown>(null);
  /** How many pages have arrived (first pages included); views recheck what they show after each. */
  pages = $state(0);

  #tag = 0;
  #fetch: PageFetcher<T>;
  #options: PagedListOptions;

  constructor(fetch: PageFetcher<T>, options: PagedListOptions) {
    this.#fetch = fetch;
    this.#options = options;
  }

  /** Empties the list and loads its first page; earlier answers still on their way are dropped. */
  async reload(): Promise<void> {
    const tag = ++this.#tag;
    this.items = [];
    this.cursor = null;
    this.hasMore = true;
    this.error = null;
    this.failure = null;
    this.loading = true;
    this.loadingMore = false;
    try {
      const page = await this.#fetch(null);
      if (tag !== this.#tag) return;
      this.items = page.items;
      this.#take(page);
      this.pages++;
    } catch (error) {
      if (tag !== this.#tag) return;
      console.error(this.#options.firstPageLog, error);
      this.error = getErrorMessage(error);
      this.failure = error;
    } finally {
      if (tag === this.#tag) this.loading = false;
    }
  }

  /** Appends the next page; answers whether one was appended. Failures are only logged. */
  async loadMore(): Promise<boolean> {
    if (this.loading || this.loadingMore || !this.hasMore || this.cursor === null) return false;
    const tag = this.#tag;
    this.loadingMore = true;
    try {
      const page = await this.#fetch(this.cursor);
      if (tag !== this.#tag) return false;
      this.items = [...this.items, ...page.items];
      this.#take(page);
      this.pages++;
      return true;
    } catch (error) {
      if (tag === this.#tag) console.error(this.#options.morePageLog ?? 'Failed to load more:', error);
      return false;
    } finally {
      if (tag === this.#tag) this.loadingMore = false;
    }
  }

  /** Replaces the items in place (after a change answered with a new record). */
  replace(items: T[]): void {
    this.items = items;
  }

  #take(page: Page<T>): void {
    this.cursor = page.nextCursor;
    this.hasMore = page.hasMore && page.nextCursor !== null;
  }
}
