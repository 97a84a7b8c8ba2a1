// The test server answers like the application's asset table.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startPageServer } from './harness/server.mjs';
import { pagePolicy } from './harness/policy.mjs';

let root;
let server;

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'mirl-page-'));
  mkdirSync(join(root, 'assets'));
  mkdirSync(join(root, 'guide'));
  writeFileSync(join(root, 'index.html'), 'DOCUMENT');
  writeFileSync(join(root, 'about.html'), 'ABOUT');
  writeFileSync(join(root, 'guide', 'index.html'), 'GUIDE');
  writeFileSync(join(root, 'assets', 'index-0123abcd.js'), 'SCRIPT');
  writeFileSync(join(root, 'secret.txt'), 'outside');
  server = await startPageServer({ root: join(root, '.') });
});

after(async () => {
  await server.close();
  rmSync(root, { recursive: true, force: true });
});

test('paths resolve in the fallback order, ending at the document', async () => {
  const cases = [
    ['/', 'DOCUMENT', 'text/html'],
    ['/index.html', 'DOCUMENT', 'text/html'],
    ['/assets/index-0123abcd.js', 'SCRIPT', 'text/javascript'],
    ['/about', 'ABOUT', 'text/html'],
    ['/guide', 'GUIDE', 'text/html'],
    ['/guide/', 'GUIDE', 'text/html'],
    ['/assets/missing-00000000.js', 'DOCUMENT', 'text/html'],
    ['/%2e%2e/%2e%2e/etc/passwd', 'DOCUMENT', 'text/html'],
  ];
  for (const [path, body, type] of cases) {
    const res = await fetch(server.url + path);
    assert.equal(res.status, 200, path);
    assert.equal(await res.text(), body, path);
    assert.ok(res.headers.get('content-type').startsWith(type), path);
  }
});

test('only HTML answers carry the security policy', async () => {
  const html = await fetch(`${server.url}/`);
  assert.equal(html.headers.get('content-security-policy'), pagePolicy());
  const js = await fetch(`${server.url}/assets/index-0123abcd.js`);
  assert.equal(js.headers.get('content-security-policy'), null);
});

test('the policy lists its directives in order', () => {
  assert.equal(
    pagePolicy({ backendDomain: 'example.org', commandOrigin: 'http://ipc.localhost' }, ['abc=']),
    "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost https://*.example.org " +
      "wss://*.example.org http://127.0.0.1:54321; img-src 'self' data: https:; " +
      "style-src 'self' 'unsafe-inline'; font-src 'self'; script-src 'self' 'sha256-abc='",
  );
});
