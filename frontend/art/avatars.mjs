// Draws the round avatar pictures that the pages name (/icons/<Name>-Avatar-64.png): Pipkin, the
// guide, and the user. Plain shapes rasterised with 8 x 8 samples per pixel, written as RGBA PNG
// with Node's zlib; no image library needed. Run from frontend/: `node art/avatars.mjs`.

import { writeFileSync } from 'node:fs';
import { deflateSync, crc32 } from 'node:zlib';

const SIZE = 64;
const SAMPLES = 8;

const hex = (text, alpha = 1) => [
  parseInt(text.slice(1, 3), 16),
  parseInt(text.slice(3, 5), 16),
  parseInt(text.slice(5, 7), 16),
  alpha
];
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);

// Shapes: inside(x, y) in pixel units on a 64 x 64 canvas, and a colour or a colour function.
const circle = (cx, cy, r) => (x, y) => (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
const ellipse = (cx, cy, rx, ry) => (x, y) => ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1;
const and = (...tests) => (x, y) => tests.every((test) => test(x, y));
const not = (test) => (x, y) => !test(x, y);
/** A stroke along a circle's arc from angle a0 to a1 (radians, y down). */
const arc = (cx, cy, r, width, a0, a1) => (x, y) => {
  const d = Math.hypot(x - cx, y - cy);
  if (Math.abs(d - r) > width / 2) return false;
  const angle = Math.atan2(y - cy, x - cx);
  return angle >= a0 && angle <= a1;
};
/** A leaf: the overlap of two circles. */
const lens = (ax, ay, bx, by, r) => and(circle(ax, ay, r), circle(bx, by, r));
const verticalGradient = (top, bottom) => (_x, y) => mix(top, bottom, y / SIZE);

function render(shapes) {
  const pixels = Buffer.alloc(SIZE * SIZE * 4);
  for (let py = 0; py < SIZE; py++) {
    for (let px = 0; px < SIZE; px++) {
      const sum = [0, 0, 0, 0];
      for (let sy = 0; sy < SAMPLES; sy++) {
        for (let sx = 0; sx < SAMPLES; sx++) {
          const x = px + (sx + 0.5) / SAMPLES;
          const y = py + (sy + 0.5) / SAMPLES;
          let colour = [0, 0, 0, 0];
          for (const [inside, fill] of shapes) {
            if (!inside(x, y)) continue;
            const c = typeof fill === 'function' ? fill(x, y) : fill;
            colour = [...mix(colour.slice(0, 3), c.slice(0, 3), c[3]), colour[3] + (1 - colour[3]) * c[3]];
          }
          sum[0] += colour[0] * colour[3];
          sum[1] += colour[1] * colour[3];
          sum[2] += colour[2] * colour[3];
          sum[3] += colour[3];
        }
      }
      const n = SAMPLES * SAMPLES;
      const alpha = sum[3] / n;
      const at = (py * SIZE + px) * 4;
      for (let i = 0; i < 3; i++) pixels[at + i] = alpha > 0 ? Math.round(sum[i] / sum[3]) : 0;
      pixels[at + 3] = Math.round(alpha * 255);
    }
  }
  return pixels;
}

function png(pixels) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(SIZE, 0);
  header.writeUInt32BE(SIZE, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // RGBA
  const rows = Buffer.alloc(SIZE * (SIZE * 4 + 1));
  for (let y = 0; y < SIZE; y++) pixels.copy(rows, y * (SIZE * 4 + 1) + 1, y * SIZE * 4, (y + 1) * SIZE * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0))
  ]);
}

const disc = circle(32, 32, 31.5);

// Pipkin: a small round pumpkin sprite with a sprouting leaf, on violet.
const pumpkin = and(disc, ellipse(32, 38, 19, 15.5));
const pipkin = [
  [disc, verticalGradient(hex('#8b5cf6'), hex('#5b21b6'))],
  [and(disc, ellipse(32, 39, 21, 16)), hex('#1e1b4b', 0.25)],
  [pumpkin, verticalGradient(hex('#fdba74'), hex('#ea580c'))],
  [and(pumpkin, ellipse(32, 38, 8.5, 15.5), not(ellipse(32, 38, 7, 15))), hex('#c2410c', 0.45)],
  [and(pumpkin, ellipse(32, 38, 15.5, 15.5), not(ellipse(32, 38, 14, 15))), hex('#c2410c', 0.35)],
  [ellipse(32, 21.5, 2.6, 4.5), hex('#4d7c0f')],
  [lens(36, 14, 42, 22, 6.5), hex('#84cc16')],
  [circle(25.5, 36, 3.4), hex('#431407')],
  [circle(38.5, 36, 3.4), hex('#431407')],
  [circle(26.6, 34.8, 1.2), hex('#ffffff')],
  [circle(39.6, 34.8, 1.2), hex('#ffffff')],
  [ellipse(21, 42, 3, 2), hex('#fb7185', 0.55)],
  [ellipse(43, 42, 3, 2), hex('#fb7185', 0.55)],
  [arc(32, 39.5, 5.5, 2.2, 0.35, Math.PI - 0.35), hex('#431407')]
];

// The user: a plain head-and-shoulders figure on slate.
const user = [
  [disc, verticalGradient(hex('#94a3b8'), hex('#475569'))],
  [circle(32, 25, 11), hex('#f1f5f9')],
  [and(disc, ellipse(32, 58, 21, 17)), hex('#f1f5f9')]
];

for (const [name, shapes] of [
  ['Pipkin', pipkin],
  ['User', user]
]) {
  writeFileSync(new URL(`../static/icons/${name}-Avatar-64.png`, import.meta.url), png(render(shapes)));
}
