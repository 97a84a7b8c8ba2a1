// What the settings part makes of what it is given: the offer of a latest-release manifest
// of any shape, the progress percentage, the banner, the subscriptions panel, the settings
// lines and the journal.
import assert from 'node:assert/strict';
import test from 'node:test';
import '../rows/setup.js';
import { pageSettings } from '../../tools/settings.mjs';

globalThis.__MIRL_CONFIG__ = pageSettings({ profile: 'test' });

const { initLang, setLang } = await import('../../src/i18n/lang.js');
const { state, ui } = await import('../../src/shell/state.js');
const { markupText } = await import('../../src/html.js');
const { catalogVars } = await import('../../src/catalog/index.js');
const settings = await import('../../src/settings/index.js');

initLang({ storage: null, browserLanguage: 'fr-FR' });
const text = (m) => markupText(m);
// The visible text of markup: tags dropped, entities of the escaped characters read back.
const words = (m) =>
  (typeof m === 'string' ? m : text(m))
    .replace(/<[^>]*>/g, '')
    .replace(/&#39;/g, "'")
    .replace(/&quot;/g, '"')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&amp;/g, '&');

test('a manifest of any shape gives a complete offer or none', () => {
  const notes = { fr: ['Nouvelle vue'], en: ['New view'] };
  const cases = [
    [null, null],
    ['0.3.0', null],
    [['0.3.0'], null],
    [42, null],
    [{}, null],
    [{ version: 3 }, null],
    [{ version: 'trois' }, null],
    [{ version: '0.2.46', url: 'https://kestrune.com/mirl' }, null],
    [{ version: '0.2.45', url: 'https://kestrune.com/mirl' }, null],
    [{ version: '0.0.0', url: '', notes: {} }, null],
    [{ version: '0.3.0' }, { version: '0.3.0', url: null, notes: { fr: [], en: [] } }],
    [{ version: '0.3.0', url: 'https://kestrune.com/mirl/', notes }, { version: '0.3.0', url: 'https://kestrune.com/mirl/', notes }],
    [{ version: '0.3.0', url: 'http://kestrune.com/mirl/', notes: 'notes' }, { version: '0.3.0', url: null, notes: { fr: [], en: [] } }],
    [{ version: '0.3.0', url: 'javascript:alert(1)', notes: { fr: 'x', en: [1, 'y'] } }, { version: '0.3.0', url: null, notes: { fr: [], en: [1, 'y'] } }],
    [{ version: '0.3.0', url: 'https://user:pw@kestrune.com/' }, { version: '0.3.0', url: null, notes: { fr: [], en: [] } }],
    [{ version: '0.3.0-beta.1', url: ['https://kestrune.com'] }, { version: '0.3.0-beta.1', url: null, notes: { fr: [], en: [] } }],
  ];
  for (const [manifest, offer] of cases) {
    assert.deepEqual(settings.releaseOffer(manifest, '0.2.46'), offer, JSON.stringify(manifest));
  }
  assert.equal(settings.releaseOffer({ version: '0.3.0' }, ''), null, 'no offer while the running version is unknown');
  assert.equal(settings.firstNote({ notes: { fr: [1, 'deux'], en: ['  '] } }, 'fr'), null);
  assert.equal(settings.firstNote({ notes: { fr: [1], en: [' a '] } }, 'en'), ' a ');
});

test('progress: 0 without a total, at most 99, never negative', () => {
  const cases = [
    [0, null, 0],
    [5000, null, 0],
    [5000, undefined, 0],
    [5000, 0, 0],
    [1, 3, 33],
    [2, 3, 66],
    [999, 1000, 99],
    [1000, 1000, 99],
    [4000, 1000, 99],
    [-5, 100, 0],
    [50, 'x', 0],
    [Number.NaN, 100, 0],
  ];
  for (const [received, total, pct] of cases) assert.equal(settings.progressPercent(received, total), pct, `${received}/${total}`);
});

test('the banner: hidden without an offer or when put off; notes in the language; progress in place of install', () => {
  setLang('fr');
  ui.update.version = '0.2.46';
  ui.update.update = null;
  assert.equal(text(settings.updateBanner()), '');
  ui.update.update = { version: '0.3.0', url: null, notes: { fr: ['Nouvelle <b>vue</b>'], en: ['New view'] } };
  ui.update.dismissed = '';
  ui.update.updating = null;
  let banner = text(settings.updateBanner());
  assert.match(banner, /class="app-update" role="status"/);
  assert.match(banner, /Kestrune Mirl 0\.3\.0 est disponible/);
  assert.match(banner, /Tu as la version 0\.2\.46\..* Nouveau : Nouvelle &lt;b&gt;vue&lt;\/b&gt;\./);
  assert.match(banner, /data-mirl-later/);
  assert.match(banner, /data-mirl-download/);
  assert.doesNotMatch(banner, /data-mirl-progress/);
  setLang('en');
  assert.match(text(settings.updateBanner()), /New: New view\./);
  ui.update.update.notes.en = [];
  assert.doesNotMatch(text(settings.updateBanner()), /New:/);
  ui.update.updating = 42;
  banner = text(settings.updateBanner());
  assert.match(banner, /<button type="button" class="btn primary" data-mirl-progress disabled>Updating… 42%<\/button>/);
  assert.doesNotMatch(banner, /data-mirl-download/);
  ui.update.dismissed = '0.3.0';
  assert.equal(text(settings.updateBanner()), '');
  ui.update.dismissed = '';
  ui.update.updating = null;
  ui.update.update = null;
  setLang('fr');
});

const catalog = (extra = {}) => ({
  user: { email: 'émile@example.com', beta_opt_in: true, news_opt_in: false },
  plugins_visible: true,
  products: [
    { id: 'brume', name: 'Brume', accent: '#112233', accent_deep: '#000000', detect: { premium_lemon_id: 401010, premium_buy_url: 'https://x.test/buy' } },
    { id: 'sillage', name: 'Sillage', detect: { premium_lemon_id: 401020, premium_url: { fr: 'https://sillage.test/fr', en: 'http://sillage.test/en' } } },
    { id: 'plain', name: 'Plain' },
  ],
  showcase: [{ id: 'lagune', name: 'Lagune' }],
  ...extra,
});

test('subscriptions: Premium rows, Yselle plan with split, Pennith offer, services that are loading or elsewhere', () => {
  setLang('fr');
  state.catalog = catalog({
    showcase: [
      { id: 'yselle', name: 'Yselle', link: { checkout: { plans: [{ key: 's100' }] } } },
      { id: 'pennith', name: 'Pennith', link: { checkout: { plans: [{ key: 'monthly' }] } } },
    ],
  });
  state.purchases = [401010];
  state.yselle = { balance: 140, monthly_grant: 12, subscription_balance: 90, pack_balance: 50, interval: 'month', renews_at: '2027-01-15T00:00:00Z' };
  state.services = {
    pennith: { available: true, account: true, premium: false, plan: null, since: '2026-03-02T10:00:00Z', detailed: true },
    nimbreth: { available: true, account: true, entries: 1, premium_groups: 2, plan: 'group', ends_at: '2027-02-01', detailed: false },
    sylque: { available: true, account: false },
  };
  const panel = text(settings.subscriptionsPanel());
  const rows = panel.split('<div class="subs-row">').slice(1);
  assert.equal(rows.length, 5, 'Brume, Sillage, Yselle, Pennith, Nimbreth (no Sylque account)');
  assert.match(words(rows[0]), /Brume.*Premium · achat unique.*Licence Premium à vie/);
  assert.match(rows[0], /data-goto="brume"/);
  assert.match(words(rows[1]), /Version gratuite/);
  assert.match(rows[1], /data-open="https:\/\/sillage\.test\/fr"/);
  assert.match(words(rows[2]), /YSELLE.*Yselle Studio · mensuel · renouvellement le 15 janv\..*140 crédits d'analyse restants \(90 de l'abonnement, 50 de packs\)/);
  assert.match(rows[2], /data-open="http:\/\/127\.0\.0\.2:54330\/reglages"/);
  assert.match(rows[2], /class="btn ghost" data-yselbuy/);
  assert.match(words(rows[3]), /Compte gratuit · depuis le 2 mars 2026.*Passe en Premium pour les outils IA/);
  assert.match(rows[3], /<button type="button" class="btn" data-pennithbuy>/);
  assert.match(rows[3], /class="btn ghost" data-open="http:\/\/127\.0\.0\.3:54330\/fr\/my-space\/"/);
  assert.match(words(rows[4]), /1 groupe · 2 en formule payante · jusqu'au 1 févr\. 2027.*Le détail .* dans ton espace Nimbreth/);

  setLang('en');
  state.purchases = [];
  state.yselle = undefined;
  state.services = undefined;
  state.catalog = catalog();
  let out = text(settings.subscriptionsPanel());
  const english = out.split('<div class="subs-row">').slice(1);
  assert.match(english[0], /data-premium="brume"/);
  assert.doesNotMatch(english[1], /data-open/, 'an http Premium page is not offered');
  assert.equal((out.match(/Loading…/g) ?? []).length, 3, 'Yselle, Pennith and Nimbreth are still loading');
  assert.match(english[2], /class="btn ghost" data-open="http:\/\/127\.0\.0\.2:54330\/pricing"/, 'no credit plans: the pricing page');
  assert.match(english[3], /class="btn" data-open="http:\/\/127\.0\.0\.3:54330\/my-space\/"/);

  state.yselle = null;
  state.services = null;
  out = words(settings.subscriptionsPanel());
  assert.match(out, /No YSELLE account with this email address yet/);
  assert.match(out, /Pennith.*your Pennith space.*Nimbreth.*your Nimbreth space/);
  setLang('fr');
});

test('subscriptions: Pennith Premium credits, Sylque editions and the Yselle plan names', () => {
  setLang('fr');
  state.catalog = catalog({ products: [] });
  state.yselle = { balance: 1, monthly_grant: 0, subscription_balance: 0, pack_balance: 0, interval: null, renews_at: null };
  state.services = {
    pennith: { available: true, account: true, premium: true, plan: 'yearly', renews_at: '2027-03-01', detailed: true, credits: { unlimited: false, monthly_remaining: 3, monthly_allowance: 20, pack_remaining: 7 } },
    nimbreth: { available: false },
    sylque: { available: true, account: true, premium: true, plan: 'label', interval: 'year', ends_at: '2027-04-02', videos_left: 4, units: 0, detailed: true },
  };
  const rows = words(settings.subscriptionsPanel());
  assert.match(rows, /YSELLEGratuit1 crédit d'analyse restant(?! \()/);
  assert.match(rows, /Premium · annuel · renouvellement le 1 mars 2027.*3 crédits IA restants ce mois-ci sur 20, plus 7 de packs\./);
  assert.match(rows, /NimbrethTon abonnement et tes crédits se consultent dans ton espace Nimbreth\./);
  assert.match(rows, /SylqueSylque Label · annuel · jusqu'au 2 avr\. 2027.*4 vidéos restantes ce mois-ci\./);
  assert.doesNotMatch(text(settings.subscriptionsPanel()), /data-pennithbuy/, 'a Premium account is offered no plan');
  assert.equal(settings.ysellePlanName(4), 'Yselle Mini');
  assert.equal(settings.ysellePlanName(30), 'Yselle Pro');
  assert.equal(settings.ysellePlanName(100), 'Abonnement');
});

test('settings: the plug-in lines follow the catalogue and the install location', () => {
  setLang('fr');
  state.catalog = catalog();
  ui.update.version = '0.2.46';
  catalogVars.installLocation = { platform: 'macos', vst3: '/Users/u/Library/Audio/Plug-Ins/VST3', au: '/Users/u/x', custom: false };
  let screen = text(settings.settingsScreen());
  assert.match(screen, /<button type="button" class="switch" role="switch" id="betaSwitch" aria-checked="true" aria-label="Participer aux bêtas">/);
  assert.match(screen, /id="newsSwitch" aria-checked="false"/);
  assert.match(screen, /Version 0\.2\.46\./);
  assert.match(words(screen), /Les plugins s'installent dans les dossiers standard de ton Mac/);
  assert.doesNotMatch(screen, /data-vst3-/);

  catalogVars.installLocation = null;
  assert.doesNotMatch(text(settings.settingsScreen()), /data-vst3-/, 'an unread location gives the fixed lead');

  catalogVars.installLocation = { platform: 'windows', vst3: 'D:\\VST3 <mes plugins>', au: null, custom: true };
  screen = text(settings.settingsScreen());
  assert.match(screen, /dans le dossier que tu as choisi \(D:\\VST3 &lt;mes plugins&gt;\)/);
  assert.match(screen, /data-vst3-choose/);
  assert.match(screen, /data-vst3-reset/);
  catalogVars.installLocation = { platform: 'windows', vst3: 'C:\\Program Files\\Common Files\\VST3', au: null, custom: false };
  screen = text(settings.settingsScreen());
  assert.match(screen, /data-vst3-choose/);
  assert.doesNotMatch(screen, /data-vst3-reset/);

  state.catalog = catalog({ plugins_visible: false });
  ui.update.version = null;
  screen = text(settings.settingsScreen());
  assert.doesNotMatch(screen, /betaSwitch|data-vst3-|Emplacement des plugins/);
  assert.match(screen, /newsSwitch/);
  assert.match(screen, /Version …\./);
});

test('account: the address, the journal in the order received with names, verbs and dates', () => {
  setLang('fr');
  state.catalog = catalog({ user: { email: 'a<b>@example.com' } });
  state.services = null;
  state.yselle = null;
  state.journal = null;
  let screen = text(settings.accountScreen());
  assert.match(screen, /<dd>a&lt;b&gt;@example\.com<\/dd>/);
  assert.match(screen, /id="logout"/);
  assert.match(words(screen), /Journal des installations\s*Chargement…/);
  assert.match(screen, /class="panel pad journal-box" role="group" tabindex="0" aria-label="Journal des installations"/);
  state.journal = [];
  assert.match(words(settings.accountScreen()), /Aucune installation pour le moment\./);
  state.journal = [
    { product_id: 'brume', version: '2.5.0', action: 'update', created_at: '2026-11-03T18:20:00Z' },
    { product_id: 'lagune', version: '1.0.0', action: 'install', created_at: '2026-11-02T18:20:00Z' },
    { product_id: 'gone<1>', version: '0.1.0', action: 'uninstall', created_at: '2026-11-01T10:00:00Z' },
    { product_id: 'brume', version: '2.4.0', action: 'exploded', created_at: '2026-10-01T10:00:00Z' },
  ];
  screen = text(settings.accountScreen());
  const lines = screen.split('<li>').slice(1).map((l) => words(l));
  assert.deepEqual(lines, [
    'Brume 2.5.0 mis à jour · 3 nov.',
    'Lagune 1.0.0 installé · 2 nov.',
    'gone<1> 0.1.0 désinstallé · 1 nov.',
    'Brume 2.4.0 exploded · 1 oct.',
  ]);
  assert.match(screen, /<b>gone&lt;1&gt; 0\.1\.0<\/b>/);
  state.journal = null;
});

test('journal: an answer for an earlier visit or session is dropped and the journal read again', async () => {
  const { services } = await import('../../src/shell/services.js');
  const { endSession } = await import('../../src/catalog/index.js');
  const asks = [];
  services.backend = {
    journal: () =>
      new Promise((resolve) => {
        asks.push(resolve);
      }),
  };
  const answer = async (n, entries) => {
    while (asks.length < n) await new Promise((r) => setImmediate(r));
    asks[n - 1](entries);
  };
  state.catalog = catalog();
  const first = [{ product_id: 'brume', version: '1.0.0', action: 'install', created_at: '2026-01-01' }];
  const second = [{ product_id: 'brume', version: '2.0.0', action: 'update', created_at: '2026-02-01' }];

  // Same visit: the answer is the journal.
  settings.noteView('account');
  let read = settings.loadJournal();
  await answer(1, first);
  assert.deepEqual(await read, first);

  // The user leaves and comes back while the answer is on its way: it is read again.
  read = settings.loadJournal();
  settings.noteView('home');
  settings.noteView('account');
  state.view = 'account';
  await answer(2, first);
  await answer(3, second);
  assert.deepEqual(await read, second);
  assert.equal(asks.length, 3);

  // A new session (sign-out and in) while it is on its way: read again in the new one.
  read = settings.loadJournal();
  endSession();
  state.catalog = catalog();
  await answer(4, first);
  await answer(5, second);
  assert.deepEqual(await read, second);

  // Another visit began and ended while it was on its way: nothing of it is kept and, with
  // no account screen on show, nothing is asked again.
  read = settings.loadJournal();
  settings.noteView('home');
  settings.noteView('account');
  settings.noteView('home');
  state.view = 'home';
  await answer(6, first);
  assert.deepEqual(await read, []);
  assert.equal(asks.length, 6);
  state.view = 'home';
  services.backend = null;
});
