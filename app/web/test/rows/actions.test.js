import assert from 'node:assert/strict';
import test from 'node:test';

import { toasts } from './setup.js';
import { deferred, FakeBackend, FakeBridge } from './fakes.js';

const { initLang } = await import('../../src/i18n/lang.js');
const { services } = await import('../../src/shell/services.js');
const { state } = await import('../../src/shell/state.js');
const { hooks } = await import('../../src/shell/hooks.js');
const catalog = await import('../../src/catalog/index.js');
const rows = await import('../../src/rows/index.js');
const { markupText } = await import('../../src/html.js');

initLang({ storage: null, root: null, browserLanguage: 'fr' });

const plugin = (id, name, stable, extra = {}) => ({ id, name, accent: '#123456', accent_deep: '#000000', tagline: '', stable: { version: stable, notes: [] }, ...extra });
const CATALOG = {
  user: { email: 'a@example.com', news_opt_in: false, beta_opt_in: true },
  products: [
    plugin('brume', 'Brume', '2.4.1', { beta: { version: '2.5.0-beta.2', notes: [] } }),
    plugin('sillage', 'Sillage', '1.2.0'),
    plugin('greve', 'Greve', '1.0.3'),
    { ...plugin('amarre', 'Amarre', '3.1.0'), category: 'app', detect: { kind: 'app', name: 'Amarre', bundle_id: 'com.k.amarre' } },
    { ...plugin('store', 'Store', '1.0.0'), category: 'app', detect: { appstore_url: 'https://apps.apple.com/x' } },
  ],
  announcements: [],
  showcase: [],
  news: [],
  banners: [],
};

async function session(installed, detected = {}, data = CATALOG) {
  toasts.length = 0;
  const bridge = new FakeBridge(installed);
  bridge.detected = detected;
  const backend = new FakeBackend(data);
  services.bridge = bridge;
  services.backend = backend;
  globalThis.localStorage = new Map();
  globalThis.localStorage.getItem = function (k) { return this.has(k) ? this.get(k) : null; };
  globalThis.localStorage.setItem = function (k, v) { this.set(k, String(v)); };
  await catalog.startSession();
  return { bridge, backend };
}

test('the slots of the catalogue and the rows are filled', () => {
  for (const slot of ['startSession', 'loadCatalog', 'rowAction', 'hasBeta', 'findItem', 'runAction', 'runMenuAction', 'updateAllProducts']) {
    assert.equal(typeof hooks[slot], 'function', slot);
  }
});

test('an install keeps the release version while the bundle is as installed', async () => {
  const { bridge, backend } = await session({ Brume: '2.3.0' });
  assert.equal(state.loading, false);
  assert.equal(catalog.productState(state.catalog.products[0]).action, 'update');
  await hooks.runAction('update', 'brume', 'stable');
  assert.deepEqual(backend.calls, [['install', 'brume', 'stable', 'update']]);
  assert.deepEqual(bridge.calls.find((c) => c[0] === 'install'), ['install', 'brume', 'Brume', undefined]);
  assert.equal(bridge.installed.Brume, '2.4.1');
  assert.equal(catalog.installedVersion('brume'), '2.4.1');
  assert.deepEqual(JSON.parse(localStorage.getItem('mirl-installed')), { brume: { v: '2.4.1', plist: '2.4.1' } });
  assert.deepEqual({ ...state.busy }, {});
  assert.equal(toasts.at(-1), 'Brume 2.4.1 est installé');

  // An application is installed through its installer package, under its detection name.
  bridge.detected = { amarre: { installed: true, version: '3.1.0', latest: null } };
  await rows.installProduct('amarre', 'stable', 'install');
  assert.deepEqual(bridge.calls.filter((c) => c[0] === 'install').at(-1), ['install', 'amarre', 'Amarre', 'installer']);
  assert.equal(JSON.parse(localStorage.getItem('mirl-installed')).amarre, undefined, 'applications leave no record');
});

test('a release written differently from its bundle version shows the release version', async () => {
  const { bridge } = await session({});
  bridge.installed = {};
  await rows.installProduct('sillage', 'stable', 'install');
  assert.equal(bridge.installed.Sillage, '1.2');
  assert.equal(catalog.installedVersion('sillage'), '1.2.0');
  await catalog.scanProducts();
  assert.equal(catalog.installedVersion('sillage'), '1.2.0', 'kept across scans');
  bridge.installed.Sillage = '1.3';
  await catalog.scanProducts();
  assert.equal(catalog.installedVersion('sillage'), '1.3', 'replaced by other means: the scan shows');
  assert.deepEqual(JSON.parse(localStorage.getItem('mirl-installed')), {});
});

test('a busy product starts no second install; the progress stays within its bounds', async () => {
  const { bridge, backend } = await session({});
  const hold = deferred();
  bridge.held.set('greve', hold);
  bridge.progress.set('greve', [{ product_id: 'greve', phase: 'download', received: 5000, total: 10 }]);
  const first = rows.installProduct('greve', 'stable', 'install');
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(state.busy.greve.pct, 95);
  assert.equal(state.busy.greve.label, 'Téléchargement 100 %');
  assert.equal(await rows.installProduct('greve', 'stable', 'install'), false);
  await rows.runMenuAction('uninstall', 'greve');
  await rows.runMenuAction('legacy', 'greve');
  assert.equal(backend.calls.filter((c) => c[0] === 'install').length, 1);
  assert.equal(bridge.calls.filter((c) => c[0] === 'uninstall' || c[0] === 'removeLegacy').length, 0);
  hold.resolve();
  assert.equal(await first, true);
  assert.deepEqual({ ...state.busy }, {});
});

test('ids that name properties of plain objects are ids like any other: rows, installs, records', async () => {
  const ids = ['constructor', '__proto__', 'toString', 'hasOwnProperty'];
  const products = ids.map((id, i) => plugin(id, `Plug${i}`, '1.0.0'));
  const { bridge } = await session({ Plug1: '0.9.0' }, {}, { ...CATALOG, products });
  const row = (id) => markupText(rows.productRow(state.catalog.products.find((p) => p.id === id)));
  for (const id of ids) {
    assert.doesNotMatch(row(id), /class="progress"/, `${id}: not busy`);
    assert.match(row(id), new RegExp(`data-act="${id === '__proto__' ? 'update' : 'install'}" data-id="${id}"`), id);
  }
  assert.equal(catalog.installedVersion('__proto__'), '0.9.0');
  for (const id of ids) assert.equal(await rows.installProduct(id, 'stable', 'install'), true, id);
  assert.deepEqual(bridge.calls.filter((c) => c[0] === 'install').map((c) => c[1]), ids);
  const stored = JSON.parse(localStorage.getItem('mirl-installed'));
  assert.deepEqual(Object.keys(stored), ids);
  await catalog.scanProducts();
  for (const id of ids) {
    assert.equal(catalog.installedVersion(id), '1.0.0', id);
    assert.equal(catalog.productState(state.catalog.products.find((p) => p.id === id)).action, 'uptodate', id);
  }
  assert.deepEqual(Object.keys(JSON.parse(localStorage.getItem('mirl-installed'))), ids, 'the records stay across scans');
});

test('progress entries', () => {
  const cases = [
    [{ phase: 'download', received: 0, total: 100 }, 0, 'Téléchargement 0 %'],
    [{ phase: 'download', received: 50, total: 100 }, 47.5, 'Téléchargement 50 %'],
    [{ phase: 'download', received: 300, total: 100 }, 95, 'Téléchargement 100 %'],
    [{ phase: 'download', received: 10, total: 0 }, 95, 'Téléchargement 100 %'],
    [{ phase: 'download', received: -5, total: 100 }, 0, 'Téléchargement 0 %'],
    [{ phase: 'download', received: 'x', total: 100 }, 0, 'Téléchargement 0 %'],
    [{ phase: 'install', received: 1, total: 1 }, 98, 'Installation…'],
    [{ phase: 'done', received: 1, total: 1 }, 98, 'Installation…'],
  ];
  for (const [payload, pct, label] of cases) assert.deepEqual(rows.progressEntry(payload), { pct, label }, JSON.stringify(payload));
});

test('a refused install downloads nothing, toasts the refusal and is not followed by a scan', async () => {
  const { bridge, backend } = await session({});
  backend.refuse.set('greve', 'Aucune version disponible pour le moment.');
  const scans = bridge.calls.filter((c) => c[0] === 'scan').length;
  assert.equal(await rows.installProduct('greve', 'stable', 'install'), false);
  assert.equal(bridge.calls.filter((c) => c[0] === 'install').length, 0);
  assert.equal(bridge.calls.filter((c) => c[0] === 'scan').length, scans);
  assert.equal(toasts.at(-1), 'Aucune version disponible pour le moment.');
  assert.deepEqual({ ...state.busy }, {});
});

test('update all: one after another, a failure in the middle, App Store apps never', async () => {
  const { bridge, backend } = await session(
    { Brume: '2.0.0', Sillage: '1.0.0', Greve: '1.0.0', Amarre: '3.0.0' },
    { amarre: { installed: true, version: '3.0.0', latest: null }, store: { installed: true, version: '0.9.0', latest: '1.0.0' } },
  );
  assert.equal(catalog.productState(state.catalog.products[4]).action, 'update');
  bridge.failInstall.set('sillage', 'La somme de contrôle ne correspond pas.');
  let running = 0;
  let most = 0;
  const inner = bridge.install.bind(bridge);
  bridge.install = async (...args) => {
    running += 1;
    most = Math.max(most, running);
    try {
      await new Promise((r) => setTimeout(r, 5));
      return await inner(...args);
    } finally {
      running -= 1;
    }
  };
  await hooks.updateAllProducts(null);
  assert.deepEqual(backend.calls.map((c) => c[1]), ['brume', 'sillage', 'greve', 'amarre']);
  assert.equal(most, 1, 'never two at once');
  assert.equal(toasts.filter((x) => x.includes('somme de contrôle')).length, 1);
  assert.equal(bridge.installed.Greve, '1.0.3');

  backend.calls.length = 0;
  bridge.failInstall.clear();
  await session({ Brume: '2.0.0', Amarre: '3.0.0' }, { amarre: { installed: true, version: '3.0.0', latest: null } });
  services.backend.calls = backend.calls;
  await hooks.updateAllProducts('plugins');
  assert.deepEqual(backend.calls.map((c) => c[1]), ['brume']);
});

test('update all takes each product as it is at its turn: what the user did meanwhile is not done again', async () => {
  // While the loop's first update (Brume) waits, the user acts on Sillage from its row.
  const cases = [
    { name: 'uninstalled', act: () => rows.runMenuAction('uninstall', 'sillage'), installs: ['brume', 'greve'], sillage: undefined },
    { name: 'updated, ended before its turn', act: () => rows.runAction('update', 'sillage', 'stable'), installs: ['brume', 'greve', 'sillage'], sillage: '1.2' },
    { name: 'reinstalled, ended before its turn', act: () => rows.runMenuAction('reinstall', 'sillage'), installs: ['brume', 'greve', 'sillage'], sillage: '1.2' },
    { name: 'updating, still at its turn', hold: 'held', act: () => rows.runAction('update', 'sillage', 'stable'), installs: ['brume', 'greve', 'sillage'], sillage: '1.2' },
    { name: 'uninstalling, still at its turn', hold: 'heldUninstall', act: () => rows.runMenuAction('uninstall', 'sillage'), installs: ['brume', 'greve'], sillage: undefined },
  ];
  for (const c of cases) {
    const { bridge, backend } = await session({ Brume: '2.0.0', Sillage: '1.0.0', Greve: '1.0.0' });
    const first = deferred();
    bridge.held.set('brume', first);
    const own = deferred();
    if (c.hold) bridge[c.hold].set('sillage', own);
    const running = new Map();
    let most = 0;
    const inner = bridge.install.bind(bridge);
    bridge.install = async (release, ...rest) => {
      const id = release.product_id;
      running.set(id, (running.get(id) ?? 0) + 1);
      most = Math.max(most, running.get(id));
      try {
        return await inner(release, ...rest);
      } finally {
        running.set(id, running.get(id) - 1);
      }
    };
    const loop = hooks.updateAllProducts('plugins');
    await new Promise((r) => setTimeout(r, 0));
    const action = c.act();
    if (!c.hold) await action;
    first.resolve();
    await new Promise((r) => setTimeout(r, 0));
    own.resolve();
    await Promise.all([loop, action]);
    // Each product asked for and installed once at most.
    assert.deepEqual(backend.calls.filter((x) => x[0] === 'install').map((x) => x[1]).sort(), c.installs, c.name);
    assert.deepEqual(bridge.calls.filter((x) => x[0] === 'install').map((x) => x[1]).sort(), c.installs, c.name);
    assert.equal(most, 1, `${c.name}: one install of a product at a time`);
    assert.equal(bridge.installed.Sillage, c.sillage, c.name);
    assert.equal(bridge.installed.Greve, '1.0.3', c.name);
    assert.deepEqual({ ...state.busy }, {}, c.name);
  }
});

test('uninstall: a failing report still rescans and toasts; a failing removal toasts its text', async () => {
  const { bridge, backend } = await session({ Greve: '1.0.3' });
  backend.failUninstalled = true;
  await rows.runMenuAction('uninstall', 'greve');
  assert.deepEqual(backend.calls.at(-1), ['uninstalled', 'greve', '1.0.3', 'stable']);
  assert.equal(catalog.installedVersion('greve'), null);
  assert.equal(toasts.at(-1), 'Greve est désinstallé');

  bridge.installed.Greve = '1.0.3';
  await catalog.scanProducts();
  bridge.failUninstall = 'Accès refusé';
  await rows.runMenuAction('uninstall', 'greve');
  assert.equal(toasts.at(-1), 'Accès refusé');
  assert.equal(catalog.installedVersion('greve'), '1.0.3');
});

test('a failed launch toasts, then the rescan drops the open button', async () => {
  const { bridge } = await session({}, { amarre: { installed: true, version: '3.1.0', latest: null } });
  assert.deepEqual(catalog.launchTarget('amarre'), { name: 'Amarre', win: null, bundle: 'com.k.amarre' });
  bridge.failOpen = "Amarre n'est pas installé";
  bridge.detected = { amarre: { installed: false, version: null, latest: null } };
  await rows.runAction('launch', 'amarre');
  assert.equal(toasts.at(-1), "Impossible d'ouvrir Amarre. Est-il toujours installé ?");
  await new Promise((r) => setTimeout(r, 10));
  assert.equal(catalog.launchTarget('amarre'), null);
});

test('answers of an ended session never land in the next one', async () => {
  const { bridge } = await session({ Greve: '1.0.0' });
  state.purchases = [7];
  const hold = deferred();
  bridge.held.set('greve', hold);
  const pending = rows.installProduct('greve', 'stable', 'update');
  await new Promise((r) => setTimeout(r, 0));
  catalog.endSession(); // the user signs out
  assert.deepEqual(state.purchases, []);
  assert.deepEqual({ ...state.busy }, {});
  hold.resolve();
  await pending;
  assert.deepEqual({ ...state.local }, {}, 'the install did not rescan into the ended session');
  assert.equal(localStorage.getItem('mirl-installed'), null);
});

test('a failed application detection keeps the applications as they were', async () => {
  const { bridge } = await session({}, { amarre: { installed: true, version: '3.1.0', latest: null } });
  assert.equal(catalog.installedVersion('amarre'), '3.1.0');
  bridge.detectExternal = async () => {
    throw new Error('Argument items invalide');
  };
  await catalog.scanProducts();
  assert.equal(catalog.installedVersion('amarre'), '3.1.0');
  assert.equal(catalog.productState(state.catalog.products[3]).action, 'uptodate');
});

test('a session that cannot load: sign-in screen for an auth failure, fatal screen otherwise', async () => {
  const shown = [];
  const previous = hooks.showSignIn;
  hooks.showSignIn = (options) => shown.push(options);
  try {
    const bridge = new FakeBridge({});
    const backend = new FakeBackend(CATALOG);
    let signedOut = 0;
    backend.signOut = async () => {
      signedOut += 1;
    };
    backend.catalog = async () => {
      throw Object.assign(new Error('Session expirée, reconnecte-toi.'), { code: 'auth' });
    };
    services.bridge = bridge;
    services.backend = backend;
    await catalog.startSession();
    assert.equal(signedOut, 1);
    assert.deepEqual(shown, [{ message: 'Session expirée, reconnecte-toi.' }]);
    assert.equal(state.loading, false);
    assert.equal(state.catalog, null);

    backend.catalog = async () => {
      throw Object.assign(new Error('Le service ne répond pas.'), { code: 'network' });
    };
    await catalog.startSession();
    assert.equal(signedOut, 1, 'no sign-out for other failures');
    assert.equal(shown.length, 1);
    assert.equal(state.loading, false);
    assert.equal(bridge.calls.filter((c) => c[0] === 'scan').length, 0);
  } finally {
    hooks.showSignIn = previous;
  }
});
