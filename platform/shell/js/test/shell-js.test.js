import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import * as shell from '../index.js';

// A stand-in for the interface the shell injects, with the same members and the same way of
// answering: results resolve, error texts reject as strings, events carry parsed payloads.
function fakeShell({ startupLinks = null } = {}) {
  const calls = [];
  const listeners = new Map();
  let nextId = 1;
  const listen = (event, handler) => {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(() => listeners.get(event).delete(id));
  };
  return {
    calls,
    emit(event, payload) {
      for (const h of [...(listeners.get(event)?.values() ?? [])]) h({ event, payload });
    },
    api: Object.freeze({
      invoke(command, args) {
        calls.push(['invoke', command, args]);
        if (command === 'set_tray_language') return Promise.resolve(null);
        return Promise.reject(`command ${command} not found`);
      },
      listen,
      unlisten() {},
      app: Object.freeze({ version: () => Promise.resolve('0.2.46') }),
      deepLinks: Object.freeze({
        current: () => Promise.resolve(startupLinks),
        onOpen: (handler) => listen('deep-link://new-url', (e) => handler(e.payload)),
      }),
      opener: Object.freeze({
        openUrl(url) {
          calls.push(['open', url]);
          return /^(https?:|mailto:|tel:)/i.test(url) ? Promise.resolve(null) : Promise.reject(`not allowed to open ${url} with the system`);
        },
      }),
    }),
  };
}

beforeEach(() => {
  delete globalThis.__MIRL__;
});

test('outside the shell the modules load, report no shell and refuse calls', async () => {
  assert.equal(shell.isDesktopShell(), false);
  assert.throws(() => shell.invoke('set_tray_language', { lang: 'en' }), /not running inside the desktop shell/);
  assert.throws(() => shell.getVersion(), /not running inside the desktop shell/);
});

test('invoke passes the command and its arguments and gives the answer or the error text', async () => {
  const fake = fakeShell();
  globalThis.__MIRL__ = fake.api;
  assert.equal(shell.isDesktopShell(), true);
  assert.equal(await shell.invoke('set_tray_language', { lang: 'en' }), null);
  await assert.rejects(shell.invoke('close_checkout'), (e) => e === 'command close_checkout not found');
  assert.deepEqual(fake.calls, [
    ['invoke', 'set_tray_language', { lang: 'en' }],
    ['invoke', 'close_checkout', {}],
  ]);
});

test('listen delivers payloads until unlisten', async () => {
  const fake = fakeShell();
  globalThis.__MIRL__ = fake.api;
  const got = [];
  const stop = await shell.listen('install-progress', (e) => got.push(e.payload));
  fake.emit('install-progress', { product_id: 'p', phase: 'download', received: 1, total: 2 });
  fake.emit('tray', 'updates');
  shell.unlisten(stop);
  shell.unlisten(stop);
  fake.emit('install-progress', { product_id: 'p', phase: 'done', received: 2, total: 2 });
  assert.deepEqual(got, [{ product_id: 'p', phase: 'download', received: 1, total: 2 }]);
});

test('version, deep links and the opener', async () => {
  const fake = fakeShell({ startupLinks: ['kestrunemirl://auth?code=1'] });
  globalThis.__MIRL__ = fake.api;
  assert.equal(await shell.getVersion(), '0.2.46');
  assert.deepEqual(await shell.getCurrent(), ['kestrunemirl://auth?code=1']);
  const links = [];
  await shell.onOpenUrl((list) => links.push(...list));
  fake.emit('deep-link://new-url', ['kestrunemirl://a', 'kestrunemirl://b']);
  assert.deepEqual(links, ['kestrunemirl://a', 'kestrunemirl://b']);
  await shell.openUrl('https://example.org/');
  await assert.rejects(shell.openUrl('file:///etc/passwd'), (e) => typeof e === 'string');
  assert.deepEqual(fake.calls, [['open', 'https://example.org/'], ['open', 'file:///etc/passwd']]);
});
