// The session in Debian's chromium: the built page with the fake shell, the backend stand-in
// behind the built backend address and the real supabase-js. A load that fails leaves the
// fatal screen (or, for a refresh, the previous catalogue) in place; a bad record does not
// stop the page; a backend that never answers ends in the fatal screen after the time limit;
// signing out drops every answer still on its way; a late scan does not undo a newer one.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { asset, outputDir } from '../harness/dist.mjs';
import { addFakeShell } from '../harness/fake-shell.mjs';
import { DEMO, forwardToStandin, startStandinWorld, watchProblems } from '../harness/standin-world.mjs';
import { DEMO_PASSWORD } from '../backend/standin.mjs';
import { demoDir } from '../../../../tools/backend-standin/lib/data.mjs';
import { texts } from '../../src/i18n/index.js';

const LIMIT_MS = 60_000;

let world;
let opened = [];

before(async () => {
  mkdirSync(outputDir, { recursive: true });
  world = await startStandinWorld({ dataDirs: [demoDir] });
});

after(async () => {
  await world?.browser.close();
  await world?.sb.standin.close();
  await world?.server.close();
});

afterEach(async () => {
  for (const o of opened.splice(0)) {
    o.release();
    await o.context.close();
    assert.deepEqual(o.problems, [], 'no fault in the page');
  }
  await world.sb.reset();
});

/**
 * A page signed in to the demo account (on the sign-in screen: no session was started yet).
 * Requests to a path of `hang` stay open until `release()`, then go to the stand-in.
 */
async function open({ locale = 'fr-FR', colorScheme = 'dark', clock = false, hang = [], shell = {} } = {}) {
  const context = await world.browser.newContext({ viewport: { width: 1000, height: 680 }, locale, colorScheme, reducedMotion: 'reduce' });
  const page = await context.newPage();
  // Refused requests are part of these tests (late reads of a signed-out account, a backend
  // out of reach, the demo's pictures on addresses no test serves); the page's faults count.
  const problems = watchProblems(page, { ignoreConsole: /^Failed to load resource: / });
  if (clock) await page.clock.install();
  const held = [];
  let holding = true;
  await page.route(`${world.built.backendUrl}/**`, async (route) => {
    if (holding && hang.includes(new URL(route.request().url()).pathname)) await new Promise((resolve) => held.push(resolve));
    await forwardToStandin(route, world).catch(() => {});
  });
  await addFakeShell(page, { ...shell, answers: { scan_installed: {}, detect_external: {}, ...(shell.answers ?? {}) } });
  await page.goto(`${world.server.url}/`, { waitUntil: 'load' });
  await page.evaluate(
    async ({ main, email, password }) => {
      const m = await import(main);
      window.__m = m;
      await m.spine.whenBooted();
      // The backend's calls in flight are counted (see settle).
      const backend = m.services.backend;
      const done = () => window.__backendCalls--;
      window.__backendCalls = 0;
      m.services.backend = new Proxy(backend, {
        get(target, key) {
          const value = Reflect.get(target, key);
          if (typeof value !== 'function') return value;
          return (...args) => {
            const answer = value.apply(target, args);
            if (typeof answer?.then === 'function') {
              window.__backendCalls++;
              answer.then(done, done);
            }
            return answer;
          };
        },
      });
      await m.services.backend.signIn(email, password);
    },
    { main: asset('index', 'js'), email: DEMO, password: DEMO_PASSWORD },
  );
  const o = {
    page,
    context,
    problems,
    release() {
      holding = false;
      for (const resolve of held.splice(0)) resolve();
    },
  };
  opened.push(o);
  return o;
}

/** Starts the session in the page; `wait` false leaves it running. */
const startSession = (page, wait = true) =>
  page.evaluate((w) => {
    const run = window.__m.hooks.startSession();
    return w ? run : null;
  }, wait);

const screen = (page) =>
  page.evaluate(() => {
    const root = document.getElementById('root');
    const first = root.firstElementChild;
    return {
      screen: first?.className.split(' ')[0] ?? null,
      buttons: [...root.querySelectorAll(':scope > .fatal button, :scope > .loading button')].map((b) => `${b.id}:${b.textContent}`),
      text: first?.querySelector('p')?.textContent ?? null,
      catalog: window.__m.state.catalog !== null,
    };
  });

/** Waits until the stand-in has answered every request of these paths made so far (at least one each). */
async function answered(paths) {
  for (let i = 0; i < 200; i++) {
    const log = await world.sb.log();
    if (paths.every((p) => log.some((e) => e.path === p) && log.filter((e) => e.path === p).every((e) => e.status !== null))) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`no answer for ${paths.join(', ')}`);
}

/** Waits until a request of this path is on its way (asked, not yet answered). */
async function asked(path) {
  for (let i = 0; i < 200; i++) {
    if ((await world.sb.log()).some((e) => e.path === path && e.status === null)) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`no request for ${path}`);
}

/**
 * Waits until the page has taken in the answers that have arrived: none of its backend calls
 * is in flight, also after the reactions queued until now have run (a task queued now runs
 * after them; a message, which the fake clock leaves alone).
 */
async function settle(page) {
  for (;;) {
    await page.waitForFunction(() => window.__backendCalls === 0);
    const still = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve(window.__backendCalls === 0);
          channel.port2.postMessage(null);
        }),
    );
    if (still) return;
  }
}

const scans = (page) => page.evaluate(() => window.__fakeShell.invokes('scan_installed').length);
const fr = texts.fr;
const en = texts.en;

const ACCOUNT_READS = ['/rest/v1/rpc/mirl_my_purchases', '/functions/v1/mirl-services', '/rest/v1/user_credits'];

test('a scan that fails at the start leaves the fatal screen: later answers, focus and renders do not draw over it', async () => {
  // The system's text of the failed scan gives the page's own text.
  const { page } = await open({ shell: { failures: { scan_installed: 'Permission denied (os error 13)' } } });
  // The account's reads answer after the scan has failed.
  await world.sb.fault(ACCOUNT_READS.map((path) => ({ path, delayMs: 600 })));
  await startSession(page);
  const fatal = await screen(page);
  assert.equal(fatal.screen, 'fatal');
  assert.equal(fatal.text, 'Le système n\'a pas pu lire ou écrire les fichiers nécessaires.');
  await answered(ACCOUNT_READS);
  await settle(page);
  assert.deepEqual(await screen(page), fatal, 'the account reads left the fatal screen alone');
  // A focus of the window and a render (as a picture's retry asks for) change nothing.
  await page.evaluate(() => {
    window.dispatchEvent(new Event('focus'));
    window.__m.render();
  });
  await settle(page);
  assert.deepEqual(await screen(page), fatal);
  assert.equal(await scans(page), 1, 'no refresh ran');
  // Nothing of the failed load is kept; the screen offers a retry and a sign-out.
  assert.deepEqual(fatal, {
    screen: 'fatal',
    buttons: [`retry:${fr.retry}`, `logout:${fr['account.logout']}`],
    text: 'Le système n\'a pas pu lire ou écrire les fichiers nécessaires.',
    catalog: false,
  });
  // The retry starts again, and this time the shell comes.
  await page.evaluate(() => window.__fakeShell.answer('scan_installed', {}));
  await page.click('#retry');
  await page.waitForSelector('#root > .app');
});

test('a refresh on focus whose scan fails leaves the previous catalogue and states', async () => {
  const { page } = await open({ shell: { answers: { scan_installed: { greve: { version: '1.0.2', bundles: [], has_legacy_system_copy: false } } } } });
  await startSession(page);
  await page.waitForSelector('#root > .app');
  const before = await page.evaluate(() => ({ products: window.__m.state.catalog.products.map((p) => p.id), greve: window.__m.state.local.greve.version }));
  // The next catalogue lists one product only, and the scan of it fails.
  const smaller = await page.evaluate(() => {
    const { showcase, news, banners, ...rest } = window.__m.state.catalog;
    return { ...rest, products: rest.products.slice(0, 1) };
  });
  await world.sb.fault({ path: '/functions/v1/mirl-catalog', status: 200, body: smaller });
  await page.evaluate(() => window.__fakeShell.fail('scan_installed', 'Permission denied (os error 13)'));
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.waitForFunction(() => window.__fakeShell.invokes('scan_installed').length === 2);
  await settle(page);
  const after = await page.evaluate(() => ({ products: window.__m.state.catalog.products.map((p) => p.id), greve: window.__m.state.local.greve.version }));
  assert.deepEqual(after, before);
  assert.ok(await page.$('#root > .app'), 'the shell stays');
});

test('bad records: a null product or announcement is left out; a screen that fails to draw ends in the fatal screen', async () => {
  const { page } = await open();
  const catalog = await page.evaluate(() => window.__m.services.backend.call('mirl-catalog', { platform: 'macos', apps: true, stripe_buy: true }));
  await world.sb.fault({
    path: '/functions/v1/mirl-catalog',
    status: 200,
    body: { ...catalog, products: [null, ...catalog.products], announcements: [...catalog.announcements, null], offers: [null, ...(catalog.offers ?? [])] },
  });
  await startSession(page);
  await page.waitForSelector('#root > .app', { timeout: 5000 });
  const shown = await page.evaluate(() => ({
    products: window.__m.state.catalog.products.map((p) => p.id),
    announcements: window.__m.state.catalog.announcements.length,
    offers: window.__m.state.catalog.offers.length,
  }));
  assert.deepEqual(shown, {
    products: catalog.products.map((p) => p.id),
    announcements: catalog.announcements.length,
    offers: (catalog.offers ?? []).length,
  });
  // A screen that throws while the session's first shell is drawn: the fatal screen with its
  // text, never the loading screen for good.
  await page.evaluate(() => {
    window.__m.hooks.views.home = () => {
      throw new Error('Écran illisible.');
    };
  });
  await startSession(page);
  assert.deepEqual(await screen(page), {
    screen: 'fatal',
    buttons: [`retry:${fr.retry}`, `logout:${fr['account.logout']}`],
    text: 'Écran illisible.',
    catalog: false,
  });
});

test('a backend that never answers: sign-out on the loading screen, the fatal screen after the limit, late answers dropped', async () => {
  const { page, release } = await open({ clock: true, hang: ['/functions/v1/mirl-catalog'] });
  await startSession(page, false);
  await page.waitForSelector('#root > .loading #logout');
  assert.deepEqual(await screen(page), { screen: 'loading', buttons: [`logout:${fr['account.logout']}`], text: fr.loading, catalog: false });
  await page.clock.runFor(LIMIT_MS - 1000);
  assert.equal((await screen(page)).screen, 'loading');
  await page.clock.runFor(2000);
  const fatal = { screen: 'fatal', buttons: [`retry:${fr.retry}`, `logout:${fr['account.logout']}`], text: fr['err.timeout'], catalog: false };
  assert.deepEqual(await screen(page), fatal);
  // The catalogue answers at last: too late, it does not land.
  release();
  await answered(['/functions/v1/mirl-catalog']);
  await settle(page);
  assert.deepEqual(await screen(page), fatal);
  assert.equal(await scans(page), 0);
  // Retry, with a backend that answers again.
  await page.click('#retry');
  await page.waitForSelector('#root > .app');
});

test('signing out on the loading screen ends the session: the late catalogue and the time limit do not land', async () => {
  const { page, release } = await open({ clock: true, hang: ['/functions/v1/mirl-catalog'] });
  await startSession(page, false);
  await page.click('#root > .loading #logout');
  await page.waitForSelector('#loginForm');
  release();
  await answered(['/functions/v1/mirl-catalog']);
  await settle(page);
  await page.clock.runFor(LIMIT_MS + 1000);
  assert.ok(await page.$('#loginForm'), 'the sign-in screen stays');
  assert.equal(await page.evaluate(() => window.__m.state.catalog), null);
  assert.equal(await scans(page), 0);
});

/** The demo account's shell, then the account screen (which holds the sign-out button). */
async function shellOnAccount(page) {
  await startSession(page);
  await page.waitForSelector('#root > .app');
  await page.click('nav.side [data-view="account"]');
  await page.waitForSelector('#logout');
}

test('sign-out while a refresh reads the catalogue, the backend out of reach: the late catalogue does not land', async () => {
  const { page } = await open();
  await shellOnAccount(page);
  // The backend cannot be told: the client library sends no sign-out event.
  await world.sb.fault([
    { path: '/auth/v1/logout', status: 503, body: { message: 'unavailable' } },
    { path: '/functions/v1/mirl-catalog', delayMs: 1200 },
  ]);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await asked('/functions/v1/mirl-catalog');
  await page.click('#logout');
  await page.waitForSelector('#loginForm');
  await answered(['/functions/v1/mirl-catalog', '/auth/v1/logout']);
  await settle(page);
  assert.equal(await page.evaluate(() => window.__m.state.catalog), null);
  // The sign-in screen still answers: the language switch redraws it in English.
  await page.click('.lang-switch [data-lang="en"]');
  assert.equal(await page.textContent('#loginSubmit'), en['login.submit.signin']);
});

test('a checkout address that arrives after sign-out opens no window and starts no wait', async () => {
  const { page } = await open();
  await shellOnAccount(page);
  // The pay button of Sillage's buy dialog: the purchase list read before the window opens
  // answers late.
  await world.sb.fault({ path: '/rest/v1/rpc/mirl_my_purchases', delayMs: 1200 });
  await page.evaluate(() => {
    const { hooks, state } = window.__m;
    const p = state.catalog.products.find((x) => x.id === 'sillage');
    window.__buying = hooks.confirmBuy(false, { id: p.id, name: p.name, price: '', url: p.buy_url, offer: false });
  });
  await asked('/rest/v1/rpc/mirl_my_purchases');
  await page.click('#logout');
  await page.waitForSelector('#loginForm');
  await answered(['/rest/v1/rpc/mirl_my_purchases']);
  await page.evaluate(() => window.__buying);
  await settle(page);
  assert.deepEqual(await page.evaluate(() => window.__fakeShell.invokes('open_checkout')), []);
  assert.equal(await page.evaluate(() => window.__m.ui.checkoutWait), null);
  assert.ok(await page.$('#loginForm'));
});

test('two installs whose scans answer out of order keep the record of the one that finished last', async () => {
  const { page } = await open();
  // A disk in the page; every scan answers what the disk held when it was asked, when the test says.
  await page.evaluate(() => {
    const disk = (window.__disk = {});
    const shell = window.__fakeShell;
    window.__scans = [];
    window.__auto = true;
    shell.answer('scan_installed', ({ products }) => {
      const answer = Object.fromEntries(products.map((p) => [p.id, { version: disk[p.name] ?? null, bundles: [], has_legacy_system_copy: false }]));
      if (window.__auto) return answer;
      return new Promise((resolve) => window.__scans.push(() => resolve(answer)));
    });
    shell.hold('install_release');
  });
  await startSession(page);
  await page.waitForSelector('#root > .app');
  await page.evaluate(() => {
    window.__auto = false;
    const { hooks } = window.__m;
    window.__installs = [hooks.runAction('install', 'greve', 'stable'), hooks.runAction('install', 'brume', 'stable')];
  });
  await page.waitForFunction(() => window.__fakeShell.invokes('install_release').length === 2);
  // Greve lands on the disk first; its scan starts.
  await page.evaluate(() => {
    window.__disk.Greve = '1.0.3';
    window.__fakeShell.release('install_release', { value: { version: '1.0.3', bundles: [], has_legacy_system_copy: false } });
  });
  await page.waitForFunction(() => window.__scans.length === 1);
  // Brume lands (its bundle says 2.4 for the release 2.4.1); its scan starts and answers first.
  await page.evaluate(() => {
    window.__disk.Brume = '2.4';
    window.__fakeShell.release('install_release', { value: { version: '2.4', bundles: [], has_legacy_system_copy: false } });
  });
  await page.waitForFunction(() => window.__scans.length === 2);
  await page.evaluate(() => window.__scans[1]());
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('mirl-installed') ?? '{}').brume);
  // Greve's scan, asked before Brume was there, answers last.
  await page.evaluate(() => window.__scans[0]());
  await page.evaluate(() => Promise.all(window.__installs));
  const kept = await page.evaluate(() => ({
    record: JSON.parse(localStorage.getItem('mirl-installed') ?? '{}').brume ?? null,
    shown: window.__m.state.local.brume?.mirl_version ?? null,
  }));
  assert.deepEqual(kept, { record: { v: '2.4.1', plist: '2.4' }, shown: '2.4.1' });
});

test('screenshots: the loading screen with its way out and the fatal screen, in both languages and themes', async () => {
  for (const [locale, table, colorScheme] of [['fr-FR', fr, 'dark'], ['en-US', en, 'light']]) {
    const lang = locale.slice(0, 2);
    const { page, release } = await open({ locale, colorScheme, clock: true, hang: ['/functions/v1/mirl-catalog'] });
    await startSession(page, false);
    await page.waitForSelector('#root > .loading #logout');
    assert.equal(await page.textContent('#root > .loading p'), table.loading);
    await page.screenshot({ path: join(outputDir, `session-loading-${lang}.png`) });
    await page.clock.runFor(LIMIT_MS + 1000);
    await page.waitForSelector('#root > .fatal');
    assert.deepEqual(await screen(page), {
      screen: 'fatal',
      buttons: [`retry:${table.retry}`, `logout:${table['account.logout']}`],
      text: table['err.timeout'],
      catalog: false,
    });
    assert.equal(await page.textContent('#root > .fatal h2'), table['fatal.title']);
    await page.screenshot({ path: join(outputDir, `session-fatal-${lang}.png`) });
    release();
  }
});
