// The page as a purchase sees it, in Debian's chromium: the built page with the fake shell,
// the backend stand-in behind the built backend address (requests to that address are
// handed to the stand-in on loopback), a signed-in demo account, a fake clock, and a small
// home view holding the buttons that start each purchase path.
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from '../harness/browser.mjs';
import { startPageServer } from '../harness/server.mjs';
import { asset, distDir } from '../harness/dist.mjs';
import { addFakeShell } from '../harness/fake-shell.mjs';
import { pagePolicy, testSettings } from '../harness/policy.mjs';
import { DEMO_PASSWORD, startTestStandin } from '../backend/standin.mjs';
import { demoDir } from '../../../../tools/backend-standin/lib/data.mjs';

export const DEMO = 'demo@kestrune.test';

/** The settings built into the page (read from its main script). */
export function builtSettings() {
  const file = readdirSync(join(distDir, 'assets')).find((f) => /^index-[0-9a-f]{8}\.js$/.test(f));
  const text = readFileSync(join(distDir, 'assets', file), 'utf8');
  const pick = (re) => {
    const m = re.exec(text);
    if (!m) throw new Error(`the built page has no ${re}`);
    return m[1];
  };
  return {
    backendUrl: pick(/backendUrl:"([^"]+)"/),
    anonKey: pick(/backendAnonKey:"([^"]+)"/),
    paymentHosts: JSON.parse(pick(/paymentHosts:(\[[^\]]*\])/)),
  };
}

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
  const built = builtSettings();
  const backendHost = new URL(built.backendUrl).hostname;
  const domain = backendHost.split('.').slice(-2).join('.');
  const server = await startPageServer({ root: distDir, policy: pagePolicy({ backendDomain: domain, commandOrigin: testSettings.commandOrigin }) });
  const sb = await startTestStandin({ anonKey: built.anonKey, dataDirs: [demoDir, testData()] });
  sb.standin.addOrigin(server.url);
  const browser = await launchBrowser();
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

const HOP_BY_HOP = new Set(['connection', 'content-length', 'content-encoding', 'transfer-encoding', 'keep-alive', 'host']);

/** Hands every request to the built backend address to the stand-in. */
async function routeBackend(page, world) {
  await page.route(`${world.built.backendUrl}/**`, async (route) => {
    const req = route.request();
    const path = new URL(req.url()).pathname;
    if (world.hanging.has(path)) {
      // A backend that never answers: the request stays open until the test lets it go.
      await new Promise((resolve) => world.hung.push(resolve));
      await route.abort('timedout').catch(() => {});
      return;
    }
    const target = world.sb.standin.url + new URL(req.url()).pathname + new URL(req.url()).search;
    const headers = {};
    for (const [k, v] of Object.entries(await req.allHeaders())) if (!HOP_BY_HOP.has(k) && !k.startsWith(':')) headers[k] = v;
    let res;
    try {
      res = await fetch(target, { method: req.method(), headers, body: req.postDataBuffer() ?? undefined });
    } catch {
      await route.abort('connectionfailed');
      return;
    }
    const out = {};
    res.headers.forEach((v, k) => {
      if (!HOP_BY_HOP.has(k)) out[k] = v;
    });
    await route.fulfill({ status: res.status, headers: out, body: Buffer.from(await res.arrayBuffer()) });
  });
}



/**
 * A signed-in page on the fake clock. shell: options of the fake shell. Resolves to
 * { page, context, problems }.
 */
export async function openSignedIn(world, { shell = {}, locale = 'fr-FR' } = {}) {
  const context = await world.browser.newContext({ viewport: { width: 1100, height: 760 }, locale, colorScheme: 'dark' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(`exception: ${err.message}`));
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console: ${msg.text()}`);
  });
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
        return `${m.purchases.offerCard(offer)}<div class="buy-tests">${buy.join('')}<button class="btn" data-premium="brume">premium</button><button class="btn" data-yselbuy>yselle</button><button class="btn" data-pennithbuy>pennith</button></div>`;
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

/** Changes the demo account on the stand-in. */
export function patchAccount(world, fields) {
  return world.sb.control('PATCH', `/account?email=${encodeURIComponent(DEMO)}`, fields);
}
