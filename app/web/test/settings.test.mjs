// The page build's settings: the profile chosen as the native build chooses it, every value checked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { defaultSettingsFile, pageSettings } from '../tools/settings.mjs';

const profiles = JSON.parse(readFileSync(defaultSettingsFile, 'utf8')).profiles;

function withFile(mutate) {
  const data = JSON.parse(JSON.stringify({ profiles }));
  mutate(data.profiles.test);
  const file = join(mkdtempSync(join(tmpdir(), 'mirl-settings-')), 'settings.json');
  writeFileSync(file, JSON.stringify(data));
  return file;
}

test('each profile gives the page its addresses, key, payment hosts and version', () => {
  for (const name of ['release', 'test']) {
    const s = pageSettings({ profile: name });
    const p = profiles[name];
    assert.equal(s.profile, name);
    assert.equal(s.backendUrl, p.backendUrl);
    assert.equal(s.backendAnonKey, p.backendAnonKey);
    for (const key of ['siteUrl', 'yselleSiteUrl', 'pennithSiteUrl', 'nimbrethSiteUrl', 'sylqueSiteUrl']) assert.equal(s[key], p[key], key);
    assert.deepEqual(s.paymentHosts, [p.paymentHosts.paymentLink, p.paymentHosts.billingPortal, p.paymentHosts.hostedCheckout]);
    assert.equal(s.appVersion, '0.2.46');
    assert.equal(Object.hasOwn(s, 'updaterPublicKey'), false, 'only what the page needs');
  }
});

test('the environment chooses the profile; the default is the release profile', () => {
  const saved = process.env.MIRL_SETTINGS_PROFILE;
  try {
    delete process.env.MIRL_SETTINGS_PROFILE;
    assert.equal(pageSettings().profile, 'release');
    process.env.MIRL_SETTINGS_PROFILE = 'test';
    assert.equal(pageSettings().backendUrl, 'http://127.0.0.1:54321');
  } finally {
    if (saved === undefined) delete process.env.MIRL_SETTINGS_PROFILE;
    else process.env.MIRL_SETTINGS_PROFILE = saved;
  }
});

test('a missing profile or a bad value stops the build', () => {
  assert.throws(() => pageSettings({ profile: 'nope' }), /no profile "nope"/);
  const cases = [
    [(p) => delete p.backendUrl, /backendUrl is not an address/],
    [(p) => (p.siteUrl = 'ftp://kestrune.com'), /siteUrl must be an http\(s\) origin/],
    [(p) => (p.yselleSiteUrl = 'https://yselle.com/path'), /yselleSiteUrl must be an http\(s\) origin/],
    [(p) => (p.backendAnonKey = ''), /backendAnonKey is missing/],
    [(p) => delete p.paymentHosts.billingPortal, /billingPortal is missing/],
  ];
  for (const [mutate, message] of cases) assert.throws(() => pageSettings({ file: withFile(mutate), profile: 'test' }), message);
});
