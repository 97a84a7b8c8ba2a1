// Every purchase path in Debian's chromium with the fake shell, the backend stand-in and a
// fake clock: what reaches the native side and the backend, the wait dialog in its four
// states, completion, cancellation and the give-up limits, the fallback to the system
// browser, and the closing rules of each dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { calls, emit, openSignedIn, patchAccount, startWorld, toastText, waitDialog } from './harness.mjs';

let world;

before(async () => {
  world = await startWorld();
});
after(() => world?.close());

async function withPage(options, body) {
  await world.sb.reset();
  const opened = await openSignedIn(world, options);
  try {
    await body(opened.page);
    assert.deepEqual(opened.problems, []);
  } finally {
    await opened.context.close();
  }
}

const click = (page, selector) => page.click(selector);
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
/** Lets the wait's poll run: the clock moves on by `ms`, then the page's reads complete. */
async function advance(page, ms) {
  await page.clock.fastForward(ms);
  await page.waitForTimeout(150);
}

async function waitUntil(page, fn, arg, what) {
  try {
    await page.waitForFunction(fn, arg, { timeout: 5000 });
  } catch {
    assert.fail(`timed out waiting for ${what}`);
  }
}

const dialogGone = (page) => waitUntil(page, () => !document.querySelector('[data-wait]'), undefined, 'the wait dialog to go');
const dialogShown = (page) => waitUntil(page, () => Boolean(document.querySelector('[data-wait]')), undefined, 'the wait dialog');

/** Buys Sillage through its buy dialog up to the running wait. */
async function startSillageWait(page) {
  await click(page, '[data-act="buy"][data-id="sillage"]');
  await page.waitForSelector('#payButton');
  await click(page, '#payButton');
  await dialogShown(page);
}

test('a product bought through its buy dialog completes when a new purchase shows', async () => {
  await withPage({}, async (page) => {
    await click(page, '[data-act="buy"][data-id="sillage"]');
    await page.waitForSelector('#payButton');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'payButton');
    assert.match(await page.textContent('#payTitle'), /^Acheter Sillage · 39\s€$/);
    await page.check('#newsOptout');
    await click(page, '#payButton');
    await dialogShown(page);
    const opened = await calls(page, 'open_checkout');
    assert.equal(opened.length, 1);
    assert.equal(opened[0].title, 'Paiement sécurisé');
    assert.equal(opened[0].url, 'http://127.0.0.1:54321/functions/v1/mirl-buy?product=sillage');
    const shown = await waitDialog(page);
    assert.equal(shown.state, 'paying');
    assert.match(shown.title, /Achat de Sillage/);
    assert.deepEqual(shown.buttons, ['btn:Payer dans le navigateur', 'btn:Annuler']);

    // Polls that find nothing new keep waiting.
    await advance(page, 3000);
    assert.equal((await waitDialog(page))?.state, 'paying');

    await patchAccount(world, {
      owned: ['brume', 'sillage'],
      purchases: [
        { lemon_product_id: 401001, status: 'active', product: 'brume' },
        { lemon_product_id: 401002, status: 'active', product: 'sillage' },
      ],
    });
    await advance(page, 3000);
    await dialogGone(page);
    await waitUntil(page, () => document.getElementById('toast')?.textContent === 'Merci ! Sillage est à toi.', undefined, 'the thanks');
    assert.equal((await calls(page, 'close_checkout')).length, 1);
    // The catalogue was read again: Sillage is no longer for sale.
    await waitUntil(page, () => window.__m.state.catalog.products.find((p) => p.id === 'sillage').kind !== 'paid', undefined, 'the new catalogue');
  });
});
