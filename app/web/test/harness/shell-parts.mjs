// Test-only stand-ins for the parts that fill the spine's hooks (catalogue, views, dialogs),
// installed into a page that runs the built main script. They draw plain markup with the
// page's class vocabulary so the shell's render, dispatch and scroll behaviour can be tested
// on their own. Nothing here ships with the page.

/** A small catalogue: plug-ins, an application, showcase items, two announcements. */
export function testCatalog({ rows = 30, pluginsVisible = true, betaOptIn = true } = {}) {
  const products = Array.from({ length: rows }, (_, i) => ({
    id: `p${i}`,
    name: `Plugin ${i}`,
    accent: '#2bb8c4',
    accent_deep: '#0f7c86',
    stable: { version: '2.0.0', notes: [] },
    ...(i % 5 === 0 ? { beta: { version: '2.1.0-beta', notes: [] } } : {}),
  }));
  products.push({ id: 'app1', name: 'Yselle Desk', category: 'app', stable: { version: '1.0.0', notes: [] } });
  return {
    user: { email: 'émile@example.com', news_opt_in: false, beta_opt_in: betaOptIn },
    products,
    announcements: [
      { id: 'a1', title: 'Tobrel <3> est là', body: '', published_at: '2026-11-02T10:00:00Z' },
      { id: 'a2', title: 'Nouveautés', body: '', published_at: '2026-10-01T10:00:00Z' },
    ],
    offers: [{ id: 'o1', name: 'Pack', price_eur: 99, personal_price_eur: 79, includes: [] }],
    plugins_visible: pluginsVisible,
    showcase: [
      { id: 'yselle', category: 'app', name: 'Yselle', link: { kind: 'open', checkout: { plans: [{ key: 'k0' }, { key: 'k1' }] } } },
      { id: 'tool1', category: 'tool', name: 'Outil', link: { kind: 'open' } },
    ],
    news: [],
    banners: [],
  };
}

/**
 * Installs the stand-ins in the page: views that list the products as rows (each row with a
 * menu while state.menuFor names it), dialogs drawn from `ui`, row actions from a table of
 * updates, and a recorder of every hook call in window.__hookCalls.
 */
export async function installTestParts(page, mainScript, { catalog = testCatalog(), updates = ['p1', 'p2', 'app1'] } = {}) {
  await page.evaluate(
    async ({ mainScript, catalog, updates }) => {
      const m = await import(mainScript);
      await m.spine.whenBooted();
      const { hooks, state, ui } = m;
      window.__spine = m;
      const calls = (window.__hookCalls = []);
      const record = (name) => (...args) => {
        const brief = (a) => (a instanceof Element ? `<${a.localName}>` : a && typeof a === 'object' && 'id' in a ? a.id : a);
        calls.push([name, ...args.map(brief)]);
      };
      for (const name of [
        'runAction', 'runMenuAction', 'updateAllProducts', 'confirmBuy', 'buyAppPlan', 'buyCreditPlan',
        'buyPennithPlan', 'buyPremium', 'payInBrowser', 'endCheckout', 'openBuyDialog', 'showSlide',
        'openLightbox', 'scrollToPost', 'installAppUpdate', 'checkForUpdate', 'changeVst3Folder',
        'routeDeepLink', 'showNewPassword', 'savePreference',
      ]) hooks[name] = record(name);
      hooks.showSignIn = (opts) => {
        calls.push(['showSignIn', opts?.message ?? '']);
        document.getElementById('root').innerHTML = '<form class="login"><input id="email" value="typed@example.com"><button type="button" data-lang="en">EN</button></form>';
      };
      hooks.rowAction = (p) => (updates.includes(p.id) ? 'update' : 'open');
      hooks.hasBeta = (p) => Boolean(p.beta);
      hooks.findItem = (id) => state.catalog?.products.find((p) => p.id === id) ?? null;
      hooks.updateBanner = null; // the stand-in views draw the whole main area
      const esc = (s) => String(s).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
      window.__extraTop = '';
      const list = (items) =>
        `${window.__extraTop}<div class="main-head"><h2>${esc(state.view)}</h2><input id="probe" value="du texte à choisir"></div>` +
        `<div class="filters"><button class="chip" data-filter="installed">installed</button><button data-theme-pick="light">L</button><button data-theme-pick="dark">D</button><button data-theme-pick="system">S</button><button class="switch" id="newsSwitch" role="switch" aria-checked="false"></button></div>` +
        `<div class="list">${items
          .map(
            (p) =>
              `<div class="row" data-row="${esc(p.id)}"><div class="row-main"><span class="tile">${esc(p.name[0])}</span>` +
              `<div class="who" data-toggle="${esc(p.id)}" tabindex="0"><div class="name"><span>${esc(p.name)}</span></div></div>` +
              `<div class="ver">${state.openNotes.has(p.id) ? 'open' : '2.0.0'}</div><div class="act"><button class="btn" data-act="update" data-id="${esc(p.id)}">Go</button>` +
              `<button class="more" data-more="${esc(p.id)}">⋯</button></div></div>` +
              (state.menuFor === p.id ? `<div class="menu"><button data-menu="notes" data-id="${esc(p.id)}">Notes</button><span class="menu-text">texte</span></div>` : '') +
              `</div>`,
          )
          .join('')}</div>`;
      const plugins = () => list(state.catalog.products.filter((p) => !p.category));
      Object.assign(hooks.views, {
        home: () => `<div class="main-head"><h2>home</h2></div><button class="btn" data-goto="app1">app</button><button class="btn" data-goto="p20">p20</button><button class="btn" data-open="https://kestrune.com/x">site</button><button class="btn" data-open="javascript:alert(1)">bad</button><button class="btn" data-offer="o1">offer</button><button class="btn" data-yselbuy>ysel</button><button class="btn" data-pennithbuy>pen</button>`,
        plugins,
        beta: plugins,
        apps: () => list(state.catalog.products.filter((p) => p.category)),
        news: () => `<div class="main-head"><h2>news</h2></div>`,
        settings: () => `<div class="main-head"><h2>settings</h2></div>`,
        account: () => `<div class="main-head"><h2>account ${state.journal === null ? 'pending' : state.journal.length}</h2></div>`,
      });
      const modal = (back, inner) => `<div class="modal-back" ${back}><div class="modal">${inner}</div></div>`;
      Object.assign(hooks.dialogs, {
        buyDialog: () => modal('data-pay-cancel', `<h3>buy</h3><label class="check"><input type="checkbox" id="newsOptout" checked>x</label><button class="btn primary" data-pay>pay</button><button class="btn" data-pay-cancel>cancel</button>`),
        inAppDialog: () => modal('data-inapp-close', `<h3>inapp</h3><button class="btn" data-open="https://apps.apple.com/x">store</button><button class="btn" data-inapp-close>close</button>`),
        appPlanPicker: () => modal('data-aplan-cancel', `<h3>plans</h3><button class="yselplan" data-aplan="1">p1</button><button class="yselplan" data-aplan="9">none</button><button class="btn" data-aplan-cancel>cancel</button>`),
        ysellePicker: () => modal('data-yselpick-cancel', `<h3>ysel ${ui.yselPicker.annual ? 'year' : 'month'}</h3><button class="chip" data-yselperiod="year">year</button><button class="yselplan" data-yselplan="1">k1</button><button class="btn" data-yselpick-cancel>cancel</button>`),
        pennithPicker: () => modal('data-pennithpick-cancel', `<h3>pennith</h3><button class="btn" data-pennithpick-cancel>cancel</button>`),
        checkoutWait: () => modal('', `<h3>wait</h3><button class="btn" data-checkout-browser>browser</button><button class="btn" data-checkout-stop>stop</button>`),
      });
      hooks.loadJournal = async () => [{ id: 1 }, { id: 2 }];
      // Nothing of the page's own session, catalogue or backend runs under these stand-ins:
      // the tests reach no address but the page's.
      hooks.startSession = record('startSession');
      hooks.loadCatalog = async () => calls.push(['loadCatalog']);
      m.services.backend = null;
      state.catalog = catalog;
      state.loading = false;
      ui.signInShown = false;
      m.render();
    },
    { mainScript, catalog, updates },
  );
}
