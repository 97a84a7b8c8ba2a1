// The page as a purchase sees it, in Debian's chromium: the built page with the fake shell,
// the backend stand-in behind the built backend address (requests to that address are
// handed to the stand-in on loopback), a signed-in demo account, a fake clock, and a small
// home view holding the buttons that start each purchase path.
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { asset } from '../harness/dist.mjs';
import { addFakeShell } from '../harness/fake-shell.mjs';
import { DEMO, forwardToStandin, startStandinWorld, watchProblems } from '../harness/standin-world.mjs';
import { DEMO_PASSWORD } from '../backend/standin.mjs';
import { demoDir } from '../../../../tools/backend-standin/lib/data.mjs';

export { DEMO };

/** Demo data with Pennith Premium plans on its showcase item. */
function testData() {
  const dir = mkdtempSync(join(tmpdir(), 'mirl-purchases-'));
  const showcase = JSON.parse(readFileSync(join(demoDir, 'mirl_showcase.json'), 'utf8'));
  for (const row of showcase.rows) {
    if (row.id === 'pennith') {
      row.link.checkout = {
        plans: [
          { key: 'monthly', label: { fr: 'Premium mensuel', en: 'Monthly Premium' }, interval: 'month', price_eur: 8 },
          { key: 'yearly', label: { fr: 'Premium annuel', en: 'Yearly Premium' }, interval: 'year', price_eur: 80 },
        ],
      };
    }
  }
  writeFileSync(join(dir, 'mirl_showcase.json'), JSON.stringify(showcase));
  return dir;
}

export async function startWorld() {
  const { built, server, sb, browser } = await startStandinWorld({ dataDirs: [demoDir, testData()] });
  // Buy addresses on the purchase function of the test profile's backend address.
  sb.standin.setPurchaseUrl('http://127.0.0.1:54321');
  return {
    built,
    server,
    sb,
    browser,
    /** Paths of the backend whose requests hang (see `hang`). */
    hanging: new Set(),
    hung: [],
    hang(path) {
      this.hanging.add(path);
    },
    unhang() {
      this.hanging.clear();
      for (const resolve of this.hung.splice(0)) resolve();
    },
    async close() {
      this.unhang();
      await browser.close();
      await sb.standin.close();
      await server.close();
    },
  };
}

/** Hands every request to the built backend address to the stand-in. */
async function routeBackend(page, world) {
  await page.route(`${world.built.backendUrl}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    if (world.hanging.has(path)) {
      // A backend that never answers: the request stays open until the test lets it go.
      await new Promise((resolve) => world.hung.push(resolve));
      await route.abort('timedout').catch(() => {});
      return;
    }
    await forwardToStandin(route, world);
  });
}

/**
 * A signed-in page on the fake clock. shell: options of the fake shell. Resolves to
 * { page, context, problems }.
 */
export async function openSignedIn(world, { shell = {}, locale = 'fr-FR' } = {}) {
  const context = await world.browser.newContext({ viewport: { width: 1100, height: 760 }, locale, colorScheme: 'dark' });
  const page = await context.newPage();
  const problems = watchProblems(page);
  await page.clock.install();
  await routeBackend(page, world);
  await addFakeShell(page, { ...shell, answers: { scan_installed: {}, detect_external: {}, ...(shell.answers ?? {}) } });
  await page.goto(`${world.server.url}/`, { waitUntil: 'load' });
  await page.evaluate(
    async ({ main, email, password }) => {
      const m = await import(main);
      window.__m = m;
      m.hooks.views.home = () => {
        const s = m.state;
        const offer = m.purchases.currentOffer(s.catalog);
        const buy = (s.catalog.products || []).map((p) => `<button class="btn" data-act="buy" data-id="${p.id}">buy ${p.id}</button>`);
        return `${m.purchases.offerCard(offer)}<div class="buy-tests">${buy.join('')}<button class="btn" data-premium="greve">premium</button><button class="btn" data-yselbuy>yselle</button><button class="btn" data-pennithbuy>pennith</button></div>`;
      };
      await m.services.backend.signIn(email, password);
      await m.hooks.startSession();
    },
    { main: asset('index', 'js'), email: DEMO, password: DEMO_PASSWORD },
  );
  await page.waitForSelector('#root .app .buy-tests');
  return { page, context, problems };
}

/** The invocations of one native command (or the system opener with "open"). */
export function calls(page, command) {
  return page.evaluate((c) => window.__fakeShell.calls.filter((x) => x.command === c).map((x) => x.args), command);
}

export function emit(page, event, payload) {
  return page.evaluate(([e, p]) => window.__fakeShell.emit(e, p), [event, payload]);
}

/** The wait dialog's state and buttons, or null when no wait dialog is shown. */
export function waitDialog(page) {
  return page.evaluate(() => {
    const p = document.querySelector('[data-wait]');
    if (!p) return null;
    const box = p.closest('.modal');
    return {
      state: p.getAttribute('data-wait'),
      text: p.textContent,
      title: box.querySelector('#waitTitle').textContent.trim(),
      buttons: [...box.querySelectorAll('button')].map((b) => `${b.className}:${b.textContent}`),
    };
  });
}

export function toastText(page) {
  return page.evaluate(() => {
    const el = document.getElementById('toast');
    return el && !el.hidden ? el.textContent : null;
  });
}

/**
 * Moves the page's fake clock on by `ms`; resolves once the completion read that a poll of the
 * checkout wait started has had its answer and the page has acted on it (no wait left, or none
 * of its reads in flight), or is held by the test (`world.hang`).
 */
export async function advance(page, world, ms) {
  await page.clock.fastForward(ms);
  const end = Date.now() + 10000;
  while (world.hung.length === 0 && !(await page.evaluate(() => !window.__m.ui.checkoutWait?.busy))) {
    if (Date.now() > end) throw new Error('timed out waiting for the poll to have its answer');
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Changes the demo account on the stand-in. */
export function patchAccount(world, fields) {
  return world.sb.control('PATCH', `/account?email=${encodeURIComponent(DEMO)}`, fields);
}
