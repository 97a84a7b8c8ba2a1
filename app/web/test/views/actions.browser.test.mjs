// What the user starts from the catalogue's screens, pressed again while it runs, in
// chromium against the backend stand-in's demo account: update all, the preference switches;
// and the row menu of a row at the bottom of the window, which opens upward.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { forwardToStandin } from '../harness/standin-world.mjs';
import { DEMO, openView, shotsDir, startWorld } from './harness.mjs';

let world;
before(async () => {
  world = await startWorld();
});
after(() => world?.close());

async function until(fn, what) {
  const end = Date.now() + 10000;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

const installs = (page) => page.evaluate(() => window.__fakeShell.invokes('install_release').map((c) => c.args.args.product_id));

test('update all: disabled while it runs, a second press starts nothing; each product once, one at a time', async () => {
  const disk = { plugins: { Brume: '2.4.1', Sillage: '1.0.0', Greve: '1.0.0' }, apps: {} };
  const { page, context, problems } = await openView(world, { view: 'plugins', disk, viewport: { width: 1180, height: 900 } });
  await world.sb.clearLog();
  await page.evaluate(() => window.__fakeShell.hold('install_release'));
  const button = page.locator('#root #updateAll');
  assert.equal(await button.isDisabled(), false);
  await button.click();
  await until(async () => (await installs(page)).length === 1, 'the first install');
  assert.equal(await button.isDisabled(), true);
  await page.screenshot({ path: join(shotsDir, 'update-all-running.png') });
  await button.click({ force: true });
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(await installs(page), ['sillage'], 'no second install while the first runs');

  // The next one starts when the first has ended, and is held in its turn.
  await page.evaluate(() => {
    window.__fakeShell.release('install_release', { value: null });
    window.__fakeShell.hold('install_release');
  });
  await until(async () => (await installs(page)).length === 2, 'the second install');
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(await installs(page), ['sillage', 'greve']);
  assert.equal(await button.isDisabled(), true);
  // The second fails: once the loop has ended, the button offers that update again.
  await page.evaluate(() => window.__fakeShell.release('install_release', { ok: false, error: 'Le téléchargement a échoué.' }));
  await until(() => page.evaluate(() => Object.keys(window.__m.state.busy).length === 0), 'the end of the updates');
  await until(async () => !(await button.isDisabled()), 'the button enabled again');
  assert.match(await button.innerText(), /1/);
  const asked = (await world.sb.log()).filter((e) => e.path === '/functions/v1/mirl-install').map((e) => e.body.product_id);
  assert.deepEqual(asked, ['sillage', 'greve']);
  assert.deepEqual(problems, []);
  await context.close();
});

test('preference switch: on and off again while the first save runs ends with what the switch shows', async () => {
  const { page, context, problems } = await openView(world, { view: 'settings', viewport: { width: 1180, height: 900 } });
  const checked = () => page.getAttribute('#root #betaSwitch', 'aria-checked');
  const toast = () => page.evaluate(() => document.getElementById('toast').textContent);
  assert.equal(await checked(), 'true');
  // The first save waits at the backend until the user has pressed twice.
  let open;
  const gate = new Promise((r) => (open = r));
  await context.route(`${world.built.backendUrl}/functions/v1/mirl-account`, async (route) => {
    await gate;
    await route.fallback();
  });
  await world.sb.clearLog();
  await page.click('#root #betaSwitch');
  assert.equal(await checked(), 'false', 'the switch turns at the click');
  await page.click('#root #betaSwitch');
  assert.equal(await checked(), 'true');
  open();
  await until(async () => (await toast()) === 'Programme bêta activé : onglet « Bêtas » ajouté', 'the last choice told');
  const saves = (await world.sb.log()).filter((e) => e.path === '/functions/v1/mirl-account').map((e) => e.body);
  assert.deepEqual(saves, [
    { action: 'set_prefs', beta_opt_in: false },
    { action: 'set_prefs', beta_opt_in: true },
  ]);
  assert.equal(await checked(), 'true');
  assert.equal(await page.evaluate(() => window.__m.state.catalog.user.beta_opt_in), true);
  assert.ok(await page.$('nav.side [data-view="beta"]'));
  assert.deepEqual(problems, []);
  await context.close();
  await world.sb.reset();
});

test('preference switch: when the second save fails, the switch shows what the account holds', async () => {
  const { page, context, problems } = await openView(world, { view: 'settings', viewport: { width: 1180, height: 900 } });
  const checked = () => page.getAttribute('#root #betaSwitch', 'aria-checked');
  let open;
  const gate = new Promise((r) => (open = r));
  let requests = 0;
  await context.route(`${world.built.backendUrl}/functions/v1/mirl-account`, async (route) => {
    requests += 1;
    if (requests === 1) {
      await gate;
      await route.fallback();
    } else {
      await route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'Service momentanément indisponible.' }) });
    }
  });
  await world.sb.clearLog();
  await page.click('#root #betaSwitch');
  await page.click('#root #betaSwitch');
  open();
  await until(() => page.evaluate(() => document.getElementById('toast').textContent === 'Service momentanément indisponible.'), 'the failure told');
  await until(async () => (await checked()) === 'false', 'the switch back to the saved value');
  assert.equal(await page.evaluate(() => window.__m.state.catalog.user.beta_opt_in), false);
  const saves = (await world.sb.log()).filter((e) => e.path === '/functions/v1/mirl-account').map((e) => e.body);
  assert.deepEqual(saves, [{ action: 'set_prefs', beta_opt_in: false }]);
  assert.deepEqual(problems.filter((p) => !/500/.test(p)), []);
  await context.close();
  await world.sb.reset();
});

test('preference switch: a save that answers after sign-out tells nothing and saves nothing more', async () => {
  const { page, context, problems } = await openView(world, { view: 'settings', viewport: { width: 1180, height: 900 } });
  let open;
  const gate = new Promise((r) => (open = r));
  await context.route(`${world.built.backendUrl}/functions/v1/mirl-account`, async (route) => {
    await gate;
    await route.fallback();
  });
  await world.sb.clearLog();
  await page.click('#root #betaSwitch');
  await page.click('#root #betaSwitch');
  await page.click('#root nav.side [data-view="account"]');
  await page.click('#root #logout');
  await until(() => page.$('#root #loginSubmit'), 'the sign-in screen');
  await page.evaluate(() => {
    document.getElementById('toast').textContent = '';
  });
  open();
  await new Promise((r) => setTimeout(r, 600));
  assert.equal(await page.evaluate(() => document.getElementById('toast').textContent), '', 'no toast behind the sign-in screen');
  assert.ok(await page.$('#root #loginSubmit'));
  const saves = (await world.sb.log()).filter((e) => e.path === '/functions/v1/mirl-account' && e.body?.action === 'set_prefs');
  assert.deepEqual(saves.map((e) => e.body), [{ action: 'set_prefs', beta_opt_in: false }], 'the choice made before sign-out is not sent once signed out');
  assert.deepEqual(problems, []);
  await context.close();
  await world.sb.reset();
});

test('a desktop that cannot open addresses: the showcase buttons tell it in the page\'s words, the system\'s text only in the console', async () => {
  const expected = {
    fr: (host) => `Impossible d'ouvrir le lien vers ${host} : aucune application n'a répondu.`,
    en: (host) => `Couldn't open the link to ${host}: no application answered.`,
  };
  for (const lang of ['fr', 'en']) {
    const { page, context, problems } = await openView(world, { view: 'tools', lang, viewport: { width: 1180, height: 900 } });
    const notes = [];
    page.on('console', (msg) => msg.type() === 'warning' && notes.push(msg.text()));
    await page.evaluate(() => window.__fakeShell.fail('open', 'Operation not supported'));
    const button = page.locator('#root .main [data-open]').first();
    const address = await button.getAttribute('data-open');
    await button.click();
    const want = expected[lang](new URL(address).host);
    await until(() => page.evaluate((t) => document.getElementById('toast').textContent === t, want), `the toast ${want}`);
    await page.screenshot({ path: join(shotsDir, `open-failed-${lang}.png`) });
    assert.deepEqual(notes, [`Opening ${address} failed: Operation not supported`]);
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test('preference switch: signed out and into another account while the first save or its reload answers, nothing more is sent or told', async () => {
  const OTHER = 'other@kestrune.test';
  const OTHER_PASSWORD = 'other-password-1';
  // The held request: the first save itself, or the catalogue reload that follows it.
  for (const held of ['mirl-account', 'mirl-catalog']) {
    await world.sb.control('POST', '/users', { email: OTHER, password: OTHER_PASSWORD });
    const { page, context, problems } = await openView(world, { view: 'settings', viewport: { width: 1180, height: 900 } });
    let open;
    const gate = new Promise((r) => (open = r));
    let waiting = false;
    // The backend answers at once (the first account was still signed in); the answer arrives late.
    await context.route(`${world.built.backendUrl}/functions/v1/${held}`, async (route) => {
      if (waiting) return route.fallback();
      waiting = true;
      return forwardToStandin(route, world, gate);
    });
    await world.sb.clearLog();
    await page.click('#root #betaSwitch');
    await until(() => waiting, `the held ${held}`);
    // A second choice while the first is on its way: the save would run again with it.
    await page.click('#root #betaSwitch');
    await page.click('#root nav.side [data-view="account"]');
    await page.click('#root #logout');
    await page.waitForSelector('#root #loginSubmit');
    await page.fill('#email', OTHER);
    await page.fill('#password', OTHER_PASSWORD);
    await page.click('#loginSubmit');
    await page.waitForSelector('#root .app .main .main-head');
    await page.evaluate(() => (document.getElementById('toast').textContent = ''));
    open();
    await new Promise((r) => setTimeout(r, 600));
    const saves = (await world.sb.log()).filter((e) => e.path === '/functions/v1/mirl-account' && e.body?.action === 'set_prefs');
    assert.deepEqual(saves.map((e) => [e.auth?.email, e.body]), [[DEMO, { action: 'set_prefs', beta_opt_in: false }]], `held ${held}: only the first account's first choice is sent`);
    assert.equal(await page.evaluate(() => document.getElementById('toast').textContent), '', `held ${held}: nothing told to the next account`);
    assert.deepEqual(problems, []);
    await context.close();
    await world.sb.reset();
  }
});

test('the row menu of a row at the bottom of the window opens upward, above its button; higher up it opens below', async () => {
  const disk = { plugins: { Brume: '2.4.1', Sillage: '1.0.0', Greve: '1.0.3' }, apps: {} };
  const { page, context, problems } = await openView(world, { view: 'plugins', disk, viewport: { width: 1180, height: 700 } });
  const place = () =>
    page.evaluate(() => {
      const main = document.querySelector('#root .main').getBoundingClientRect();
      const menu = document.querySelector('#root .menu');
      const box = menu.getBoundingClientRect();
      const more = document.querySelector(`#root [data-more="${window.__m.state.menuFor}"]`).getBoundingClientRect();
      return { up: menu.classList.contains('up'), inside: box.top >= main.top && box.bottom <= main.bottom, above: box.bottom <= more.top, below: box.top >= more.bottom };
    });
  await page.$eval('#root .main', (m) => (m.scrollTop = m.scrollHeight));
  await page.click('#root [data-more="greve"]');
  assert.deepEqual(await place(), { up: true, inside: true, above: true, below: false });
  await page.screenshot({ path: join(shotsDir, 'row-menu-up.png') });
  // The entries still act: a click on one closes the menu.
  await page.click('#root .menu [data-menu="notes"]');
  assert.equal(await page.$$eval('#root .menu', (m) => m.length), 0);

  await page.setViewportSize({ width: 1180, height: 1500 });
  await page.click('#root [data-more="greve"]');
  assert.deepEqual(await place(), { up: false, inside: true, above: false, below: true });
  assert.deepEqual(problems, []);
  await context.close();
});
