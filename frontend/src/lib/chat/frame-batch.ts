// Streamed pieces of answers, gathered until the next frame is drawn: the core sends an answer a
// few characters at a time, and applying each piece to the page's state would draw the page once
// per piece. A batch keeps the pieces that arrived since the last frame, in order, and hands them
// to its owner once per frame. Everything that must see an answer as it stands (its completion, a
// failure, tool activity) flushes the batch first; a completion also closes the answer, so that a
// piece coming after it is ignored. A hidden page draws no frames: a timer flushes it all the same.
// Confined to the interface's one thread.

/** Pieces of one answer that arrived one after another. */
interface Run {
  id: string;
  text: string;
  /** The text replaces the answer's text instead of extending it. */
  replace: boolean;
}

/** Applies the pieces of one answer: appended to its text, or its whole text when `replace`. */
export type ApplyPieces = (id: string, text: string, replace: boolean) => void;

/** How long a flush may wait for a frame: a hidden page draws none. */
export const BACKSTOP_MS = 250;
/** The flush's wait where there are no frames at all (a test's document). */
export const FRAME_MS = 16;
/** How many closed answers are remembered to drop their late pieces. */
const CLOSED_KEPT = 64;

export class FrameBatch {
  readonly #apply: ApplyPieces;
  readonly #afterFlush: (() => void) | undefined;
  #runs: Run[] = [];
  #closed = new Set<string>();
  #frame: number | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(apply: ApplyPieces, afterFlush?: () => void) {
    this.#apply = apply;
    this.#afterFlush = afterFlush;
  }

  /** Whether `id` was closed: its pieces are dropped. */
  isClosed(id: string): boolean {
    return this.#closed.has(id);
  }

  /** Adds a piece at the end of the answer `id`. */
  add(id: string, piece: string): void {
    if (this.#closed.has(id)) return;
    const last = this.#runs.at(-1);
    if (last?.id === id) last.text += piece;
    else this.#runs.push({ id, text: piece, replace: false });
    this.#schedule();
  }

  /** Gives the answer `id` a whole new text; pieces after it extend that text. */
  replace(id: string, text: string): void {
    if (this.#closed.has(id)) return;
    const last = this.#runs.at(-1);
    if (last?.id === id) {
      last.text = text;
      last.replace = true;
    } else {
      this.#runs.push({ id, text, replace: true });
    }
    this.#schedule();
  }

  /** Applies what waits, in the order it came, now. */
  flush(): void {
    this.#cancel();
    if (this.#runs.length === 0) return;
    const runs = this.#runs;
    this.#runs = [];
    for (const run of runs) this.#apply(run.id, run.text, run.replace);
    this.#afterFlush?.();
  }

  /** The answer `id` is complete: what waits is applied now, and its later pieces are dropped. */
  close(id: string): void {
    this.flush();
    this.#closed.add(id);
    if (this.#closed.size > CLOSED_KEPT) this.#closed.delete(this.#closed.values().next().value!);
  }

  /** The answer `id` streams again (announced anew): its pieces count again. */
  reopen(id: string): void {
    this.#closed.delete(id);
  }

  /** Drops what waits, unapplied (the state it was for is gone). */
  clear(): void {
    this.#cancel();
    this.#runs = [];
  }

  #schedule(): void {
    if (this.#timer !== null) return;
    const frames = typeof requestAnimationFrame === 'function';
    this.#timer = setTimeout(() => this.flush(), frames ? BACKSTOP_MS : FRAME_MS);
    if (frames) this.#frame = requestAnimationFrame(() => this.flush());
  }

  #cancel(): void {
    if (this.#frame !== null) cancelAnimationFrame(this.#frame);
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#frame = null;
    this.#timer = null;
  }
}
