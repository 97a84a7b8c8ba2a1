// drawSea against a recording canvas and a hand-driven frame clock.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

function fakeCanvas(w, h) {
  const calls = [];
  const ctx = new Proxy(
    {},
    {
      get: (_t, name) => (...args) => calls.push([name, ...args]),
      set: (_t, name, value) => (calls.push([`=${name}`, value]), true),
    },
  );
  return { clientWidth: w, clientHeight: h, width: 300, height: 150, isConnected: true, calls, getContext: () => ctx };
}

let frames; // pending callbacks by handle
let nextHandle;
let cancelled;
let canvas;

function install({ dpr = 1, reduced = false } = {}) {
  frames = new Map();
  nextHandle = 1;
  cancelled = [];
  globalThis.window = {
    devicePixelRatio: dpr,
    matchMedia: (q) => ({ matches: reduced && q === '(prefers-reduced-motion: reduce)' }),
  };
  globalThis.document = { getElementById: (id) => (id === 'sea' ? canvas : null) };
  globalThis.requestAnimationFrame = (cb) => (frames.set(nextHandle, cb), nextHandle++);
  globalThis.cancelAnimationFrame = (h) => (cancelled.push(h), frames.delete(h));
}

function runFrame(t) {
  const pending = [...frames.entries()];
  frames.clear();
  for (const [, cb] of pending) cb(t);
  return pending.length;
}

const { drawSea } = await import('../src/sea/drawSea.js');

beforeEach(() => {
  canvas = fakeCanvas(400, 300);
  install();
});

test('one frame: sun, then four waves with their colours, opacities and points', () => {
  drawSea();
  assert.equal(runFrame(1800), 1);
  const c = canvas.calls;
  assert.deepEqual(c.slice(0, 2), [['setTransform', 1, 0, 0, 1, 0, 0], ['clearRect', 0, 0, 400, 300]]);
  const arc = c.find((x) => x[0] === 'arc');
  assert.deepEqual(arc.slice(1, 4), [0.72 * 400, 0.26 * 300, 0.09 * 300]);
  assert.equal(c[c.findIndex((x) => x[0] === 'arc') - 2][1], '#FFC94D');

  const strokes = c.map((x, i) => [x, i]).filter(([x]) => x[0] === '=strokeStyle');
  assert.deepEqual(strokes.map(([x]) => x[1]), ['#4FD8E0', '#15A0AC', '#2E7D82', '#1A3F4C']);
  assert.deepEqual(
    c.filter((x) => x[0] === '=globalAlpha').map((x) => +x[1].toFixed(2)),
    [0.9, 0.75, 0.6, 0.45, 1],
  );
  assert.ok(c.some((x) => x[0] === '=lineWidth' && x[1] === 2));
  for (const [, start] of strokes) {
    const u = strokes.findIndex(([, i]) => i === start);
    const end = c.findIndex((x, i) => i > start && x[0] === 'stroke');
    const points = c.slice(start, end).filter((x) => x[0] === 'moveTo' || x[0] === 'lineTo');
    assert.equal(points[0][0], 'moveTo');
    assert.deepEqual(points.map((p) => p[1]), Array.from({ length: 67 }, (_, i) => i * 6)); // 0..396
    const y0 = 300 * (0.42 + 0.07 * u);
    const expectY = (x) => y0 + Math.sin(x / (60 + 14 * u) + 1800 / 900 + u) * (6 + 2 * u);
    for (const p of points) assert.ok(Math.abs(p[2] - expectY(p[1])) < 1e-9);
  }
  assert.equal(c.at(-1)[0], '=globalAlpha');
  assert.equal(frames.size, 1, 'the next frame is requested');
});

test('the backing store follows the displayed size times the pixel ratio', () => {
  install({ dpr: 2 });
  canvas.clientWidth = 401;
  drawSea();
  runFrame(0);
  assert.deepEqual([canvas.width, canvas.height], [802, 600]);
  assert.deepEqual(canvas.calls[0], ['setTransform', 2, 0, 0, 2, 0, 0]);
  canvas.clientHeight = 200; // resized in height only
  runFrame(16);
  assert.deepEqual([canvas.width, canvas.height], [802, 400]);
});

test('a missing canvas does nothing; a second start cancels the first loop', () => {
  canvas = null;
  drawSea();
  assert.equal(frames.size, 0);
  canvas = fakeCanvas(100, 100);
  drawSea();
  runFrame(0);
  const pending = [...frames.keys()];
  drawSea();
  assert.ok(pending.every((h) => cancelled.includes(h)));
  assert.equal(frames.size, 1, 'one loop only');
});

test('the loop ends once the canvas left the document', () => {
  drawSea();
  runFrame(0);
  canvas.isConnected = false;
  const before = canvas.calls.length;
  runFrame(16);
  assert.equal(canvas.calls.length, before);
  assert.equal(frames.size, 0);
});

test('with reduced motion the first frame stays as a still picture', () => {
  install({ reduced: true });
  drawSea();
  assert.equal(runFrame(0), 1);
  assert.ok(canvas.calls.some((x) => x[0] === 'stroke'));
  assert.equal(frames.size, 0);
});
