// Settings, account and the application's own update at work in chromium, on a fake clock,
// with the fake shell and the backend stand-in's demo account: the update banner (later,
// manual checks, the tray), the 6-hour timer and the focus limits, the install with and
// without a total, the browser fallback, the preference switches, the VST3 folder followed by
// a scan, the journal read once per visit; and screenshots of both screens.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { openView, startWorld } from '../views/harness.mjs';
import { outputDir } from '../harness/dist.mjs';
import { pageSettings } from '../../tools/settings.mjs';

const HOUR6 = 21_600_000;
const MIN = 60_000;
const shotsDir = join(outputDir, 'settings');
const RELEASE = { version: '0.3.0', url: 'https://kestrune.com/mirl/0.3.0', notes: { fr: ['Une vue compacte'], en: ['A compact view'] } };
const APPLICATION_PAGE = `${pageSettings().siteUrl}/mirl/`; // the profile the page was built with

let world;
before(async () => {
  world = await startWorld();
  mkdirSync(shotsDir, { recursive: true });
});
after(() => world?.close());

/** Stops the fake clock where it is; from now on time moves only with runFor. */
async function pause(page) {
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1000);
}

/** Lets answers already on their way land (the page's clock is paused: its timers and frames wait). */
async function settle(page) {
  for (let i = 0; i < 3; i++) {
    await page.evaluate(() => Promise.resolve());
    await new Promise((r) => setTimeout(r, 30));
  }
}

async function until(fn, what) {
  const end = Date.now() + 10000;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

const shell = (page, fn, arg) => page.evaluate(fn, arg);
const latestCount = (page) => shell(page, () => window.__fakeShell.invokes('mirl_latest').length);
const answerLatest = (page, manifest) => shell(page, (m) => window.__fakeShell.answer('mirl_latest', m), manifest);
const toast = (page) => page.evaluate(() => document.getElementById('toast').textContent);
const clearToast = (page) => page.evaluate(() => (document.getElementById('toast').textContent = ''));
const banner = (page) => page.evaluate(() => document.querySelector('#root .app-update h3')?.textContent ?? null);
const opened = (page) => shell(page, () => window.__fakeShell.calls.filter((c) => c.kind === 'open').map((c) => c.args.url));
const focus = (page) => page.evaluate(() => window.dispatchEvent(new Event('focus')));
const visible = (page) => page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));

async function open(options) {
  const opened = await openView(world, { viewport: { width: 1180, height: 900 }, ...options });
  await pause(opened.page);
  await settle(opened.page);
  return opened;
}

test('banner: a manual check shows it; later hides it from automatic checks; the tray and the settings button show it again; a newer one shows', async () => {
  const { page, context, problems } = await open({ view: 'settings' });
  assert.equal(await banner(page), null, 'the start-up check found nothing (the shell answered null)');
  assert.match(await page.textContent('#root .setting:nth-child(3)'), /Version 0\.2\.46\./);

  await answerLatest(page, RELEASE);
  await page.click('[data-mirl-check]');
  await until(async () => (await banner(page)) !== null, 'the banner');
  assert.equal(await banner(page), 'Kestrune Mirl 0.3.0 est disponible');
  assert.match(await page.textContent('#root .app-update p'), /Tu as la version 0\.2\.46\. .* Nouveau : Une vue compacte\.$/);
  assert.equal(await page.getAttribute('#root .app-update', 'role'), 'status');

  await page.click('[data-mirl-later]');
  assert.equal(await banner(page), null);
  const before6h = await latestCount(page);
  await page.clock.fastForward(HOUR6);
  await settle(page);
  assert.equal(await latestCount(page), before6h + 1, 'the 6-hour timer checks once');
  assert.equal(await banner(page), null, 'an automatic check keeps a put-off version away');

  await shell(page, () => window.__fakeShell.emit('tray', 'updates'));
  await until(async () => (await banner(page)) !== null, 'the banner after the tray item');
  await page.click('[data-mirl-later]');
  await page.click('[data-mirl-check]');
  await until(async () => (await banner(page)) !== null, 'the banner after the settings button');

  await page.click('[data-mirl-later]');
  await answerLatest(page, { ...RELEASE, version: '0.3.1' });
  await page.clock.fastForward(HOUR6);
  await until(async () => (await banner(page)) === 'Kestrune Mirl 0.3.1 est disponible', 'the newer version');

  // Up to date: the banner goes and a manual check says so.
  await answerLatest(page, { version: '0.2.46', url: '', notes: {} });
  await page.click('[data-mirl-check]');
  await until(async () => (await toast(page)) === 'Kestrune Mirl est à jour (version 0.2.46).', 'the up-to-date toast');
  assert.equal(await banner(page), null);

  // Failures: a manual one is told (not with the native text), an automatic one is silent.
  await shell(page, () => window.__fakeShell.fail('mirl_latest', 'Vérification impossible (503 Service Unavailable).'));
  await clearToast(page);
  await page.clock.fastForward(HOUR6);
  await settle(page);
  assert.equal(await toast(page), '');
  await page.click('[data-mirl-check]');
  await until(async () => (await toast(page)) === 'Impossible de vérifier les mises à jour pour le moment.', 'the failure toast');

  // Manifests of any shape: nothing breaks and nothing is offered.
  for (const manifest of ['0.9.0', [RELEASE], { version: 9 }, { version: '1.0.0', notes: 'x', url: 5 }]) {
    await answerLatest(page, manifest);
    await page.click('[data-mirl-check]');
    await settle(page);
  }
  assert.equal(await banner(page), 'Kestrune Mirl 1.0.0 est disponible');
  assert.doesNotMatch(await page.textContent('#root .app-update p'), /Nouveau/);
  assert.deepEqual(problems, []);
  await context.close();
});

test('checks on focus and visibility: 30 minutes after a success, 60 seconds after an attempt', async () => {
  const { page, context, problems } = await open({ view: 'home' });
  const start = await latestCount(page);
  assert.equal(start, 1, 'one check at start');

  await page.clock.fastForward(20 * MIN);
  await focus(page);
  await visible(page);
  await settle(page);
  assert.equal(await latestCount(page), start, '20 minutes after a success: no check');

  await page.clock.fastForward(11 * MIN);
  await focus(page);
  await settle(page);
  assert.equal(await latestCount(page), start + 1, '31 minutes after: one check');
  await page.clock.fastForward(30_000);
  await focus(page);
  await visible(page);
  await settle(page);
  assert.equal(await latestCount(page), start + 1, 'none within the next 60 seconds');

  // Failed checks count as attempts only: one a minute at most while they fail.
  await shell(page, () => window.__fakeShell.fail('mirl_latest', 'offline'));
  await page.clock.fastForward(31 * MIN);
  await focus(page);
  await settle(page);
  assert.equal(await latestCount(page), start + 2);
  await page.clock.fastForward(30_000);
  await focus(page);
  await settle(page);
  assert.equal(await latestCount(page), start + 2, 'within 60 seconds of the failed attempt');
  await page.clock.fastForward(31_000);
  await visible(page);
  await settle(page);
  assert.equal(await latestCount(page), start + 3, 'a minute after the failed attempt');
  assert.deepEqual(problems, []);
  await context.close();
});

test('install: progress without a total stays at 0 %, with one it never shows 100 % and is set in place; checks keep the offer; fallbacks', async () => {
  const { page, context, problems } = await open({ view: 'home' });
  await answerLatest(page, RELEASE);
  await page.click('[data-view="settings"]');
  await page.click('[data-mirl-check]');
  await until(async () => (await banner(page)) !== null, 'the banner');

  await shell(page, () => window.__fakeShell.hold('mirl_self_update'));
  await page.click('[data-mirl-download]');
  const label = () => page.evaluate(() => document.querySelector('[data-mirl-progress]')?.textContent ?? null);
  await until(async () => (await label(page)) === 'Mise à jour… 0 %', 'the progress label');
  assert.equal(await page.getAttribute('[data-mirl-progress]', 'disabled'), '');
  assert.equal(await shell(page, () => window.__fakeShell.listenerCount('mirl-update-progress')), 1, 'listening from before the command');

  // A newer release found by the 6-hour check and a focus do not replace what installs.
  await answerLatest(page, { ...RELEASE, version: '0.4.0' });
  await page.clock.fastForward(HOUR6);
  await page.clock.fastForward(31 * MIN);
  await focus(page);
  await settle(page);
  assert.equal(await banner(page), 'Kestrune Mirl 0.3.0 est disponible');
  assert.equal(await label(page), 'Mise à jour… 0 %');

  await new Promise((r) => setTimeout(r, 400)); // the catalogue refresh of that focus lands first
  await page.evaluate(() => (document.querySelector('[data-mirl-progress]').__mark = 1));
  const emit = (p) => shell(page, (x) => window.__fakeShell.emit('mirl-update-progress', x), p);
  await emit({ received: 4096, total: null });
  assert.equal(await label(page), 'Mise à jour… 0 %');
  await emit({ received: 250, total: 1000 });
  assert.equal(await label(page), 'Mise à jour… 25 %');
  await emit({ received: 999, total: 1000 });
  await emit({ received: 1000, total: 1000 });
  assert.equal(await label(page), 'Mise à jour… 99 %');
  assert.equal(await page.evaluate(() => document.querySelector('[data-mirl-progress]').__mark), 1, 'the label was set in place');

  // The feed offers nothing: the release page opens and the button returns.
  await shell(page, () => window.__fakeShell.release('mirl_self_update', { value: false }));
  await until(async () => (await page.$('[data-mirl-download]')) !== null, 'the install button');
  await until(async () => (await opened(page)).length === 1, 'the release page in the browser');
  assert.deepEqual(await opened(page), ['https://kestrune.com/mirl/0.3.0']);
  assert.equal(await shell(page, () => window.__fakeShell.listenerCount('mirl-update-progress')), 0);

  // A failure: the manual-install sentence with the page's text for the failure (the
  // updater's own text only in the console), and the release page.
  await shell(page, () => window.__fakeShell.fail('mirl_self_update', 'Could not fetch a valid release JSON from the remote'));
  await page.click('[data-mirl-download]');
  await until(async () => (await opened(page)).length === 2, 'the release page again');
  assert.equal(
    await toast(page),
    "Mise à jour automatique impossible : la nouvelle version s'ouvre dans ton navigateur, installe-la à la main. (Le téléchargement a échoué. Vérifie ta connexion internet, puis réessaie.)",
  );
  await until(async () => (await page.$('[data-mirl-download]')) !== null, 'the install button');

  // A release address that is not https is never opened: the application's page on the
  // maker's site stands for it, so the button still leads to the new version.
  await answerLatest(page, { ...RELEASE, version: '0.5.0', url: 'http://kestrune.com/mirl/0.5.0' });
  await page.click('[data-mirl-check]');
  await until(async () => (await banner(page)) === 'Kestrune Mirl 0.5.0 est disponible', 'the 0.5.0 banner');
  await shell(page, () => window.__fakeShell.answer('mirl_self_update', false));
  await clearToast(page);
  await page.click('[data-mirl-download]');
  await until(async () => (await opened(page)).length === 3, 'the application page');
  await until(async () => (await page.$('[data-mirl-download]')) !== null, 'the install button');
  assert.equal((await opened(page))[2], APPLICATION_PAGE);
  assert.equal(await toast(page), '');
  assert.deepEqual(problems, []);
  await context.close();
});

test('an install at 0 % or without a size blocks the focus check; a slow earlier check never replaces a later one\'s offer', async () => {
  const { page, context, problems } = await open({ view: 'settings' });
  await answerLatest(page, RELEASE);
  await page.click('[data-mirl-check]');
  await until(async () => (await banner(page)) !== null, 'the banner');

  // The install runs at 0 %, then on with no size known: no check on focus or visibility.
  await shell(page, () => window.__fakeShell.hold('mirl_self_update'));
  await page.click('[data-mirl-download]');
  await until(async () => (await page.$('[data-mirl-progress]')) !== null, 'the progress label');
  const before = await latestCount(page);
  await page.clock.fastForward(31 * MIN);
  await focus(page);
  await visible(page);
  await settle(page);
  assert.equal(await latestCount(page), before, 'no check while the install is at 0 %');
  await shell(page, () => window.__fakeShell.emit('mirl-update-progress', { received: 8192, total: null }));
  await page.clock.fastForward(2 * MIN);
  await focus(page);
  await settle(page);
  assert.equal(await latestCount(page), before, 'no check while the size is unknown');
  await shell(page, () => window.__fakeShell.release('mirl_self_update', { value: false }));
  await until(async () => (await page.$('[data-mirl-download]')) !== null, 'the install button');
  await page.clock.fastForward(2 * MIN);
  await focus(page);
  await settle(page);
  assert.equal(await latestCount(page), before + 1, 'the install over, focus checks again');

  // A manual check that answers late, after the 6-hour check started after it has answered.
  await shell(page, () => window.__fakeShell.hold('mirl_latest'));
  await page.click('[data-mirl-check]');
  await page.clock.fastForward(HOUR6);
  await until(async () => (await latestCount(page)) === before + 3, 'both checks asked');
  await shell(page, (m) => window.__fakeShell.release('mirl_latest', { value: m, last: true }), { ...RELEASE, version: '0.3.1' });
  await until(async () => (await banner(page)) === 'Kestrune Mirl 0.3.1 est disponible', 'the 0.3.1 banner');
  await shell(page, (m) => window.__fakeShell.release('mirl_latest', { value: m }), RELEASE);
  await settle(page);
  assert.equal(await banner(page), 'Kestrune Mirl 0.3.1 est disponible', 'the earlier check answered 0.3.0 last');
  assert.deepEqual(problems, []);
  await context.close();
});

test('preference switches: beta on and off with their toasts and the betas screen; a failure keeps the saved value', async () => {
  const { page, context, problems } = await open({ view: 'settings' });
  const checked = (id) => page.getAttribute(`#${id}`, 'aria-checked');
  const betaNav = () => page.$('nav.side [data-view="beta"]');
  assert.equal(await checked('betaSwitch'), 'true');
  assert.ok(await betaNav());

  await world.sb.clearLog();
  await page.click('#betaSwitch');
  await until(async () => (await toast(page)) === 'Programme bêta désactivé', 'the switch off, told');
  assert.equal(await checked('betaSwitch'), 'false');
  assert.equal(await betaNav(), null);
  const prefs = (await world.sb.log()).filter((e) => e.path === '/functions/v1/mirl-account');
  assert.deepEqual(prefs.map((e) => e.body), [{ action: 'set_prefs', beta_opt_in: false }]);

  await page.click('#betaSwitch');
  await until(async () => (await toast(page)) === 'Programme bêta activé : onglet « Bêtas » ajouté', 'the switch on, told');
  assert.equal(await checked('betaSwitch'), 'true');
  assert.ok(await betaNav(), 'the sidebar shows the betas screen');

  await page.click('#newsSwitch');
  await until(() => page.evaluate(() => window.__m.state.catalog.user.news_opt_in === false), 'the news switch off, saved and read back');
  assert.equal(await checked('newsSwitch'), 'false');

  await world.sb.fault({ path: '/functions/v1/mirl-account', status: 500, body: { error: 'Service momentanément indisponible.' } });
  await clearToast(page);
  await page.click('#newsSwitch');
  await until(async () => (await toast(page)) !== '', 'the failure toast');
  assert.equal(await toast(page), 'Service momentanément indisponible.');
  assert.equal(await checked('newsSwitch'), 'false', 'the saved value stays');
  assert.deepEqual(problems, []);
  await context.close();
  await world.sb.reset();
});

test('VST3 folder: a chosen folder, then a scan; the common folder again; a failure keeps the location', async () => {
  const { page, context, problems } = await open({ view: 'settings' });
  assert.match(await page.textContent('#root .panel.settings'), /dossiers standard de ton Mac/);
  assert.equal(await page.$('[data-vst3-choose]'), null, 'no choice on macOS');

  const windows = (vst3, custom) => ({ platform: 'windows', vst3, au: null, custom });
  await page.evaluate(async (loc) => {
    window.__fakeShell.answer('install_location', loc);
    await window.__m.hooks.startSession();
  }, windows('C:\\Program Files\\Common Files\\VST3', false));
  await page.waitForSelector('[data-vst3-choose]');
  assert.equal(await page.$('[data-vst3-reset]'), null);

  await shell(page, (loc) => window.__fakeShell.answer('choose_vst3_folder', loc), windows('D:\\Audio\\VST3', true));
  const before = await shell(page, () => window.__fakeShell.calls.length);
  await page.click('[data-vst3-choose]');
  await page.waitForSelector('[data-vst3-reset]');
  const after = await shell(page, (n) => window.__fakeShell.calls.slice(n).map((c) => [c.command, c.args]), before);
  assert.deepEqual(after[0], ['choose_vst3_folder', { reset: false }]);
  assert.equal(after[1][0], 'scan_installed', 'the products are scanned after the choice');
  assert.match(await page.textContent('#root .panel.settings'), /dans le dossier que tu as choisi \(D:\\Audio\\VST3\)/);

  await shell(page, (loc) => window.__fakeShell.answer('choose_vst3_folder', loc), windows('C:\\Program Files\\Common Files\\VST3', false));
  await page.click('[data-vst3-reset]');
  await until(async () => (await page.$('[data-vst3-reset]')) === null, 'the common folder');
  assert.deepEqual(await shell(page, () => window.__fakeShell.invokes('choose_vst3_folder').map((c) => c.args)), [{ reset: false }, { reset: true }]);

  // The shell's own text of the failure is not shown: the page's is.
  await shell(page, () => window.__fakeShell.fail('choose_vst3_folder', 'channel closed'));
  await page.click('[data-vst3-choose]');
  await until(async () => (await toast(page)) === "L'opération n'a pas abouti. Réessaie.", 'the failure toast');
  assert.match(await page.textContent('#root .panel.settings'), /dossier commun de Windows \(C:\\Program Files\\Common Files\\VST3\)/);
  assert.deepEqual(problems, []);
  await context.close();
});

test('journal: asked once per visit while its answer is on the way; an answer for an earlier visit is dropped', async () => {
  const { page, context, problems } = await open({ view: 'home' });
  const journalAsks = async () =>
    (await world.sb.log()).filter((e) => e.path === '/functions/v1/mirl-account' && e.body?.action === 'journal').length;
  const box = () => page.textContent('#root .journal-box');

  await world.sb.clearLog();
  await world.sb.fault({ path: '/functions/v1/mirl-account', delayMs: 600 });
  await page.click('[data-view="account"]');
  assert.equal(await box(), 'Chargement…');
  for (let i = 0; i < 4; i++) await page.click('#bell');
  await until(async () => (await box()) !== 'Chargement…', 'the journal');
  assert.equal(await journalAsks(), 1, 'one read for the visit, whatever the renders');
  assert.match(await box(), /Brume 2\.3\.0 installé/);
  await page.click('[data-view="settings"]');
  await page.click('[data-view="account"]');
  await until(async () => (await journalAsks()) === 2 && !(await box()).includes('Chargement'), 'the second visit');

  // The first visit's answer arrives after the user left and came back: it is not shown, and
  // the journal is read again for the visit on screen.
  await world.sb.clearLog();
  const stale = { entries: [{ product_id: 'brume', version: '0.0.1', action: 'install', created_at: '2020-01-01T00:00:00Z' }] };
  await world.sb.fault({ path: '/functions/v1/mirl-account', delayMs: 700, status: 200, body: stale });
  await page.click('[data-view="home"]');
  await page.click('[data-view="account"]');
  await page.click('[data-view="home"]');
  await page.click('[data-view="account"]');
  assert.equal(await box(), 'Chargement…');
  await until(async () => (await journalAsks()) === 2 && !(await box()).includes('Chargement'), 'the journal of the second visit');
  assert.doesNotMatch(await box(), /0\.0\.1/);
  assert.match(await box(), /Brume 2\.3\.0 installé/);
  assert.deepEqual(problems, []);
  await context.close();
});

test('screenshots: settings and account in both themes and both languages', async () => {
  for (const theme of ['dark', 'light']) {
    for (const lang of ['fr', 'en']) {
      const { page, context, problems } = await open({ view: 'settings', theme, lang, viewport: { width: 1180, height: 860 } });
      await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
      await answerLatest(page, RELEASE);
      await page.click('[data-mirl-check]');
      await until(async () => (await banner(page)) !== null, 'the banner');
      await page.screenshot({ path: join(shotsDir, `settings-${lang}-${theme}.png`) });
      await page.click('[data-view="account"]');
      await until(async () => !(await page.textContent('#root .journal-box')).includes(lang === 'en' ? 'Loading' : 'Chargement'), 'the journal');
      await settle(page);
      await page.screenshot({ path: join(shotsDir, `account-${lang}-${theme}.png`), fullPage: true });
      assert.deepEqual(problems, []);
      await context.close();
    }
  }
});
