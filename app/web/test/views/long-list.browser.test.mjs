// A plug-in screen of a large catalogue in Debian's chromium (the built page, its backend and
// scan answered in the page, a fake clock): the list holds a bounded window of rows around
// what it shows, wherever it is scrolled, gone to or entered again, while its counts, its
// filters and the rows gone to cover the whole catalogue.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from '../harness/browser.mjs';
import { asset, distDir } from '../harness/dist.mjs';
import { startPageServer } from '../harness/server.mjs';

const N = 1000;
// Rows in the document at most, whatever the catalogue's size: a 900px high window shows
// about a dozen folded rows.
const BOUND = 100;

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
  await page.clock.install();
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

/**
 * The list as the document holds it: the ids of its rows, the rows its gaps stand for, and
 * the rows under three points of the main area (near its top, middle and bottom, above its
 * padding; null where no row is: a blank, or the screen's head).
 */
const listed = (page) =>
  page.evaluate(() => {
    const main = document.querySelector('#root .main');
    const box = main.getBoundingClientRect();
    const rowAt = (y) => document.elementFromPoint(box.left + 60, y)?.closest('[data-row]')?.getAttribute('data-row') ?? null;
    const gap = (side) => Number(document.querySelector(`#root .list [data-gap="${side}"]`)?.getAttribute('data-rows') ?? 0);
    return {
      rows: [...document.querySelectorAll('#root .list [data-row]')].map((r) => r.getAttribute('data-row')),
      above: gap('above'),
      below: gap('below'),
      shown: [rowAt(box.top + 30), rowAt(box.top + box.height / 2), rowAt(box.bottom - 45)],
    };
  });

/** Scrolls the main area to `top` (a number, or "end"), as a wheel or the scroll bar would. */
async function scrollMain(page, top) {
  await page.evaluate((to) => {
    const main = document.querySelector('#root .main');
    main.scrollTop = to === 'end' ? main.scrollHeight : to;
    main.dispatchEvent(new Event('scroll'));
  }, top);
  await page.clock.runFor(100);
}

const numbers = (rows) => rows.map((id) => Number(id.slice(1)));

/** The rows drawn follow one another, the gaps stand for the others, and fewer than BOUND are drawn. */
function assertWindow(list, total = N) {
  const ids = numbers(list.rows);
  assert.ok(ids.length > 0 && ids.length <= BOUND, `${ids.length} rows in the document`);
  assert.equal(list.above + ids.length + list.below, total, 'the gaps stand for the rows not drawn');
  return ids;
}

test('a long plug-in list holds a window of rows around what it shows, scrolled anywhere, and counts the whole catalogue', async () => {
  const { page, context, problems } = await openLongList();
  let list = await listed(page);
  let ids = assertWindow(list);
  assert.deepEqual(ids, Array.from({ length: ids.length }, (_, i) => i), 'the first rows');
  assert.equal(list.above, 0);
  assert.ok(list.shown.slice(1).every((id) => id !== null), `rows fill the screen below its head: ${list.shown}`);
  // The counts are the whole catalogue's: 500 installed, 250 updates.
  assert.match(await page.locator('#root .main-head').innerText(), /500/);
  assert.match(await page.locator('#updateAll').innerText(), /250/);
  const scrollHeight = await page.locator('#root .main').evaluate((el) => el.scrollHeight);
  assert.ok(scrollHeight > N * 60, `the scroll bar spans the whole list (${scrollHeight}px)`);

  // Scrolled to its middle, then to its end: the rows around what is shown, nothing blank.
  await scrollMain(page, scrollHeight / 2);
  list = await listed(page);
  ids = assertWindow(list);
  assert.ok(list.above > 300 && list.below > 300, `${list.above} above, ${list.below} below`);
  assert.ok(list.shown.every((id) => id !== null), `rows fill the screen: ${list.shown}`);
  await page.evaluate(() => {
    window.__kept = document.querySelector('#root .list [data-row]:nth-child(30)');
  });
  // A scroll of a screen and a half moves the window; the rows it keeps stay as they are.
  const area = await page.locator('#root .main').evaluate((el) => el.clientHeight);
  await scrollMain(page, scrollHeight / 2 + 1.5 * area);
  list = await listed(page);
  assert.ok(numbers(list.rows)[0] > ids[0], 'the window moved');
  assert.ok(await page.evaluate(() => window.__kept.isConnected));
  await scrollMain(page, 'end');
  list = await listed(page);
  ids = assertWindow(list);
  assert.equal(ids.at(-1), N - 1, 'the last row');
  assert.equal(list.shown[2], `p${N - 1}`, 'the last row at the bottom of the screen');
  assert.equal(list.below, 0);

  // A filter (its chip at the top) lists from the whole catalogue.
  await scrollMain(page, 0);
  await page.click('#root [data-filter="available"]');
  list = await listed(page);
  ids = assertWindow(list, N / 2);
  assert.ok(ids.every((i) => i % 2 === 1));
  assert.ok(list.shown.slice(1).every((id) => id !== null), `rows fill the screen below its head: ${list.shown}`);
  // And from its end, when it is scrolled there.
  await scrollMain(page, 'end');
  list = await listed(page);
  ids = assertWindow(list, N / 2);
  assert.equal(list.shown[2], `p${N - 1}`);

  // Coming back to the screen opens it at its top with its first rows.
  await page.evaluate(() => {
    window.__m.state.view = 'home';
    window.__m.render();
    window.__m.state.view = 'plugins';
    window.__m.state.filter = 'all';
    window.__m.render();
  });
  list = await listed(page);
  assertWindow(list);
  assert.equal(list.rows[0], 'p0');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a row far down is gone to unfolded at the top of the screen, and the screen holds a window of rows after it', async () => {
  const { page, context, problems } = await openLongList();
  const far = 'p900';
  await page.evaluate((id) => window.__m.spine.goToRow(id), far);
  await page.clock.runFor(100); // the place is checked again on the next frames
  let list = await listed(page);
  assertWindow(list);
  assert.equal(list.shown[0], far);
  const place = await page.evaluate((id) => {
    const row = document.querySelector(`#root [data-row="${id}"]`);
    const main = document.querySelector('#root .main');
    return {
      expanded: row.querySelector('[data-toggle]').getAttribute('aria-expanded'),
      offset: row.getBoundingClientRect().top - main.getBoundingClientRect().top,
    };
  }, far);
  assert.equal(place.expanded, 'true');
  assert.ok(Math.abs(place.offset - 16) < 2, `the row is ${place.offset}px below the top`);
  // Folded, it stays in place.
  await page.click(`#root [data-row="${far}"] [data-toggle]`);
  list = await listed(page);
  assert.equal(list.shown[0], far);
  // Scrolled up from there: the rows above come, nothing blank.
  const top = await page.locator('#root .main').evaluate((el) => el.scrollTop);
  await scrollMain(page, top - 2000);
  list = await listed(page);
  assertWindow(list);
  assert.ok(list.shown.every((id) => id !== null && Number(id.slice(1)) < 900), `rows above fill the screen: ${list.shown}`);

  // Gone to again, then the screen entered anew with the row still unfolded: the first rows.
  await page.evaluate((id) => window.__m.spine.goToRow(id), far);
  await page.clock.runFor(100);
  await page.evaluate(() => {
    const m = window.__m;
    m.state.view = 'home';
    m.render();
    m.state.view = 'plugins';
    m.render();
  });
  list = await listed(page);
  assertWindow(list);
  assert.equal(list.rows[0], 'p0');
  // And again after a scroll: the window follows the scroll, not the unfolded row.
  await scrollMain(page, 3000);
  assertWindow(await listed(page));
  // The catalogue's last row comes on screen too.
  await page.evaluate(() => window.__m.spine.goToRow('p999'));
  await page.clock.runFor(100);
  list = await listed(page);
  assertWindow(list);
  assert.ok(list.rows.includes('p999') && list.shown.includes('p999'), `${list.shown}`);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a long list scrolled while the pointer is pressed (its scroll bar dragged) draws the rows it is scrolled to', async () => {
  const { page, context, problems } = await openLongList();
  const box = await page.locator('#root .main').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await scrollMain(page, 'end');
  const list = await listed(page);
  assertWindow(list);
  assert.equal(list.shown[2], `p${N - 1}`, `the end of the list is drawn: ${list.shown}`);
  await page.mouse.up();
  assert.deepEqual(problems, []);
  await context.close();
});

test('Tab goes from row to row down a long list, the focused row staying in the document as rows come and go', async () => {
  const { page, context, problems } = await openLongList();
  await page.focus('#root [data-row="p0"] [data-toggle]');
  const focused = () =>
    page.evaluate(() => {
      const main = document.querySelector('#root .main');
      // The scroll that brings the focused element into view (its event comes with the next frame).
      main.dispatchEvent(new Event('scroll'));
      return document.activeElement?.closest('#root .list [data-row]')?.getAttribute('data-row') ?? null;
    });
  let at = 'p0';
  for (let presses = 0; presses < 800 && Number(at.slice(1)) < 150; presses++) {
    await page.keyboard.press('Tab');
    const now = await focused();
    assert.ok(now !== null, `focus left the list after ${at}`);
    assert.ok(Number(now.slice(1)) - Number(at.slice(1)) <= 1, `from ${at} to ${now}`);
    at = now;
  }
  assert.equal(at, 'p150');
  const list = await listed(page);
  assertWindow(list);
  assert.ok(list.above > 0, 'the rows left behind are out of the document');
  assert.ok(list.shown.includes(at), `the focused row is on screen: ${list.shown}`);
  // Back up with Shift+Tab, and Enter unfolds the row reached.
  for (let presses = 0; presses < 200 && at !== 'p120'; presses++) {
    await page.keyboard.press('Shift+Tab');
    at = await focused();
    assert.ok(at !== null, 'focus stays in the list');
  }
  await page.focus(`#root [data-row="${at}"] [data-toggle]`);
  await page.keyboard.press('Enter');
  assert.equal(await page.locator(`#root [data-row="${at}"] [data-toggle]`).getAttribute('aria-expanded'), 'true');
  assertWindow(await listed(page));
  assert.deepEqual(problems, []);
  await context.close();
});
