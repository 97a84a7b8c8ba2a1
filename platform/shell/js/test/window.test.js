import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { startDragging, toggleMaximize } from '../index.js';

afterEach(() => {
  delete globalThis.__MIRL__;
});

test('window requests go to the shell in the order they are made, and fail outside it', async () => {
  assert.throws(() => startDragging(), /not running inside the desktop shell/);
  assert.throws(() => toggleMaximize(), /not running inside the desktop shell/);
  const requests = [];
  globalThis.__MIRL__ = Object.freeze({
    invoke: () => Promise.reject('unused'),
    window: Object.freeze({
      startDragging: () => (requests.push('start-dragging'), Promise.resolve(null)),
      toggleMaximize: () => (requests.push('toggle-maximize'), Promise.resolve(null)),
    }),
  });
  assert.equal(await startDragging(), null);
  assert.equal(await toggleMaximize(), null);
  assert.deepEqual(requests, ['start-dragging', 'toggle-maximize']);
});
