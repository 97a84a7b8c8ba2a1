// A plug-in screen of a large catalogue in Debian's chromium (the built page, its backend and
// scan answered in the page): the list puts its first rows in the document and the next ones
// as its end comes near, while its counts and the rows gone to cover the whole catalogue.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from '../harness/browser.mjs';
import { asset, distDir } from '../harness/dist.mjs';
import { startPageServer } from '../harness/server.mjs';

const N = 1000;

let browser;
let server;
before(async () => {
  server = await startPageServer({ root: distDir });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

/** The page signed in on the plug-in screen with N plug-ins; every other one installed, every fourth one at an older version. */
async function openLongList() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(`${server.url}/`);
  await page.evaluate(
    async ([script, n]) => {
      const m = await import(script);
      window.__m = m;
      const products = Array.from({ length: n }, (_, i) => ({
        id: `p${i}`,
        name: `Plugin ${i}`,
        accent: '#336699',
        accent_deep: '#112233',
        tagline: `Numéro ${i}`,
        stable: { version: '1.2.0', notes: [] },
      }));
      const catalog = { user: { email: 'long@kestrune.test', beta_opt_in: false }, products, announcements: [], offers: [], showcase: [], news: [], banners: [] };
      m.services.backend = {
        platformTag: 'macos',
        currentEmail: async () => catalog.user.email,
        catalog: async () => structuredClone(catalog),
        purchases: async () => [],
        services: async () => null,
        yselleAccount: async () => null,
        syncLocale: async () => {},
        signOut: async () => {},
        onSignedOut: () => {},
      };
      m.services.bridge.installLocation = async () => null;
      m.services.bridge.scan = async (refs) =>
        Object.fromEntries(
          refs.map(({ id }, i) => [id, { version: i % 2 ? null : i % 4 === 0 ? '1.1.0' : '1.2.0', bundles: [], has_legacy_system_copy: false }]),
        );
      m.ui.signInShown = false;
      m.ui.newPasswordOpen = false;
      m.state.view = 'plugins';
      await m.hooks.startSession();
    },
    [asset('index', 'js'), N],
  );
  return { page, context, problems };
}

const listed = (page) =>
  page.evaluate(() => ({
    rows: [...document.querySelectorAll('#root .list [data-row]')].map((r) => r.getAttribute('data-row')),
    more: document.querySelector('#root [data-more-rows]')?.getAttribute('data-more-rows') ?? null,
  }));

test('a long plug-in list draws its first rows, and the next ones as its end comes near', async () => {
  const { page, context, problems } = await openLongList();
  let list = await listed(page);
  assert.ok(list.rows.length < N / 2, `${list.rows.length} rows of ${N} in the document at first`);
  const batch = list.rows.length;
  assert.ok(batch >= 200, `${batch} rows at first`);
  assert.deepEqual(list.rows, Array.from({ length: batch }, (_, i) => `p${i}`));
  assert.equal(list.more, String(N - batch));
  // The counts are the whole catalogue's: 500 installed, 250 updates.
  const head = await page.locator('#root .main-head').innerText();
  assert.match(head, /500/);
  assert.match(await page.locator('#updateAll').innerText(), /250/);
  await page.evaluate(() => {
    window.__first = document.querySelector('#root [data-row="p0"]');
  });

  // Scrolled to the end: the next rows come, the rows drawn before stay as they are.
  const main = page.locator('#root .main');
  await main.evaluate((el) => {
    el.scrollTop = el.scrollHeight;
  });
  await page.waitForFunction((n) => document.querySelectorAll('#root .list [data-row]').length === n, 2 * batch);
  list = await listed(page);
  assert.deepEqual(list.rows, Array.from({ length: 2 * batch }, (_, i) => `p${i}`));
  assert.equal(list.more, String(N - 2 * batch));
  assert.ok(await page.evaluate(() => window.__first === document.querySelector('#root [data-row="p0"]')));
  const scrolled = await main.evaluate((el) => el.scrollTop);
  assert.ok(scrolled > 0);

  // Again and again until the whole list is there, then no marker is left.
  for (let shown = 2 * batch; shown < N; shown = Math.min(N, shown + batch)) {
    await main.evaluate((el) => {
      el.scrollTop = el.scrollHeight;
    });
    await page.waitForFunction((n) => document.querySelectorAll('#root .list [data-row]').length === n, Math.min(N, shown + batch));
  }
  list = await listed(page);
  assert.equal(list.rows.length, N);
  assert.equal(list.more, null);

  // A filter lists from the whole catalogue, within the rows drawn.
  await page.click('#root [data-filter="available"]');
  list = await listed(page);
  assert.equal(list.rows.length, N / 2);
  assert.ok(list.rows.every((id) => Number(id.slice(1)) % 2 === 1));

  // Coming back to the screen opens it at its top with its first rows.
  await page.evaluate(() => {
    window.__m.state.view = 'home';
    window.__m.render();
    window.__m.state.view = 'plugins';
    window.__m.state.filter = 'all';
    window.__m.render();
  });
  list = await listed(page);
  assert.equal(list.rows.length, batch);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a row beyond the drawn ones is drawn when it is gone to, unfolded at the top of the screen', async () => {
  const { page, context, problems } = await openLongList();
  const batch = await page.evaluate(() => window.__m.views.ROW_BATCH);
  const far = 2 * batch + 50;
  const last = `p${far}`;
  // The place is checked again on the next two frames: the third one comes after them.
  await page.evaluate(async (id) => {
    window.__m.spine.goToRow(id);
    for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));
  }, last);
  let list = await listed(page);
  assert.ok(list.rows.includes(last));
  assert.deepEqual(list.rows, Array.from({ length: list.rows.length }, (_, i) => `p${i}`));
  assert.ok(list.rows.length > far + 10, 'rows follow it');
  const place = await page.evaluate((id) => {
    const row = document.querySelector(`#root [data-row="${id}"]`);
    const main = document.querySelector('#root .main');
    return {
      expanded: row.querySelector('[data-toggle]').getAttribute('aria-expanded'),
      offset: row.getBoundingClientRect().top - main.getBoundingClientRect().top,
    };
  }, last);
  assert.equal(place.expanded, 'true');
  assert.ok(Math.abs(place.offset - 16) < 2, `the row is ${place.offset}px below the top`);
  // Folded, it stays in place.
  await page.click(`#root [data-row="${last}"] [data-toggle]`);
  list = await listed(page);
  assert.ok(list.rows.includes(last));
  // Folded and the screen entered anew: the first rows only.
  await page.evaluate((id) => {
    const m = window.__m;
    m.state.openNotes.delete(id);
    m.state.view = 'home';
    m.render();
    m.state.view = 'plugins';
    m.render();
  }, last);
  assert.equal((await listed(page)).rows.length, batch);
  assert.deepEqual(problems, []);
  await context.close();
});
