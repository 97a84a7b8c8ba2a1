// The local payment pages and billing service with the backend stand-in, over real https and
// http on loopback: the checkout addresses of the backend lead to the payment pages, paying
// or abandoning there reaches a return page, and a payment changes what the backend answers.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startStandin } from '../../backend-standin/server.mjs';
import { demoDir } from '../../backend-standin/lib/data.mjs';
import { startPaymentStandin, tokenEmail } from '../server.mjs';

const PASSWORD = 'demo-password-1';
const DEMO = 'demo@kestrune.test';
let work;
let standin;
let pay;
let ca;
let token;

async function control(method, path, body) {
  const res = await fetch(`${standin.url}/__standin${path}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return res.json();
}

/** An https request trusting only the payment stand-in's own authority. */
function https(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = request(url, { method, headers, ca }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

async function call(fn, body) {
  const res = await fetch(`${standin.url}/functions/v1/${fn}`, {
    method: 'POST',
    headers: { apikey: standin.anonKey, authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  return { status: res.status, body: await res.json() };
}

async function account() {
  return (await control('GET', '/state')).users.find((u) => u.email === DEMO).account;
}

async function rpcPurchases() {
  const res = await fetch(`${standin.url}/rest/v1/rpc/mirl_my_purchases`, {
    method: 'POST',
    headers: { apikey: standin.anonKey, authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: '{}',
  });
  return res.json();
}

/**
 * Pays (or abandons) on the payment page of `address` as a browser does: the form's fields sent
 * to the address of the button pressed (typing `typed` into the e-mail field when there is one);
 * answers the return page or the refusal.
 */
async function onPaymentPage(address, button, typed = '') {
  const page = await https(address);
  assert.equal(page.status, 200);
  assert.match(page.text, /<button id="pay"/);
  const unescape = (v) => v.replaceAll('&amp;', '&').replaceAll('&#39;', "'").replaceAll('&quot;', '"');
  const formAction = /<form method="post" action="([^"]+)"/.exec(page.text)[1];
  const cancelAction = /formaction="([^"]+)"/.exec(page.text)[1];
  const action = new URL(unescape(button === 'cancel' ? cancelAction : formAction), address);
  const fields = { lang: /<input type="hidden" name="lang" value="(\w+)">/.exec(page.text)[1] };
  if (/<input id="email"/.test(page.text)) fields.email = typed;
  return https(action.toString(), {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(fields).toString(),
  });
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'mirl-payment-'));
  const data = join(work, 'data');
  const settings = JSON.parse(readFileSync(join(demoDir, 'settings.json'), 'utf8'));
  standin = await startStandin({ port: 0, demoPassword: PASSWORD, dataDirs: [demoDir, data] });
  pay = await startPaymentStandin({ stateDir: join(work, 'tls'), standinUrl: standin.url, paymentPort: 0, billingPort: 0, purchasePort: 0, sitePort: 0 });
  ca = readFileSync(pay.certificates.ca);
  // The stand-in's checkout addresses lead to these payment pages.
  (await import('node:fs')).mkdirSync(data);
  writeFileSync(join(data, 'settings.json'), JSON.stringify({ ...settings, checkoutUrl: `${pay.paymentUrl}/c/pay/` }));
});

after(async () => {
  await pay?.close();
  await standin?.close();
  rmSync(work, { recursive: true, force: true });
});

beforeEach(async () => {
  await control('POST', '/reset');
  const res = await fetch(`${standin.url}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: standin.anonKey, 'content-type': 'application/json' },
    body: JSON.stringify({ email: DEMO, password: PASSWORD }),
  });
  token = (await res.json()).access_token;
  assert.ok(token);
});

test('a product through the purchase function: the payment page, the return page, a new purchase', async () => {
  const buy = await fetch(`${standin.url}/functions/v1/mirl-buy?product=sillage&e=${encodeURIComponent(DEMO)}&l=fr`, { redirect: 'manual' });
  assert.equal(buy.status, 303);
  const address = buy.headers.get('location');
  assert.ok(address.startsWith(`${pay.paymentUrl}/c/pay/buy-sillage?`), address);
  const before = await rpcPurchases();
  const done = await onPaymentPage(address, 'complete');
  assert.equal(done.status, 303);
  assert.equal(done.headers.location, `${pay.siteUrl}/compte/?achat=ok`);
  const after = await rpcPurchases();
  assert.equal(after.length, before.length + 1);
  assert.equal(after.at(-1).status, 'active');
  // The catalogue no longer offers Sillage for sale.
  const catalog = await call('mirl-catalog', { platform: 'macos', apps: true });
  assert.equal(catalog.body.products.find((p) => p.id === 'sillage').kind, undefined);
  // The return page answers in a browser.
  const back = await fetch(done.headers.location);
  assert.match(await back.text(), /Merci/);
});

test('abandoning reaches the cancelling return page and changes nothing', async () => {
  const { body } = await call('mirl-checkout', { offer_id: 'bundle-2026', locale: 'fr', consent_v: 'achat-2026-10-20', news_optout: false });
  const before = await account();
  const back = await onPaymentPage(body.url, 'cancel');
  assert.equal(back.status, 303);
  assert.equal(back.headers.location, `${pay.siteUrl}/compte/?achat=annule`);
  assert.deepEqual(await account(), before);
});

test('an offer, an application plan, a Premium add-on and Pennith each change their answer', async () => {
  const offer = await call('mirl-checkout', { offer_id: 'bundle-2026', locale: 'fr', consent_v: 'achat-2026-10-20', news_optout: true });
  await onPaymentPage(offer.body.url, 'complete');
  assert.deepEqual((await account()).owned.sort(), ['brume', 'sillage']);
  const offers = (await call('mirl-catalog', { platform: 'macos', apps: true })).body.offers;
  assert.equal(offers[0].owned, true);

  const plan = await call('mirl-checkout', { plan_id: 'amarre-year', locale: 'fr' });
  await onPaymentPage(plan.body.url, 'complete');
  assert.ok((await account()).owned.includes('amarre'));
  const amarre = (await call('mirl-catalog', { platform: 'macos', apps: true })).body.products.find((p) => p.id === 'amarre');
  assert.equal(amarre.owned, true);

  const premium = await fetch(`${standin.url}/functions/v1/mirl-buy?product=greve-premium&e=${encodeURIComponent(DEMO)}`, { redirect: 'manual' });
  await onPaymentPage(premium.headers.get('location'), 'complete');
  assert.ok((await rpcPurchases()).some((p) => p.lemon_product_id === 401030 && p.status === 'active'));

  const pennith = await call('mirl-services', { action: 'pennith_checkout', plan: 'yearly' });
  assert.ok(pennith.body.url.startsWith(`${pay.paymentUrl}/c/pay/pennith-yearly?`));
  const paidAt = Date.now();
  await onPaymentPage(pennith.body.url, 'complete');
  // Pennith answers as for a subscriber: Premium on the plan paid, renewing a year later, with
  // unlimited AI credits; the account's start date stays.
  const status = (await call('mirl-services', {})).body.pennith;
  assert.deepEqual([status.premium, status.plan, status.since, status.credits.unlimited], [true, 'yearly', '2026-03-02T10:00:00Z', true]);
  const year = Date.parse(status.renews_at) - paidAt;
  assert.ok(year > 364 * 86400e3 && year < 367 * 86400e3, status.renews_at);
  assert.deepEqual((await call('mirl-services', { action: 'pennith_checkout', plan: 'yearly' })).body, { error: 'already_premium' });
});

test('billing: the Yselle checkout by token, its refusals, and credits after the payment', async () => {
  const checkout = (body, auth = `Bearer ${token}`) =>
    https(`${pay.billingUrl}/api/billing/checkout`, {
      method: 'POST',
      headers: { authorization: auth, 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
  assert.equal((await checkout({ mode: 'payment', planKey: 'p50', priceId: 'price_demo_p50' }, '')).status, 401);
  assert.equal((await checkout({ mode: 'payment', planKey: 'p50', priceId: 'price_demo_p50' }, 'Bearer x.e30.y')).status, 401);
  // The demo account subscribes already.
  assert.equal((await checkout({ mode: 'subscription', planKey: 's100', priceId: 'price_demo_s100m' })).status, 409);
  const answer = await checkout({ mode: 'payment', planKey: 'p50', priceId: 'price_demo_p50' });
  assert.equal(answer.status, 200);
  const url = JSON.parse(answer.text).url;
  assert.ok(url.startsWith(`${pay.paymentUrl}/c/pay/yselle-p50?`), url);
  await onPaymentPage(url, 'complete');
  const credits = (await account()).credits;
  assert.equal(credits.balance_remaining, 190);
  assert.equal(credits.pack_balance, 100);

  // A first-time buyer gets a credit row with the first subscription.
  await control('PATCH', `/account?email=${encodeURIComponent(DEMO)}`, { credits: null });
  const sub = JSON.parse((await checkout({ mode: 'subscription', planKey: 's100', priceId: 'price_demo_s100m' })).text).url;
  await onPaymentPage(sub, 'complete');
  assert.deepEqual((({ balance_remaining, monthly_grant, sub_interval }) => ({ balance_remaining, monthly_grant, sub_interval }))((await account()).credits), {
    balance_remaining: 100,
    monthly_grant: 100,
    sub_interval: 'month',
  });
});

test('unknown pages and items are refused; token claims are read only from a well-formed token', async () => {
  assert.equal((await https(`${pay.paymentUrl}/c/pay/../../etc`)).status, 404);
  assert.equal((await https(`${pay.paymentUrl}/c/pay/steal-everything`)).status, 404);
  const bad = await https(`${pay.paymentUrl}/c/pay/buy-nothing/complete`, { method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: `email=${DEMO}` });
  assert.equal(bad.status, 400);
  const page = await https(`${pay.paymentUrl}/c/pay/buy-sillage?prefilled_email=%3Cscript%3E`);
  assert.doesNotMatch(page.text, /<script>/);
  assert.equal(tokenEmail('Bearer a.b'), null);
  assert.equal(tokenEmail(`Bearer x.${Buffer.from('{"email":"a@b.c"}').toString('base64url')}.z`), 'a@b.c');
});

test('the purchase function over https on the backend host: the page asks for the account, pays it, and refuses an unknown one', async () => {
  assert.equal(new URL(pay.purchaseUrl).hostname, new URL(standin.url).hostname);
  assert.equal(new URL(pay.purchaseUrl).protocol, 'https:');
  const buy = await https(`${pay.purchaseUrl}/functions/v1/mirl-buy?product=sillage`);
  assert.equal(buy.status, 303);
  const address = buy.headers.location;
  assert.ok(address.startsWith(`${pay.paymentUrl}/c/pay/buy-sillage`), address);
  assert.equal((await https(`${pay.purchaseUrl}/functions/v1/other`)).status, 404);

  // No e-mail in the address: the page asks for it, in the browser's language.
  const page = await https(address, { headers: { 'accept-language': 'en-US,en;q=0.9' } });
  assert.equal(page.status, 200);
  assert.match(page.text, /<html lang="en">/);
  assert.match(page.text, /<strong>Sillage<\/strong>/);
  assert.match(page.text, /<input id="email" type="email" name="email" value="" required/);
  assert.match(page.text, /<button id="pay" type="submit">Pay €39\.00<\/button>/);
  assert.match(page.text, />Cancel<\/button>/);

  const before = await rpcPurchases();
  const pay2 = (email) =>
    https(`${pay.paymentUrl}/c/pay/buy-sillage/complete`, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ email, lang: 'en' }).toString(),
    });
  const wrong = await pay2('nobody@kestrune.test');
  assert.equal(wrong.status, 400);
  assert.match(wrong.text, /No Kestrune account uses this address\./);
  assert.match(wrong.text, /<input id="email" type="email"/);
  assert.equal((await rpcPurchases()).length, before.length);
  const done = await pay2(` ${DEMO} `);
  assert.equal(done.status, 303);
  assert.equal(done.headers.location, `${pay.siteUrl}/en/account/?purchase=ok`);
  assert.equal((await rpcPurchases()).length, before.length + 1);
});

test('each payment page shows what is bought, its price and the account, in the address language first', async () => {
  const cases = [
    ['buy-greve-premium', 'fr', 'Greve Premium', '19,00\u00a0€', 'Payer 19,00\u00a0€'],
    ['buy-bundle-2026', 'en', 'Bundle Kestrune', '€69.00', 'Pay €69.00', 'Brume, Sillage'],
    ['plan-amarre-month', 'fr', 'Amarre', '6,00\u00a0€ par mois', 'Payer 6,00\u00a0€', 'Mensuel'],
    ['plan-amarre-year', 'en', 'Amarre', '€60.00 per year', 'Pay €60.00', 'Yearly'],
    ['yselle-p50', 'en', 'YSELLE · 50-credit pack', '€5.00', 'Pay €5.00'],
    ['yselle-s100', 'fr', 'YSELLE · 100 crédits / mois', '9,00\u00a0€ par mois', 'Payer 9,00\u00a0€'],
    ['pennith-yearly', 'fr', 'Pennith Premium', 'par an', 'Payer'],
  ];
  for (const [item, lang, name, price, button, detail] of cases) {
    // The address's locale wins over the browser's language.
    const other = lang === 'en' ? 'fr-FR' : 'en-US';
    const page = await https(`${pay.paymentUrl}/c/pay/${item}?locale=${lang}&prefilled_email=${encodeURIComponent(DEMO)}`, { headers: { 'accept-language': other } });
    assert.equal(page.status, 200, item);
    assert.match(page.text, new RegExp(`<html lang="${lang}">`), item);
    assert.ok(page.text.includes(`<strong>${name}</strong>`), `${item}: ${name}`);
    assert.ok(page.text.includes(price), `${item}: ${price}`);
    assert.ok(page.text.includes(`>${button}`), `${item}: ${button}`);
    if (detail) assert.ok(page.text.includes(detail), `${item}: ${detail}`);
    assert.ok(page.text.includes(`<p class="email">${DEMO}</p>`), `${item}: the account`);
    assert.doesNotMatch(page.text, /type="email"/, item);
    assert.ok(page.text.includes(lang === 'en' ? 'Secure payment' : 'Paiement sécurisé'), item);
  }
  // Without a locale, a French browser gets French.
  const french = await https(`${pay.paymentUrl}/c/pay/buy-sillage`, { headers: { 'accept-language': 'fr-FR,fr;q=0.9' } });
  assert.match(french.text, /<html lang="fr">/);
  assert.match(french.text, />Annuler<\/button>/);
  assert.equal((await https(`${pay.paymentUrl}/c/pay/buy-nothing`)).status, 404);
});

test('a payment opened for an account credits that account only, whatever the form says', async () => {
  await control('POST', '/users', { email: 'other@kestrune.test', password: 'other-password' });
  const address = `${pay.paymentUrl}/c/pay/buy-sillage?prefilled_email=${encodeURIComponent(DEMO)}&locale=en`;
  const page = await https(address);
  // The account is shown, not asked for.
  assert.ok(page.text.includes(`<p class="email">${DEMO}</p>`));
  assert.doesNotMatch(page.text, /name="email"/);
  const action = new URL(/<form method="post" action="([^"]+)"/.exec(page.text)[1].replaceAll('&amp;', '&'), address);
  const post = (fields) =>
    https(action.toString(), { method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: new URLSearchParams(fields).toString() });
  const owners = async () => (await control('GET', '/state')).users.filter((u) => u.account.owned.includes('sillage')).map((u) => u.email);

  const forged = await post({ lang: 'en', email: 'other@kestrune.test' });
  assert.equal(forged.status, 400);
  assert.match(forged.text, /Payment refused\./);
  assert.deepEqual(await owners(), []);
  const paid = await post({ lang: 'en' });
  assert.equal(paid.status, 303);
  assert.equal(paid.headers.location, `${pay.siteUrl}/en/account/?purchase=ok`);
  assert.deepEqual(await owners(), [DEMO]);
});
