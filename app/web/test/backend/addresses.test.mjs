// Pure pieces of the backend client: buy addresses, return pages, the key check of the build.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { completeBuyAddress, consentVersion, redirectAddressFor } from '../../src/backend/addresses.js';
import { creditAccountOf, linkParams, platformTagFor } from '../../src/backend/client.js';
import { checkAnonKey, jwtRole } from '../../tools/anon-key.mjs';
import { pageSettings } from '../../tools/settings.mjs';

const BACKEND = 'https://qzvt.supabase.co';
const buy = (address, o = {}) => completeBuyAddress(address, { backendUrl: BACKEND, email: 'ana+mirl@kestrune.test', lang: 'en', optOut: false, ...o });

test('buy addresses of the backend\'s purchase function get the account, the origin, the language and the consent', () => {
  const done = new URL(buy(`${BACKEND}/functions/v1/mirl-buy?product=brume&e=old%40x.y`));
  assert.deepEqual(Object.fromEntries(done.searchParams), { product: 'brume', e: 'ana+mirl@kestrune.test', via: 'mirl', l: 'en', c: consentVersion });
  assert.equal(new URL(buy(`${BACKEND}/functions/v1/mirl-buy?o=1`, { optOut: true })).searchParams.get('o'), '1');
  assert.equal(new URL(buy(`${BACKEND}/functions/v1/mirl-buy?o=1`, { optOut: false })).searchParams.get('o'), null);
  // The local stand-in is plain http on loopback.
  const local = completeBuyAddress('http://127.0.0.1:54321/functions/v1/mirl-buy?product=x', {
    backendUrl: 'http://127.0.0.1:54321', email: 'a@b.cd', lang: 'fr', optOut: false,
  });
  assert.equal(new URL(local).searchParams.get('e'), 'a@b.cd');
});

test('any other address comes back unchanged, without the e-mail; an invalid one gives null', () => {
  for (const address of [
    'https://evil.example/functions/v1/mirl-buy?product=brume',
    'https://qzvt.supabase.co.evil.example/functions/v1/mirl-buy',
    'http://qzvt.supabase.co/functions/v1/mirl-buy',
    'https://qzvt.supabase.co:8443/functions/v1/mirl-buy',
    'https://user:pw@qzvt.supabase.co/functions/v1/mirl-buy',
    'https://qzvt.supabase.co/functions/v1/mirl-buy-other',
    'https://buy.stripe.com/abc?prefilled=1',
  ]) {
    const out = buy(address);
    assert.equal(out, new URL(address).toString(), address);
    assert.ok(!out.includes('kestrune.test'), address);
  }
  assert.equal(buy('not an address'), null);
  assert.equal(buy('/functions/v1/mirl-buy'), null);
  // Without a loaded catalogue there is no account to add.
  assert.equal(buy(`${BACKEND}/functions/v1/mirl-buy?product=x`, { email: null }), `${BACKEND}/functions/v1/mirl-buy?product=x`);
});

test('return pages by kind and language', () => {
  const cases = [
    ['google', 'fr', 'https://kestrune.com/mirl/connexion/'],
    ['google', 'en', 'https://kestrune.com/en/mirl/sign-in/'],
    ['confirmed', 'fr', 'https://kestrune.com/mirl/compte-confirme/'],
    ['confirmed', 'en', 'https://kestrune.com/en/mirl/account-confirmed/'],
    ['reset', 'fr', 'https://kestrune.com/mirl/mot-de-passe/'],
    ['reset', 'en', 'https://kestrune.com/en/mirl/new-password/'],
  ];
  for (const [kind, lang, expected] of cases) assert.equal(redirectAddressFor(kind, lang, 'https://kestrune.com'), expected);
});

test('return parameters come from the query, else the fragment', () => {
  assert.equal(linkParams('kestrunemirl://auth?code=a#code=b').get('code'), 'a');
  assert.equal(linkParams('kestrunemirl://auth#error_description=x%20y').get('error_description'), 'x y');
  assert.equal(linkParams('kestrunemirl://auth').get('code'), null);
});

test('platform tag and credit account mapping', () => {
  assert.equal(platformTagFor('Mozilla/5.0 (windows NT 10.0)'), 'windows');
  assert.equal(platformTagFor('Mozilla/5.0 (Macintosh)'), 'macos');
  assert.equal(platformTagFor(undefined), 'macos');
  assert.deepEqual(creditAccountOf({ balance_remaining: '5', sub_interval: 'Year', sub_period_end: '', monthly_renews_at: 'm' }), {
    balance: 0, monthly_grant: 0, subscription_balance: 0, pack_balance: 0, interval: null, renews_at: 'm',
  });
});

test('the build takes only an anonymous key', () => {
  const jwt = (payload) => `eyJhbGciOiJIUzI1NiJ9.${Buffer.from(JSON.stringify(payload)).toString('base64url')}.c2ln`;
  assert.equal(jwtRole(jwt({ role: 'anon' })), 'anon');
  for (const [key, why] of [
    [jwt({ role: 'service_role' }), /the role "service_role"/],
    [jwt({ iss: 'x' }), /no readable role/],
    ['test-anon-key', /no readable role/],
    ['a.b.c', /no readable role/],
  ]) assert.throws(() => checkAnonKey({ profile: 'p', backendAnonKey: key }), why);
  // Every profile of the settings passes.
  for (const profile of ['release', 'test', 'demo']) assert.equal(jwtRole(pageSettings({ profile }).backendAnonKey), 'anon', profile);
});
