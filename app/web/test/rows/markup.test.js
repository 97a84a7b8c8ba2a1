import assert from 'node:assert/strict';
import test from 'node:test';

import './setup.js';

const { initLang, setLang } = await import('../../src/i18n/lang.js');
const { state } = await import('../../src/shell/state.js');
const { markupText } = await import('../../src/html.js');
const rows = await import('../../src/rows/index.js');

initLang({ storage: null, root: null, browserLanguage: 'fr' });
const text = (m) => markupText(m);
const scanned = (version, legacy = false) => ({ version, bundles: [], has_legacy_system_copy: legacy });

function reset(catalog, local = {}) {
  Object.assign(state, { catalog, local, external: {}, appLatest: {}, busy: {}, purchases: [], menuFor: null, openNotes: new Set() });
}

const evil = '<img src=x onerror=alert(1)>"\'&';
const product = (extra = {}) => ({ id: 'p1', name: 'Brume', accent: '#112233', accent_deep: '#000000', tagline: 'fr', tagline_en: 'en', stable: { version: '2.0.0', notes: ['a'] }, ...extra });

test('outside values reach the markup escaped; bad colours never reach a style', () => {
  const p = product({ id: evil, name: evil, tagline: evil, accent: 'red;background:url(x)', beta: { version: evil } });
  reset({ products: [p], showcase: [] }, { [evil]: scanned(evil) });
  state.menuFor = evil;
  state.openNotes.add(evil);
  const out = text(rows.productRow(p));
  assert.ok(!out.includes('<img src=x'), out);
  assert.ok(!out.includes('"\'&"'));
  assert.ok(out.includes('&lt;img src=x onerror=alert(1)&gt;&quot;&#39;&amp;'));
  assert.ok(!out.includes('url(x)'));
  assert.match(text(rows.productTile({ id: 'x', name: 'Zed', accent: '#123456', accent_deep: '#654321' })), /style="background: linear-gradient\(150deg, #123456, #654321\)"/);
});

test('the version cell', () => {
  const cases = [
    ['1.9.0', '2.0.0', true, /1\.9\.0 → <span class="major">2\.0\.0<\/span><small>mise à jour majeure/],
    ['1.9.0', '1.10.0', false, /1\.9\.0 → <span class="up">1\.10\.0<\/span><small>mise à jour disponible/],
    ['2.0.0', '2.0.0', false, /^<div class="ver">2\.0\.0<small>dernière version/],
    ['1.0.0', '1.2', false, /^<div class="ver">1\.0\.0<small>dernière version/],
    [null, '2.0.0', false, /^<div class="ver">2\.0\.0<small>non installé/],
    [null, null, false, /^<div class="ver">—<small>non installé/],
  ];
  for (const [installed, latest, major, want] of cases) assert.match(text(rows.versionCell(installed, latest, major)), want);
});

test('the action cell by state: buttons, progress, App Store, open', () => {
  const store = { id: 's', name: 'S', category: 'app', accent: '#111111', accent_deep: '#222222', tagline: '', detect: { appstore_url: 'https://apps.apple.com/s' } };
  const app = { id: 'a', name: 'A', category: 'app', accent: '#111111', accent_deep: '#222222', tagline: '', stable: { version: '2.0.0', notes: [] }, detect: { name: 'A App' } };
  const none = product({ id: 'n', stable: null });
  reset({ products: [product(), store, app, none], showcase: [] }, { a: scanned('1.0.0') });
  assert.match(text(rows.productRow(product())), /data-act="install" data-id="p1" data-ch="stable">Installer/);
  assert.match(text(rows.productRow(none)), /—<small>non installé.*class="ok">.*À jour/s);
  assert.match(text(rows.productRow(store)), /class="btn primary" data-open="https:\/\/apps.apple.com\/s">App Store/);
  const appRow = text(rows.productRow(app));
  assert.match(appRow, /class="row launch"/);
  assert.match(appRow, /data-act="update"[^>]*>Mettre à jour<\/button><button class="btn" data-act="launch" data-id="a">Ouvrir/);
  state.local.a = scanned('2.0.0');
  assert.match(text(rows.productRow(app)), /<button class="btn primary" data-act="launch" data-id="a">Ouvrir/);

  state.busy.a = { pct: 250, label: 'Téléchargement 40 %' };
  const busy = text(rows.productRow(app));
  assert.match(busy, /role="status"><div class="bar"><span style="width: 100%"><\/span><\/div><small>Téléchargement 40 %/);
  assert.ok(!busy.includes('data-act="launch"'), 'no open button while busy');
  assert.ok(!busy.includes('class="row launch"'));
});

test('the row menu and the old-copy notice', () => {
  const p = product({ detect: { premium_lemon_id: 5, premium_url: { fr: 'https://p.example/fr', en: 'https://p.example/en' } }, kind: 'paid', price_eur: 49 });
  reset({ products: [p], showcase: [] }, { p1: scanned('2.0.0', true) });
  assert.ok(!text(rows.productRow(p)).includes('role="menu"'), 'closed unless it is the open one');
  state.menuFor = 'p1';
  const out = text(rows.productRow(p));
  const entries = [...out.matchAll(/<button role="menuitem"[^>]*?(?:data-menu="(\w+)"|data-open="([^"]+)")/g)].map((m) => m[1] ?? m[2]);
  assert.deepEqual(entries, ['reinstall', 'notes', 'buy', 'legacy', 'https://p.example/fr', 'uninstall']);
  assert.match(out, /data-menu="buy" data-id="p1">Acheter · 49/);
  assert.match(out, /class="danger" data-menu="uninstall"/);
  assert.match(out, /<p class="legacy">.*data-menu="legacy" data-id="p1">La supprimer/);
  setLang('en');
  assert.match(text(rows.productRow(p)), /data-open="https:\/\/p.example\/en">Go Premium|data-open="https:\/\/p.example\/en"/);
  setLang('fr');
  state.purchases = [5];
  const owned = text(rows.productRow(p));
  assert.ok(!owned.includes('https://p.example/fr'));
  assert.match(owned, /class="pill lic">PREMIUM/);
});

test('a product without optional records renders', () => {
  const bare = { id: 'b', name: 'Bare' };
  reset({ products: [bare], showcase: [] });
  state.menuFor = 'b';
  state.openNotes.add('b');
  const out = text(rows.productRow(bare));
  assert.match(out, /data-row="b"/);
  assert.match(out, /Nouveautés/);
});

test('logos: inline images for pennith and zarrow, frameless yselle', () => {
  for (const id of ['pennith', 'zarrow']) {
    const src = rows.logoFor(id);
    assert.match(src, /^data:image\/png;base64,/);
    const png = Buffer.from(src.split(',')[1], 'base64');
    assert.equal(png.readUInt32BE(16), 128);
    assert.equal(png.readUInt32BE(20), 128);
  }
  assert.equal(rows.logoFor('yselle-plugin'), rows.logoFor('yselle'));
  assert.equal(Object.keys(rows.productLogos).length, 10);
  assert.match(text(rows.productTile({ id: 'yselle', name: 'Y' })), /class="tile tile-icon tile-bare" aria-hidden="true"><img src="[^"]+" alt="" draggable="false">/);
  assert.equal(rows.logoFor('toString'), null);
});

test('showcase rows', () => {
  const item = { id: 'sy', category: 'app', name: 'Sylque', tagline: 't', accent: '#111111', accent_deep: '#222222', link: { kind: 'download', fr: 'https://s.example/fr', en: 'https://s.example/en', platforms: { fr: 'macOS 13+', en: 'macOS 13 or later' }, detect: { kind: 'app', name: 'Sylque' } } };
  reset({ products: [], showcase: [item] });
  let out = text(rows.showcaseRow(item));
  assert.match(out, /macOS 13\+/);
  assert.match(out, /class="btn primary" data-open="https:\/\/s.example\/fr">Télécharger/);
  assert.match(out, /class="more gap" disabled tabindex="-1" aria-hidden="true"/);
  state.external.sy = { installed: true, version: '1.0.0', latest: '1.1.0' };
  out = text(rows.showcaseRow(item));
  assert.match(out, /class="row launch"/);
  assert.match(out, /1\.0\.0<small>mise à jour disponible/);
  assert.match(out, /data-open="https:\/\/s.example\/fr">Mettre à jour<\/button><button class="btn" data-act="launch"/);
  assert.match(text(rows.showcaseButton(item, false)), /data-open="https:\/\/s.example\/fr">Mettre à jour/);
  state.external.sy = { installed: true, version: null, latest: null };
  assert.match(text(rows.showcaseButton(item, false)), /class="ok">.*Installé/);
  const soon = { ...item, id: 'so', link: { kind: 'discover', fr: 'https://x.example', en: 'https://x.example', soon: true } };
  assert.match(text(rows.showcaseRow(soon)), /class="pill soon">BIENTÔT.*<button class="btn" data-open="https:\/\/x.example\/">Découvrir/s);
});

test('addresses from the backend reach data-open only when https: App Store, Premium page, showcase links', () => {
  const opens = (m) => [...(typeof m === 'string' ? m : text(m)).matchAll(/data-open="([^"]*)"/g)].map((x) => x[1]);
  const showcase = (id, url) => ({ id, category: 'tool', name: id, tagline: '', accent: '#111111', accent_deep: '#222222', link: { kind: 'open', fr: url, en: url, detect: { kind: 'app', name: id } } });
  const refused = ['http://apps.apple.com/s', 'mailto:team@example.com?subject=Hello&body=Open%20this', 'tel:+33123456789', 'javascript:alert(1)', 'https://user:pw@x.example/', 'macappstore://apps.apple.com/s', '', undefined];
  for (const url of [...refused, 'https://x.example/a']) {
    const want = url === 'https://x.example/a' ? [url] : [];
    const store = { id: 'st', name: 'St', category: 'app', accent: '#111111', accent_deep: '#222222', tagline: '', detect: { appstore_url: url } };
    const premium = product({ id: 'pr', detect: { premium_lemon_id: 5, premium_url: { fr: url, en: url } } });
    const item = showcase('sh', url);
    const launchable = showcase('la', url);
    reset({ products: [store, premium], showcase: [item, launchable] }, {});
    state.menuFor = 'pr';
    state.external.la = { installed: true, version: '1.0.0', latest: '1.1.0' };
    const label = JSON.stringify(url);
    assert.deepEqual(opens(rows.productRow(store)), want, `App Store ${label}`);
    assert.deepEqual(opens(rows.productRow(premium)), want, `Premium page ${label}`);
    assert.deepEqual(opens(rows.showcaseRow(item)), want, `showcase link ${label}`);
    assert.deepEqual(opens(rows.showcaseButton(item, false)), want, `showcase card ${label}`);
    const update = text(rows.showcaseRow(launchable));
    assert.deepEqual(opens(update), want, `showcase update ${label}`);
    assert.match(update, want.length ? /<button class="btn" data-act="launch" data-id="la">/ : /<button class="btn primary" data-act="launch" data-id="la">/);
  }
});

test('a row is drawn again exactly when what it shows changed', () => {
  const p = product();
  reset({ products: [p], showcase: [] }, { p1: scanned('1.0.0') });
  const first = rows.productRow(p);
  assert.equal(rows.productRow(p), first, 'nothing changed: the same markup');
  const changes = [
    () => { state.busy.p1 = { pct: 10, label: 'a' }; },
    () => { state.busy.p1.pct = 20; },
    () => { state.busy.p1.label = 'b'; },
    () => { delete state.busy.p1; },
    () => { state.local = { p1: scanned('2.0.0') }; },
    () => { state.menuFor = 'p1'; },
    () => { state.purchases = [1]; },
    () => { setLang('en'); },
  ];
  let last = rows.productRow(p);
  for (const change of changes) {
    change();
    const next = rows.productRow(p);
    assert.notEqual(next, last, change.toString());
    last = next;
  }
  setLang('fr');
});
