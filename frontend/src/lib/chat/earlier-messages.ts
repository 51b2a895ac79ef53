// A long conversation opened: the latest messages are drawn first, the earlier ones a slice per
// animation frame. Drawn whole, a conversation of a megabyte held the page for seconds (reading,
// sanitising, laying out and painting every message) before anything showed, while the view only
// shows its end. A message is drawn whole or not at all, by the same component either way, so a
// message drawn later is the one that would have been drawn at once.
//
// What drawing a message costs is counted in characters: its text plus a fixed share for what
// every message brings (its header, avatar and buttons, its box), so that a list of many short
// messages is sliced as well as one of a few long ones. The first drawing holds the latest messages
// up to OPENING_COST (more while they do not fill the view). Each frame after it draws the messages
// before them that fit its budget (at least one). The first slice's budget is FIRST_SLICE_COST;
// after it, the frames are timed: a frame should last FRAME_MS, its slice with the rest of the
// frame (the layout and painting of the window, which on a machine that paints on the CPU is tens
// of milliseconds and grows on a busy one), so each slice gets what is left of FRAME_MS after the
// rest of the frame before it (at least LEAST_SLICE_MS), at the rate the slice before drew.
// Confined to the interface's one thread.

/** What the first drawing of a list holds at least, from its end. */
export const OPENING_COST = 12_000;
/** What a message costs beside its text. */
export const MESSAGE_COST = 2_000;
/** How long a frame that draws a slice should last, the slice and the rest of the frame. */
export const FRAME_MS = 150;
/** The least time a slice is given, however much the rest of a frame takes. */
export const LEAST_SLICE_MS = 50;
/** The budget of the first slice, before one was timed. */
export const FIRST_SLICE_COST = 8_000;
/** The largest budget of a slice. */
const MOST_SLICE_COST = 1_000_000;

/** What drawing a message of `content` costs. */
export const costOf = (content: string): number => content.length + MESSAGE_COST;

/**
 * How many of the oldest messages the first drawing of a list leaves out: going back from the end,
 * messages are taken until their cost reaches `budget` (or none is left). `costs` lists each
 * message's cost, oldest first.
 */
export function openingHidden(costs: readonly number[], budget = OPENING_COST): number {
  let at = costs.length;
  let spent = 0;
  while (at > 0 && spent < budget) spent += costs[--at]!;
  return at;
}

/**
 * How many stay left out once the messages before the first `hidden` ones are drawn within
 * `budget`: going back from `hidden`, each message that still fits is taken, and always the first
 * one (none when none is left).
 */
export function sliceBefore(costs: readonly number[], hidden: number, budget: number): number {
  let at = Math.min(hidden, costs.length);
  if (at === 0) return 0;
  let spent = costs[--at]!;
  while (at > 0 && spent + costs[at - 1]! <= budget) spent += costs[--at]!;
  return at;
}

/** The page's frames and clock; the browser's own unless a test gives its own. */
export interface Frames {
  request(callback: () => void): number;
  cancel(handle: number): void;
  now(): number;
}

const browserFrames: Frames = {
  request: (callback) => requestAnimationFrame(() => callback()),
  cancel: (handle) => cancelAnimationFrame(handle),
  now: () => performance.now()
};

/** What a list that leaves out its oldest messages gives its slices. */
export interface EarlierOptions {
  /** How many of the oldest messages the first drawing left out. */
  hidden: number;
  /** The cost of each message of the list as it stands, oldest first. */
  costs: () => readonly number[];
  /** Draws all messages but the first `hidden` ones, laid out, in a frame (called with 0 last). */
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
  #budget = FIRST_SLICE_COST;
  /** The last slice: when its frame began, how long it took, and what it drew per millisecond. */
  #last: { at: number; took: number; rate: number } | null = null;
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
    return (this.#hidden = sliceBefore(this.#options.costs(), this.#hidden, FIRST_SLICE_COST));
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
      const began = this.#frames.now();
      const last = this.#last;
      if (last !== null) {
        const rest = Math.max(began - last.at - last.took, 0);
        this.#budget = Math.min(last.rate * Math.max(FRAME_MS - rest, LEAST_SLICE_MS), MOST_SLICE_COST);
      }
      const costs = this.#options.costs();
      const from = this.#hidden;
      this.#hidden = sliceBefore(costs, from, this.#budget);
      this.#options.draw(this.#hidden);
      let drawn = 0;
      for (let i = this.#hidden; i < from; i++) drawn += costs[i]!;
      const took = this.#frames.now() - began;
      this.#last = { at: began, took, rate: drawn / Math.max(took, 1) };
    }
    this.start();
  }
}
