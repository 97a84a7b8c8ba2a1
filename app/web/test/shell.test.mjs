// The page's spine in Debian's chromium: boot through the desktop bridge (a fake of the
// shell's interface installed before the page loads) and through the simulated bridge, the
// render cycle, the click rules, Escape, the appearance and the toast.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser } from './harness/browser.mjs';
import { startPageServer } from './harness/server.mjs';
import { asset, distDir, outputDir } from './harness/dist.mjs';
import { addFakeShell } from './harness/fake-shell.mjs';
import { installTestParts, testCatalog } from './harness/shell-parts.mjs';

let browser;
let server;

before(async () => {
  mkdirSync(outputDir, { recursive: true });
  server = await startPageServer({ root: distDir });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

/** A fresh page with the fake shell (unless shell is false), loaded and booted. */
async function open({ shell = {}, colorScheme = 'dark', storage = {}, viewport = { width: 1100, height: 740 } } = {}) {
  const context = await browser.newContext({ viewport, colorScheme, locale: 'fr-FR' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(`exception: ${err.message}`));
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console: ${msg.text()}`);
  });
  if (shell) await addFakeShell(page, shell);
  if (Object.keys(storage).length) {
    await page.addInitScript((s) => {
      if (!sessionStorage.getItem('seeded')) {
        for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
        sessionStorage.setItem('seeded', '1');
      }
    }, storage);
  }
  await page.goto(`${server.url}/`, { waitUntil: 'load' });
  await booted(page);
  return { page, context, problems };
}

/** Waits until the boot has drawn its first screen and handed over to the session or the sign-in. */
async function booted(page) {
  await page.evaluate(async (main) => (await import(main)).spine.whenBooted(), asset('index', 'js'));
}

// The screens without a title bar that the boot ends on: loading, or the sign-in once that part is in.
const FIRST_SCREEN = '#root > .loading, #root > .login';

async function withShell(options, body) {
  const opened = await open(options);
  try {
    await installTestParts(opened.page, asset('index', 'js'), options.parts);
    await body(opened);
    assert.deepEqual(opened.problems, []);
  } finally {
    await opened.context.close();
  }
}

const invokes = (page, command) => page.evaluate((c) => window.__fakeShell.invokes(c), command);
const hookCalls = (page) => page.evaluate(() => window.__hookCalls);
const spine = (page, fn, arg) => page.evaluate(fn, arg);
const mainScroll = (page) => page.$eval('#root .main', (m) => m.scrollTop);

test('boot through the desktop bridge: loading screen, tray language, subscriptions, deep links', async () => {
  const { page, context, problems } = await open({ shell: { startupLinks: ['kestrunemirl://auth?code=boot'] } });
  try {
    assert.equal(await page.$$eval(FIRST_SCREEN, (e) => e.length), 1);
    assert.equal(await page.$$eval('#root .titlebar', (e) => e.length), 0);
    await page.waitForFunction(() => window.__fakeShell.invokes('set_tray_language').length === 1);
    assert.deepEqual(await invokes(page, 'set_tray_language'), [{ kind: 'invoke', command: 'set_tray_language', args: { lang: 'fr' } }]);
    // Each subscription is made once.
    await page.waitForFunction(() =>
      ['tray', 'checkout-closed', 'checkout-returned', 'deep-link://new-url'].every((e) => window.__fakeShell.listenerCount(e) === 1),
    );
    // A deep link that arrives later reaches the deep-link route.
    await installTestParts(page, asset('index', 'js'));
    await page.evaluate(() => window.__fakeShell.deepLink(['kestrunemirl://auth?code=later']));
    assert.deepEqual(await hookCalls(page), [['routeDeepLink', 'kestrunemirl://auth?code=later']]);
    // Tray: "settings" shows the settings view, "updates" asks for a manual check.
    await page.evaluate(() => window.__fakeShell.emit('tray', 'settings'));
    assert.equal(await page.textContent('#root .main h2'), 'settings');
    await page.evaluate(() => window.__fakeShell.emit('tray', 'updates'));
    assert.deepEqual((await hookCalls(page)).at(-1), ['checkForUpdate', true]);
    // Drag regions: a press on the title bar drags, a double press zooms, a press on a button inside does neither.
    const box = await page.locator('.tb-title').boundingBox();
    await page.mouse.click(box.x + 5, box.y + 5);
    await page.mouse.dblclick(box.x + 5, box.y + 5);
    await page.click('#bell');
    const windowCalls = await page.evaluate(() => window.__fakeShell.calls.filter((c) => c.kind === 'window').map((c) => c.command));
    assert.deepEqual(windowCalls, ['start-dragging', 'start-dragging', 'toggle-maximize']);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('in a plain browser the page boots through the simulated bridge', async () => {
  const { page, context, problems } = await open({ shell: null });
  try {
    assert.equal(await page.evaluate(() => '__MIRL__' in window), false);
    assert.equal(await page.$$eval(FIRST_SCREEN, (e) => e.length), 1);
    const loaded = await page.evaluate(() => performance.getEntriesByType('resource').map((r) => r.name).filter((n) => /\/(core|event|app|deep-link|opener|window)-/.test(n)));
    assert.deepEqual(loaded, [], 'the shell modules are never loaded');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('shell markup: title bar, sidebar entries and counters, hidden plug-in pages, escaped values', async () => {
  await withShell({}, async ({ page }) => {
    const nav = await page.$$eval('nav.side .nav', (els) => els.map((e) => [e.dataset.view, e.querySelector('.count, .tag')?.textContent ?? '']));
    assert.deepEqual(nav, [['home', ''], ['plugins', '2'], ['apps', '1'], ['tools', ''], ['news', ''], ['beta', '6'], ['settings', ''], ['account', '']]);
    assert.equal(await page.textContent('#bell .badge'), '2');
    assert.equal(await page.textContent('.avatar'), 'É');
    assert.equal(await page.$eval('nav.side [aria-current="true"]', (e) => e.dataset.view), 'home');
    assert.equal(await page.getAttribute('#bell', 'aria-expanded'), 'false');
    await page.click('#bell');
    assert.equal(await page.getAttribute('#bell', 'aria-expanded'), 'true');
    assert.equal(await page.$eval('.drop .notif b', (e) => e.textContent), 'Tobrel <3> est là');
    assert.equal(await page.$('#bell .badge'), null);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('mirl-seen'))).sort(), ['a1', 'a2']);
    await page.screenshot({ path: join(outputDir, 'shell-dark.png') });
    // Hidden plug-in pages: no entries, and the views fall back to home.
    await spine(page, () => {
      const { state, render } = window.__spine;
      state.catalog = { ...state.catalog, plugins_visible: false };
      state.view = 'beta';
      render();
    });
    const views = await page.$$eval('nav.side .nav', (els) => els.map((e) => e.dataset.view));
    assert.ok(!views.includes('plugins') && !views.includes('beta'));
    assert.equal(await page.textContent('#root .main h2'), 'home');
  });
});

test('render: identical markup leaves the document alone; a new view starts at the top; the anchor holds the first row', async () => {
  await withShell({}, async ({ page }) => {
    // The application's web view has no scroll anchoring of its own; neither may the browser here.
    await page.addStyleTag({ content: '#root .main { overflow-anchor: none }' });
    await page.click('[data-view="plugins"]');
    await page.focus('#probe');
    await page.$eval('#probe', (i) => i.setSelectionRange(3, 8));
    await page.$eval('#root .main', (m) => (m.scrollTop = 500));
    const before = await spine(page, () => {
      const main = document.querySelector('#root .main');
      main.dataset.marker = 'kept';
      window.__spine.render();
      window.__spine.render();
      return { marker: document.querySelector('#root .main').dataset.marker };
    });
    assert.equal(before.marker, 'kept');
    assert.equal(await mainScroll(page), 500);
    assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.selectionStart, document.activeElement.selectionEnd]), ['probe', 3, 8]);

    // Same view, new markup above the rows: the first visible row stays where it was.
    // Measured after three frames, once rows laid out lazily have their real size.
    const rowTop = (id) =>
      page.$eval(`[data-row="${id}"]`, (r) =>
        new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() =>
          resolve(r.getBoundingClientRect().top - document.querySelector('#root .main').getBoundingClientRect().top))))));
    const first = await page.evaluate(() => {
      const main = document.querySelector('#root .main');
      const top = main.getBoundingClientRect().top;
      return [...main.querySelectorAll('[data-row]')].find((r) => r.getBoundingClientRect().bottom > top + 1).dataset.row;
    });
    const offset = await rowTop(first);
    await spine(page, () => {
      window.__extraTop = '<div style="height:240px">banner</div>';
      window.__spine.render();
    });
    assert.ok(Math.abs((await rowTop(first)) - offset) < 1);
    // An image that loads above the row later: the anchor is applied again.
    const grow = () =>
      page.evaluate(
        () =>
          new Promise((resolve) => {
            const img = new Image();
            img.addEventListener('load', () => requestAnimationFrame(() => resolve()), { once: true });
            img.src = `data:image/svg+xml,${encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="180"/>')}`;
            img.style.display = 'block';
            document.querySelector('#root .main').prepend(img);
          }),
      );
    await grow();
    assert.ok(Math.abs((await rowTop(first)) - offset) < 1);
    // A turn of the wheel ends the anchor: the next image pushes the row down.
    await page.mouse.move(600, 400);
    // (A listener added after the page's hears the turn after it.)
    await page.evaluate(() => {
      window.__wheels = 0;
      window.addEventListener('wheel', () => window.__wheels++, { passive: true });
    });
    await page.mouse.wheel(0, 1);
    await page.waitForFunction(() => window.__wheels > 0);
    const afterWheel = await rowTop(first);
    await grow();
    assert.ok((await rowTop(first)) > afterWheel + 100);

    // Another view starts at the top.
    await page.click('[data-view="apps"]');
    assert.equal(await mainScroll(page), 0);
    // Account: the journal is read and the view drawn again.
    await page.click('[data-view="account"]');
    await page.waitForFunction(() => document.querySelector('#root .main h2').textContent === 'account 2');
  });
});

test('clicks: outside an open menu or bell list they close it and still act; toggles, filters, goto', async () => {
  await withShell({}, async ({ page }) => {
    await page.click('[data-view="plugins"]');
    await page.click('[data-more="p3"]');
    assert.equal(await page.$$eval('.menu', (m) => m.length), 1);
    await page.click('.menu .menu-text'); // inside the menu: stays open
    assert.equal(await page.$$eval('.menu', (m) => m.length), 1);
    // Another row's menu button moves the menu there; its own closes it.
    await page.click('[data-more="p7"]');
    assert.equal(await spine(page, () => window.__spine.state.menuFor), 'p7');
    await page.click('[data-more="p7"]');
    assert.equal(await page.$$eval('.menu', (m) => m.length), 0);
    await page.click('[data-more="p3"]');
    // A row action outside the menu closes it and still acts.
    await page.click('[data-act="update"][data-id="p7"]');
    assert.equal(await page.$$eval('.menu', (m) => m.length), 0);
    assert.deepEqual((await hookCalls(page)).at(-1), ['runAction', 'update', 'p7', 'stable']);
    await page.click('[data-more="p3"]');
    await page.click('[data-toggle="p7"]');
    assert.equal(await page.$$eval('.menu', (m) => m.length), 0);
    assert.equal(await page.textContent('[data-row="p7"] .ver'), 'open');
    await page.click('[data-toggle="p7"]');

    // The bell list: the bell closes it again; any click outside closes it and still acts.
    await page.click('#bell');
    await page.click('#bell');
    assert.equal(await page.$$eval('.drop', (d) => d.length), 0);
    await page.click('#bell');
    assert.equal(await page.$$eval('.drop', (d) => d.length), 1);
    await page.click('[data-filter="installed"]');
    assert.equal(await page.$$eval('.drop', (d) => d.length), 0);
    assert.equal(await spine(page, () => window.__spine.state.filter), 'installed');
    await page.click('#bell');
    await page.click('#newsSwitch');
    assert.equal(await page.$$eval('.drop', (d) => d.length), 0);
    await page.waitForFunction(() => window.__hookCalls.some((c) => c[0] === 'savePreference'));
    assert.deepEqual((await hookCalls(page)).filter((c) => c[0] === 'savePreference'), [['savePreference', 'news_opt_in', true]]);

    await page.click('[data-toggle="p0"]');
    assert.equal(await page.textContent('[data-row="p0"] .ver'), 'open');
    await page.focus('[data-toggle="p0"]');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('[data-row="p0"] .ver'), '2.0.0');

    await page.click('[data-view="home"]');
    await page.click('[data-goto="app1"]');
    assert.deepEqual(await spine(page, () => [window.__spine.state.view, window.__spine.state.filter, window.__spine.state.openNotes.has('app1')]), ['apps', 'all', true]);
    await page.click('[data-view="home"]');
    await page.click('[data-goto="p20"]');
    assert.deepEqual(await spine(page, () => [window.__spine.state.view, window.__spine.state.openNotes.has('p20')]), ['plugins', true]);
    const top = await page.$eval('[data-row="p20"]', (r) =>
      new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() =>
        resolve(r.getBoundingClientRect().top - document.querySelector('#root .main').getBoundingClientRect().top))))));
    assert.ok(Math.abs(top - 16) < 1, `row at ${top}px`);
  });
});

test('clicks: dialogs take their own clicks first; offers, pickers, addresses and failures', async () => {
  await withShell({}, async ({ page }) => {
    const set = (fields) => spine(page, (f) => {
      Object.assign(window.__spine.ui, f);
      window.__spine.render();
    }, fields);
    await set({ buyDialog: { item: { id: 'p1' } } });
    await page.click('.modal h3'); // inside the box: nothing
    assert.notEqual(await spine(page, () => window.__spine.ui.buyDialog), null);
    await page.click('[data-pay]');
    assert.equal(await spine(page, () => window.__spine.ui.buyDialog), null);
    assert.deepEqual((await hookCalls(page)).at(-1), ['confirmBuy', true, { item: { id: 'p1' } }]);

    await set({ appPlans: { product: { id: 'app1', plans: [{ id: 'a' }, { id: 'b' }] }, busy: true } });
    await page.click('[data-aplan="1"]');
    await page.click('[data-aplan="9"]'); // no such plan: nothing
    await page.click('.modal-back [data-aplan-cancel]'); // busy: stays open
    assert.notEqual(await spine(page, () => window.__spine.ui.appPlans), null);
    await set({ appPlans: null });

    await page.click('[data-yselbuy]');
    await page.click('[data-yselperiod="year"]');
    assert.equal(await page.textContent('.modal h3'), 'ysel year');
    await page.click('[data-yselplan="1"]');
    await page.click('[data-yselpick-cancel].btn');
    await page.click('[data-offer="o1"]');
    await page.click('[data-open="https://kestrune.com/x"]');
    const calls = await hookCalls(page);
    assert.deepEqual(calls.slice(-3), [['buyAppPlan', 'b'], ['buyCreditPlan', { key: 'k1' }], ['openBuyDialog', 'o1', 79, true]]);
    await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.kind === 'open'));
    const opens = await page.evaluate(() => window.__fakeShell.calls.filter((c) => c.kind === 'open').map((c) => c.args.url));
    assert.deepEqual(opens, ['https://kestrune.com/x']);
    // A failing operation ends in a toast with the page's text for it, set as text.
    await page.click('[data-open="javascript:alert(1)"]');
    await page.waitForSelector('#toast:not([hidden])');
    assert.equal(await page.textContent('#toast'), "Impossible d'ouvrir le lien vers javascript:alert(1) : aucune application n'a répondu.");
  });
});

test('Escape closes the buy dialog, then the in-app dialog, then the app plans, then menu and bell; never the pickers or the wait', async () => {
  await withShell({}, async ({ page }) => {
    await page.click('[data-view="plugins"]');
    await page.click('#bell');
    await spine(page, () => {
      Object.assign(window.__spine.ui, { buyDialog: { item: {} }, inAppDialog: {}, appPlans: { product: {}, busy: false }, yselPicker: { annual: false }, checkoutWait: {} });
      window.__spine.state.menuFor = 'p1';
      window.__spine.render();
    });
    const open = () => spine(page, () => {
      const { ui, state } = window.__spine;
      return ['buyDialog', 'inAppDialog', 'appPlans', 'yselPicker', 'checkoutWait'].filter((k) => ui[k]).concat(state.menuFor ? ['menu'] : [], state.notifOpen ? ['bell'] : []);
    });
    const seen = [await open()];
    for (let i = 0; i < 4; i++) {
      await page.focus('#root .main');
      await page.keyboard.press('Escape');
      seen.push(await open());
    }
    assert.deepEqual(seen, [
      ['buyDialog', 'inAppDialog', 'appPlans', 'yselPicker', 'checkoutWait', 'menu', 'bell'],
      ['inAppDialog', 'appPlans', 'yselPicker', 'checkoutWait', 'menu', 'bell'],
      ['appPlans', 'yselPicker', 'checkoutWait', 'menu', 'bell'],
      ['yselPicker', 'checkoutWait', 'menu', 'bell'],
      ['yselPicker', 'checkoutWait'],
    ]);
  });
});

test('language: the current language does nothing; another reaches the tray, the account and the screen', async () => {
  await withShell({}, async ({ page }) => {
    await spine(page, () => {
      window.__locales = [];
      window.__spine.services.backend = { syncLocale: async (l) => window.__locales.push(l) };
      document.querySelector('#root .main').insertAdjacentHTML('beforeend', '<button data-lang="fr">FR</button><button data-lang="en">EN</button>');
    });
    await page.click('[data-lang="fr"]');
    assert.equal((await invokes(page, 'set_tray_language')).length, 1);
    assert.deepEqual(await page.evaluate(() => window.__locales), []);
    await page.click('[data-lang="en"]');
    assert.deepEqual((await invokes(page, 'set_tray_language')).map((c) => c.args.lang), ['fr', 'en']);
    assert.deepEqual(await page.evaluate(() => window.__locales), ['en']);
    assert.equal(await page.textContent('[data-view="home"].nav span'), 'Home');
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
  });
});

test('session end: with the bell list open the sign-in screen shows the message, and the next click acts on it', async () => {
  await withShell({}, async ({ page }) => {
    await page.click('#bell');
    await spine(page, () => {
      const { ui } = window.__spine;
      ui.yselPicker = { annual: true };
      ui.appPlans = { product: { id: 'x', plans: [] }, busy: false };
    });
    await spine(page, () => window.__spine.spine.handleSignedOut());
    assert.equal(await page.$$eval('#root .app, #root .titlebar', (e) => e.length), 0);
    // The account's pickers do not come back with the next session.
    assert.deepEqual(await spine(page, () => [window.__spine.ui.yselPicker, window.__spine.ui.appPlans]), [null, null]);
    assert.deepEqual((await hookCalls(page)).at(-1), ['showSignIn', 'Session terminée : reconnecte-toi.']);
    // Renders leave the sign-in screen alone until a session starts.
    await spine(page, () => window.__spine.render());
    assert.equal(await page.$$eval('#root .login', (e) => e.length), 1);
    // The language button of the sign-in screen: the sign-in screen again, without the message.
    await page.click('#root .login [data-lang="en"]');
    assert.deepEqual((await hookCalls(page)).at(-1), ['showSignIn', '']);
    assert.deepEqual((await invokes(page, 'set_tray_language')).map((c) => c.args.lang), ['fr', 'en']);
    // A second session end does nothing more.
    const before = (await hookCalls(page)).length;
    await spine(page, () => window.__spine.spine.handleSignedOut());
    assert.equal((await hookCalls(page)).length, before);
    // The first render of a new session replaces the sign-in screen.
    await spine(page, ({ catalog }) => {
      const { state, render } = window.__spine;
      state.catalog = catalog;
      state.loading = true;
      render({ replaceSignInOrFatal: true });
    }, { catalog: testCatalog() });
    assert.equal(await page.$eval('#root > .loading', (e) => e.hasAttribute('data-drag-region')), true);
    assert.match(await page.textContent('#root > .loading p'), /Kestrune Mirl/);
    // The fatal screen: the failure's text as text, and a retry that starts the session again.
    await spine(page, () => window.__spine.spine.showFatal(new window.__spine.spine.AppError('Échec <b>503</b>', 'network')));
    assert.equal(await page.textContent('#root .fatal p'), 'Échec <b>503</b>');
    assert.equal(await page.textContent('#root .fatal h2'), "Couldn't load your products");
    await page.click('#retry');
    assert.deepEqual((await hookCalls(page)).at(-1), ['startSession']);
  });
});

test('appearance: "system" follows the computer at once; "light" and "dark" do not; the choice is kept', async () => {
  const { page, context, problems } = await open({ colorScheme: 'light' });
  try {
    await installTestParts(page, asset('index', 'js'));
    await page.click('[data-view="plugins"]');
    const theme = () => page.getAttribute('html', 'data-theme');
    assert.equal(await theme(), 'light');
    // As the shell draws them: every button says whether it is the pressed one.
    assert.deepEqual(
      await page.evaluate(() => {
        const { spine } = window.__spine;
        const box = document.createElement('div');
        box.innerHTML = `${spine.themeSwitch().text}${spine.langSwitch().text}`;
        return [...box.querySelectorAll('button')].map((b) => b.getAttribute('aria-pressed'));
      }),
      ['false', 'false', 'true', 'true', 'false'],
    );
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    await page.click('[data-theme-pick="light"]');
    assert.deepEqual(await page.$$eval('[data-theme-pick]', (b) => b.map((x) => x.getAttribute('aria-pressed'))), ['true', 'false', 'false']);
    assert.equal(await theme(), 'light');
    // The computer's changes, heard by a listener added after the page's.
    await page.evaluate(() => {
      window.__schemeChanges = 0;
      window.__schemeQuery = matchMedia('(prefers-color-scheme: light)');
      window.__schemeQuery.addEventListener('change', () => window.__schemeChanges++);
    });
    for (const [scheme, changes] of [['light', 1], ['dark', 2]]) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForFunction((n) => window.__schemeChanges === n, changes);
      assert.equal(await theme(), 'light', `the computer turned ${scheme}`);
    }
    await page.screenshot({ path: join(outputDir, 'shell-light.png') });
    assert.equal(await page.evaluate(() => localStorage.getItem('kestrune-mirl-theme')), 'light');
    await page.reload({ waitUntil: 'load' });
    assert.equal(await theme(), 'light');
    await page.evaluate(() => localStorage.setItem('kestrune-mirl-theme', 'sepia'));
    await page.reload({ waitUntil: 'load' });
    assert.equal(await theme(), 'dark', 'an unknown stored value counts as "system"');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('toasts: a second toast replaces the text and stays 3,200 ms from its own start; the Quit\'s stays', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  try {
    await addFakeShell(page);
    await page.clock.install();
    await page.goto(`${server.url}/`, { waitUntil: 'load' });
    await booted(page);
    await installTestParts(page, asset('index', 'js'));
    const toast = () => page.$eval('#toast', (t) => (t.hidden ? null : t.textContent));
    await page.evaluate(() => window.__fakeShell.fail('open', 'x'));
    await page.click('[data-open="javascript:alert(1)"]');
    await page.waitForFunction(() => !document.getElementById('toast').hidden, null, { polling: 50 });
    assert.match(await toast(), /javascript:alert\(1\)/);
    await page.clock.runFor(2000);
    await page.evaluate(() => document.querySelector('[data-open="javascript:alert(1)"]').setAttribute('data-open', 'file:///etc/<b>passwd</b>'));
    await page.click('[data-open^="file:"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent.includes('file:'), null, { polling: 50 });
    assert.equal(await toast(), "Couldn't open the link to file:///etc/<b>passwd</b>: no application answered.");
    assert.equal(await page.$eval('#toast', (t) => t.children.length), 0, 'set as text');
    await page.clock.runFor(3000);
    assert.notEqual(await toast(), null);
    await page.clock.runFor(300);
    assert.equal(await toast(), null);
    // A Quit that waits for an installation says so for as long as it waits.
    await page.evaluate(() => window.__fakeShell.emit('tray', 'quit'));
    await page.waitForFunction(() => !document.getElementById('toast').hidden, null, { polling: 50 });
    assert.equal(await toast(), 'Kestrune Mirl is finishing an installation before it closes.');
    await page.clock.runFor(60_000);
    assert.equal(await toast(), 'Kestrune Mirl is finishing an installation before it closes.');
  } finally {
    await context.close();
  }
});

test('click rules for the other parts: each reaches its operation with its arguments', async () => {
  // [markup put into the main area, ui fields set first, the hook call expected]
  const cases = [
    ['<button data-premium="p2">x</button>', {}, ['buyPremium', 'p2']],
    ['<button data-premium="nope">x</button>', {}, null],
    ['<button data-menu="uninstall" data-id="p3">x</button>', {}, ['runMenuAction', 'uninstall', 'p3']],
    ['<button data-act="install" data-id="p3" data-ch="beta">x</button>', {}, ['runAction', 'install', 'p3', 'beta']],
    ['<div data-hero><button data-hero-go="2">x</button></div>', {}, ['showSlide', '<div>', 2]],
    ['<button data-zoom="https://img.example/a.png">x</button>', {}, ['openLightbox', 'https://img.example/a.png', '']],
    ['<button data-news="n7">x</button>', {}, ['scrollToPost', 'n7']],
    ['<button id="updateAll" data-scope="plugins">x</button>', {}, ['updateAllProducts', 'plugins']],
    ['<button data-mirl-download>x</button>', { update: { version: '0.2.46', update: { version: '0.3.0' }, dismissed: null, updating: false } }, ['installAppUpdate']],
    ['<button data-mirl-download>x</button>', {}, null],
    ['<button data-mirl-check>x</button>', {}, ['checkForUpdate', true]],
    ['<button data-vst3-choose>x</button>', {}, ['changeVst3Folder', false]],
    ['<button data-vst3-reset>x</button>', {}, ['changeVst3Folder', true]],
    ['<button class="btn" data-checkout-browser>x</button>', { checkoutWait: {} }, ['payInBrowser']],
    ['<button class="btn" data-checkout-stop>x</button>', { checkoutWait: {} }, ['endCheckout']],
  ];
  await withShell({}, async ({ page }) => {
    for (const [markup, fields, expected] of cases) {
      const got = await spine(page, async ({ markup, fields }) => {
        const { ui, render, hooks } = window.__spine;
        const view = hooks.views.news;
        hooks.views.news = () => markup;
        Object.assign(ui, { update: { version: null, update: null, dismissed: null, updating: false }, checkoutWait: null }, fields);
        window.__spine.state.view = 'news';
        render();
        window.__hookCalls.length = 0;
        // In the checkout wait, the same button of the dialog (the wait takes the clicks).
        const attribute = /data-checkout-(browser|stop)/.exec(markup)?.[0];
        const target = ui.checkoutWait ? document.querySelector(`.modal [${attribute}]`) : document.querySelector('#root .main button');
        target.click();
        await new Promise((resolve) => setTimeout(resolve, 0));
        hooks.views.news = view;
        ui.checkoutWait = null;
        render();
        return window.__hookCalls.map((c) => c.map((v) => (v && typeof v === 'object' ? String(v) : v)));
      }, { markup, fields });
      assert.deepEqual(got, expected ? [expected] : [], markup);
    }
    // "Later" puts the offered version off.
    const dismissed = await spine(page, () => {
      const { ui, render, hooks, state } = window.__spine;
      ui.update = { version: '0.2.46', update: { version: '0.3.0' }, dismissed: null, updating: false };
      hooks.views.news = () => '<button data-mirl-later>later</button>';
      state.view = 'news';
      render();
      document.querySelector('[data-mirl-later]').click();
      return ui.update.dismissed;
    });
    assert.equal(dismissed, '0.3.0');
    // Sign out: the sign-in screen, then the backend's sign-out.
    await spine(page, () => {
      const { services, hooks, render } = window.__spine;
      services.backend = { signOut: async () => window.__hookCalls.push(['signOut']), onSignedOut() {} };
      hooks.views.news = () => '<button id="logout">out</button>';
      render();
      window.__hookCalls.length = 0;
      document.getElementById('logout').click();
    });
    await page.waitForFunction(() => window.__hookCalls.length === 2);
    assert.deepEqual(await hookCalls(page), [['showSignIn', ''], ['signOut']]);
    assert.equal(await spine(page, () => [window.__spine.state.catalog, window.__spine.ui.authMode].join()), ',signin');
  });
});

test('timers and focus: update checks within their limits, catalogue refresh on focus at most every 15 s', async () => {
  const context = await browser.newContext({ locale: 'fr-FR' });
  const page = await context.newPage();
  try {
    await addFakeShell(page);
    await page.clock.install({ time: new Date('2026-12-01T10:00:00Z') });
    await page.goto(`${server.url}/`, { waitUntil: 'load' });
    await booted(page);
    await installTestParts(page, asset('index', 'js'));
    await spine(page, () => {
      const { hooks } = window.__spine;
      window.__checks = [];
      window.__refreshes = 0;
      window.__failNext = true;
      hooks.checkForUpdate = async (manual) => {
        window.__checks.push(manual);
        if (window.__failNext) {
          window.__failNext = false;
          throw new Error('offline');
        }
      };
      hooks.loadCatalog = async () => {
        window.__refreshes++;
      };
    });
    const focus = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
    const checks = () => page.evaluate(() => window.__checks.length);
    const refreshes = () => page.evaluate(() => window.__refreshes);
    await page.clock.fastForward(31 * 60_000); // past the limits of the start's own check
    await focus(); // a first check (fails) and a refresh
    assert.equal(await checks(), 1);
    assert.equal(await refreshes(), 1);
    await page.clock.runFor(30_000);
    await focus(); // 30 s after a failed attempt: no check; 30 s after the refresh: refresh
    assert.equal(await checks(), 1);
    assert.equal(await refreshes(), 2);
    await page.clock.runFor(31_000);
    await focus(); // 61 s after the failed attempt: check (succeeds)
    assert.equal(await checks(), 2);
    await page.clock.runFor(10 * 60_000);
    await focus(); // 10 min after a success: none
    assert.equal(await checks(), 2);
    await spine(page, () => {
      window.__spine.state.busy = { p1: { pct: 10, label: '' } };
      window.__spine.ui.update.installing = true;
    });
    await page.clock.runFor(25 * 60_000);
    await focus(); // 35 min after the success but an update is installing; a product is busy
    assert.equal(await checks(), 2);
    const before = await refreshes();
    await spine(page, () => {
      window.__spine.state.busy = {};
      window.__spine.ui.update.installing = false;
    });
    await focus();
    assert.equal(await checks(), 3);
    assert.equal(await refreshes(), before + 1);
    // The 6-hour timer checks on its own, automatically.
    await page.clock.runFor(6 * 3600_000);
    assert.ok((await checks()) >= 4);
    assert.equal(await page.evaluate(() => window.__checks.at(-1)), false);
  } finally {
    await context.close();
  }
});

test('an action that runs cannot be started again: update all, a row menu entry, whose menu closes all the same', async () => {
  await withShell({}, async ({ page }) => {
    await spine(page, () => {
      const { hooks } = window.__spine;
      window.__end = {};
      for (const name of ['updateAllProducts', 'runMenuAction']) {
        hooks[name] = (...args) => {
          window.__hookCalls.push([name, ...args]);
          return new Promise((resolve) => (window.__end[name] = resolve));
        };
      }
      // The stand-in screen draws the button always enabled: only the dispatch can refuse.
      window.__extraTop = '<button class="btn" id="updateAll" data-scope="plugins">all</button>';
    });
    await page.click('[data-view="plugins"]');
    const calls = async (name) => (await hookCalls(page)).filter((c) => c[0] === name);
    const end = (name) => spine(page, (n) => window.__end[n](), name);
    const menus = () => page.$$eval('.menu', (m) => m.length);

    await page.click('#updateAll');
    await page.click('#updateAll');
    assert.deepEqual(await calls('updateAllProducts'), [['updateAllProducts', 'plugins']]);
    await end('updateAllProducts');
    await page.click('#updateAll');
    assert.equal((await calls('updateAllProducts')).length, 2);

    await page.click('[data-more="p3"]');
    await page.click('[data-menu="notes"][data-id="p3"]');
    assert.equal(await menus(), 0, 'the menu closes at the click');
    await page.click('[data-more="p3"]');
    await page.click('[data-menu="notes"][data-id="p3"]');
    assert.equal(await menus(), 0, 'the menu closes also while its entry runs');
    assert.deepEqual(await calls('runMenuAction'), [['runMenuAction', 'notes', 'p3']]);
    // Another product's entry is another action.
    await page.click('[data-more="p4"]');
    await page.click('[data-menu="notes"][data-id="p4"]');
    assert.equal((await calls('runMenuAction')).length, 2);
    await end('runMenuAction');
    await page.click('[data-more="p4"]');
    await page.click('[data-menu="notes"][data-id="p4"]');
    assert.equal((await calls('runMenuAction')).length, 3);
  });
});

test('go to a row of the screen on show: that row stays 16 px under the top while pictures load, not the one first before', async () => {
  await withShell({}, async ({ page }) => {
    await page.addStyleTag({ content: '#root .main { overflow-anchor: none }' });
    await spine(page, () => (window.__extraTop = '<button class="btn" data-goto="p15">p15</button>'));
    await page.click('[data-view="plugins"]');
    await page.$eval('#root .main', (m) => (m.scrollTop = 300));
    // Clicked where it is, without scrolling to it first.
    await page.$eval('[data-goto="p15"]', (b) => b.click());
    const rowTop = () =>
      page.$eval('[data-row="p15"]', (r) =>
        new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() =>
          resolve(r.getBoundingClientRect().top - document.querySelector('#root .main').getBoundingClientRect().top))))));
    assert.ok(Math.abs((await rowTop()) - 16) < 1, `row at ${await rowTop()}px`);
    // A picture that loads above it: its load applies the held place again.
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const img = new Image();
          img.addEventListener('load', () => requestAnimationFrame(() => resolve()), { once: true });
          img.src = `data:image/svg+xml,${encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="180"/>')}`;
          img.style.display = 'block';
          document.querySelector('[data-row="p10"]').append(img);
        }),
    );
    assert.ok(Math.abs((await rowTop()) - 16) < 1, `row at ${await rowTop()}px after the picture`);
  });
});

test('a product with an empty category is an application for the sidebar, its counts and go-to', async () => {
  const catalog = testCatalog({ rows: 4 });
  catalog.products = catalog.products.filter((p) => !p.category);
  catalog.products.push({ id: 'blank', name: 'Sans catégorie', category: '', stable: { version: '1.0.0', notes: [] } });
  catalog.showcase = catalog.showcase.filter((s) => s.category !== 'app');
  await withShell({ parts: { catalog, updates: ['p1', 'blank'] } }, async ({ page }) => {
    const count = (view) => page.$eval(`nav.side [data-view="${view}"]`, (b) => b.querySelector('.count')?.textContent ?? '').catch(() => null);
    assert.equal(await count('apps'), '1');
    assert.equal(await count('plugins'), '1');
    await spine(page, () => (window.__extraTop = '<button class="btn" data-goto="blank">blank</button>'));
    await page.click('[data-view="plugins"]');
    await page.click('[data-goto="blank"]');
    assert.equal(await spine(page, () => window.__spine.state.view), 'apps');
  });
});

test('the seen announcements are those of the catalogue: ids no longer announced leave the list', async () => {
  await withShell({ storage: { 'mirl-seen': JSON.stringify(['old', 'a1', 'gone']) } }, async ({ page }) => {
    assert.equal(await page.$eval('#bell .badge', (b) => b.textContent), '1');
    await page.click('#bell');
    assert.equal(await page.evaluate(() => localStorage.getItem('mirl-seen')), JSON.stringify(['a1', 'a2']));
    assert.equal(await page.$$eval('#bell .badge', (b) => b.length), 0);
  });
});
