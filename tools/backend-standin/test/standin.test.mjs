// The stand-in answered over real HTTP on loopback, as supabase-js and a browser reach it.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { mailLine, startStandin } from '../server.mjs';
import { demoDir } from '../lib/data.mjs';
import { pennithPremium } from '../lib/purchases.mjs';
import { ensureCertificates } from '../../payment-standin/server.mjs';
import { verifyJwt, decodeJwt } from '../lib/jwt.mjs';

let s;
const PASSWORD = 'correct horse';

before(async () => {
  s = await startStandin({ port: 0, demoPassword: PASSWORD, origins: ['http://127.0.0.1:4999'] });
});
after(() => s.close());
beforeEach(() => control('POST', '/reset'));

async function control(method, path, body) {
  const res = await fetch(`${s.url}/__standin${path}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return res.json();
}

async function api(method, path, { body, token, headers = {} } = {}) {
  const res = await fetch(`${s.url}${path}`, {
    method,
    redirect: 'manual',
    headers: {
      apikey: s.anonKey,
      authorization: `Bearer ${token ?? s.anonKey}`,
      ...(body !== undefined ? { 'content-type': 'application/json' } : {}),
      ...headers,
    },
    body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
  });
  const text = await res.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    json = null;
  }
  return { status: res.status, json, headers: res.headers };
}

const signIn = async (email = s.demo.email, password = PASSWORD) =>
  api('POST', '/auth/v1/token?grant_type=password', { body: { email, password } });

const pkce = () => {
  const verifier = randomBytes(32).toString('base64url');
  return { verifier, challenge: createHash('sha256').update(verifier).digest('base64url') };
};

test('a password sign-in gives a signed session; wrong, unknown and unconfirmed accounts are refused', async () => {
  const ok = await signIn();
  assert.equal(ok.status, 200);
  const claims = decodeJwt(ok.json.access_token);
  assert.equal(claims.role, 'authenticated');
  assert.equal(claims.email, s.demo.email);
  assert.equal(ok.json.user.email, s.demo.email);
  assert.ok(ok.json.expires_in > 0 && ok.json.refresh_token);
  // Signed with the stand-in's secret: a changed payload no longer verifies.
  const [h, , sig] = ok.json.access_token.split('.');
  const forged = `${h}.${Buffer.from(JSON.stringify({ ...claims, email: 'x@y.z' })).toString('base64url')}.${sig}`;
  const me = await api('GET', '/auth/v1/user', { token: forged });
  assert.equal(me.status, 403);
  assert.equal(verifyJwt(forged, 'anything'), null);

  for (const [email, password, code] of [
    [s.demo.email, 'wrong password', 'invalid_credentials'],
    ['nobody@kestrune.test', PASSWORD, 'invalid_credentials'],
  ]) {
    const r = await signIn(email, password);
    assert.equal(r.status, 400);
    assert.equal(r.json.code, code);
  }
  await control('POST', '/users', { email: 'new@kestrune.test', password: PASSWORD, confirmed: false });
  const unconfirmed = await signIn('new@kestrune.test');
  assert.deepEqual([unconfirmed.status, unconfirmed.json.message], [400, 'Email not confirmed']);
  // The password is kept only hashed: it appears nowhere in the stand-in's state.
  assert.doesNotMatch(JSON.stringify(await control('GET', '/state')), new RegExp(PASSWORD));
});

test('refresh tokens rotate, a used one is refused, and logout ends the session', async () => {
  const first = (await signIn()).json;
  const second = await api('POST', '/auth/v1/token?grant_type=refresh_token', { body: { refresh_token: first.refresh_token } });
  assert.equal(second.status, 200);
  assert.notEqual(second.json.refresh_token, first.refresh_token);
  const again = await api('POST', '/auth/v1/token?grant_type=refresh_token', { body: { refresh_token: first.refresh_token } });
  assert.equal(again.status, 400);
  const out = await api('POST', '/auth/v1/logout?scope=local', { token: second.json.access_token });
  assert.equal(out.status, 204);
  const after = await api('POST', '/auth/v1/token?grant_type=refresh_token', { body: { refresh_token: second.json.refresh_token } });
  assert.deepEqual([after.status, after.json.code], [400, 'refresh_token_not_found']);
  assert.equal((await api('GET', '/auth/v1/user', { token: second.json.access_token })).status, 403);
});

test('a refresh keeps the session: a token taken before it is accepted until it expires, and a sign-out ends both', async () => {
  const first = (await signIn()).json;
  const second = await api('POST', '/auth/v1/token?grant_type=refresh_token', { body: { refresh_token: first.refresh_token } });
  assert.equal(second.status, 200);
  // A request that raced the refresh still carries the first token.
  for (const token of [first.access_token, second.json.access_token]) {
    assert.equal((await api('GET', '/auth/v1/user', { token })).status, 200);
    const catalog = await api('POST', '/functions/v1/mirl-catalog', { token, body: { platform: 'macos' } });
    assert.equal(catalog.status, 200, JSON.stringify(catalog.json));
  }
  assert.equal(decodeJwt(second.json.access_token).session_id, decodeJwt(first.access_token).session_id);
  assert.equal((await control('GET', '/state')).sessions, 1);
  assert.equal((await api('POST', '/auth/v1/logout?scope=local', { token: second.json.access_token })).status, 204);
  for (const token of [first.access_token, second.json.access_token]) {
    assert.equal((await api('GET', '/auth/v1/user', { token })).status, 403);
  }
});

test('sign-up with confirmation: the e-mail link hands a code to the app, exchanged only with the right verifier', async () => {
  const { verifier, challenge } = pkce();
  const redirect = 'http://127.0.0.1:54330/en/mirl/account-confirmed/';
  const up = await api('POST', `/auth/v1/signup?redirect_to=${encodeURIComponent(redirect)}`, {
    body: { email: 'Fresh@Kestrune.test', password: PASSWORD, data: { locale: 'en' }, code_challenge: challenge, code_challenge_method: 's256' },
  });
  assert.equal(up.status, 200);
  assert.equal(up.json.email, 'fresh@kestrune.test');
  assert.equal(up.json.access_token, undefined);
  assert.equal((await signIn('fresh@kestrune.test')).json.code, 'email_not_confirmed');

  const [mail] = await control('GET', '/mail');
  assert.deepEqual([mail.to, mail.type, mail.redirect_to], ['fresh@kestrune.test', 'signup', redirect]);
  const verified = await fetch(mail.link, { redirect: 'manual' });
  assert.equal(verified.status, 303);
  const back = new URL(verified.headers.get('location'));
  assert.equal(`${back.protocol}//${back.host}`, 'kestrunemirl://confirmed');
  const code = back.searchParams.get('code');

  const wrong = await api('POST', '/auth/v1/token?grant_type=pkce', { body: { auth_code: code, code_verifier: pkce().verifier } });
  assert.deepEqual([wrong.status, wrong.json.code], [403, 'bad_code_verifier']);
  const right = await api('POST', '/auth/v1/token?grant_type=pkce', { body: { auth_code: code, code_verifier: verifier } });
  assert.equal(right.status, 200);
  assert.equal(right.json.user.user_metadata.locale, 'en');
  const reused = await api('POST', '/auth/v1/token?grant_type=pkce', { body: { auth_code: code, code_verifier: verifier } });
  assert.equal(reused.status, 404);
  // A link used twice comes back with the error parameters in the fragment.
  const twice = await fetch(mail.link, { redirect: 'manual' });
  assert.match(twice.headers.get('location'), /^kestrunemirl:\/\/confirmed#error=access_denied&error_code=otp_expired&error_description=/);
});

test('sign-up without confirmation signs in at once; an existing account is refused', async () => {
  await control('PATCH', '/config', { confirmEmail: false });
  const up = await api('POST', '/auth/v1/signup', { body: { email: 'quick@kestrune.test', password: PASSWORD, data: {} } });
  assert.equal(up.status, 200);
  assert.ok(up.json.access_token);
  const again = await api('POST', '/auth/v1/signup', { body: { email: s.demo.email, password: PASSWORD, data: {} } });
  assert.deepEqual([again.status, again.json.message], [422, 'User already registered']);
});

test('recovery mails only known accounts, and the user update refuses the same password', async () => {
  const { challenge, verifier } = pkce();
  for (const email of [s.demo.email, 'nobody@kestrune.test']) {
    const r = await api('POST', `/auth/v1/recover?redirect_to=${encodeURIComponent('http://127.0.0.1:54330/mirl/mot-de-passe/')}`, {
      body: { email, code_challenge: challenge, code_challenge_method: 's256' },
    });
    assert.equal(r.status, 200);
  }
  const mails = await control('GET', '/mail');
  assert.deepEqual(mails.map((m) => m.to), [s.demo.email]);
  const loc = (await fetch(mails[0].link, { redirect: 'manual' })).headers.get('location');
  assert.match(loc, /^kestrunemirl:\/\/reset\?code=/);
  const session = (
    await api('POST', '/auth/v1/token?grant_type=pkce', { body: { auth_code: new URL(loc).searchParams.get('code'), code_verifier: verifier } })
  ).json;
  const same = await api('PUT', '/auth/v1/user', { token: session.access_token, body: { password: PASSWORD } });
  assert.deepEqual([same.status, same.json.message], [422, 'New password should be different from the old password.']);
  const changed = await api('PUT', '/auth/v1/user', { token: session.access_token, body: { password: 'a brand new one', data: { locale: 'en' } } });
  assert.equal(changed.status, 200);
  assert.equal(changed.json.user_metadata.locale, 'en');
  assert.equal((await signIn(s.demo.email, 'a brand new one')).status, 200);
});

test('the Google authorize step returns a code or the refusal through kestrunemirl://auth', async () => {
  const { challenge, verifier } = pkce();
  const q = (redirect) =>
    `/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent(redirect)}&code_challenge=${challenge}&code_challenge_method=s256&prompt=select_account`;
  const ok = await fetch(`${s.url}${q('http://127.0.0.1:54330/mirl/connexion/')}`, { redirect: 'manual' });
  assert.equal(ok.status, 302);
  const code = new URL(ok.headers.get('location')).searchParams.get('code');
  assert.match(ok.headers.get('location'), /^kestrunemirl:\/\/auth\?code=/);
  const session = await api('POST', '/auth/v1/token?grant_type=pkce', { body: { auth_code: code, code_verifier: verifier } });
  assert.equal(session.json.user.email, s.demo.email);

  // A return address outside the maker's sites is refused.
  assert.equal((await fetch(`${s.url}${q('https://evil.example/mirl/connexion/')}`, { redirect: 'manual' })).status, 400);
  await control('PATCH', '/config', { google: { error: 'Accès refusé' } });
  const refused = await fetch(`${s.url}${q('http://127.0.0.1:54330/en/mirl/sign-in/')}`, { redirect: 'manual' });
  assert.equal(new URL(refused.headers.get('location')).searchParams.get('error_description'), 'Accès refusé');
});

test('REST reads follow select, eq, order and limit; single-row reads and row access hold', async () => {
  const news = await api('GET', '/rest/v1/mirl_news?select=id,published_at&listed=eq.true&order=published_at.desc&limit=60');
  assert.equal(news.status, 200);
  assert.equal(news.json.length, 60);
  assert.deepEqual(Object.keys(news.json[0]), ['id', 'published_at']);
  assert.ok(news.json.every((r, i) => i === 0 || news.json[i - 1].published_at >= r.published_at));
  assert.ok(!news.json.some((r) => r.id === 'post-03'), 'the unlisted post is filtered out');
  const showcase = await api('GET', '/rest/v1/mirl_showcase?select=id&listed=eq.true&order=sort_order.asc');
  assert.deepEqual(showcase.json.map((r) => r.id), ['yselle', 'pennith', 'grele', 'archipel', 'lagune', 'estran', 'nimbreth', 'sylque']);
  for (const [path, status] of [
    ['/rest/v1/mirl_news?select=nope', 400],
    ['/rest/v1/mirl_news?listed=like.x', 400],
    ['/rest/v1/secrets?select=*', 404],
  ])
    assert.equal((await api('GET', path)).status, status, path);

  const object = { accept: 'application/vnd.pgrst.object+json' };
  assert.equal((await api('GET', '/rest/v1/user_credits?select=balance_remaining', { headers: object })).status, 406);
  assert.deepEqual((await api('GET', '/rest/v1/user_credits?select=balance_remaining')).json, []);
  const token = (await signIn()).json.access_token;
  const mine = await api('GET', '/rest/v1/user_credits?select=balance_remaining,sub_interval', { token, headers: object });
  assert.deepEqual(mine.json, { balance_remaining: 140, sub_interval: 'month' });
  const purchases = await api('POST', '/rest/v1/rpc/mirl_my_purchases', { token, body: {} });
  assert.deepEqual(purchases.json.map((p) => [p.lemon_product_id, p.status]), [[401001, 'active'], [401030, 'refunded']]);
  assert.equal((await api('POST', '/rest/v1/rpc/mirl_my_purchases', { body: {} })).status, 401);
});

test('functions need a valid session and answer refusals as { error, code }', async () => {
  const body = { platform: 'macos', apps: true, stripe_buy: true };
  const anon = await api('POST', '/functions/v1/mirl-catalog', { body });
  assert.deepEqual([anon.status, anon.json], [401, { error: 'Connexion requise.', code: 'auth' }]);
  const bad = await api('POST', '/functions/v1/mirl-catalog', { body, token: 'a.b.c' });
  assert.deepEqual([bad.status, bad.json.code], [401, 'auth']);
  const token = (await signIn()).json.access_token;
  const cat = await api('POST', '/functions/v1/mirl-catalog', { body, token });
  assert.equal(cat.status, 200);
  assert.equal(cat.json.user.email, s.demo.email);
  const brume = cat.json.products.find((p) => p.id === 'brume');
  assert.equal(brume.kind, undefined, 'a bought product is no longer for sale');
  assert.equal(cat.json.products.find((p) => p.id === 'sillage').kind, 'paid');
  assert.deepEqual(cat.json.offers[0].already, ['brume']);

  const cases = [
    ['mirl-install', { product_id: 'nope', channel: 'stable', action: 'install', platform: 'macos' }, 404, 'Plugin inconnu.'],
    ['mirl-install', { product_id: 'brume', channel: 'stable', action: 'explode', platform: 'macos' }, 400, 'Action inconnue.'],
    ['mirl-install', { product_id: 'greve', channel: 'beta', action: 'install', platform: 'macos' }, 404, 'Aucune version disponible pour le moment.'],
    ['mirl-account', { action: 'set_prefs', beta_opt_in: 'yes' }, 400, 'Paramètre invalide : prefs.'],
    ['mirl-checkout', { plan_id: 'missing', locale: 'fr' }, 400, 'Paramètre invalide : plan_id.'],
  ];
  for (const [fn, b, status, error] of cases) {
    const r = await api('POST', `/functions/v1/${fn}`, { body: b, token });
    assert.deepEqual([r.status, r.json.error], [status, error], `${fn} ${JSON.stringify(b)}`);
  }
  const release = await api('POST', '/functions/v1/mirl-install', { body: { product_id: 'brume', channel: 'beta', action: 'update', platform: 'macos' }, token });
  assert.equal(release.json.version, '2.5.0-beta.2');
  const journal = await api('POST', '/functions/v1/mirl-account', { body: { action: 'journal' }, token });
  assert.deepEqual(journal.json.entries[0], { ...journal.json.entries[0], product_id: 'brume', version: '2.5.0-beta.2', action: 'update' });
});

test('the demo catalogue speaks English where a record has one language, and both where it has two', async () => {
  const token = (await signIn()).json.access_token;
  const cat = (await api('POST', '/functions/v1/mirl-catalog', { token, body: { platform: 'macos', apps: true } })).json;
  const single = [
    ...cat.announcements.flatMap((a) => [a.title, a.body, a.cta_label]),
    ...cat.products.flatMap((p) => [...(p.stable?.notes ?? []), ...(p.beta?.notes ?? [])]),
  ].filter(Boolean);
  assert.ok(single.length >= 6, 'announcements and release notes to read');
  const french = /[àâçéèêëîïôùûœ]|\b(le|la|les|l'|un|une|des|du|de|est|et|au|aux|pour|avec|désormais|nouveautés)\b/i;
  for (const text of single) assert.doesNotMatch(text, french);
  for (const p of cat.products) assert.ok(p.tagline && p.tagline_en, `${p.id} has both taglines`);
});

test('test controls: injected failures and delays, the request log without passwords, CORS by origin', async () => {
  await control('POST', '/faults', [
    { path: '/functions/v1/mirl-services', status: 502, body: '<html>bad gateway</html>', contentType: 'text/html' },
    { path: '/rest/v1/*', drop: true },
  ]);
  const token = (await signIn()).json.access_token;
  const first = await api('POST', '/functions/v1/mirl-services', { body: {}, token });
  assert.equal(first.status, 502);
  assert.equal((await api('POST', '/functions/v1/mirl-services', { body: {}, token })).status, 200, 'a fault is used once');
  await assert.rejects(api('GET', '/rest/v1/mirl_news?select=id'));
  await control('POST', '/faults', { path: '/functions/v1/mirl-services', delayMs: 300 });
  const t0 = Date.now();
  await api('POST', '/functions/v1/mirl-services', { body: {}, token });
  assert.ok(Date.now() - t0 >= 300);

  const log = await control('GET', '/log');
  const signin = log.find((e) => e.path === '/auth/v1/token');
  assert.deepEqual(signin.body, { email: s.demo.email, password: `<${PASSWORD.length} characters>` });
  assert.deepEqual(log.find((e) => e.path === '/functions/v1/mirl-services').auth, { role: 'authenticated', email: s.demo.email });
  assert.ok(log.some((e) => e.status === 'dropped'));

  const pre = await fetch(`${s.url}/auth/v1/token`, {
    method: 'OPTIONS',
    headers: { origin: 'mirl://localhost', 'access-control-request-method': 'POST', 'access-control-request-headers': 'apikey,content-type' },
  });
  assert.equal(pre.status, 204);
  assert.equal(pre.headers.get('access-control-allow-origin'), 'mirl://localhost');
  assert.equal(pre.headers.get('access-control-allow-headers'), 'apikey,content-type');
  const other = await api('GET', '/rest/v1/mirl_news?select=id&limit=1', { headers: { origin: 'http://127.0.0.1:4999' } });
  assert.equal(other.headers.get('access-control-allow-origin'), 'http://127.0.0.1:4999');
  const stranger = await api('GET', '/rest/v1/mirl_news?select=id&limit=1', { headers: { origin: 'https://evil.example' } });
  assert.equal(stranger.headers.get('access-control-allow-origin'), null);
  const nokey = await fetch(`${s.url}/rest/v1/mirl_news?select=id`);
  assert.equal(nokey.status, 401);
});

/** An https request to the stand-in served with the demo's certificate, trusting its authority. */
function overTls(ca, url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = httpsRequest(url, { method, headers, ca }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

test('over https as the demo serves it: buy addresses on its own origin, the images of the demo data, each mail told', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'mirl-standin-tls-'));
  const mails = [];
  let t;
  try {
    const files = ensureCertificates(dir);
    const ca = readFileSync(files.ca);
    t = await startStandin({ port: 0, demoPassword: PASSWORD, tls: { cert: readFileSync(files.cert), key: readFileSync(files.key) }, mediaPort: 0, onMail: (m) => mails.push(m) });
    assert.match(t.url, /^https:\/\/127\.0\.0\.1:\d+$/);
    const json = { apikey: t.anonKey, 'content-type': 'application/json' };
    const signedIn = await overTls(ca, `${t.url}/auth/v1/token?grant_type=password`, { method: 'POST', headers: json, body: JSON.stringify({ email: t.demo.email, password: PASSWORD }) });
    const token = JSON.parse(signedIn.text).access_token;
    const catalog = async () =>
      JSON.parse((await overTls(ca, `${t.url}/functions/v1/mirl-catalog`, { method: 'POST', headers: { ...json, authorization: `Bearer ${token}` }, body: '{"platform":"macos","apps":true}' })).text);
    const addresses = (c) => [c.products.find((p) => p.id === 'sillage').buy_url, c.products.find((p) => p.id === 'greve').detect.premium_buy_url, c.offers[0].buy_url];
    assert.deepEqual(addresses(await catalog()), [
      `${t.url}/functions/v1/mirl-buy?product=sillage`,
      `${t.url}/functions/v1/mirl-buy?product=greve-premium`,
      `${t.url}/functions/v1/mirl-buy?offer=bundle-2026`,
    ]);
    const buy = await overTls(ca, `${t.url}/functions/v1/mirl-buy?product=greve-premium&e=${encodeURIComponent(t.demo.email)}&l=en`);
    assert.equal(buy.status, 303);
    assert.match(buy.headers.location, /\/c\/pay\/buy-greve-premium\?prefilled_email=demo%40kestrune\.test&locale=en$/);
    t.setPurchaseUrl('https://127.0.0.1:54342');
    assert.ok(addresses(await catalog()).every((a) => a.startsWith('https://127.0.0.1:54342/functions/v1/mirl-buy?')));

    // Every image address of the demo data is an SVG picture naming its item, in each language.
    const data = ['catalog', 'mirl_banners', 'mirl_news', 'mirl_showcase'].map((n) => readFileSync(join(demoDir, `${n}.json`), 'utf8')).join('\n');
    const images = [...new Set(data.match(/https:\/\/127\.0\.0\.1:54399\/media\/[^"]+/g))];
    assert.ok(images.length >= 10, images.join(' '));
    for (const image of images) {
      for (const lang of ['fr', 'en']) {
        const address = image.replace('https://127.0.0.1:54399/media/', t.mediaUrl).replace('{lang}', lang);
        const answer = await overTls(ca, address);
        assert.equal(answer.status, 200, address);
        assert.equal(answer.headers['content-type'], 'image/svg+xml', address);
        assert.match(answer.text, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" viewBox="0 0 1600 1000"[^>]*>.*<text [^>]+>[^<]+<\/text>.*<\/svg>$/s, address);
      }
    }
    const english = (await overTls(ca, `${t.mediaUrl}brume-en.svg`)).text;
    assert.ok(english.includes('Fog reverb, wide and discreet'));
    assert.ok((await overTls(ca, `${t.mediaUrl}brume-fr.svg`)).text.includes('Réverbération de brouillard'));
    for (const unknown of ['nothing-fr.svg', 'brume-de.svg', '../server.mjs', 'brume-fr.png']) {
      assert.equal((await overTls(ca, `${t.mediaUrl}${unknown}`)).status, 404, unknown);
    }

    // A sent mail is told as it goes: recipient, subject in the account's language, link.
    await overTls(ca, `${t.url}/auth/v1/recover?redirect_to=${encodeURIComponent('http://127.0.0.1:54330/mirl/mot-de-passe/')}`, { method: 'POST', headers: json, body: JSON.stringify({ email: t.demo.email }) });
    await overTls(ca, `${t.url}/auth/v1/signup`, { method: 'POST', headers: json, body: JSON.stringify({ email: 'new@kestrune.test', password: 'a new password', data: { locale: 'en' } }) });
    assert.deepEqual(mails.map((m) => [m.to, m.subject]), [[t.demo.email, 'Choisis un nouveau mot de passe'], ['new@kestrune.test', 'Confirm your e-mail address']]);
    assert.ok(mails.every((m) => m.link.startsWith(`${t.url}/auth/v1/verify?token=`)));
    assert.equal(mailLine(mails[1]), `mail: to new@kestrune.test · Confirm your e-mail address · ${mails[1].link}`);
  } finally {
    await t?.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a paid Pennith plan answers as for a subscriber of that plan', async () => {
  const now = new Date('2026-05-31T12:00:00Z');
  const before = { available: true, account: true, premium: false, plan: null, renews_at: null, since: '2026-03-02T10:00:00Z', detailed: true, credits: { unlimited: false, monthly_remaining: 12, monthly_allowance: 20, pack_remaining: 3 } };
  for (const [plan, renews] of [['monthly', '2026-07-01T12:00:00.000Z'], ['yearly', '2027-05-31T12:00:00.000Z']]) {
    assert.deepEqual(pennithPremium(before, plan, now), {
      ...before,
      premium: true,
      plan,
      renews_at: renews,
      ends_at: null,
      credits: { unlimited: true, monthly_remaining: null, monthly_allowance: null, pack_remaining: 3 },
    });
  }
  // An account that had no Pennith status yet starts on the day of the payment.
  assert.equal(pennithPremium(null, 'monthly', now).since, now.toISOString());
});
