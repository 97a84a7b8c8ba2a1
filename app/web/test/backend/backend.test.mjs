// The Backend with the real supabase-js against the stand-in: what reaches the backend (as
// the stand-in's log records it) and what the page gets back, failures included.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { makeBackend, STORAGE_KEY } from '../../src/backend/client.js';
import { currentLang, setLang, t } from '../../src/i18n/index.js';
import { AppError } from '../../src/bridge/error.js';
import { DEMO_PASSWORD, SITE, memoryStorage, startTestStandin } from './standin.mjs';

// Node 20 has no WebSocket; the page never opens a realtime channel, so none is ever made.
class NoWebSocket {
  constructor() {
    throw new Error('the page opens no realtime channel');
  }
}

let sb;
let made = [];
const DEMO = 'demo@kestrune.test';

before(async () => {
  sb = await startTestStandin();
});
after(() => sb.standin.close());
beforeEach(async () => {
  setLang('fr');
  await sb.reset();
});
afterEach(async () => {
  for (const b of made) await b.client.auth.stopAutoRefresh();
  made = [];
});

function backend({ storage = memoryStorage(), userAgent = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15' } = {}) {
  const b = makeBackend({ url: sb.standin.url, anonKey: sb.standin.anonKey, siteUrl: SITE, lang: () => currentLang, userAgent, storage, webSocket: NoWebSocket });
  b.storage = storage;
  made.push(b);
  return b;
}

async function signedIn(options) {
  const b = backend(options);
  await b.signIn(DEMO, DEMO_PASSWORD);
  await sb.clearLog();
  return b;
}

/** Resolves to the AppError an operation fails with. */
async function failure(promise) {
  try {
    await promise;
  } catch (err) {
    assert.ok(err instanceof AppError, `an AppError, not ${err?.constructor?.name}: ${err?.message}`);
    return { message: err.message, code: err.code };
  }
  assert.fail('the operation did not fail');
}

const entries = async (path) => (await sb.log()).filter((e) => e.path === path);

test('password sign-in stores the session under its key; the service\'s messages become the page\'s', async () => {
  const b = backend();
  await b.signIn(DEMO, DEMO_PASSWORD);
  assert.ok(b.storage.getItem(STORAGE_KEY), 'session stored under kestrune-mirl-auth');
  assert.equal(await b.currentEmail(), DEMO);
  assert.match(await b.accessToken(), /^ey/);
  const [entry] = await entries('/auth/v1/token');
  assert.deepEqual([entry.query, entry.body.email, entry.apikey], [{ grant_type: 'password' }, DEMO, 'anon']);

  const other = backend();
  assert.equal(await other.currentEmail(), null);
  assert.deepEqual(await failure(other.signIn(DEMO, 'wrong password')), { message: t('err.badCredentials'), code: 'auth' });
  await sb.control('POST', '/users', { email: 'late@kestrune.test', password: DEMO_PASSWORD, confirmed: false });
  assert.deepEqual(await failure(other.signIn('late@kestrune.test', DEMO_PASSWORD)), { message: t('err.notConfirmed'), code: 'auth' });
  // A message outside the table comes as the service gave it.
  await sb.fault({ path: '/auth/v1/token', status: 429, body: { code: 'over_request_rate_limit', message: 'Request rate limit reached' } });
  assert.deepEqual(await failure(other.signIn(DEMO, DEMO_PASSWORD)), { message: 'Request rate limit reached', code: 'auth' });
});

test('the catalogue: the function with the platform, then the three listed tables in order', async () => {
  const b = await signedIn();
  const catalog = await b.catalog();
  const log = await sb.log();
  assert.deepEqual(
    log.map((e) => `${e.method} ${e.path}`),
    ['POST /functions/v1/mirl-catalog', 'GET /rest/v1/mirl_showcase', 'GET /rest/v1/mirl_news', 'GET /rest/v1/mirl_banners'],
  );
  assert.deepEqual(log[0].body, { platform: 'macos', apps: true, stripe_buy: true });
  assert.equal(log[0].auth.email, DEMO);
  assert.deepEqual(log[1].query, { select: 'id,category,name,tagline,tagline_en,accent,accent_deep,about,link', listed: 'eq.true', order: 'sort_order.asc' });
  assert.deepEqual(log[2].query, { select: 'id,product,published_at,fr,en,image,image_large', listed: 'eq.true', order: 'published_at.desc', limit: '60' });
  assert.deepEqual(log[3].query, { select: 'id,section,product,fr,en,image,url,style,home', listed: 'eq.true', order: 'sort_order.asc' });
  assert.equal(catalog.user.email, DEMO);
  assert.equal(catalog.news.length, 60);
  assert.deepEqual(catalog.showcase.map((s) => s.id), ['yselle', 'pennith', 'grele', 'archipel', 'lagune', 'estran', 'nimbreth', 'sylque']);
  assert.deepEqual(catalog.banners.map((x) => x.id), ['ban-home', 'ban-tools', 'ban-sillage', 'ban-amarre', 'ban-greve', 'ban-pennith', 'ban-archipel', 'ban-nimbreth', 'ban-yselle-type']);

  // A failed table read gives an empty list; the others still arrive.
  await sb.fault([{ path: '/rest/v1/mirl_news', status: 500, body: { message: 'down' } }, { path: '/rest/v1/mirl_banners', status: 401, body: { message: 'JWT expired' } }]);
  const partial = await b.catalog();
  assert.deepEqual([partial.news, partial.banners, partial.showcase.length], [[], [], 8]);

  const windows = backend({ userAgent: 'Mozilla/5.0 (WINDOWS NT 10.0; Win64; x64)' });
  await windows.signIn(DEMO, DEMO_PASSWORD);
  await sb.clearLog();
  await windows.catalog();
  assert.equal((await entries('/functions/v1/mirl-catalog'))[0].body.platform, 'windows');
});

test('catalogue records the page cannot use are left out with a console note; one record per id, the first', async () => {
  const b = await signedIn();
  const product = (id, name, stable) => ({ id, name, accent: '#112233', accent_deep: '#000000', tagline: '', stable: { version: stable, notes: [] } });
  const item = (id, name) => ({ id, category: 'app', name, tagline: '', accent: '#112233', accent_deep: '#000000', link: { kind: 'open', fr: 'https://a.test/', en: 'https://a.test/' } });
  await sb.fault([
    {
      path: '/functions/v1/mirl-catalog',
      status: 200,
      body: {
        user: { email: DEMO, news_opt_in: false, beta_opt_in: false },
        products: [
          product('brume', 'Brume', '2.4.1'),
          product('brume', 'Brume bis', '9.9.9'),
          product(7, 'Sept', '1.0.0'),
          product('sillage', { fr: 'Sillage' }, '1.0.0'),
          product('greve', null, '1.0.0'),
          'greve',
          product('constructor', 'Constructor', '1.0.0'),
        ],
        announcements: [{ id: 'a1', title: 'x', body: 'y', published_at: '2026-01-01' }, null],
        offers: [[], { id: 'o1' }],
      },
    },
    { path: '/rest/v1/mirl_showcase', status: 200, body: [item('lagune', 'Lagune'), item('lagune', 'Autre'), item(['x'], 'X'), item('estran', 5)] },
  ]);
  const notes = [];
  const warn = console.warn;
  console.warn = (...args) => notes.push(args[0]);
  let catalog;
  try {
    catalog = await b.catalog();
  } finally {
    console.warn = warn;
  }
  assert.deepEqual(catalog.products.map((p) => [p.id, p.name, p.stable.version]), [['brume', 'Brume', '2.4.1'], ['constructor', 'Constructor', '1.0.0']]);
  assert.deepEqual(catalog.showcase.map((x) => [x.id, x.name]), [['lagune', 'Lagune']]);
  assert.deepEqual(catalog.announcements.map((x) => x.id), ['a1']);
  assert.deepEqual(catalog.offers.map((x) => x.id), ['o1']);
  assert.deepEqual(notes, [
    'Catalogue: a record of products is left out: an earlier record has the id "brume".',
    'Catalogue: a record of products is left out: its id is not text.',
    'Catalogue: a record of products is left out: its name is not text.',
    'Catalogue: a record of products is left out: its name is not text.',
    'Catalogue: a record of products is left out: not an object.',
    'Catalogue: a record of announcements is left out: not an object.',
    'Catalogue: a record of offers is left out: not an object.',
    'Catalogue: a record of showcase is left out: an earlier record has the id "lagune".',
    'Catalogue: a record of showcase is left out: its id is not text.',
    'Catalogue: a record of showcase is left out: its name is not text.',
  ]);
});

test('function failures: the body\'s error and code, err.refused, err.network, and answers of the wrong shape', async () => {
  const b = await signedIn();
  const refused = { message: t('err.refused'), code: 'refused' };
  const cases = [
    ['a refusal with error and code', { status: 403, body: { error: 'Réservé aux administrateurs.', code: 'admin' } }, { message: 'Réservé aux administrateurs.', code: 'admin' }],
    ['a refusal without error', { status: 400, body: { code: 'x' } }, { message: t('err.refused'), code: 'x' }],
    ['a refusal whose body is not JSON', { status: 502, body: '<html>Bad gateway</html>', contentType: 'text/html' }, refused],
    ['no answer', { drop: true }, { message: t('err.network'), code: 'network' }],
    ['a relay failure', { status: 500, body: {}, headers: { 'x-relay-error': 'true' } }, { message: t('err.network'), code: 'network' }],
    ['a 2xx answer that is not JSON', { status: 200, body: 'not json', contentType: 'application/json' }, refused],
    ['a catalogue without products', { status: 200, body: { user: { email: DEMO }, announcements: [] } }, refused],
    ['a catalogue that is a list', { status: 200, body: [] }, refused],
  ];
  for (const [name, fault, expected] of cases) {
    await sb.fault({ path: '/functions/v1/mirl-catalog', ...fault });
    assert.deepEqual(await failure(b.catalog()), expected, name);
  }
  for (const [name, body] of [
    ['size as text', { product_id: 'brume', url: 'https://x/y.zip', sha256: 'ab', size_bytes: '10', version: '1.0.0' }],
    ['no url', { product_id: 'brume', sha256: 'ab', size_bytes: 10, version: '1.0.0' }],
    ['null', null],
  ]) {
    await sb.fault({ path: '/functions/v1/mirl-install', status: 200, body });
    assert.deepEqual(await failure(b.install('brume', 'stable', 'install')), refused, name);
  }
  // Signed out, the functions refuse with the code the page signs out on.
  await b.signOut();
  assert.deepEqual(await failure(b.services()), { message: 'Connexion requise.', code: 'auth' });
});

test('install, account, services and checkout calls send their bodies and return what the page reads', async () => {
  const b = await signedIn();
  const release = await b.install('brume', 'beta', 'update');
  assert.deepEqual(Object.keys(release).sort(), ['product_id', 'sha256', 'size_bytes', 'url', 'version']);
  assert.equal(release.version, '2.5.0-beta.2');
  await b.uninstalled('brume', '2.5.0-beta.2', 'beta');
  await b.setPrefs({ beta_opt_in: false });
  const journal = await b.journal();
  assert.deepEqual(journal.slice(0, 2).map((e) => [e.product_id, e.action]), [['brume', 'uninstall'], ['brume', 'update']]);
  const services = await b.services();
  assert.equal(services.pennith.account, true);
  assert.match((await b.pennithCheckout('yearly')).url, /^https:\/\//);
  assert.deepEqual(await b.pennithCheckout('lifetime'), { error: 'unknown_plan' });
  assert.match((await b.offerCheckout('bundle-2026', { locale: 'en', consent_v: 'achat-2026-10-20', news_optout: true })).url, /offer-bundle-2026/);
  assert.match((await b.appCheckout('amarre-year', 'fr')).url, /plan-amarre-year/);

  const bodies = (await sb.log()).filter((e) => e.path.startsWith('/functions/')).map((e) => [e.path.slice(14), e.body]);
  assert.deepEqual(bodies, [
    ['mirl-install', { product_id: 'brume', channel: 'beta', action: 'update', platform: 'macos' }],
    ['mirl-account', { action: 'uninstalled', product_id: 'brume', version: '2.5.0-beta.2', channel: 'beta' }],
    ['mirl-account', { action: 'set_prefs', beta_opt_in: false }],
    ['mirl-account', { action: 'journal' }],
    ['mirl-services', {}],
    ['mirl-services', { action: 'pennith_checkout', plan: 'yearly' }],
    ['mirl-services', { action: 'pennith_checkout', plan: 'lifetime' }],
    ['mirl-checkout', { offer_id: 'bundle-2026', locale: 'en', consent_v: 'achat-2026-10-20', news_optout: true }],
    ['mirl-checkout', { plan_id: 'amarre-year', locale: 'fr' }],
  ]);
  // A beta install after leaving the betas is refused with the function's own text.
  assert.deepEqual(await failure(b.install('brume', 'beta', 'install')), {
    message: 'Active « Participer aux bêtas » dans les réglages pour installer une bêta.',
    code: 'beta',
  });
  await sb.fault({ path: '/functions/v1/mirl-account', status: 500, body: {} });
  assert.deepEqual(await b.journal(), []);
});

test('purchases and the credit account: the procedure and the single-row read, empty on any failure', async () => {
  const b = await signedIn();
  assert.deepEqual(await b.purchases(), [401001]);
  assert.deepEqual(await b.yselleAccount(), {
    balance: 140, monthly_grant: 100, subscription_balance: 90, pack_balance: 50, interval: 'month', renews_at: '2027-01-15T00:00:00Z',
  });
  const [rpc] = await entries('/rest/v1/rpc/mirl_my_purchases');
  assert.equal(rpc.method, 'POST');
  const [credits] = await entries('/rest/v1/user_credits');
  assert.deepEqual(credits.query, { select: 'balance_remaining,monthly_grant,subscription_balance,pack_balance,sub_interval,sub_period_end,monthly_renews_at' });

  await sb.control('PATCH', `/account?email=${DEMO}`, {
    credits: {
      balance_remaining: null, monthly_grant: null, subscription_balance: null, pack_balance: null,
      sub_interval: 'week', sub_period_end: null, monthly_renews_at: '2027-02-01T00:00:00Z',
    },
    purchases: [{ lemon_product_id: '77', status: 'active' }, { lemon_product_id: null, status: 'active' }, { lemon_product_id: 5, status: 'expired' }],
  });
  assert.deepEqual(await b.yselleAccount(), { balance: 0, monthly_grant: 0, subscription_balance: 0, pack_balance: 0, interval: null, renews_at: '2027-02-01T00:00:00Z' });
  assert.deepEqual(await b.purchases(), [77]);
  await sb.control('PATCH', `/account?email=${DEMO}`, { credits: null });
  assert.equal(await b.yselleAccount(), null);
  await sb.fault([{ path: '/rest/v1/rpc/mirl_my_purchases', status: 200, body: { not: 'a list' } }, { path: '/rest/v1/user_credits', status: 500, body: 'oops', contentType: 'text/plain' }]);
  assert.deepEqual(await b.purchases(), []);
  assert.equal(await b.yselleAccount(), null);
});

test('sign-up with confirmation, the e-mail link and the code exchange on this computer only', async () => {
  setLang('en');
  const b = backend();
  assert.equal(await b.signUp('new@kestrune.test', 'long enough'), 'confirm_email');
  const [up] = await entries('/auth/v1/signup');
  assert.equal(up.query.redirect_to, `${SITE}/en/mirl/account-confirmed/`);
  assert.deepEqual(up.body.data, { locale: 'en' });
  assert.equal(up.body.code_challenge_method, 's256');
  assert.ok(b.storage.getItem(`${STORAGE_KEY}-code-verifier`), 'the code verifier is kept on this computer');

  const [mail] = await sb.mail();
  const link = (await fetch(mail.link, { redirect: 'manual' })).headers.get('location');
  assert.match(link, /^kestrunemirl:\/\/confirmed\?code=/);
  // Another computer (another storage) cannot exchange the code.
  const elsewhere = backend();
  assert.equal((await failure(elsewhere.completeOAuth(link))).code, 'auth');
  await b.completeOAuth(link);
  assert.equal(await b.currentEmail(), 'new@kestrune.test');
  const [exchange] = (await entries('/auth/v1/token')).filter((e) => e.query.grant_type === 'pkce');
  assert.deepEqual(Object.keys(exchange.body).sort(), ['auth_code', 'code_verifier']);

  assert.deepEqual(await failure(backend().signUp(DEMO, 'long enough')), { message: t('err.alreadyRegistered'), code: 'auth' });
  await sb.config({ confirmEmail: false });
  const quick = backend();
  assert.equal(await quick.signUp('quick@kestrune.test', 'long enough'), 'signed_in');
  assert.equal(await quick.currentEmail(), 'quick@kestrune.test');
});

test('return addresses: error parameters and missing codes fail before any exchange', async () => {
  const b = backend();
  await sb.clearLog();
  const cases = [
    ['kestrunemirl://auth#error=access_denied&error_description=Compte+bloqu%C3%A9', t('err.googleRefused', { err: 'Compte bloqué' })],
    ['kestrunemirl://auth?error=server_error', t('err.googleRefused', { err: 'server_error' })],
    ['kestrunemirl://auth?error=&error_description=', t('err.incomplete')],
    ['kestrunemirl://auth', t('err.incomplete')],
  ];
  for (const [address, message] of cases) assert.deepEqual(await failure(b.completeOAuth(address)), { message, code: 'auth' }, address);
  assert.deepEqual(await sb.log(), []);
});

test('Google: the provider address with its return page and prompt, and its return completes the sign-in', async () => {
  const b = backend();
  const address = new URL(await b.googleSignInUrl());
  assert.equal(`${address.origin}${address.pathname}`, `${sb.standin.url}/auth/v1/authorize`);
  assert.equal(address.searchParams.get('provider'), 'google');
  assert.equal(address.searchParams.get('redirect_to'), `${SITE}/mirl/connexion/`);
  assert.equal(address.searchParams.get('prompt'), 'select_account');
  assert.equal(address.searchParams.get('code_challenge_method'), 's256');
  const back = (await fetch(address, { redirect: 'manual' })).headers.get('location');
  await b.completeOAuth(back);
  assert.equal(await b.currentEmail(), DEMO);
});

test('reset and new password: the reset return page, the recovery session and a reused password', async () => {
  const b = backend();
  await b.resetPassword(DEMO);
  const [recover] = await entries('/auth/v1/recover');
  assert.equal(recover.query.redirect_to, `${SITE}/mirl/mot-de-passe/`);
  const [mail] = await sb.mail();
  await b.completeOAuth((await fetch(mail.link, { redirect: 'manual' })).headers.get('location'));
  assert.deepEqual(await failure(b.updatePassword(DEMO_PASSWORD)), { message: t('err.samePassword'), code: 'auth' });
  await b.updatePassword('a new password');
  await backend().signIn(DEMO, 'a new password');
});

test('the locale follows the interface language only when it differs', async () => {
  const b = await signedIn();
  await b.syncLocale('fr');
  assert.deepEqual(await entries('/auth/v1/user'), []);
  await b.syncLocale('en');
  const [put] = await entries('/auth/v1/user');
  assert.deepEqual([put.method, put.body.data, put.body.password], ['PUT', { locale: 'en' }, undefined]);
  await sb.clearLog();
  await b.syncLocale('en');
  assert.deepEqual(await entries('/auth/v1/user'), []);
});

test('sign-out ends this device\'s session, also when the backend cannot be reached', async () => {
  const b = await signedIn();
  await b.signOut();
  const [out] = await entries('/auth/v1/logout');
  assert.deepEqual(out.query, { scope: 'local' });
  assert.equal(await b.currentEmail(), null);

  const offline = await signedIn();
  await sb.fault({ path: '/auth/v1/logout', drop: true });
  await offline.signOut();
  assert.equal(offline.storage.getItem(STORAGE_KEY), null);
  assert.equal(await offline.currentEmail(), null);
  // The next start, with the same storage, is signed out too.
  assert.equal(await backend({ storage: offline.storage }).currentEmail(), null);
});

test('a session that can no longer be refreshed ends with the signed-out event', async () => {
  await sb.config({ tokenLifetime: 1 });
  const b = backend();
  let ended = 0;
  b.onSignedOut(() => ended++);
  await b.signIn(DEMO, DEMO_PASSWORD);
  await sb.control('POST', '/revoke', { email: DEMO });
  // Once the token has expired, reading the session refreshes it, which fails for good.
  await new Promise((r) => setTimeout(r, 1100));
  await b.currentEmail().catch(() => null);
  await new Promise((r) => setTimeout(r, 50));
  assert.equal(ended, 1);
  assert.equal(await b.currentEmail().catch(() => null), null);
});
