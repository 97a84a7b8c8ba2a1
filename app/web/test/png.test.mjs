import { test } from 'node:test';
import assert from 'node:assert/strict';
import { inflateSync } from 'node:zlib';
import { encodePng } from '../tools/png.mjs';
import { drawLogo, logos } from '../tools/logos.mjs';

function chunks(png) {
  const out = [];
  for (let o = 8; o < png.length; ) {
    const len = png.readUInt32BE(o);
    out.push({ type: png.toString('latin1', o + 4, o + 8), data: png.subarray(o + 8, o + 8 + len), crc: png.readUInt32BE(o + 8 + len) });
    o += 12 + len;
  }
  return out;
}

test('encoded pixels come back unchanged, one filter byte per row', () => {
  const pixels = Uint8Array.from({ length: 3 * 2 * 4 }, (_, i) => (i * 37) & 0xff);
  const png = encodePng(3, 2, 4, pixels);
  const parts = chunks(png);
  assert.deepEqual(parts.map((c) => c.type), ['IHDR', 'IDAT', 'IEND']);
  const raw = inflateSync(parts[1].data);
  assert.equal(raw.length, 2 * (1 + 12));
  assert.deepEqual([...raw.subarray(1, 13), ...raw.subarray(14)], [...pixels]);
  assert.throws(() => encodePng(3, 2, 4, pixels.subarray(1)), /size/);
});

test('chunk checksums are the standard CRC-32', () => {
  // CRC-32 of "IEND" with no data is the well-known 0xAE426082.
  const iend = chunks(encodePng(1, 1, 3, new Uint8Array(3))).at(-1);
  assert.equal(iend.crc, 0xae426082);
});

test('the transparent logo is see-through at its corners and opaque in its middle', () => {
  const raw = inflateSync(chunks(drawLogo(logos.yselle))[1].data);
  const alpha = (x, y) => raw[y * (1 + 128 * 4) + 1 + x * 4 + 3];
  assert.equal(alpha(0, 0), 0);
  assert.equal(alpha(64, 64), 255);
});
