// Product rows in Debian's chromium: the page built with the test settings, the backend
// stand-in on its loopback port, the fake shell in place of the native side.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openPage } from '../harness/browser.mjs';
import { addFakeShell } from '../harness/fake-shell.mjs';
import { startPageServer } from '../harness/server.mjs';
import { outputDir, webRoot } from '../harness/dist.mjs';
import { memoryStorage } from '../backend/standin.mjs';
import { startStandin } from '../../../../tools/backend-standin/server.mjs';
import { demoDir } from '../../../../tools/backend-standin/lib/data.mjs';
import { makeBackend, STORAGE_KEY } from '../../src/backend/client.js';
import { defaultSettingsFile, pageSettings } from '../../tools/settings.mjs';
import { pagePolicy } from '../harness/policy.mjs';

const dataDir = fileURLToPath(new URL('./data', import.meta.url));
const distDir = join(outputDir, 'dist-test-profile');
const DEMO = 'demo@kestrune.test';
const PASSWORD = 'demo-password-1';

// Node 20 has no WebSocket; the page opens no realtime channel.
class NoWebSocket {
  constructor() {
    throw new Error('no realtime channel');
  }
}

let browser;
let server;
let standin;

async function control(method, path, body) {
  const res = await fetch(`${standin.url}/__standin${path}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status}`);
  return res.json();
}

/**
 * The page built with the test settings, its backend moved to `backendUrl` (a stand-in on a
 * free port, so that runs beside other users of the usual port do not collide).
 */
function buildTestPage(outDir, backendUrl) {
  const settings = JSON.parse(readFileSync(defaultSettingsFile, 'utf8'));
  settings.profiles.test.backendUrl = backendUrl;
  const file = join(outputDir, 'rows-settings.json');
  writeFileSync(file, JSON.stringify(settings));
  const built = spawnSync('npx', ['vite', 'build', '--outDir', outDir, '--logLevel', 'error'], {
    cwd: webRoot,
    env: { ...process.env, MIRL_SETTINGS_PROFILE: 'test', MIRL_SETTINGS_FILE: file },
    encoding: 'utf8',
  });
  if (built.status !== 0) throw new Error(`page build failed: ${built.stderr}`);
}

before(async () => {
  mkdirSync(outputDir, { recursive: true });
  const settings = pageSettings({ profile: 'test' });
  const origins = [];
  standin = await startStandin({ port: 0, anonKey: settings.backendAnonKey, demoPassword: PASSWORD, origins, dataDirs: [demoDir, dataDir] });
  buildTestPage(distDir, standin.url);
  const policy = pagePolicy().replace('http://127.0.0.1:54321', standin.url);
  server = await startPageServer({ root: distDir, policy });
  standin.addOrigin(server.url);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await standin?.close();
});

beforeEach(() => control('POST', '/reset'));

// In the page: what is on this "disk", answered by the fake shell's commands.
function pageDisk(initial) {
  const disk = { plugins: { ...initial.plugins }, legacy: new Set(initial.legacy ?? []), apps: { ...initial.apps }, failInstall: initial.failInstall ?? [] };
  window.__disk = disk;
  const shell = window.__fakeShell;
  shell.answer('install_location', { platform: 'macos', vst3: '/home/u/Library/Audio/Plug-Ins/VST3', au: null, custom: false });
  shell.answer('scan_installed', ({ products }) =>
    Object.fromEntries(
      products.map((p) => [p.id, { version: disk.plugins[p.name] ?? null, bundles: [], has_legacy_system_copy: disk.legacy.has(p.name) }]),
    ),
  );
  shell.answer('detect_external', ({ items }) =>
    Object.fromEntries(items.map((i) => [i.id, disk.apps[i.name] ?? { installed: false, version: null, latest: null }])),
  );
  shell.answer('install_release', ({ args }) => {
    if (disk.failInstall?.includes(args.product_id)) throw 'La somme de contrôle du paquet ne correspond pas.';
    disk.installs = [...(disk.installs ?? []), args.product_id];
    if (args.kind === 'installer') disk.apps[args.name] = { installed: true, version: args.version, latest: null };
    else disk.plugins[args.name] = args.version;
    return { version: args.version, bundles: [], has_legacy_system_copy: false };
  });
  shell.answer('uninstall_product', ({ name }) => {
    delete disk.plugins[name];
    return { version: null, bundles: [], has_legacy_system_copy: false };
  });
  shell.answer('remove_legacy_copy', ({ name }) => {
    disk.legacy.delete(name);
    return { version: disk.plugins[name] ?? null, bundles: [], has_legacy_system_copy: false };
  });
}

/** A session made by the real client, to hand to the page through its storage. */
async function signIn() {
  const storage = memoryStorage();
  const settings = pageSettings({ profile: 'test' });
  const backend = makeBackend({ url: standin.url, anonKey: standin.anonKey, siteUrl: settings.siteUrl, lang: () => 'fr', storage, userAgent: 'Macintosh', webSocket: NoWebSocket });
  await backend.signIn(DEMO, PASSWORD);
  await backend.client.auth.stopAutoRefresh();
  return storage.getItem(STORAGE_KEY);
}

/** Opens the signed-in page on the plug-in list (or the apps), with what the disk holds. */
async function open(disk, view = 'plugins', locale = 'fr-FR') {
  const sessionText = await signIn();
  const context = await browser.newContext({ viewport: { width: 1100, height: 900 }, locale });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(err.message));
  page.on('console', (msg) => msg.type() === 'error' && problems.push(msg.text()));
  await addFakeShell(page);
  await page.addInitScript(({ key, value }) => localStorage.setItem(key, value), { key: STORAGE_KEY, value: sessionText });
  await page.addInitScript(`(${pageDisk.toString()})(${JSON.stringify(disk)})`);
  await page.goto(`${server.url}/`);
  // The list screens belong to the views part; a plain list of rows stands in for them here.
  await page.evaluate(async (v) => {
    const script = [...document.scripts].find((s) => s.src.includes('/assets/index-'))?.src;
    const m = await import(script ?? [...document.querySelectorAll('link[rel=modulepreload]')][0].href);
    window.__page = m;
    const list = (filter) => () => {
      const rows = m.state.catalog.products.filter(filter).map((p) => m.rows.productRow(p));
      const Markup = rows[0].constructor;
      return new Markup(`<div class="list">${rows.join('')}</div>`);
    };
    m.hooks.views.plugins = list((p) => !p.category);
    m.hooks.views.apps = list((p) => p.category);
    m.state.view = v;
    m.render();
  }, view);
  try {
    await page.waitForSelector('[data-row]', { timeout: 10000 });
  } catch (err) {
    const root = await page.evaluate(() => document.getElementById('root').innerHTML.slice(0, 500));
    throw new Error(`no rows: ${problems.join(' | ')} | ${root}`);
  }
  return { page, context, problems };
}

/** Waits until the toast shows this text (an earlier toast may still be on screen). */
const toastSays = (page, text) =>
  page
    .waitForFunction((t) => !document.getElementById('toast').hidden && document.getElementById('toast').textContent === t, text, { timeout: 5000 })
    .catch(async () => assert.fail(`toast: ${await page.evaluate(() => document.getElementById('toast').textContent)}, not ${text}`));
const invokes = (page, command) => page.evaluate((c) => window.__fakeShell.invokes(c).map((x) => x.args), command);
const rowText = (page, id) => page.locator(`[data-row="${id}"] .row-main`).innerText();

test('install with live progress; another product\'s events do not move the bar', async () => {
  const { page, context, problems } = await open({ plugins: { Brume: '2.4.1', Sillage: '1.2.0' } });
  await page.evaluate(() => window.__fakeShell.hold('install_release'));
  await page.click('[data-act="install"][data-id="greve"]');
  await page.waitForFunction(() => window.__fakeShell.invokes('install_release').length === 1);
  const [args] = await invokes(page, 'install_release');
  assert.deepEqual(Object.keys(args.args), ['product_id', 'url', 'sha256', 'size_bytes', 'version', 'name']);
  assert.equal(args.args.name, 'Greve');

  await page.evaluate(() => {
    window.__fakeShell.emit('install-progress', { product_id: 'greve', phase: 'download', received: 400000, total: 1000000 });
    window.__fakeShell.emit('install-progress', { product_id: 'sillage', phase: 'download', received: 990000, total: 1000000 });
  });
  await page.waitForFunction(() => document.querySelector('[data-row="greve"] .progress[role="status"]')?.textContent.includes('Téléchargement 40 %'));
  assert.equal(await page.locator('[data-row="greve"] .bar > span').getAttribute('style'), 'width: 38%');
  assert.equal(await page.locator('[data-row="sillage"] .progress').count(), 0);
  // A second click cannot start a second install: the row has no button now.
  assert.equal(await page.locator('[data-row="greve"] [data-act]').count(), 0);
  await page.screenshot({ path: join(outputDir, 'rows-progress.png') });

  await page.evaluate(() => window.__fakeShell.emit('install-progress', { product_id: 'greve', phase: 'install', received: 1000000, total: 1000000 }));
  await page.waitForFunction(() => document.querySelector('[data-row="greve"]').textContent.includes('Installation…'));
  await page.evaluate(() => window.__fakeShell.release('install_release', { value: null }));
  await toastSays(page, 'Greve 1.0.3 est installé');
  await page.waitForFunction(() => document.querySelector('[data-row="greve"] .ok'));
  assert.match(await rowText(page, 'greve'), /1\.0\.3\s*dernière version/);
  assert.equal(await page.evaluate(() => window.__fakeShell.listenerCount('install-progress')), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a refused install shows the backend\'s text and downloads nothing', async () => {
  await control('POST', '/faults', { path: '/functions/v1/mirl-install', status: 403, body: { error: 'Ce plugin n\'est pas disponible pour ton compte.' } });
  const { page, context } = await open({ plugins: {} });
  await page.click('[data-act="install"][data-id="greve"]');
  await toastSays(page, 'Ce plugin n\'est pas disponible pour ton compte.');
  await page.waitForSelector('[data-row="greve"] [data-act="install"]');
  assert.equal((await invokes(page, 'install_release')).length, 0);
  await context.close();
});

test('a failed install shows the page\'s text for its kind in the interface language, the native text only in the console', async () => {
  // [native error text, French toast, English toast]: the application's own messages are shown
  // (translated), texts of the argument check, the HTTP client and the system are not.
  const cases = [
    ['Le fichier téléchargé est abîmé (empreinte différente). Réessaie.', 'Le fichier téléchargé est abîmé (empreinte différente). Réessaie.', 'The downloaded file is damaged (checksum mismatch). Try again.'],
    [
      'invalid args `args` for command `install_release`: field `size_bytes`: invalid value: integer `-1`, expected u64',
      "Réponse du serveur inutilisable : rien n'a été modifié. Réessaie plus tard.",
      "The server's answer can't be used: nothing was changed. Try again later.",
    ],
    [
      'SSL certificate problem: unable to get local issuer certificate',
      'Le téléchargement a échoué. Vérifie ta connexion internet, puis réessaie.',
      'The download failed. Check your internet connection, then try again.',
    ],
  ];
  for (const [locale, column] of [['fr-FR', 1], ['en-US', 2]]) {
    const { page, context } = await open({ plugins: {} }, 'plugins', locale);
    const notes = [];
    page.on('console', (msg) => msg.type() === 'warning' && notes.push(msg.text()));
    for (const [i, entry] of cases.entries()) {
      await page.evaluate((text) => window.__fakeShell.fail('install_release', text), entry[0]);
      await page.click('[data-act="install"][data-id="greve"]');
      await toastSays(page, entry[column]);
      if (i === 1) await page.screenshot({ path: join(outputDir, `rows-install-failed-${locale}.png`) });
      await page.waitForSelector('[data-row="greve"] [data-act="install"]');
    }
    assert.deepEqual(notes, cases.slice(1).map(([text]) => `The command install_release failed: ${text}`));
    await context.close();
  }
});

test('update all: one after another, a failure in the middle, never an App Store app', async () => {
  const { page, context } = await open({
    plugins: { Brume: '2.0.0', Sillage: '1.0.0', Greve: '1.0.0' },
    apps: { Amarre: { installed: true, version: '3.0.0', latest: null }, Sonde: { installed: true, version: '1.0.0', latest: '2.0.0' } },
    failInstall: ['sillage'],
  });
  await page.evaluate(() => {
    // The button of the plug-in screen is the views part's; this one has the same id.
    document.querySelector('.main').insertAdjacentHTML('afterbegin', '<button id="updateAll">Tout mettre à jour</button>');
  });
  await page.click('#updateAll');
  await page.waitForFunction(() => (window.__disk.installs ?? []).length === 3);
  await page.waitForFunction(() => Object.keys(window.__page.state.busy).length === 0);
  const order = (await invokes(page, 'install_release')).map((a) => a.args.product_id);
  assert.deepEqual(order, ['brume', 'sillage', 'greve', 'amarre']);
  assert.deepEqual(await page.evaluate(() => window.__disk.installs), ['brume', 'greve', 'amarre']);
  const log = await control('GET', '/log');
  const asked = log.filter((e) => e.path === '/functions/v1/mirl-install').map((e) => e.body.product_id);
  assert.deepEqual(asked, ['brume', 'sillage', 'greve', 'amarre']);
  assert.match(await rowText(page, 'sillage'), /1\.0\.0 → 1\.2\.0/);
  assert.match(await rowText(page, 'greve'), /1\.0\.3/);
  await context.close();
});

test('uninstall with a failing report still rescans and says so; old-copy removal', async () => {
  await control('POST', '/faults', { path: '/functions/v1/mirl-account', status: 500, body: { error: 'boom' } });
  const { page, context } = await open({ plugins: { Greve: '1.0.3', Brume: '2.4.1' }, legacy: ['Brume'] });
  await page.click('[data-more="greve"]');
  await page.click('[data-menu="uninstall"][data-id="greve"]');
  await toastSays(page, 'Greve est désinstallé');
  await page.waitForSelector('[data-row="greve"] [data-act="install"]');
  assert.deepEqual(await invokes(page, 'uninstall_product'), [{ productId: 'greve', name: 'Greve' }]);
  const reports = (await control('GET', '/log')).filter((e) => e.path === '/functions/v1/mirl-account');
  assert.deepEqual(reports.map((e) => [e.body.action, e.body.product_id, e.body.version, e.body.channel]), [['uninstalled', 'greve', '1.0.3', 'stable']]);

  assert.match(await page.locator('[data-row="brume"] .legacy').innerText(), /ancienne installation/);
  await page.click('[data-row="brume"] .legacy [data-menu="legacy"]');
  await toastSays(page, 'Ancienne installation supprimée');
  await page.waitForFunction(() => !document.querySelector('[data-row="brume"] .legacy'));
  assert.deepEqual(await invokes(page, 'remove_legacy_copy'), [{ name: 'Brume' }]);
  await context.close();
});

test('opening a deleted application: toast, then the open button goes', async () => {
  const { page, context } = await open({ apps: { Amarre: { installed: true, version: '3.1.0', latest: null } } }, 'apps');
  await page.waitForSelector('[data-row="amarre"] [data-act="launch"]');
  assert.match(await page.locator('[data-row="sonde"] [data-open]').innerText(), /App Store/);
  await page.evaluate(() => {
    window.__fakeShell.fail('open_external_app', "Amarre n'est pas installé");
    delete window.__disk.apps.Amarre;
  });
  await page.click('[data-row="amarre"] [data-act="launch"]');
  await toastSays(page, "Impossible d'ouvrir Amarre. Est-il toujours installé ?");
  await page.waitForFunction(() => !document.querySelector('[data-row="amarre"] [data-act="launch"]'));
  assert.deepEqual(await invokes(page, 'open_external_app'), [{ name: 'Amarre', winUninstallKey: null, bundleId: 'com.kestrune.amarre' }]);
  await page.screenshot({ path: join(outputDir, 'rows-apps.png') });
  await context.close();
});

test('signing out forgets the account: a late scan of the ended session does not land', async () => {
  const { page, context } = await open({ plugins: { Greve: '1.0.3' } });
  await page.evaluate(() => {
    const { state } = window.__page;
    state.openNotes.add('greve');
    state.menuFor = 'greve';
    window.__fakeShell.hold('scan_installed');
    window.__pendingScan = window.__page.hooks.loadCatalog().catch(() => {});
  });
  await page.waitForFunction(() => window.__fakeShell.invokes('scan_installed').length >= 2);
  // The sign-out button of the account screen (the settings part's), with its id.
  // Put in and pressed in one step: a render in between would take it out again.
  await page.evaluate(() => {
    document.querySelector('.main').insertAdjacentHTML('afterbegin', '<button id="logout">Déconnexion</button>');
    document.getElementById('logout').click();
  });
  await page.waitForFunction(() => window.__page.state.catalog === null && window.__page.state.menuFor === null);
  await page.evaluate(() => window.__fakeShell.release('scan_installed', { value: { greve: { version: '9.9.9', bundles: [], has_legacy_system_copy: false } } }));
  await page.evaluate(() => window.__pendingScan);
  const after = await page.evaluate(() => {
    const { state } = window.__page;
    return { local: state.local, purchases: state.purchases, notes: state.openNotes.size, busy: state.busy, journal: state.journal };
  });
  assert.deepEqual(after, { local: {}, purchases: [], notes: 0, busy: {}, journal: null });
  await context.close();
});

test('uninstall and old-copy removal chosen again while they run: the menu has closed, nothing runs twice', async () => {
  // [menu entry, native command, product, what shows once it ended]
  const cases = [
    ['uninstall', 'uninstall_product', 'greve', 'Greve est désinstallé'],
    ['legacy', 'remove_legacy_copy', 'brume', 'Ancienne installation supprimée'],
  ];
  for (const [entry, command, id, toast] of cases) {
    await control('POST', '/reset');
    const { page, context, problems } = await open({ plugins: { Greve: '1.0.3', Brume: '2.4.1' }, legacy: ['Brume'] });
    await page.evaluate((c) => window.__fakeShell.hold(c), command);
    await page.click(`[data-more="${id}"]`);
    await page.click(`.menu [data-menu="${entry}"][data-id="${id}"]`);
    await page.waitForFunction((c) => window.__fakeShell.invokes(c).length === 1, command);
    assert.equal(await page.locator('.menu').count(), 0, `${entry}: the menu closes at the choice`);
    // Chosen again from the menu opened again, and for the old copy from the row's own link.
    await page.click(`[data-more="${id}"]`);
    await page.click(`.menu [data-menu="${entry}"][data-id="${id}"]`);
    assert.equal(await page.locator('.menu').count(), 0);
    if (entry === 'legacy') await page.click(`[data-row="${id}"] .legacy [data-menu="legacy"]`);
    await page.evaluate((c) => window.__fakeShell.release(c, { value: null }), command);
    await toastSays(page, toast);
    // Nothing runs any more, also once the reactions queued until now have run.
    await page.waitForFunction(() => Object.keys(window.__page.state.busy).length === 0);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.equal(await page.evaluate(() => Object.keys(window.__page.state.busy).length), 0, entry);
    assert.equal((await invokes(page, command)).length, 1, entry);
    const reports = (await control('GET', '/log')).filter((e) => e.path === '/functions/v1/mirl-account');
    assert.equal(reports.length, entry === 'uninstall' ? 1 : 0, `${entry}: reports to the backend`);
    assert.deepEqual(problems, []);
    await context.close();
  }
});
