// Draws the product logos: 128 x 128 PNG files, a light mark on each product's colour.
// Only "yselle" is drawn on a transparent ground (it fills its tile without a frame).
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { encodePng } from './png.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
export const logoDir = join(root, 'generated', 'logos');
const SIZE = 128;
const SAMPLES = 4; // per axis, for smooth edges

const disc = (cx, cy, r) => (x, y) => (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
const ring = (cx, cy, r, w) => (x, y) => Math.abs(Math.hypot(x - cx, y - cy) - r) <= w / 2;
const rect = (x0, y0, x1, y1) => (x, y) => x >= x0 && x <= x1 && y >= y0 && y <= y1;
const roundRect = (x0, y0, x1, y1, r) => (x, y) => {
  const dx = Math.max(x0 + r - x, 0, x - (x1 - r));
  const dy = Math.max(y0 + r - y, 0, y - (y1 - r));
  return x >= x0 && x <= x1 && y >= y0 && y <= y1 && dx * dx + dy * dy <= r * r;
};
const wave = (y0, amp, period, w, x0 = 0, x1 = SIZE) => (x, y) =>
  x >= x0 && x <= x1 && Math.abs(y - (y0 + amp * Math.sin(((x - x0) / period) * 2 * Math.PI))) <= w / 2;
const polygon = (points) => (x, y) => {
  let inside = false;
  for (let i = 0, j = points.length - 1; i < points.length; j = i++) {
    const [xi, yi] = points[i];
    const [xj, yj] = points[j];
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
};
const union = (...shapes) => (x, y) => shapes.some((s) => s(x, y));
const minus = (a, b) => (x, y) => a(x, y) && !b(x, y);

const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
const WHITE = [255, 248, 236];

// Each logo: a ground (top and bottom colour of a vertical gradient, or none) and layers
// of [shape, colour] painted in order.
export const logos = {
  tobrel: {
    ground: ['#2BB8C4', '#0F7C86'],
    layers: [[union(roundRect(30, 52, 44, 96, 7), roundRect(57, 32, 71, 96, 7), roundRect(84, 66, 98, 96, 7)), WHITE]],
  },
  nimbreth: {
    ground: ['#8475E6', '#4B3DAE'],
    layers: [[union(disc(50, 70, 20), disc(74, 60, 26), roundRect(30, 70, 98, 90, 10)), WHITE]],
  },
  yselle: {
    ground: null,
    layers: [
      [disc(64, 64, 60), hex('#FF6A55')],
      [union(wave(58, 8, 44, 9, 20, 108), wave(80, 8, 44, 9, 20, 108)), WHITE],
    ],
  },
  corvane: {
    ground: ['#E8673F', '#A8381C'],
    layers: [[polygon([[64, 26], [102, 96], [26, 96]]), WHITE], [polygon([[64, 58], [80, 86], [48, 86]]), hex('#C24E2B')]],
  },
  sylque: {
    ground: ['#3DB07D', '#1F6E4C'],
    layers: [[wave(64, 18, 56, 11, 14, 114), WHITE]],
  },
  thessane: {
    ground: ['#4A86E8', '#2250A6'],
    layers: [[minus(polygon([[64, 22], [106, 64], [64, 106], [22, 64]]), polygon([[64, 48], [80, 64], [64, 80], [48, 64]])), WHITE]],
  },
  obrane: {
    ground: ['#F2B441', '#B97A14'],
    layers: [[union(ring(64, 64, 34, 12), disc(64, 64, 11)), WHITE]],
  },
};

export function drawLogo({ ground, layers }) {
  const channels = ground ? 3 : 4;
  const px = new Uint8Array(SIZE * SIZE * channels);
  const top = ground && hex(ground[0]);
  const bottom = ground && hex(ground[1]);
  for (let y = 0; y < SIZE; y++) {
    for (let x = 0; x < SIZE; x++) {
      // premultiplied accumulation over the sub-samples
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < SAMPLES; sy++) {
        for (let sx = 0; sx < SAMPLES; sx++) {
          const fx = x + (sx + 0.5) / SAMPLES;
          const fy = y + (sy + 0.5) / SAMPLES;
          let c = null;
          if (ground) {
            const f = fy / SIZE;
            c = top.map((v, i) => v + (bottom[i] - v) * f);
          }
          for (const [shape, colour] of layers) if (shape(fx, fy)) c = colour;
          if (c) {
            r += c[0]; g += c[1]; b += c[2]; a += 1;
          }
        }
      }
      const o = (y * SIZE + x) * channels;
      const n = SAMPLES * SAMPLES;
      const cover = a || 1;
      px[o] = Math.round(r / cover);
      px[o + 1] = Math.round(g / cover);
      px[o + 2] = Math.round(b / cover);
      if (channels === 4) {
        px[o + 3] = Math.round((a / n) * 255);
        if (a === 0) px[o] = px[o + 1] = px[o + 2] = 0;
      }
    }
  }
  return encodePng(SIZE, SIZE, channels, px);
}

export function writeLogos() {
  mkdirSync(logoDir, { recursive: true });
  for (const [name, logo] of Object.entries(logos)) writeFileSync(join(logoDir, `${name}.png`), drawLogo(logo));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) writeLogos();
