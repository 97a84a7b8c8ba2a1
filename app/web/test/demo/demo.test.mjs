// The demo as the run command starts it: the backend stand-in through scripts/demo-backend
// (demo profile's address and key, demo data, over https with the demo's certificate, which
// the browser here accepts as the demo build does), the page built with the demo profile, and
// a new user signing in to the demo account with the address and password the stand-in prints.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createConnection } from 'node:net';
import { mkdirSync, readFileSync } from 'node:fs';
import { request } from 'node:https';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { build } from 'vite';
import { launchBrowser } from '../harness/browser.mjs';
import { outputDir, webRoot } from '../harness/dist.mjs';
import { startPageServer } from '../harness/server.mjs';
import { pagePolicy, testSettings } from '../harness/policy.mjs';
import { addFakeShell } from '../harness/fake-shell.mjs';
import { pageSettings } from '../../tools/settings.mjs';

const repo = join(webRoot, '..', '..');
const demo = pageSettings({ profile: 'demo' });
// What scripts/demo-backend serves with: the demo's certificate, and the images' port.
const certificates = join(repo, 'build-demo', 'demo', 'payment-tls');
const IMAGES_PORT = 54399;
let backend;
let printed;
let server;
let browser;

const portBusy = (port) =>
  new Promise((resolve) => {
    const socket = createConnection({ host: '127.0.0.1', port }, () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });

/** A GET over https trusting the demo's certificate authority. */
function demoGet(url, headers) {
  return new Promise((resolve, reject) => {
    const req = request(url, { headers, ca: readFileSync(join(certificates, 'ca.pem')) }, (res) => {
      res.resume();
      res.on('end', () => resolve(res));
    });
    req.on('error', reject);
    req.end();
  });
}

before(async () => {
  // The demo's addresses (its backend and its images) are fixed; wait for another run to let them go.
  for (const port of [Number(new URL(demo.backendUrl).port), IMAGES_PORT]) {
    for (let i = 0; i < 240 && (await portBusy(port)); i++) await new Promise((r) => setTimeout(r, 500));
    assert.equal(await portBusy(port), false, `127.0.0.1:${port} is taken by another program`);
  }
  const dir = join(outputDir, 'dist-demo');
  mkdirSync(outputDir, { recursive: true });
  const saved = process.env.MIRL_SETTINGS_PROFILE;
  process.env.MIRL_SETTINGS_PROFILE = 'demo';
  try {
    await build({ root: webRoot, configFile: join(webRoot, 'vite.config.js'), logLevel: 'error', build: { outDir: dir, emptyOutDir: true } });
  } finally {
    if (saved === undefined) delete process.env.MIRL_SETTINGS_PROFILE;
    else process.env.MIRL_SETTINGS_PROFILE = saved;
  }
  server = await startPageServer({ root: dir, policy: pagePolicy({ ...testSettings, backendUrl: demo.backendUrl }) });
  backend = spawn(join(repo, 'scripts', 'demo-backend'), ['--origin', server.url], { cwd: repo, stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, MIRL_DEMO_PASSWORD: '' } });
  const firstLine = await new Promise((resolve, reject) => {
    backend.once('exit', (code) => reject(new Error(`demo-backend ended with ${code}`)));
    createInterface({ input: backend.stdout }).once('line', resolve);
  });
  printed = JSON.parse(firstLine);

  browser = await launchBrowser({ trust: [readFileSync(join(certificates, 'server.pem'))] });
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (backend && backend.exitCode === null) {
    const ended = new Promise((resolve) => backend.once('exit', resolve));
    backend.kill('SIGTERM');
    await ended;
  }
});

test('the demo backend listens where the demo profile points, with its key and a printed account', async () => {
  assert.equal(printed.url, demo.backendUrl);
  assert.equal(printed.anonKey, demo.backendAnonKey);
  assert.equal(printed.demo.email, 'demo@kestrune.test');
  assert.ok(printed.demo.password.length >= 12, 'a random password of some length');
});

test('a new user signs in to the demo account and reaches the shell', async () => {
  // The application's page origin is admitted; this test's page server is added by --origin.
  const res = await demoGet(`${printed.url}/auth/v1/settings`, { apikey: printed.anonKey, origin: 'mirl://localhost' });
  assert.equal(res.headers['access-control-allow-origin'], 'mirl://localhost');

  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(err.message));
  await addFakeShell(page, { answers: { scan_installed: {}, detect_external: {} } });
  await page.goto(`${server.url}/`);
  await page.waitForSelector('#loginForm');
  await page.evaluate(async () => {
    const script = document.querySelector('script[type="module"]').src;
    const m = await import(script);
    // Before the catalogue part is in the page its slot is empty: draw the shell from the
    // catalogue the backend answers, as the loading step does.
    if (!m.hooks.startSession) {
      m.hooks.startSession = async () => {
        m.state.loading = true;
        m.render({ replaceSignInOrFatal: true });
        m.state.catalog = await m.services.backend.catalog();
        m.state.loading = false;
        m.render();
      };
    }
  });
  await page.fill('#email', printed.demo.email);
  await page.fill('#password', printed.demo.password);
  await page.click('#loginSubmit');
  await page.waitForSelector('#root > .app', { timeout: 20000 });
  await page.screenshot({ path: join(outputDir, 'demo-signed-in.png') });
  assert.equal(await page.evaluate(async () => (await import(document.querySelector('script[type="module"]').src)).state.catalog.user.email), printed.demo.email);
  assert.deepEqual(problems, []);
  await context.close();
});
