// What the catalogue's screens put in their markup: banner colours and layouts, values from
// the catalogue that may not reach a style or an address, the home screen's choices, the
// merged applications list, news posts without a known product, the betas and the filters.
import assert from 'node:assert/strict';
import test from 'node:test';
import '../rows/setup.js';
import { pageSettings } from '../../tools/settings.mjs';

globalThis.__MIRL_CONFIG__ = pageSettings({ profile: 'test' });

const { initLang, setLang } = await import('../../src/i18n/lang.js');
const { state } = await import('../../src/shell/state.js');
const { markupText } = await import('../../src/html.js');
const views = await import('../../src/views/index.js');

initLang({ storage: null, browserLanguage: 'fr-FR' });
const text = (m) => markupText(m);

const product = (id, extra = {}) => ({
  id,
  name: id[0].toUpperCase() + id.slice(1),
  accent: '#5b8def',
  accent_deep: '#1f3f8a',
  tagline: `tagline ${id}`,
  stable: { version: '1.0.0', published_at: '2026-01-01T00:00:00Z', notes: [] },
  ...extra,
});
const item = (id, category, extra = {}) => ({
  id,
  category,
  name: id[0].toUpperCase() + id.slice(1),
  accent: '#e0567a',
  accent_deep: '#7a1d36',
  tagline: `tagline ${id}`,
  link: { kind: 'open', fr: `https://kestrune.com/${id}`, en: `https://kestrune.com/en/${id}` },
  ...extra,
});

function setCatalog(catalog, local = {}, external = {}) {
  state.catalog = { user: { email: 'u@kestrune.test', beta_opt_in: true }, products: [], showcase: [], news: [], banners: [], announcements: [], offers: [], ...catalog };
  state.local = local;
  state.external = external;
  state.busy = {};
  state.filter = 'all';
  state.openNotes = new Set();
}

test('banner colours by theme: backgrounds, covers, text and eyebrow', () => {
  const accent = '#5b8def';
  const deep = '#1f3f8a';
  const cases = [
    ['ink', 'radial-gradient(120% 140% at 88% 10%, rgba(91, 141, 239, 0.38) 0%, transparent 55%), #0B1F27', '#0B1F27', true, accent],
    ['night', 'linear-gradient(160deg, #081820 0%, rgb(18, 42, 80) 100%)', '#081820', true, accent],
    ['paper', 'radial-gradient(90% 120% at 100% 100%, rgba(91, 141, 239, 0.22) 0%, transparent 60%), #FFF8EC', '#FFF8EC', false, deep],
    ['duo', 'linear-gradient(115deg, #5b8def 0 57%, #1f3f8a 57% 100%)', accent, false, ''],
    ['accent', 'linear-gradient(105deg, #5b8def 0%, rgb(70, 114, 204) 100%)', accent, true, ''],
    ['anything', 'linear-gradient(105deg, #5b8def 0%, rgb(70, 114, 204) 100%)', accent, true, ''],
  ];
  for (const [theme, bg, cover, light, eyebrow] of cases) {
    assert.deepEqual(views.bannerColours(theme, accent, deep), { bg, cover, light, eyebrow }, theme);
  }
  // A pale accent asks for dark text, a deep one for light text.
  assert.equal(views.bannerColours('duo', '#1f3f8a', '#0b1f27').light, true);
  assert.equal(views.wantsLightText([255, 255, 255]), false);
  assert.equal(views.wantsLightText([0, 0, 0]), true);
  assert.deepEqual(views.mix([0, 0, 0], [255, 255, 255], 0.5), [128, 128, 128]);
  assert.deepEqual(views.parseHex(' 5B8DEF '), [91, 141, 239]);
  assert.equal(views.parseHex('#5b8'), null);
});

test('banner layouts: media block, decoration, call to action, type without a picture', () => {
  setCatalog({ products: [product('brume', { about: { fr: { lead: 'l', points: [] }, en: { lead: 'l', points: [] }, image: 'https://cdn.test/brume-{lang}.png', image_large: 'https://cdn.test/big.png' } })] });
  const banner = (style, extra = {}) =>
    text(views.bannerBlock({ id: 'b', product: 'brume', fr: { title: 'Titre', cta: 'Voir', eyebrow: 'Neuf', lead: 'Texte', points: ['un'] }, en: {}, image: null, url: null, style, ...extra }));
  const cases = [
    [null, 'bn-media bn-tilt', 'bn-sun'],
    [{ layout: 'mirl', deco: 'rings' }, 'bn-media bn-mirl', 'bn-rings'],
    [{ layout: 'window', deco: 'dots' }, 'bn-media bn-win" aria-hidden="true"><div class="bn-win-bar"></div>', 'bn-dots'],
    [{ layout: 'bleed', deco: 'waves' }, 'bn-media bn-bleed', 'bn-waves'],
    [{ layout: 'strip', deco: 'none' }, 'bn-media bn-strip', null],
  ];
  for (const [style, media, deco] of cases) {
    const m = banner(style);
    assert.ok(m.includes(media), `${JSON.stringify(style)}: ${m}`);
    assert.ok(m.includes('src="https://cdn.test/brume-fr.png"'), m);
    for (const d of ['bn-sun', 'bn-rings', 'bn-dots', 'bn-waves']) assert.equal(m.includes(d), d === deco, `${d} in ${JSON.stringify(style)}`);
    assert.ok(!m.includes('bn-noimg'));
  }
  // tilt, mirl and window put the action after the text block; the others inside it.
  assert.match(banner(null), /<\/div><div class="bn-act">.*<\/div><\/div>$/);
  assert.match(banner({ layout: 'bleed' }), /<div class="bn-act">.*<\/div><\/div><\/div>$/);
  // large picture, then the call to action as a link with its arrow.
  const large = banner({ layout: 'bleed', large: true, cta: 'link' });
  assert.ok(large.includes('src="https://cdn.test/big.png"'));
  assert.ok(large.includes('class="btn bn-cta bn-cta-link" data-goto="brume">Voir →</button>'), large);
  // type: the item's name as a word, never a picture, never "no picture".
  const type = banner({ layout: 'type' });
  assert.ok(type.includes('<span class="bn-word" aria-hidden="true">Brume</span>'));
  assert.ok(!type.includes('<img') && !type.includes('bn-noimg'));
  // the banner's own picture and address win.
  const own = banner(null, { image: 'https://cdn.test/own.png', url: { fr: 'https://kestrune.com/fr', en: 'https://kestrune.com/en' } });
  assert.ok(own.includes('src="https://cdn.test/own.png"') && own.includes('data-open="https://kestrune.com/fr"') && !own.includes('data-goto'));
  // without an item and without an address: nothing.
  assert.equal(text(views.bannerBlock({ id: 'x', product: 'nope', fr: { title: 't' }, en: {}, url: null })), '');
});

test('values from the catalogue reach a style or an address only when they are safe', () => {
  setCatalog({ products: [product('brume', { accent: 'red;}body{display:none', accent_deep: '#1f3f8a', about: { fr: { lead: 'l', points: [], page: 'javascript:alert(1)' }, image: 'http://cdn.test/plain.png' } })] });
  const m = text(
    views.bannerBlock({
      id: 'b',
      product: 'brume',
      fr: { title: 'T', cta: 'C' },
      en: {},
      image: null,
      url: { fr: 'javascript:alert(1)', en: '' },
      style: { layout: 'tilt x', theme: 'ink" onclick="x', focus: '10% 20%;color:red', zoom: '2;background:red', cta: 'solid x' },
    }),
  );
  assert.ok(m.includes('--bn-accent: #FFC94D'), m);
  assert.ok(m.includes('--fx: 10%') && !m.includes('--fy') && !m.includes('--z') && !m.includes('color:red') && !m.includes('background:red'), m);
  assert.ok(m.includes('class="bn bn-L-tilt bn-T-accent') && m.includes('bn-cta-solid"'), m);
  assert.ok(!m.includes('<img') && m.includes('bn-noimg'), 'an http picture is not shown');
  assert.ok(m.includes('data-goto="brume"') && !m.includes('javascript'), 'an unsafe address falls back to the item');
  const focus = text(views.bannerBlock({ id: 'b', product: 'brume', fr: { title: 'T', cta: 'C' }, en: {}, style: { focus: '25% 75%', zoom: 1.2 } }));
  assert.ok(focus.includes('--fx: 25%; --fy: 75%; --z: 1.2'), focus);
  // The details panel: no http picture, no script address, the accent fallback.
  const panel = text(views.detailsPanel(state.catalog.products[0], null));
  assert.ok(panel.startsWith('<div class="about no-shot" style="--accent: #FFC94D">') && !panel.includes('about-link') && !panel.includes('<img'), panel);
  // Announcements: a call to action only with an https address.
  assert.ok(!text(views.announcementBlock({ title: 't', body: 'b', cta_url: 'http://x.test/' })).includes('data-open'));
  assert.ok(text(views.announcementBlock({ title: 't', body: 'b', cta_url: 'https://x.test/' })).includes('data-open="https://x.test/">En savoir plus'));
});

const discoverCards = (markup) => {
  const section = markup.split('<section class="home-sec">').find((s) => s.startsWith('<h3>À découvrir'));
  return section ? [...section.matchAll(/class="card-shot" data-goto="([^"]+)"/g)].map((m) => m[1]) : [];
};

test('home: discoveries keep at most 4 showcase items (not soon first) and fill up to 6 with products', () => {
  const products = ['p1', 'p2', 'p3', 'p4', 'p5', 'p6', 'p7', 'p8', 'p9', 'pa'].map((id, i) =>
    product(id, { stable: { version: '1.0.0', published_at: `2026-01-${String(10 + i)}T00:00:00Z` } }),
  );
  const showcase = [item('s1', 'tool', { link: { kind: 'open', fr: 'https://a.test', soon: true } }), item('s2', 'tool'), item('s3', 'app'), item('s4', 'ecosystem'), item('s5', 'tool')];
  setCatalog({ products, showcase });
  // newest are pa, p9, p8: not offered again.
  assert.deepEqual(discoverCards(text(views.homeScreen())), ['s2', 's3', 's4', 's5', 'p1', 'p2']);
  setCatalog({ products, showcase: [] });
  assert.deepEqual(discoverCards(text(views.homeScreen())), ['p1', 'p2', 'p3', 'p4', 'p5', 'p6']);
  // Installed things are mine, not discoveries; an installed showcase item counts in mine.
  setCatalog({ products: products.slice(0, 2), showcase: [item('s2', 'tool')] }, { p1: { version: '1.0.0' } }, { s2: { installed: true, version: null } });
  const home = text(views.homeScreen());
  assert.ok(home.includes('2 installés sur ce Mac'), home);
  assert.ok(home.includes('data-goto="p1" title="P1"') && home.includes('data-goto="s2" title="S2"'));
  assert.ok(home.includes('id="updateAll" disabled>Tout est à jour</button>'), 'nothing to update');
  // The account section: the address, then the credit balance once it is known.
  assert.ok(home.includes('u@kestrune.test</p><p>Tes licences et tes abonnements, en un coup d&#39;œil.</p>'), home);
  state.yselle = { balance: 140 };
  try {
    assert.match(text(views.homeScreen()), /u@kestrune\.test<\/p><p>[^<]*140[^<]*<\/p><\/div><button type="button" class="btn" data-view="account">/);
  } finally {
    state.yselle = undefined;
  }
});

test('home: the news section, else the newest products with their version', () => {
  setCatalog({ products: [product('brume')], news: [{ id: 'n1', product: 'nope', published_at: '2026-02-03T00:00:00Z', fr: { title: 'Titre', lead: 'Chapô' }, en: {} }] });
  let home = text(views.homeScreen());
  assert.ok(home.includes('data-news="n1"') && home.includes('Toutes les actualités'));
  assert.ok(home.includes('--accent: #FFC94D'), 'a news card without a known product takes the fallback accent');
  setCatalog({ products: [product('brume')] });
  home = text(views.homeScreen());
  assert.ok(home.includes('<span class="pill">1.0.0</span>'), home);
  assert.ok(home.includes('Aucun produit installé sur cet ordinateur'), 'mine is empty');
  assert.ok(!home.includes('updateAll'));
});

test('apps: products and showcase items merged by name, accents and case ignored; a shared id shows once, as the product', () => {
  setCatalog({
    products: [product('flux', { name: 'flux', category: 'app' }), product('dune', { name: 'Dune', category: 'app' }), product('plug', { name: 'Plug' })],
    showcase: [item('dune', 'app', { name: 'Dune (vitrine)' }), item('echo', 'app', { name: 'Écho' }), item('tool', 'tool', { name: 'Aa' })],
  });
  const apps = text(views.showcaseScreen('app')());
  const rows = [...apps.matchAll(/data-row="([^"]+)"/g)].map((m) => m[1]);
  assert.deepEqual(rows, ['dune', 'echo', 'flux']);
  assert.ok(!apps.includes('Dune (vitrine)'));
  assert.ok(apps.includes('<div class="list apps">'));
  const tools = text(views.showcaseScreen('tool')());
  assert.deepEqual([...tools.matchAll(/data-row="([^"]+)"/g)].map((m) => m[1]), ['tool']);
  assert.ok(text(views.showcaseScreen('ecosystem')()).includes('<p class="empty">Rien à afficher pour le moment.</p>'));
});

test('a news post whose product is unknown speaks as Kestrune Mirl, without a link to a sheet', () => {
  setCatalog({ products: [product('brume')] });
  const post = { id: 'p1', product: 'marais', published_at: '2026-03-05', image: 'https://cdn.test/{lang}.png', image_large: 'javascript:x', fr: { title: 'T', lead: 'L', story: ['a', 'b'], points: ['x'] }, en: { title: 'E' } };
  const m = text(views.newsPost(post));
  assert.ok(m.startsWith('<article class="post" data-post="p1" style="--accent: #FFC94D">'), m);
  assert.ok(m.includes('data-zoom="https://cdn.test/fr.png"'), 'an unsafe large picture falls back to the picture');
  assert.ok(m.includes('<span class="pill">Kestrune Mirl</span>') && m.includes('5 mars 2026') && !m.includes('data-goto'));
  assert.equal((m.match(/class="post-story"/g) ?? []).length, 2);
  setLang('en');
  try {
    const en = text(views.newsPost({ ...post, product: 'brume' }));
    assert.ok(en.includes('<h3>E</h3>') && en.includes('data-goto="brume"') && en.includes('See the Brume sheet →'), en);
  } finally {
    setLang('fr');
  }
});

test('betas: install the beta, or go back to the stable release when the beta is installed', () => {
  const beta = product('brume', { beta: { version: '2.5.0-beta.2', notes: ['Mode gel'] } });
  setCatalog({ products: [beta, product('greve')] });
  let m = text(views.betasScreen());
  assert.ok(m.includes('data-act="install" data-id="brume" data-ch="beta">Installer la bêta'), m);
  assert.ok(m.includes('Mode gel') && !m.includes('data-row') && !m.includes('greve'));
  setCatalog({ products: [beta] }, { brume: { version: '2.5.0-beta.2' } });
  m = text(views.betasScreen());
  assert.ok(m.includes('data-act="reinstall" data-id="brume" data-ch="stable">'), m);
  assert.ok(m.includes('<small>installée</small>'), m);
  setCatalog({ products: [product('greve')] });
  assert.ok(text(views.betasScreen()).includes('<p class="empty">'));
});

test('plug-ins: the filters, the count line and the empty list', () => {
  setCatalog({ products: [product('brume'), product('greve', { stable: { version: '2.0.0' } }), product('amarre', { category: 'app' })] }, { brume: { version: '1.0.0' }, greve: { version: '1.0.0' } });
  const rowsFor = (filter) => {
    state.filter = filter;
    return [...text(views.pluginsScreen()).matchAll(/data-row="([^"]+)"/g)].map((m) => m[1]);
  };
  assert.deepEqual(rowsFor('all'), ['brume', 'greve']);
  assert.deepEqual(rowsFor('updates'), ['greve']);
  assert.deepEqual(rowsFor('installed'), ['brume', 'greve']);
  assert.deepEqual(rowsFor('available'), []);
  const m = text(views.pluginsScreen());
  assert.ok(m.includes('<p class="empty">Rien ici pour le moment.</p>'), 'every plug-in is installed');
  assert.ok(m.includes('data-filter="available" aria-pressed="true"'));
  assert.ok(m.includes('2 installés sur ce Mac') && m.includes('id="updateAll" data-scope="plugins">Tout mettre à jour (1)'), m);
});

test('carousel: one slide stands alone; several get dots and keep their position', () => {
  const a = views.card({ id: 'a', name: 'A', text: 't', image: null, action: '' });
  assert.equal(text(views.carousel('k', ['', a, ''])), text(a));
  assert.equal(text(views.carousel('k', ['', ''])), '');
  views.slidePositions.k = 5;
  const m = text(views.carousel('k', [a, a]));
  assert.ok(m.includes('data-hero="k" aria-roledescription="carousel"'));
  assert.ok(m.includes('<div class="hero-slide" inert>') && m.includes('<div class="hero-slide on">'), 'the position is held to the last slide');
  assert.ok(m.includes('data-hero-go="1" aria-label="Bannière 2 sur 2" aria-current="true"'), m);
});
