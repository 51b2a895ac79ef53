// A small seeded generator of numbers in [0, 1), so that every run of a benchmark reads or streams
// the same text. Shared by the window's streaming bench and the Markdown bench's bundle.

/** The generator for `seed`. */
export function randomFrom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
