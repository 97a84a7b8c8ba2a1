// Every purchase path in Debian's chromium with the fake shell, the backend stand-in and a
// fake clock: what reaches the native side and the backend, the wait dialog in its four
// states, completion, cancellation and the give-up limits, the fallback to the system
// browser, and the closing rules of each dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { advance, calls, emit, openSignedIn, patchAccount, startWorld, toastText, waitDialog } from './harness.mjs';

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
    const allowed = options.allowedProblem;
    assert.deepEqual(opened.problems.filter((p) => !(allowed && allowed.test(p))), []);
  } finally {
    await opened.context.close();
  }
}

const click = (page, selector) => page.click(selector);
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 0)));

async function waitUntil(page, fn, arg, what) {
  try {
    await page.waitForFunction(fn, arg, { timeout: 5000 });
  } catch {
    assert.fail(`timed out waiting for ${what}`);
  }
}

const dialogGone = (page) => waitUntil(page, () => !document.querySelector('[data-wait]'), undefined, 'the wait dialog to go');
const dialogShown = (page) => waitUntil(page, () => Boolean(document.querySelector('[data-wait]')), undefined, 'the wait dialog');

/**
 * The address the checkout opens for a buy address of the stand-in: completed with the account
 * when the page's backend is the stand-in's own address (pages built for the demo or test
 * settings), else unchanged.
 */
function boughtAt(address, optOut = false) {
  const url = new URL(address);
  if (url.origin !== new URL(world.built.backendUrl).origin) return address;
  url.searchParams.set('e', 'demo@kestrune.test');
  url.searchParams.set('via', 'mirl');
  url.searchParams.set('l', 'fr');
  url.searchParams.set('c', 'achat-2026-10-20');
  if (optOut) url.searchParams.set('o', '1');
  return url.toString();
}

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
    assert.equal(opened[0].url, boughtAt('http://127.0.0.1:54321/functions/v1/mirl-buy?product=sillage', true));
    const shown = await waitDialog(page);
    assert.equal(shown.state, 'paying');
    assert.match(shown.title, /Achat de Sillage/);
    assert.deepEqual(shown.buttons, ['btn:Payer dans le navigateur', 'btn:Annuler']);

    // Polls that find nothing new keep waiting.
    await advance(page, world, 3000);
    assert.equal((await waitDialog(page))?.state, 'paying');

    await patchAccount(world, {
      owned: ['brume', 'sillage'],
      purchases: [
        { lemon_product_id: 401001, status: 'active', product: 'brume' },
        { lemon_product_id: 401002, status: 'active', product: 'sillage' },
      ],
    });
    await advance(page, world, 3000);
    await dialogGone(page);
    await waitUntil(page, () => document.getElementById('toast')?.textContent === 'Merci ! Sillage est à toi.', undefined, 'the thanks');
    assert.equal((await calls(page, 'close_checkout')).length, 1);
    // The catalogue was read again: Sillage is no longer for sale.
    await waitUntil(page, () => window.__m.state.catalog.products.find((p) => p.id === 'sillage').kind !== 'paid', undefined, 'the new catalogue');
  });
});

test('Yselle credits: the billing checkout with the token, then completion when the credits rise', async () => {
  const url = `https://${world.built.paymentHosts[2]}/c/pay/cs_yselle`;
  await withPage({ shell: { answers: { yselle_checkout: url } } }, async (page) => {
    await click(page, '[data-yselbuy]');
    await page.waitForSelector('#yselTitle');
    // The demo account subscribes already: no period switch, no subscription plans.
    assert.equal(await page.$('[data-yselperiod]'), null);
    assert.match(await page.textContent('.yselpick'), /Tu as déjà un abonnement/);
    // Escape leaves the picker open.
    await page.keyboard.press('Escape');
    assert.ok(await page.$('#yselTitle'));
    await click(page, '[data-yselplan="1"]');
    await dialogShown(page);
    assert.equal(await page.$('#yselTitle'), null);
    const [args] = await calls(page, 'yselle_checkout');
    assert.equal(args.planKey, 'p50');
    assert.equal(args.priceId, 'price_demo_p50');
    assert.equal(args.mode, 'payment');
    assert.ok(args.token.split('.').length === 3, 'the access token is a JWT');
    assert.deepEqual((await calls(page, 'open_checkout')).map((a) => a.url), [url]);
    assert.match((await waitDialog(page)).title, /YSELLE · Pack de 50 crédits/);

    await advance(page, world, 3000);
    assert.equal((await waitDialog(page))?.state, 'paying');
    await patchAccount(world, { credits: { balance_remaining: 190, monthly_grant: 100, subscription_balance: 90, pack_balance: 100, sub_interval: 'month', sub_period_end: null, monthly_renews_at: null } });
    await advance(page, world, 3000);
    await dialogGone(page);
    await waitUntil(page, (t) => document.getElementById('toast')?.textContent === t, 'Merci ! Tes crédits YSELLE sont arrivés.', 'the thanks');
  });
});

test('Yselle credits: a first-time buyer without a credit row completes with the first credits', async () => {
  const url = `https://${world.built.paymentHosts[2]}/c/pay/cs_first`;
  await withPage({ shell: { answers: { yselle_checkout: url } } }, async (page) => {
    await patchAccount(world, { credits: null });
    await page.evaluate(() => window.__m.hooks.loadCatalog());
    await waitUntil(page, () => window.__m.state.yselle === null, undefined, 'no credit account');
    await click(page, '[data-yselbuy]');
    // Without a subscription the period switch shows; the year chip lists the yearly plans.
    await page.waitForSelector('[data-yselperiod="year"]');
    assert.equal(await page.getAttribute('[data-yselperiod="month"]', 'aria-pressed'), 'true');
    await click(page, '[data-yselperiod="year"]');
    assert.equal(await page.getAttribute('[data-yselperiod="year"]', 'aria-pressed'), 'true');
    await click(page, '[data-yselperiod="month"]');
    await click(page, '[data-yselplan="0"]');
    await dialogShown(page);
    await patchAccount(world, { credits: { balance_remaining: 100, monthly_grant: 100, subscription_balance: 100, pack_balance: 0, sub_interval: 'month', sub_period_end: null, monthly_renews_at: null } });
    // The very first read already shows the credits: that completes the purchase.
    await advance(page, world, 3000);
    await dialogGone(page);
    await waitUntil(page, (t) => document.getElementById('toast')?.textContent === t, 'Merci ! Ton abonnement YSELLE est actif.', 'the thanks');
  });
});

test('Yselle: an existing subscription and a missing token are told apart, and no window opens', async () => {
  await withPage({ shell: { failures: { yselle_checkout: 'already_subscribed' } } }, async (page) => {
    await click(page, '[data-yselbuy]');
    await click(page, '[data-yselplan="1"]');
    await waitUntil(page, () => /déjà un abonnement YSELLE/.test(document.getElementById('toast')?.textContent ?? ''), undefined, 'the toast');
    await page.evaluate(() => window.__fakeShell.fail('yselle_checkout', 'checkout_failed'));
    await click(page, '[data-yselbuy]');
    await click(page, '[data-yselplan="1"]');
    await waitUntil(page, () => /YSELLE n'a pas pu s'ouvrir/.test(document.getElementById('toast')?.textContent ?? ''), undefined, 'the toast');
    assert.deepEqual(await calls(page, 'open_checkout'), []);
    assert.equal(await waitDialog(page), null);
  });
});

test('Pennith Premium completes when the services say Premium; an account already Premium opens nothing', async () => {
  await withPage({}, async (page) => {
    await click(page, '[data-pennithbuy]');
    await page.waitForSelector('#pennithTitle');
    await page.keyboard.press('Escape');
    assert.ok(await page.$('#pennithTitle'), 'Escape leaves the Pennith picker open');
    await click(page, '[data-pennithplan="1"]');
    await dialogShown(page);
    const [opened] = await calls(page, 'open_checkout');
    assert.match(opened.url, /\/c\/pay\/pennith-yearly\?prefilled_email=demo%40kestrune\.test$/);
    assert.match((await waitDialog(page)).title, /Pennith Premium/);
    const services = (await world.sb.control('GET', '/state')).users.find((u) => u.email === 'demo@kestrune.test').account.services;
    await patchAccount(world, { services: { ...services, pennith: { ...services.pennith, premium: true, plan: 'yearly' } } });
    await advance(page, world, 3000);
    await dialogGone(page);
    await waitUntil(page, (t) => document.getElementById('toast')?.textContent === t, 'Merci ! Tu es Premium sur Pennith.', 'the thanks');

    await click(page, '[data-pennithbuy]');
    await click(page, '[data-pennithplan="0"]');
    await waitUntil(page, () => document.getElementById('toast')?.textContent === 'Tu es déjà Premium sur Pennith.', undefined, 'the refusal');
    assert.equal((await calls(page, 'open_checkout')).length, 1);
  });
});

test('a return address that marks a cancellation ends the wait at once and closes the window', async () => {
  await withPage({}, async (page) => {
    await startSillageWait(page);
    // A return page that is not a cancellation: waiting for the confirmation.
    await emit(page, 'checkout-returned', 'https://kestrune.com/compte/?achat=ok');
    await waitUntil(page, () => document.querySelector('[data-wait]')?.getAttribute('data-wait') === 'returned', undefined, 'the returned state');
    const returned = await waitDialog(page);
    assert.equal(returned.text, 'Paiement terminé : on attend la confirmation, ça prend quelques secondes.');
    assert.deepEqual(returned.buttons, ['btn primary:Fermer']);
    assert.equal((await calls(page, 'close_checkout')).length, 1);
    await click(page, '[data-checkout-stop]');
    await dialogGone(page);
    assert.equal((await calls(page, 'close_checkout')).length, 2);

    await startSillageWait(page);
    assert.equal((await waitDialog(page)).state, 'paying');
    await emit(page, 'checkout-returned', 'https://kestrune.com/compte/?checkout=cancel');
    await dialogGone(page);
    assert.equal((await calls(page, 'close_checkout')).length, 3);
    assert.equal(await toastText(page), null);
  });
});

test('closing the window: the closed state, then the wait gives up 90 s later without a word', async () => {
  await withPage({}, async (page) => {
    await startSillageWait(page);
    await emit(page, 'checkout-closed', null);
    await waitUntil(page, () => document.querySelector('[data-wait]')?.getAttribute('data-wait') === 'closed', undefined, 'the closed state');
    const closed = await waitDialog(page);
    assert.equal(closed.text, 'Fenêtre de paiement fermée. Si tu as payé, ta licence arrive dans quelques secondes.');
    assert.deepEqual(closed.buttons, ['btn primary:Fermer']);
    await advance(page, world, 87_000);
    assert.equal((await waitDialog(page))?.state, 'closed');
    await advance(page, world, 4_000);
    await dialogGone(page);
    assert.equal(await toastText(page), null);
    assert.deepEqual(await calls(page, 'close_checkout'), []);
  });
});

test('the wait gives up 30 minutes after its start, also while a read hangs', async () => {
  await withPage({}, async (page) => {
    await startSillageWait(page);
    await advance(page, world, 1_790_000);
    assert.equal((await waitDialog(page))?.state, 'paying');
    // From now on every purchase read hangs on the backend's side.
    world.hang('/rest/v1/rpc/mirl_my_purchases');
    await advance(page, world, 3_000);
    await advance(page, world, 8_000);
    await dialogGone(page);
    world.unhang();
  });
});

test('paying in the browser: the window closes, the page opens in the browser, only the 30 minutes count', async () => {
  await withPage({}, async (page) => {
    await startSillageWait(page);
    await click(page, '[data-checkout-browser]');
    await waitUntil(page, () => document.querySelector('[data-wait]')?.getAttribute('data-wait') === 'browser', undefined, 'the browser state');
    assert.deepEqual(await calls(page, 'open'), [{ url: boughtAt('http://127.0.0.1:54321/functions/v1/mirl-buy?product=sillage') }]);
    assert.equal((await calls(page, 'close_checkout')).length, 1);
    const shown = await waitDialog(page);
    assert.equal(shown.text, 'Termine le paiement dans ton navigateur. Sillage apparaîtra ici dès qu\'il sera validé.');
    assert.deepEqual(shown.buttons, ['btn:Annuler']);
    await emit(page, 'checkout-closed', null);
    await advance(page, world, 120_000);
    assert.equal((await waitDialog(page))?.state, 'browser');
    await advance(page, world, 1_700_000);
    await dialogGone(page);
  });
});

test('a window that cannot open sends payment addresses, and only those, to the system browser', async () => {
  const url = `https://${world.built.paymentHosts[2]}/c/pay/cs_fallback`;
  const refusal = "La fenêtre de paiement n'a pas pu s'ouvrir (no display).";
  await withPage({ shell: { answers: { yselle_checkout: url }, failures: { open_checkout: refusal } } }, async (page) => {
    await click(page, '[data-yselbuy]');
    await click(page, '[data-yselplan="1"]');
    await waitUntil(page, () => Boolean(document.getElementById('toast')?.textContent), undefined, 'a toast');
    assert.equal(await toastText(page), "Paiement ouvert dans ton navigateur. Une fois l'achat fait, la licence apparaît ici toute seule.");
    assert.deepEqual(await calls(page, 'open'), [{ url }]);
    assert.equal(await waitDialog(page), null);

    // The stand-in's buy address is plain http: not a payment address, so no browser.
    await click(page, '[data-act="buy"][data-id="sillage"]');
    await click(page, '#payButton');
    await waitUntil(page, (text) => document.getElementById('toast')?.textContent === text, refusal, 'the refusal');
    assert.equal((await calls(page, 'open')).length, 1);
    assert.equal(await waitDialog(page), null);
  });
});

test('events of a window that a newer purchase replaces leave the new wait alone', async () => {
  await withPage({}, async (page) => {
    await startSillageWait(page);
    await page.evaluate(() => window.__fakeShell.hold('open_checkout'));
    // Behind the wait's backdrop the row's button is still reachable from the keyboard.
    await page.evaluate(() => document.querySelector('[data-act="buy"][data-id="sillage"]').click());
    await page.evaluate(() => document.getElementById('payButton').click());
    await waitUntil(page, () => window.__fakeShell.invokes('open_checkout').length === 2, undefined, 'the second opening');
    // The old window goes while the new one opens.
    await emit(page, 'checkout-returned', 'https://kestrune.com/compte/?achat=ok');
    await emit(page, 'checkout-closed', null);
    await page.evaluate(() => window.__fakeShell.release('open_checkout'));
    await dialogShown(page);
    assert.equal((await waitDialog(page)).state, 'paying');
    assert.deepEqual(await calls(page, 'close_checkout'), []);
    // The new window's own close counts.
    await emit(page, 'checkout-closed', null);
    await waitUntil(page, () => document.querySelector('[data-wait]')?.getAttribute('data-wait') === 'closed', undefined, 'the closed state');
  });
});

test('the bundle offer with a personal price asks the backend for its checkout with the opt-out', async () => {
  await withPage({}, async (page) => {
    // No personal price: the card offers the bundle at its price with the saving.
    assert.match(await page.textContent('.offer'), /−22%/);
    await click(page, '[data-offer="bundle-2026"]');
    assert.match(await page.textContent('#payTitle'), /^Acheter Bundle Kestrune · 69\s€$/);
    await page.keyboard.press('Escape');
    assert.equal(await page.$('#payTitle'), null);

    await world.sb.control('GET', '/state');
    await page.evaluate(() => {
      const o = window.__m.state.catalog.offers[0];
      o.personal_price_eur = 30;
      o.already = ['brume'];
      window.__m.render();
    });
    assert.match(await page.textContent('.offer'), /Tu as déjà Brume/);
    assert.equal(await page.textContent('[data-offer]'), 'Compléter ma collection');
    await click(page, '[data-offer="bundle-2026"]');
    assert.match(await page.textContent('#payTitle'), /^Acheter Bundle Kestrune · 30\s€$/);
    await page.check('#newsOptout');
    await world.sb.clearLog();
    await click(page, '#payButton');
    await dialogShown(page);
    const sent = (await world.sb.log()).filter((e) => e.path === '/functions/v1/mirl-checkout');
    assert.deepEqual(sent.map((e) => e.body), [{ offer_id: 'bundle-2026', locale: 'fr', consent_v: 'achat-2026-10-20', news_optout: true }]);
    const [opened] = await calls(page, 'open_checkout');
    assert.match(opened.url, /\/c\/pay\/offer-bundle-2026\?locale=fr&prefilled_email=demo%40kestrune\.test$/);
  });
});

test('dialog rules: focus on open, backdrop, cancel, clicks inside the box and Escape', async () => {
  await withPage({ allowedProblem: /status of 400/ }, async (page) => {
    // Buy dialog: a click inside the box keeps it; the backdrop and the cancel button close it.
    await click(page, '[data-premium="greve"]');
    assert.match(await page.textContent('#payTitle'), /^Acheter Greve Premium · 19\s€$/);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'payButton');
    await click(page, '#payTitle');
    assert.ok(await page.$('#payTitle'));
    await page.mouse.click(10, 10);
    assert.equal(await page.$('#payTitle'), null);
    await click(page, '[data-premium="greve"]');
    await click(page, 'button[data-pay-cancel]');
    assert.equal(await page.$('#payTitle'), null);

    // In-app purchase dialog: focus on the site button, Escape and the backdrop close it.
    await page.evaluate(() =>
      window.__m.purchases.buyProduct(
        { id: 'x', name: 'Grele <b>', detect: { inapp: { price: { fr: '4,99 €', en: '$4.99' }, url: { fr: 'https://kestrune.com/grele', en: '' } } } },
        false,
      ),
    );
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'inappSite');
    assert.equal(await page.textContent('#inappTitle'), 'Acheter Grele <b>');
    assert.match(await page.textContent('.modal'), /s'achète dans l'app, sur iPhone ou iPad : 4,99 €/);
    await page.keyboard.press('Escape');
    assert.equal(await page.$('#inappTitle'), null);
    await page.evaluate(() => window.__m.purchases.openInappDialog({ id: 'x', name: 'Grele', detect: { inapp: { url: { fr: 'https://kestrune.com/grele' } } } }));
    await page.mouse.click(10, 10);
    assert.equal(await page.$('#inappTitle'), null);
    await page.evaluate(() => window.__m.purchases.openInappDialog({ id: 'x', name: 'Grele', detect: { inapp: { url: { fr: 'https://kestrune.com/grele' } } } }));
    await click(page, '#inappSite');
    assert.equal(await page.$('#inappTitle'), null);
    await waitUntil(page, () => window.__fakeShell.calls.some((c) => c.command === 'open'), undefined, 'the site to open');
    assert.deepEqual(await calls(page, 'open'), [{ url: 'https://kestrune.com/grele' }]);

    // App plans: focus on the first plan; while the address is asked for, nothing closes it
    // and a second click sends nothing.
    await click(page, '[data-act="buy"][data-id="amarre"]');
    await page.waitForSelector('#apTitle');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-aplan')), '0');
    await page.keyboard.press('Escape');
    assert.equal(await page.$('#apTitle'), null);
    await click(page, '[data-act="buy"][data-id="amarre"]');
    await world.sb.fault({ path: '/functions/v1/mirl-checkout', delayMs: 400, status: 400, body: { error: 'Offre indisponible.', code: 'plan' } });
    await world.sb.clearLog();
    await click(page, '[data-aplan="1"]');
    await waitUntil(page, () => document.querySelector('[data-aplan="1"]')?.disabled === true, undefined, 'the disabled plans');
    await page.evaluate(() => document.querySelector('[data-aplan="0"]').click());
    await page.keyboard.press('Escape');
    await page.mouse.click(10, 10);
    assert.ok(await page.$('#apTitle'), 'the picker stays while its address is asked for');
    await waitUntil(page, () => document.getElementById('toast')?.textContent === 'Offre indisponible.', undefined, 'the refusal');
    assert.equal((await world.sb.log()).filter((e) => e.path === '/functions/v1/mirl-checkout').length, 1);
    assert.equal(await page.evaluate(() => document.querySelector('[data-aplan="1"]').disabled), false);
    await page.mouse.click(10, 10);
    assert.equal(await page.$('#apTitle'), null);

    // Yselle and Pennith pickers: the backdrop closes them.
    await click(page, '[data-yselbuy]');
    await page.mouse.click(10, 10);
    assert.equal(await page.$('#yselTitle'), null);
    await click(page, '[data-pennithbuy]');
    await page.mouse.click(10, 10);
    assert.equal(await page.$('#pennithTitle'), null);

    // The wait: neither Escape nor the backdrop nor a click inside closes it; stop does.
    await startSillageWait(page);
    await page.keyboard.press('Escape');
    await page.mouse.click(10, 10);
    await click(page, '#waitTitle');
    assert.equal((await waitDialog(page))?.state, 'paying');
    await click(page, '[data-checkout-stop]');
    await dialogGone(page);
    assert.equal((await calls(page, 'close_checkout')).length, 1);
  });
});

test('a Premium add-on completes when its number joins the purchases', async () => {
  await withPage({}, async (page) => {
    await click(page, '[data-premium="greve"]');
    await click(page, '#payButton');
    await dialogShown(page);
    const [opened] = await calls(page, 'open_checkout');
    assert.equal(opened.url, boughtAt('http://127.0.0.1:54321/functions/v1/mirl-buy?product=greve-premium'));
    await world.sb.control('POST', '/complete', { email: 'demo@kestrune.test', item: 'buy-greve-premium' });
    await advance(page, world, 3000);
    await dialogGone(page);
    await waitUntil(page, (t) => document.getElementById('toast')?.textContent === t, 'Merci ! Greve Premium est à toi.', 'the thanks');
    // The reloaded purchases make the Premium owned.
    await waitUntil(page, () => window.__m.state.purchases.includes(401030), undefined, 'the purchases');
  });
});

test('the end of the session ends a running wait and closes its window', async () => {
  await withPage({}, async (page) => {
    await startSillageWait(page);
    await page.evaluate(() => window.__m.spine.handleSignedOut());
    await advance(page, world, 3000);
    await waitUntil(page, () => window.__m.ui.checkoutWait === null, undefined, 'the wait to end');
    assert.equal((await calls(page, 'close_checkout')).length, 1);
  });
});
