import { afterEach, describe, expect, it, vi } from 'vitest';
import { BACKSTOP_MS, FRAME_MS, FrameBatch } from './frame-batch';

/** A page's frames, drawn when the test says so. */
function stubFrames() {
  const callbacks = new Map<number, FrameRequestCallback>();
  let next = 1;
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => (callbacks.set(next, callback), next++));
  vi.stubGlobal('cancelAnimationFrame', (id: number) => callbacks.delete(id));
  return {
    draw() {
      const due = [...callbacks.values()];
      callbacks.clear();
      for (const callback of due) callback(0);
    },
    get waiting() {
      return callbacks.size;
    }
  };
}

function recorder() {
  const applied: [string, string, boolean][] = [];
  const flushes = vi.fn();
  const batch = new FrameBatch((id, text, replace) => applied.push([id, text, replace]), flushes);
  return { applied, flushes, batch };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('the frame batch', () => {
  it('applies the pieces of a frame at once, in their order, with one request per frame', () => {
    const frames = stubFrames();
    const { applied, flushes, batch } = recorder();
    for (const piece of ['a', 'b', 'c']) batch.add('m1', piece);
    batch.add('m2', 'x');
    batch.add('m1', 'd');
    batch.replace('m1', 'whole');
    batch.add('m1', '!');
    expect(applied).toEqual([]);
    expect(frames.waiting).toBe(1);
    frames.draw();
    expect(applied).toEqual([
      ['m1', 'abc', false],
      ['m2', 'x', false],
      ['m1', 'whole!', true]
    ]);
    expect(flushes).toHaveBeenCalledTimes(1);
    frames.draw();
    expect(flushes).toHaveBeenCalledTimes(1);
  });

  it('applies what waits when the answer completes, and drops its later pieces until it streams again', () => {
    stubFrames();
    const { applied, batch } = recorder();
    batch.add('m1', 'Hel');
    batch.add('m1', 'lo');
    batch.close('m1');
    expect(applied).toEqual([['m1', 'Hello', false]]);
    batch.add('m1', ' late');
    batch.replace('m1', 'late whole');
    batch.flush();
    expect(applied).toHaveLength(1);
    expect(batch.isClosed('m1')).toBe(true);
    batch.reopen('m1');
    batch.add('m1', 'again');
    batch.flush();
    expect(applied.at(-1)).toEqual(['m1', 'again', false]);
  });

  it.each([
    ['a hidden page that draws no frame', BACKSTOP_MS, () => stubFrames()],
    ['a document without frames', FRAME_MS, () => vi.stubGlobal('requestAnimationFrame', undefined)]
  ])('still flushes on a timer in %s', (_, wait, setUp) => {
    vi.useFakeTimers();
    setUp();
    const { applied, batch } = recorder();
    batch.add('m1', 'text');
    vi.advanceTimersByTime(wait - 1);
    expect(applied).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(applied).toEqual([['m1', 'text', false]]);
  });

  it('drops what waits when cleared', () => {
    const frames = stubFrames();
    const { applied, flushes, batch } = recorder();
    batch.add('m1', 'gone');
    batch.clear();
    frames.draw();
    batch.flush();
    expect([applied, flushes.mock.calls.length]).toEqual([[], 0]);
  });
});
