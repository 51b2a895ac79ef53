// A long conversation opened: the latest messages are drawn first, the earlier ones a slice per
// animation frame. Drawn whole, a conversation of a megabyte held the page for seconds (reading,
// sanitising, laying out and painting every message) before anything showed, while the view only
// shows its end. A message is drawn whole or not at all, by the same component either way, so a
// message drawn later is the one that would have been drawn at once.
//
// What a drawing costs is counted in characters: a message costs its text plus a fixed share for
// what every message brings (its header, avatar and buttons, its box), so that a list of many short
// messages is sliced as well as one of a few long ones. The first drawing holds the latest messages
// up to OPENING_COST (at least one, and more while they do not fill the view); each frame after it
// adds the messages before them up to FRAME_COST (at least one).
// Confined to the interface's one thread.

/** What the first drawing of a list holds at least, from its end. */
export const OPENING_COST = 24_000;
/** What a frame adds at most (one message more than that when it is long). */
export const FRAME_COST = 48_000;
/** What a message costs beside its text. */
export const MESSAGE_COST = 600;

/** What drawing a message of `content` costs. */
export const costOf = (content: string): number => content.length + MESSAGE_COST;

/**
 * How many messages stay undrawn once the messages before the first `hidden` ones are drawn up to
 * `budget`: going back from `hidden`, messages are added until their cost reaches the budget, and
 * always at least one (none when none is left). `costs` lists each message's cost, oldest first.
 */
export function drawBack(costs: readonly number[], hidden: number, budget: number): number {
  let at = Math.min(hidden, costs.length);
  let spent = 0;
  while (at > 0 && spent < budget) spent += costs[--at]!;
  return at;
}

/** How many of the oldest messages the first drawing of a list leaves out. */
export const openingHidden = (costs: readonly number[]): number => drawBack(costs, costs.length, OPENING_COST);

/** The page's frames; the browser's own unless a test gives its own. */
export interface Frames {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

const browserFrames: Frames = {
  request: (callback) => requestAnimationFrame(() => callback()),
  cancel: (handle) => cancelAnimationFrame(handle)
};

/** What a list that leaves out its oldest messages gives its slices. */
export interface EarlierOptions {
  /** How many of the oldest messages the first drawing left out. */
  hidden: number;
  /** The cost of each message of the list as it stands, oldest first. */
  costs: () => readonly number[];
  /** Draws all messages but the first `hidden` ones, in a frame (called with 0 last). */
  draw: (hidden: number) => void;
  frames?: Frames;
}

/**
 * Draws the messages a list has left out, a slice per frame, from the newest of them back to the
 * first. The frame that paints the first drawing is left to it: the slices start in the frame after.
 */
export class EarlierMessages {
  readonly #options: EarlierOptions;
  readonly #frames: Frames;
  #hidden: number;
  #frame: number | null = null;
  /** The first frame, which paints the first drawing as it stands, has begun. */
  #painted = false;

  constructor(options: EarlierOptions) {
    this.#options = options;
    this.#frames = options.frames ?? browserFrames;
    this.#hidden = options.hidden;
  }

  /** How many of the oldest messages are still left out. */
  get hidden(): number {
    return this.#hidden;
  }

  /**
   * One slice more for the first drawing (its messages do not fill the view yet): answers how many
   * are left out now, for the caller to draw.
   */
  fill(): number {
    return (this.#hidden = drawBack(this.#options.costs(), this.#hidden, FRAME_COST));
  }

  /** The first drawing is in the page: frames follow until every message is drawn. */
  start(): void {
    if (this.#frame === null && this.#hidden > 0) this.#frame = this.#frames.request(() => this.#next());
  }

  /** No more frames (the list went away). */
  stop(): void {
    if (this.#frame !== null) this.#frames.cancel(this.#frame);
    this.#frame = null;
  }

  #next(): void {
    this.#frame = null;
    if (!this.#painted) {
      this.#painted = true;
    } else if (this.#hidden > 0) {
      this.#hidden = drawBack(this.#options.costs(), this.#hidden, FRAME_COST);
      this.#options.draw(this.#hidden);
    }
    this.start();
  }
}
