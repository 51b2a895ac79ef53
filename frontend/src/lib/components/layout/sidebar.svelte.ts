// The sidebar's collapse on narrow windows. At the breakpoint and wider the sidebar is a column of
// the frame; below it, it is hidden behind a toggle and slides over the page when opened. The
// breakpoint is Tailwind's `md` (48rem = 768 px), so that the style sheet's `md:` and `max-md:`
// variants and this state agree; the first paint needs no script.

export const SIDEBAR_BREAKPOINT_QUERY = '(min-width: 48rem)';

/** Whether the collapsed sidebar is open; one per frame. Confined to the interface's thread. */
export class SidebarState {
  /** Open over the page (only meaningful on a narrow window). */
  open = $state(false);
  /** Narrowed to its icons (only on a wide window); every start of the interface begins expanded. */
  collapsed = $state(false);

  toggleCollapsed(): void {
    this.collapsed = !this.collapsed;
  }

  toggle(): void {
    this.open = !this.open;
  }

  close(): void {
    this.open = false;
  }

  /**
   * Closes the open sidebar when the window grows past the breakpoint, so that it does not pop up
   * over the page when the window narrows again. Returns the function that stops watching.
   */
  watch(media: MediaQueryList | null = SidebarState.media()): () => void {
    if (media === null) return () => {};
    const onChange = () => {
      if (media.matches) this.close();
    };
    media.addEventListener('change', onChange);
    return () => media.removeEventListener('change', onChange);
  }

  static media(): MediaQueryList | null {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
      ? window.matchMedia(SIDEBAR_BREAKPOINT_QUERY)
      : null;
  }
}
