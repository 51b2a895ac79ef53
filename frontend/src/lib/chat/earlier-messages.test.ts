import { render } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { costOf, EarlierMessages, FIRST_SLICE_COST, FRAME_MS, LEAST_SLICE_MS, MESSAGE_COST, OPENING_COST, openingHidden, sliceBefore, type Frames } from './earlier-messages';
import MessageListHarness from './testing/MessageListHarness.svelte';

/** Frames drawn when the test says so, and a clock that moves when the test moves it. */
function testFrames() {
  const callbacks = new Map<number, () => void>();
  let next = 1;
  let time = 0;
  const frames: Frames = {
    request: (callback) => (callbacks.set(next, callback), next++),
    cancel: (handle) => void callbacks.delete(handle),
    now: () => time
  };
  return {
    frames,
    draw() {
      const due = [...callbacks.values()];
      callbacks.clear();
      for (const callback of due) callback();
    },
    pass(ms: number) {
      time += ms;
    },
    get waiting() {
      return callbacks.size;
    }
  };
}

/** A conversation of `count` questions, each answered by an answer of `answerLength` characters. */
function conversation(count: number, answerLength: number) {
  const messages: { id: string; content: string }[] = [];
  for (let n = 0; n < count; n++) {
    messages.push({ id: `q${n}`, content: `Question ${n}?` });
    // Paragraphs of words, each answer with a word of its own.
    const words = `answer${n} has its words `.repeat(Math.ceil(answerLength / 20)).slice(0, answerLength - 2);
    messages.push({ id: `a${n}`, content: `${words.slice(0, answerLength / 2)}\n\n${words.slice(answerLength / 2)}` });
  }
  return messages;
}

describe('which messages a drawing holds', () => {
  it('opens on the latest messages whose cost reaches the budget', () => {
    const cases: { costs: number[]; budget: number; left: number; what: string }[] = [
      { costs: [5, 5, 5, 5], budget: 10, left: 2, what: 'two messages reach the budget exactly' },
      { costs: [5, 5, 5, 5], budget: 11, left: 1, what: 'the message that passes the budget is taken' },
      { costs: [5, 500], budget: 10, left: 1, what: 'one long message is taken whole' },
      { costs: [5, 5], budget: 100, left: 0, what: 'a short list is drawn whole' },
      { costs: [], budget: 10, left: 0, what: 'an empty list' }
    ];
    for (const { costs, budget, left, what } of cases) expect(openingHidden(costs, budget), what).toBe(left);
  });

  it('draws a slice of the messages before the drawn ones that fits the budget, and always one', () => {
    const cases: { costs: number[]; hidden: number; budget: number; left: number; what: string }[] = [
      { costs: [5, 5, 5, 5], hidden: 4, budget: 10, left: 2, what: 'two messages fill the budget exactly' },
      { costs: [5, 5, 5, 5], hidden: 4, budget: 14, left: 2, what: 'a message that does not fit waits' },
      { costs: [5, 50, 5], hidden: 3, budget: 10, left: 2, what: 'a long message waits for a slice of its own' },
      { costs: [5, 50, 5], hidden: 2, budget: 10, left: 1, what: 'a long message alone is taken whole' },
      { costs: [5, 5], hidden: 0, budget: 10, left: 0, what: 'nothing left: nothing taken' },
      { costs: [5, 5], hidden: 7, budget: 10, left: 0, what: 'a count past the list counts from its end' },
      { costs: [5, 5, 5, 99], hidden: 3, budget: 100, left: 0, what: 'everything left fits' }
    ];
    for (const { costs, hidden, budget, left, what } of cases) expect(sliceBefore(costs, hidden, budget), what).toBe(left);
  });

  it('opens a long conversation on its latest messages: one long answer, or enough short messages', () => {
    const costs = (list: { content: string }[]) => list.map((m) => costOf(m.content));
    // Ten answers of 100 KB: the last answer alone.
    expect(openingHidden(costs(conversation(10, 100_000)))).toBe(19);
    // Many tiny ones still make a view's worth: their fixed share counts.
    expect(500 - openingHidden(Array(500).fill(costOf('ok')))).toBe(Math.ceil(OPENING_COST / (MESSAGE_COST + 2)));
    // A short conversation is drawn whole at once.
    expect(openingHidden(costs(conversation(2, 1_000)))).toBe(0);
  });
});

describe('the earlier messages, frame by frame', () => {
  it('leaves the first frame to the first drawing, then draws a slice per frame down to the first message', () => {
    const state = testFrames();
    const { frames, draw } = state;
    const costs = Array(10).fill(FIRST_SLICE_COST / 2);
    const drawn: number[] = [];
    // Each slice takes as long as a frame should: the budget stays what it was.
    const earlier = new EarlierMessages({
      hidden: 9,
      costs: () => costs,
      draw: (hidden) => {
        drawn.push(hidden);
        state.pass(FRAME_MS);
      },
      frames
    });
    earlier.start();
    earlier.start();
    expect(state.waiting).toBe(1);
    draw();
    expect(drawn).toEqual([]);
    for (let frame = 0; frame < 4; frame++) draw();
    // Two messages a frame, the last slice holds the one message left.
    expect(drawn).toEqual([7, 5, 3, 1]);
    // A message added at the end meanwhile changes nothing before it.
    costs.push(10);
    draw();
    expect(drawn).toEqual([7, 5, 3, 1, 0]);
    expect(earlier.hidden).toBe(0);
    expect(state.waiting).toBe(0);
  });

  it('gives each slice what is left of a frame after the rest of the frame before, at the rate last seen', () => {
    const state = testFrames();
    const costs = Array(400).fill(1_000);
    const slices: number[] = [];
    // Each message takes `perMessage` ms to draw; the rest of each frame (its layout and painting) `rest`.
    let perMessage = 5;
    let rest = 0;
    let left = 400;
    const earlier = new EarlierMessages({
      hidden: left,
      costs: () => costs,
      draw: (hidden) => {
        const count = left - hidden;
        left = hidden;
        state.pass(count * perMessage);
        slices.push(count);
      },
      frames: state.frames
    });
    const frame = () => {
      state.draw();
      state.pass(rest);
    };
    earlier.start();
    frame();
    frame();
    expect(slices).toEqual([FIRST_SLICE_COST / 1_000]);
    // A frame with nothing else to do: the slice takes all of it.
    frame();
    expect(slices.at(-1)).toBe(FRAME_MS / 5);
    // The rest of the frame takes 100 ms: the slice gets what is left.
    rest = 100;
    frame();
    frame();
    expect(slices.at(-1)).toBe((FRAME_MS - 100) / 5);
    // Drawing slows down: the next slice holds fewer messages.
    perMessage = 25;
    frame();
    frame();
    expect(slices.at(-1)).toBe((FRAME_MS - 100) / 25);
    // The rest of the frame takes longer than a frame should: the slice still gets its least time.
    rest = 1_000;
    frame();
    frame();
    expect(slices.at(-1)).toBe(LEAST_SLICE_MS / 25);
    // However slow, a slice draws a message.
    perMessage = 10_000;
    frame();
    frame();
    expect(slices.at(-1)).toBe(1);
    expect(slices.reduce((a, b) => a + b, 0)).toBe(400 - earlier.hidden);
  });

  it('stops when the list goes away, and fills a first drawing that is too short at once', () => {
    const state = testFrames();
    const drawn: number[] = [];
    const earlier = new EarlierMessages({ hidden: 6, costs: () => Array(6).fill(FIRST_SLICE_COST), draw: (hidden) => drawn.push(hidden), frames: state.frames });
    expect(earlier.fill()).toBe(5);
    earlier.start();
    state.draw();
    state.draw();
    expect(drawn).toEqual([4]);
    earlier.stop();
    expect(state.waiting).toBe(0);
    state.draw();
    expect(drawn).toEqual([4]);
  });
});

describe('the message list', () => {
  let frames: ReturnType<typeof testFrames>;
  /** The view's height in the stand-in layout below. */
  let viewHeight = 600;
  const list = () => document.querySelector<HTMLElement>('[data-testid=message-list]')!;
  const scrollTops = new WeakMap<Element, number>();

  // A stand-in for layout: each message is 40 px plus 20 px per 100 characters of its text; the
  // scrolled element keeps its position within what it can scroll.
  beforeEach(() => {
    frames = testFrames();
    vi.stubGlobal('requestAnimationFrame', (callback: () => void) => frames.frames.request(callback));
    vi.stubGlobal('cancelAnimationFrame', (handle: number) => frames.frames.cancel(handle));
    // Every reading of the clock is a second later: each slice seems slow, and holds one message.
    let clock = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (clock += 1_000));
    const height = (element: Element) =>
      [...element.querySelectorAll('article')].reduce((sum, a) => sum + 40 + Math.ceil(a.textContent!.length / 100) * 20, 0);
    const isList = (element: Element) => element.getAttribute('data-testid') === 'message-list';
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return isList(this) ? Math.max(height(this), viewHeight) : 0;
    });
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return isList(this) ? viewHeight : 0;
    });
    vi.spyOn(Element.prototype, 'scrollTop', 'get').mockImplementation(function (this: Element) {
      return scrollTops.get(this) ?? 0;
    });
    vi.spyOn(Element.prototype, 'scrollTop', 'set').mockImplementation(function (this: Element, value: number) {
      const most = Math.max(0, (this as HTMLElement).scrollHeight - (this as HTMLElement).clientHeight);
      scrollTops.set(this, Math.min(Math.max(0, value), most));
    });
  });
  afterEach(() => {
    vi.restoreAllMocks();
    viewHeight = 600;
  });

  /** The list's opening (it fills the view and scrolls before the first frame) has run. */
  const opened = () => new Promise((resolve) => setTimeout(resolve, 0));
  const ids = () => [...list().querySelectorAll('article')].map((a) => a.getAttribute('data-id'));
  const fromEnd = () => list().scrollHeight - list().scrollTop - list().clientHeight;
  /** Frames drawn until no long message is still drawing the blocks above its end. */
  const drawnWhole = async () => {
    for (let turns = 0; list().querySelector('[data-testid=message-body][aria-busy=true]'); turns++) {
      expect(turns, 'turns of the messages drawn from their end').toBeLessThan(1000);
      frames.draw();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  };

  it('opens at the end on the latest messages, draws the earlier ones above them, and ends as drawn at once', async () => {
    const messages = conversation(10, 30_000);
    const { unmount } = render(MessageListHarness, { messages });
    await opened();
    // The first drawing: the last answer only, and the view at the end.
    expect(ids()).toEqual(['a9']);
    expect(list().getAttribute('aria-busy')).toBe('true');
    expect(fromEnd()).toBe(0);
    const last = list().querySelector('[data-id=a9]');
    frames.draw();
    expect(ids()).toEqual(['a9']);
    // Then a slice a frame (the first one fits a question, the next ones are slow: a message each),
    // the view still at the end.
    const counts: number[] = [];
    while (frames.waiting > 0) {
      frames.draw();
      counts.push(ids().length);
      expect(fromEnd()).toBe(0);
    }
    expect(counts).toEqual([2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20]);
    expect(ids()).toEqual(messages.map((m) => m.id));
    expect(list().getAttribute('aria-busy')).toBe('false');
    // Each long answer was drawn from its end; the blocks above it come at their turns.
    expect(list().querySelectorAll('[data-testid=message-body][aria-busy=true]').length).toBeGreaterThan(0);
    await drawnWhole();
    // The message drawn first kept its nodes; it and the ones drawn above it since are drawn still.
    expect(list().querySelector('[data-id=a9]')).toBe(last);
    const still = (which: string[]) => which.map((id) => list().querySelector(`[data-id=${id}]`)!.getAttribute('data-still'));
    expect(still(['a9', 'q0', 'a8', 'q9'])).toEqual(['true', 'true', 'true', 'true']);
    const markup = () => [...list().querySelectorAll('article')].map((a) => a.innerHTML);
    const progressive = markup();
    unmount();

    // The same conversation in a view tall enough for all of it is drawn at once, as it was above.
    viewHeight = 1_000_000;
    render(MessageListHarness, { messages });
    await opened();
    expect(ids()).toEqual(messages.map((m) => m.id));
    await drawnWhole();
    expect(markup()).toEqual(progressive);
    expect(new Set(still(messages.map((m) => m.id)))).toEqual(new Set(['true']));
  });

  it('plays an entrance only for a message that comes after the list opened', async () => {
    const messages = conversation(1, 100);
    const { rerender } = render(MessageListHarness, { messages });
    await opened();
    await rerender({ messages: [...messages, { id: 'q1', content: 'And then?' }] });
    expect(ids()).toEqual(['q0', 'a0', 'q1']);
    expect(['q0', 'a0', 'q1'].map((id) => list().querySelector(`[data-id=${id}]`)!.getAttribute('data-still'))).toEqual(['true', 'true', 'false']);
  });

  it('keeps what a view scrolled up shows while earlier messages come above it', async () => {
    render(MessageListHarness, { messages: conversation(10, 30_000) });
    await opened();
    frames.draw();
    frames.draw();
    // The user scrolls up a little.
    list().scrollTop = list().scrollTop - 500;
    expect(fromEnd()).toBe(500);
    while (frames.waiting > 0) {
      frames.draw();
      expect(fromEnd()).toBe(500);
    }
    expect(ids()).toHaveLength(20);
  });

  it('fills the view before the first frame when the latest messages are too short for it', async () => {
    viewHeight = 4_000;
    const messages = conversation(40, 1_000);
    render(MessageListHarness, { messages });
    await opened();
    // The first drawing's budget holds a few questions with their answers, too few for this view.
    const heights = [...list().querySelectorAll('article')].reduce((sum, a) => sum + 40 + Math.ceil(a.textContent!.length / 100) * 20, 0);
    expect(heights).toBeGreaterThan(viewHeight);
    expect(ids().length).toBeLessThan(messages.length);
    expect(fromEnd()).toBe(0);
  });

  it('stops drawing when it goes away', async () => {
    const { unmount } = render(MessageListHarness, { messages: conversation(10, 30_000) });
    await opened();
    expect(frames.waiting).toBe(1);
    unmount();
    expect(frames.waiting).toBe(0);
  });
});
