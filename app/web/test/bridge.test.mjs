// The native bridge: the desktop bridge against the fake of the shell's interface (exact
// commands and argument objects, subscriptions), and the simulated bridge's canned answers.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { pageSettings } from '../tools/settings.mjs';
import { installFakeShell, removeFakeShell } from './harness/fake-shell.mjs';

globalThis.__MIRL_CONFIG__ = pageSettings({ profile: 'test' });
const { AppError, DesktopBridge, SimulatedBridge, selectBridge, simulatedInstalls } = await import('../src/bridge/index.js');

const release = { product_id: 'tobrel', url: 'https://dl.example/tobrel.zip', sha256: 'ab'.repeat(32), size_bytes: 1400, version: '3.1.0', extra: 1 };
const flush = () => new Promise((resolve) => setImmediate(resolve));
async function until(condition) {
  // The shell's modules load on first use; give them time.
  for (let i = 0; i < 400 && !condition(); i++) await new Promise((resolve) => setTimeout(resolve, 5));
  assert.ok(condition(), 'condition not reached');
}

beforeEach(() => removeFakeShell(globalThis));

test('selectBridge gives the desktop bridge only inside the shell', () => {
  assert.ok(selectBridge() instanceof SimulatedBridge);
  installFakeShell(globalThis);
  assert.ok(selectBridge() instanceof DesktopBridge);
});

test('each operation invokes its command with the exact argument object', async () => {
  const shell = installFakeShell(globalThis, {
    answers: { scan_installed: { tobrel: { version: '1.0.0', bundles: [], has_legacy_system_copy: false } } },
  });
  const b = new DesktopBridge();
  const table = [
    [() => b.scan([{ id: 'tobrel', name: 'Tobrel', category: 'x' }]), 'scan_installed', { products: [{ id: 'tobrel', name: 'Tobrel' }] }],
    [() => b.detectExternal([{ id: 'y', kind: 'app', name: 'Yselle' }]), 'detect_external', { items: [{ id: 'y', kind: 'app', name: 'Yselle' }] }],
    [() => b.uninstall('tobrel', 'Tobrel'), 'uninstall_product', { productId: 'tobrel', name: 'Tobrel' }],
    [() => b.openApp('Yselle'), 'open_external_app', { name: 'Yselle', winUninstallKey: null, bundleId: null }],
    [() => b.openApp('Yselle', 'Key', 'com.y'), 'open_external_app', { name: 'Yselle', winUninstallKey: 'Key', bundleId: 'com.y' }],
    [() => b.removeLegacy('Tobrel'), 'remove_legacy_copy', { name: 'Tobrel' }],
    [() => b.latestRelease(), 'mirl_latest', {}],
    [() => b.installLocation(), 'install_location', {}],
    [() => b.chooseVst3Folder(true), 'choose_vst3_folder', { reset: true }],
    [() => b.openCheckout('https://pay.example/x', 'Paiement'), 'open_checkout', { url: 'https://pay.example/x', title: 'Paiement' }],
    [() => b.closeCheckout(), 'close_checkout', {}],
    [() => b.yselleCheckout('tok', 'pro', 'price_1', 'subscription'), 'yselle_checkout', { token: 'tok', planKey: 'pro', priceId: 'price_1', mode: 'subscription' }],
    [() => b.setTrayLanguage('en'), 'set_tray_language', { lang: 'en' }],
  ];
  for (const [run, command, args] of table) {
    shell.calls.length = 0;
    await run();
    assert.deepEqual(shell.invokes(), [{ kind: 'invoke', command, args }], command);
  }
  // "bundleId" is sent as null, not left out.
  shell.calls.length = 0;
  await b.openApp('Yselle', undefined, undefined);
  assert.ok(Object.hasOwn(shell.invokes()[0].args, 'bundleId'));
  assert.deepEqual(await b.scan([{ id: 'tobrel', name: 'Tobrel' }]), { tobrel: { version: '1.0.0', bundles: [], has_legacy_system_copy: false } });
});

test('a native failure: the application\'s own messages as they are; other texts give the page\'s own, the text to the console', async () => {
  const { setLang, t } = await import('../src/i18n/index.js');
  const damaged = 'Le fichier téléchargé est abîmé (empreinte différente). Réessaie.';
  const refusedDownload = 'Téléchargement refusé (403 Forbidden). Le lien a peut-être expiré : réessaie.';
  const adminOnly = 'Autorisation administrateur : uniquement sous Windows.';
  // [command, operation, error text of the native side, what the page's AppError says (null: the text itself)]
  const cases = [
    ['install_release', (b) => b.install(release, 'Tobrel', null), damaged, null],
    ['install_release', (b) => b.install(release, 'Tobrel', null), refusedDownload, null],
    ['install_release', (b) => b.install(release, 'Tobrel', null), adminOnly, null],
    ['install_release', (b) => b.install(release, 'Tobrel', null), "L'installation de Amarre a échoué. installer: the package is damaged", null],
    ['install_release', (b) => b.install(release, 'Tobrel', null), 'Archive illisible : Not a zip archive', null],
    ['yselle_checkout', (b) => b.yselleCheckout('tok', 'pro', 'p', 'subscription'), 'already_subscribed', null],
    ['install_release', (b) => b.install(release, 'Tobrel', null), 'invalid args `args` for command `install_release`: field `size_bytes`: invalid type: floating point `-1.5`, expected u64', 'err.badAnswer'],
    ['scan_installed', (b) => b.scan([{ id: 'x', name: 'X' }]), 'invalid args `products` for command `scan_installed`: invalid type: integer `7`, expected a string', 'err.badAnswer'],
    ['install_release', (b) => b.install(release, 'Tobrel', null), 'Could not resolve host: dl.example', 'err.download'],
    ['install_release', (b) => b.install(release, 'Tobrel', null), 'OpenSSL/3.0.15: error:0A000086:SSL routines::certificate verify failed', 'err.download'],
    ['install_release', (b) => b.install(release, 'Tobrel', null), 'No space left on device (os error 28)', 'err.files'],
    ['uninstall_product', (b) => b.uninstall('tobrel', 'Tobrel'), 'Permission denied (os error 13)', 'err.files'],
    ['uninstall_product', (b) => b.uninstall('tobrel', 'Tobrel'), 'channel closed', 'err.failed'],
    ['uninstall_product', (b) => b.uninstall('tobrel', 'Tobrel'), 'Impossible de supprimer Tobrel', 'err.failed'],
  ];
  const notes = [];
  const warn = console.warn;
  console.warn = (text) => notes.push(text);
  try {
    for (const lang of ['fr', 'en']) {
      setLang(lang);
      for (const [command, run, text, key] of cases) {
        installFakeShell(globalThis, { failures: { [command]: text } });
        notes.length = 0;
        await assert.rejects(run(new DesktopBridge()), (e) => {
          assert.ok(e instanceof AppError, text);
          assert.equal(e.code, 'error');
          assert.equal(e.message, key === null ? text : t(key), `${lang}: ${text}`);
          return true;
        });
        assert.deepEqual(notes, key === null ? [] : [`The command ${command} failed: ${text}`], text);
        removeFakeShell(globalThis);
      }
    }
  } finally {
    console.warn = warn;
    setLang('fr');
  }
});

test('tray language and checkout closing never fail; an address the system cannot open gives the page\'s text', async () => {
  const shell = installFakeShell(globalThis, { failures: { set_tray_language: 'x', close_checkout: 'y' } });
  const b = new DesktopBridge();
  await b.setTrayLanguage('fr');
  await b.closeCheckout();
  const notes = [];
  const warn = console.warn;
  console.warn = (text) => notes.push(text);
  try {
    await assert.rejects(b.openUrl('javascript:alert(1)'), (e) => e instanceof AppError && e.code === 'open' && e.message === "Impossible d'ouvrir le lien vers javascript:alert(1) : aucune application n'a répondu.");
  } finally {
    console.warn = warn;
  }
  assert.deepEqual(notes, ['Opening javascript:alert(1) failed: not allowed to open javascript:alert(1) with the system']);
  assert.deepEqual(shell.calls.at(-1), { kind: 'open', command: 'open', args: { url: 'javascript:alert(1)' } });
  assert.equal(await b.appVersion(), '0.2.46');
});

test('install sends the release in order, no kind for a plug-in, and keeps only its own progress', async () => {
  const shell = installFakeShell(globalThis);
  const b = new DesktopBridge();
  shell.hold('install_release');
  const seen = [];
  const done = b.install(release, 'Tobrel', (p) => seen.push(p), undefined);
  await until(() => shell.invokes('install_release').length === 1);
  assert.equal(shell.listenerCount('install-progress'), 1);
  shell.emit('install-progress', { product_id: 'other', phase: 'download', received: 5, total: 9 });
  shell.emit('install-progress', { product_id: 'tobrel', phase: 'download', received: 100, total: 1400 });
  shell.emit('install-progress', { product_id: 'tobrel', phase: 'install', received: 1400, total: 1400 });
  shell.release('install_release', { value: { name: 'Tobrel' } });
  assert.equal(await done, undefined);
  assert.deepEqual(seen.map((p) => [p.product_id, p.phase, p.received]), [['tobrel', 'download', 100], ['tobrel', 'install', 1400]]);
  assert.equal(shell.listenerCount('install-progress'), 0);
  const { args } = shell.invokes('install_release')[0].args;
  assert.deepEqual(Object.keys(args), ['product_id', 'url', 'sha256', 'size_bytes', 'version', 'name']);
  assert.deepEqual(args, { product_id: 'tobrel', url: release.url, sha256: release.sha256, size_bytes: 1400, version: '3.1.0', name: 'Tobrel' });

  // An application: kind "installer".
  shell.calls.length = 0;
  await b.install({ ...release, product_id: 'yselle' }, 'Yselle', null, 'app');
  assert.equal(shell.invokes('install_release')[0].args.args.kind, 'installer');
  shell.calls.length = 0;
  await b.install(release, 'Tobrel', null, 'plugin');
  assert.equal(Object.hasOwn(shell.invokes('install_release')[0].args.args, 'kind'), false);
});

test('a failed install or self-update removes its subscription before the failure arrives', async () => {
  const shell = installFakeShell(globalThis, { failures: { install_release: 'Le fichier téléchargé est abîmé (empreinte différente). Réessaie.', mirl_self_update: 'Vérification impossible (503 Service Unavailable).' } });
  const b = new DesktopBridge();
  await assert.rejects(
    b.install(release, 'Tobrel', () => {}),
    (e) => {
      assert.equal(shell.listenerCount('install-progress'), 0);
      return e instanceof AppError && e.message === 'Le fichier téléchargé est abîmé (empreinte différente). Réessaie.';
    },
  );
  await assert.rejects(b.selfUpdate(() => {}), (e) => e.message === 'Vérification impossible (503 Service Unavailable).' && shell.listenerCount('mirl-update-progress') === 0);

  shell.answer('mirl_self_update', false);
  shell.hold('mirl_self_update');
  const progress = [];
  const pending = b.selfUpdate((received, total) => progress.push([received, total]));
  await until(() => shell.invokes('mirl_self_update').length === 2);
  shell.emit('mirl-update-progress', { received: 10, total: null });
  shell.emit('mirl-update-progress', { received: 20, total: 40 });
  shell.release('mirl_self_update', { value: false });
  assert.equal(await pending, false);
  assert.deepEqual(progress, [[10, null], [20, 40]]);
  assert.equal(shell.listenerCount('mirl-update-progress'), 0);
});

test('deep links: the start-up links first, then each new one in order; unreadable start-up links count as none', async () => {
  let shell = installFakeShell(globalThis, { startupLinks: ['kestrunemirl://auth?code=1', 'kestrunemirl://auth?code=2'] });
  const got = [];
  await new DesktopBridge().onDeepLink((url) => got.push(url));
  shell.deepLink(['kestrunemirl://a', 'kestrunemirl://b']);
  shell.deepLink(['kestrunemirl://c']);
  assert.deepEqual(got, ['kestrunemirl://auth?code=1', 'kestrunemirl://auth?code=2', 'kestrunemirl://a', 'kestrunemirl://b', 'kestrunemirl://c']);

  removeFakeShell(globalThis);
  shell = installFakeShell(globalThis, { startupLinksFail: true });
  const later = [];
  await new DesktopBridge().onDeepLink((url) => later.push(url));
  shell.deepLink(['kestrunemirl://late']);
  assert.deepEqual(later, ['kestrunemirl://late']);
});

test('deep links that arrive while the start-up links are read wait for them, in order, and none is lost', async () => {
  for (const startupLinks of [['kestrunemirl://auth?code=start'], null]) {
    removeFakeShell(globalThis);
    const shell = installFakeShell(globalThis, { startupLinks, startupLinksHeld: true });
    const got = [];
    const subscribing = new DesktopBridge().onDeepLink((url) => got.push(url));
    await until(() => shell.listenerCount('deep-link://new-url') === 1);
    shell.deepLink(['kestrunemirl://auth?code=early1', 'kestrunemirl://reset?code=early2']);
    shell.deepLink(['kestrunemirl://confirmed?code=early3']);
    assert.deepEqual(got, [], 'nothing before the start-up links');
    shell.releaseStartupLinks();
    await subscribing;
    shell.deepLink(['kestrunemirl://late']);
    assert.deepEqual(got, [
      ...(startupLinks ?? []),
      'kestrunemirl://auth?code=early1',
      'kestrunemirl://reset?code=early2',
      'kestrunemirl://confirmed?code=early3',
      'kestrunemirl://late',
    ]);
  }
});

test('tray and checkout events reach their handlers', async () => {
  const shell = installFakeShell(globalThis);
  const b = new DesktopBridge();
  const got = [];
  await b.onTray((p) => got.push(['tray', p]));
  await b.onCheckoutClosed((...args) => got.push(['closed', args.length]));
  await b.onCheckoutReturned((url) => got.push(['returned', url]));
  shell.emit('tray', 'settings');
  shell.emit('checkout-closed', null);
  shell.emit('checkout-returned', 'https://kestrune.com/account?ok=1');
  assert.deepEqual(got, [['tray', 'settings'], ['closed', 0], ['returned', 'https://kestrune.com/account?ok=1']]);
});

function simulated() {
  const delays = [];
  const opened = [];
  const events = [];
  const win = { open: (...a) => opened.push(a), dispatchEvent: (e) => events.push(e.type) };
  let pending = [];
  const sleep = (ms) => {
    delays.push(ms);
    return new Promise((resolve) => pending.push(resolve));
  };
  const tick = async () => {
    const now = pending;
    pending = [];
    for (const resolve of now) resolve();
    await flush();
  };
  return { bridge: new SimulatedBridge({ win, sleep }), delays, opened, events, tick, pendingCount: () => pending.length };
}

test('simulated scan: the seven plug-ins installed, morvelle with an old system-wide copy', async () => {
  const { bridge } = simulated();
  const ids = [...Object.keys(simulatedInstalls), 'tobrel'];
  const scan = await bridge.scan(ids.map((id) => ({ id, name: id })));
  assert.equal(Object.keys(simulatedInstalls).length, 7);
  for (const [id, version] of Object.entries(simulatedInstalls)) {
    assert.deepEqual(scan[id], { version, bundles: [], has_legacy_system_copy: id === 'morvelle' });
  }
  assert.deepEqual(scan.tobrel, { version: null, bundles: [], has_legacy_system_copy: false });
  await bridge.uninstall('morvelle');
  assert.deepEqual((await bridge.scan([{ id: 'morvelle', name: 'Morvelle' }])).morvelle, { version: null, bundles: [], has_legacy_system_copy: false });
});

test('simulated install: 14 download steps 90 ms apart, one install step, 400 ms, then installed', async () => {
  const s = simulated();
  const steps = [];
  const done = s.bridge.install(release, 'Tobrel', (p) => steps.push(p));
  while (s.pendingCount() > 0 || steps.length < 15) await s.tick();
  await done;
  assert.deepEqual(s.delays, [...Array(14).fill(90), 400]);
  assert.equal(s.delays.reduce((a, b) => a + b, 0), 1660);
  assert.deepEqual(steps.map((p) => p.phase), [...Array(14).fill('download'), 'install']);
  assert.deepEqual(steps.slice(0, 14).map((p) => p.received), Array.from({ length: 14 }, (_, i) => i * 100));
  assert.ok(steps.every((p) => p.total === 1400 && p.product_id === 'tobrel'));
  assert.equal(steps[14].received, 1400);
  assert.equal((await s.bridge.scan([{ id: 'tobrel', name: 'Tobrel' }])).tobrel.version, '3.1.0');
});

test('simulated answers: external, version, latest release, location, checkout', async () => {
  const s = simulated();
  const b = s.bridge;
  assert.deepEqual(await b.detectExternal([{ id: 'a' }, { id: 'b' }]), { a: { installed: true, version: '1.0.8', latest: '1.0.8' } });
  assert.deepEqual(await b.detectExternal([]), {});
  assert.equal(await b.appVersion(), '0.2.46');
  assert.deepEqual(await b.latestRelease(), { version: '0.2.46', url: 'http://127.0.0.1:54330/mirl/', notes: { fr: [], en: [] } });
  assert.equal(await b.selfUpdate(() => {}), false);
  const location = { platform: 'macos', vst3: '~/Library/Audio/Plug-Ins/VST3', au: '~/Library/Audio/Plug-Ins/Components', custom: false };
  assert.deepEqual(await b.installLocation(), location);
  assert.deepEqual(await b.chooseVst3Folder(true), location);
  assert.match(await b.yselleCheckout('t', 'k', 'p', 'payment'), /^https:\/\/checkout\./);
  let closed = 0;
  await b.onCheckoutClosed(() => closed++);
  await b.openCheckout('https://pay.example/c', 'Paiement');
  await b.closeCheckout();
  assert.equal(closed, 1);
  assert.deepEqual(s.events, ['demo-checkout']);
  assert.deepEqual(s.opened, [['https://pay.example/c', '_blank', 'noopener,noreferrer']]);
  await b.setTrayLanguage('en');
  await b.onTray(() => assert.fail('no tray outside the shell'));
});

test('simulated openUrl opens only http, https, mailto and tel; demo:// answers a deep link after 500 ms', async () => {
  const s = simulated();
  const links = [];
  await s.bridge.onDeepLink((url) => links.push(url));
  for (const url of ['https://kestrune.com', 'http://x.example', 'mailto:a@b.c', 'tel:+331']) await s.bridge.openUrl(url);
  for (const url of ['javascript:alert(1)', 'data:text/html,x', 'file:///etc/passwd', ' JavaScript:alert(1)']) {
    await assert.rejects(s.bridge.openUrl(url));
  }
  assert.deepEqual(s.opened.map((o) => o[0]), ['https://kestrune.com', 'http://x.example', 'mailto:a@b.c', 'tel:+331']);
  assert.ok(s.opened.every((o) => o[2] === 'noopener,noreferrer'));
  await s.bridge.openUrl('demo://google');
  assert.deepEqual(links, []);
  assert.deepEqual(s.delays, [500]);
  await s.tick();
  assert.deepEqual(links, ['kestrunemirl://auth?code=demo']);
});
