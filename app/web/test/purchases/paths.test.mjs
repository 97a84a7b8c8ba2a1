// Every purchase path of the demo to its end, in Debian's chromium: the page (fake shell) with
// the demo data on the backend stand-in, and the local payment pages, purchase function and
// billing service over https. What the page hands to the checkout window is opened in a second
// browser page as the window would show it: the payment page is paid (or abandoned) there,
// its return page is reported to the page as the window reports it, and the page's wait ends
// in its thanks (or without a word) once the stand-in shows the purchase.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DEMO, startStandinWorld } from '../harness/standin-world.mjs';
import { demoDir } from '../../../../tools/backend-standin/lib/data.mjs';
import { startPaymentStandin } from '../../../../tools/payment-standin/server.mjs';
import { SITE } from '../backend/standin.mjs';
import { advance, calls, emit, openSignedIn, waitDialog } from './harness.mjs';
import { pageSettings } from '../../tools/settings.mjs';
import { completeBuyAddress } from '../../src/backend/addresses.js';

const demoProfile = pageSettings({ profile: 'demo' });

const localPayment = join(demoDir, '..', 'local-payment');
let world;
let pay;
let work;
let demo;

/**
 * The demo's addresses of the payment stand-in (its fixed demo ports) replaced by those of
 * the stand-in this test started on free ports.
 */
function pointAt(data, from, to) {
  return JSON.parse(JSON.stringify(data).replaceAll(from, to));
}

/** The demo's data with its payment addresses on this test's stand-in, and the offer's personal price. */
async function useDemoData(personal = null) {
  const catalog = structuredClone(demo.catalog);
  catalog.offers[0].personal_price_eur = personal;
  writeFileSync(join(work, 'data', 'catalog.json'), JSON.stringify(catalog));
  writeFileSync(join(work, 'data', 'settings.json'), JSON.stringify({ ...demo.settings, checkoutUrl: pointAt(demo.settings.checkoutUrl, 'https://127.0.0.13:54341', pay.paymentUrl) }));
  await world.sb.reset();
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'mirl-paths-'));
  mkdirSync(join(work, 'data'));
  demo = {
    catalog: JSON.parse(readFileSync(join(demoDir, 'catalog.json'), 'utf8')),
    settings: JSON.parse(readFileSync(join(localPayment, 'settings.json'), 'utf8')),
  };
  const started = await startStandinWorld({ dataDirs: [demoDir, localPayment, join(work, 'data')] });
  world = { ...started, hanging: new Set(), hung: [] };
  pay = await startPaymentStandin({ stateDir: join(work, 'tls'), standinUrl: world.sb.standin.url, siteUrl: SITE, paymentPort: 0, billingPort: 0, purchasePort: 0 });
  // The stand-in is plain http here: its buy addresses go to the https front of its purchase function.
  world.sb.standin.setPurchaseUrl(pay.purchaseUrl);
});

after(async () => {
  await pay?.close();
  await world?.browser.close();
  await world?.sb.standin.close();
  await world?.server.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

/**
 * Whether the demo build's checkout window takes the address: https on one of its payment
 * hosts, or its backend's purchase function over https.
 */
function windowTakes(address) {
  const url = new URL(address);
  if (url.protocol !== 'https:') return false;
  if (Object.values(demoProfile.paymentHosts).includes(url.hostname)) return true;
  return url.hostname === new URL(demoProfile.backendUrl).hostname && url.pathname === '/functions/v1/mirl-buy';
}

/** POSTs to the billing service as the native billing checkout does, trusting its authority. */
function billingCheckout({ token, planKey, priceId, mode }) {
  const body = JSON.stringify({ mode: mode === 'subscription' ? 'subscription' : 'payment', planKey, priceId });
  return new Promise((resolve, reject) => {
    const headers = { authorization: `Bearer ${token}`, 'content-type': 'application/json' };
    const req = request(`${pay.billingUrl}/api/billing/checkout`, { method: 'POST', headers, ca: readFileSync(pay.certificates.ca) }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: JSON.parse(Buffer.concat(chunks).toString('utf8')) }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

/** Records every toast the page shows, in order. */
function watchToasts(page) {
  return page.evaluate(() => {
    window.__toasts = [];
    const el = document.getElementById('toast');
    let last = null;
    new MutationObserver(() => {
      const shown = el && !el.hidden ? el.textContent : null;
      if (shown && shown !== last) window.__toasts.push(shown);
      last = shown;
    }).observe(el, { attributes: true, childList: true, characterData: true, subtree: true });
  });
}

async function waitFor(fn, what, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/**
 * Shows the address the page opened in the checkout window, in a browser page of the same
 * language, and pays there (typing the account's address when the page asks for it) or
 * cancels. Answers { address, lang, text } with the return address the window reported.
 */
async function onPaymentPage(page, locale, action) {
  const opened = await waitFor(async () => (await calls(page, 'open_checkout')).at(-1), 'the checkout window');
  assert.ok(windowTakes(opened.url), `the checkout window refuses ${opened.url}`);
  const context = await world.browser.newContext({ locale, ignoreHTTPSErrors: true, viewport: { width: 560, height: 780 } });
  try {
    const shown = await context.newPage();
    let returned = null;
    // The window stops at the maker's return pages and reports them (here read from the
    // payment page's redirection, which chromium would otherwise hold at its warning for a
    // form sent on to plain http).
    await shown.route('**/c/pay/*/*', async (route) => {
      const res = await route.fetch({ maxRedirects: 0 });
      const location = res.headers().location;
      if (location && new URL(location, route.request().url()).toString().startsWith(`${SITE}/`)) {
        returned = new URL(location, route.request().url()).toString();
        await route.abort('blockedbyclient');
      } else {
        await route.fulfill({ response: res });
      }
    });
    await shown.goto(opened.url);
    const lang = await shown.evaluate(() => document.documentElement.lang);
    const text = await shown.textContent('main');
    if (action === 'pay' && (await shown.$('#email'))) await shown.fill('#email', DEMO);
    await shown.click(action === 'pay' ? '#pay' : '#cancel');
    await waitFor(() => returned, 'the return page');
    await emit(page, 'checkout-returned', returned);
    return { address: returned, lang, text };
  } finally {
    await context.close();
  }
}

/** The page's wait goes on polling until its thanks; answers the toasts it showed. */
async function thanked(page) {
  const expected = await page.evaluate(() => window.__m.ui.checkoutWait?.doneMessage);
  assert.ok(expected, 'a wait runs');
  for (let i = 0; i < 10 && (await waitDialog(page)); i++) await advance(page, world, 3000);
  assert.equal(await waitDialog(page), null, 'the wait ended');
  await waitFor(() => page.evaluate((text) => window.__toasts.includes(text), expected), 'the thanks');
  // More polls change nothing: the thanks came once.
  await advance(page, world, 6000);
  const toasts = await page.evaluate(() => window.__toasts);
  assert.deepEqual(toasts.filter((t) => t === expected), [expected], `thanked once: ${JSON.stringify(toasts)}`);
  return expected;
}

async function yselleRelease(page) {
  const held = await waitFor(async () => (await calls(page, 'yselle_checkout')).at(-1), 'the billing checkout');
  const answer = await billingCheckout(held);
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  await page.evaluate((url) => window.__fakeShell.release('yselle_checkout', { value: url }), answer.body.url);
}

// Each path: how it starts on the page, then what the stand-in holds once it is paid.
const PATHS = [
  {
    name: 'a product through its buy dialog',
    async start(page) {
      await page.click('[data-act="buy"][data-id="sillage"]');
      await page.click('#payButton');
    },
    paid: (account) => account.owned.includes('sillage'),
    thanks: { fr: 'Merci ! Sillage est à toi.', en: 'Thank you! Sillage is yours.' },
  },
  {
    name: 'the bundle offer without a personal price',
    async start(page) {
      await page.click('[data-offer="bundle-2026"]');
      await page.click('#payButton');
    },
    paid: (account) => account.owned.includes('sillage'),
  },
  {
    name: 'the bundle offer with a personal price',
    personal: 39,
    async start(page) {
      await page.click('[data-offer="bundle-2026"]');
      await page.click('#payButton');
    },
    paid: (account) => account.owned.includes('sillage'),
  },
  {
    name: 'the Premium add-on',
    async start(page) {
      await page.click('[data-premium="greve"]');
      await page.click('#payButton');
    },
    paid: (account) => account.purchases.some((p) => p.lemon_product_id === 401030 && p.status === 'active'),
  },
  {
    name: 'an application plan',
    async start(page) {
      await page.click('[data-act="buy"][data-id="amarre"]');
      await page.click('[data-aplan="0"]');
    },
    paid: (account) => account.owned.includes('amarre'),
  },
  {
    name: 'a Pennith plan',
    async start(page) {
      await page.click('[data-pennithbuy]');
      await page.click('[data-pennithplan="1"]');
    },
    paid: (account) => account.services.pennith.premium === true,
  },
  {
    name: 'a Yselle pack',
    async start(page) {
      await page.click('[data-yselbuy]');
      await page.click('[data-yselplan="1"]');
      await yselleRelease(page);
    },
    paid: (account) => account.credits.pack_balance === 100,
  },
  {
    name: 'a Yselle subscription',
    fresh: { credits: null },
    async start(page) {
      await page.click('[data-yselbuy]');
      await page.click('[data-yselplan="0"]');
      await yselleRelease(page);
    },
    paid: (account) => account.credits?.monthly_grant === 100,
  },
];

async function account() {
  return (await world.sb.control('GET', '/state')).users.find((u) => u.email === DEMO).account;
}

async function run(path, locale, action) {
  await useDemoData(path.personal ?? null);
  if (path.fresh) await world.sb.control('PATCH', `/account?email=${encodeURIComponent(DEMO)}`, path.fresh);
  const opened = await openSignedIn(world, { locale });
  const { page } = opened;
  try {
    await page.evaluate(() => window.__fakeShell.hold('yselle_checkout'));
    await watchToasts(page);
    const before = await account();
    assert.ok(!path.paid(before), `${path.name}: not bought before`);
    await path.start(page);
    const shown = await onPaymentPage(page, locale, action);
    return { page, opened, shown, before };
  } catch (err) {
    await opened.context.close();
    throw err;
  }
}

for (const locale of ['fr-FR', 'en-US']) {
  const lang = locale.slice(0, 2);
  test(`every purchase path of the demo ends in the thanks (${lang})`, async () => {
    for (const path of PATHS) {
      const { page, opened, shown } = await run(path, locale, 'pay');
      try {
        // The payment page speaks the page's language and names the account.
        assert.equal(shown.lang, lang, path.name);
        assert.ok(shown.text.includes(lang === 'fr' ? 'Payer' : 'Pay'), path.name);
        assert.equal(shown.address, lang === 'fr' ? `${SITE}/compte/?achat=ok` : `${SITE}/en/account/?purchase=ok`, path.name);
        assert.ok(path.paid(await account()), `${path.name}: paid on the stand-in`);
        const thanks = await thanked(page);
        if (path.thanks) assert.equal(thanks, path.thanks[lang], path.name);
        // The page closed the checkout window after the return page and after the thanks.
        assert.ok((await calls(page, 'close_checkout')).length >= 1, path.name);
        assert.deepEqual(opened.problems, [], path.name);
      } finally {
        await opened.context.close();
      }
    }
  });
}

test('cancelling on the payment page ends each wait at once, without a word and without a purchase', async () => {
  for (const path of PATHS) {
    const { page, opened, shown, before } = await run(path, 'fr-FR', 'cancel');
    try {
      assert.equal(shown.address, `${SITE}/compte/?achat=annule`, path.name);
      await waitFor(async () => (await waitDialog(page)) === null, `${path.name}: the wait to end`);
      await advance(page, world, 6000);
      assert.deepEqual(await page.evaluate(() => window.__toasts), [], path.name);
      assert.deepEqual(await account(), before, path.name);
      assert.ok((await calls(page, 'close_checkout')).length >= 1, path.name);
    } finally {
      await opened.context.close();
    }
  }
});

test('closing the payment window: the wait says so, then gives up 90 s later without a word', async () => {
  const path = PATHS[0];
  await useDemoData();
  const { page, context } = await openSignedIn(world, { locale: 'fr-FR' });
  try {
    await watchToasts(page);
    await path.start(page);
    await waitFor(async () => (await calls(page, 'open_checkout')).length === 1, 'the checkout window');
    await emit(page, 'checkout-closed', null);
    await waitFor(async () => (await waitDialog(page))?.state === 'closed', 'the closed state');
    // Closed without paying: the wait gives up 90 s later without a word.
    for (let i = 0; i < 32 && (await waitDialog(page)); i++) await advance(page, world, 3000);
    assert.equal(await waitDialog(page), null);
    assert.deepEqual(await page.evaluate(() => window.__toasts), []);
  } finally {
    await context.close();
  }
});

test("the demo's buy addresses and checkout address are ones the checkout window takes; the page completes each buy address", () => {
  const products = demo.catalog.products;
  // The stand-in answers the data's buy addresses on its own origin, the demo's backend address.
  const buy = [
    ...products.map((p) => p.buy_url).filter(Boolean),
    ...products.map((p) => p.detect?.premium_buy_url).filter(Boolean),
    ...demo.catalog.offers.map((o) => o.buy_url),
  ].map((a) => new URL(a, demoProfile.backendUrl).toString());
  const addresses = [...buy, `${demo.settings.checkoutUrl}buy-x`];
  assert.equal(addresses.length, 5);
  for (const address of addresses) assert.ok(windowTakes(address), address);
  for (const address of buy) {
    const done = new URL(completeBuyAddress(address, { backendUrl: demoProfile.backendUrl, email: DEMO, lang: 'en', optOut: false }));
    assert.deepEqual([done.searchParams.get('e'), done.searchParams.get('l')], [DEMO, 'en'], address);
  }
});
