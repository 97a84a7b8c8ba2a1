// The catalogue's screens in Debian's chromium: the built page with the fake shell, the
// backend stand-in with its demo data behind the built backend address, the demo account
// signed in, and the demo pictures served in place of their https addresses (no request
// leaves the browser). The fake shell answers the scan and the detection from a small disk.
import { join } from 'node:path';
import { launchBrowser } from '../harness/browser.mjs';
import { startPageServer } from '../harness/server.mjs';
import { asset, outputDir } from '../harness/dist.mjs';
import { addFakeShell } from '../harness/fake-shell.mjs';
import { pagePolicy, testSettings } from '../harness/policy.mjs';
import { DEMO_PASSWORD, startTestStandin } from '../backend/standin.mjs';
import { demoDir } from '../../../../tools/backend-standin/lib/data.mjs';
import { builtSettings } from '../purchases/harness.mjs';

export const DEMO = 'demo@kestrune.test';
export const MEDIA = 'https://127.0.0.1:54399/media/';
export const shotsDir = join(outputDir, 'views');

const HOP_BY_HOP = new Set(['connection', 'content-length', 'content-encoding', 'transfer-encoding', 'keep-alive', 'host']);

/** A picture for a demo address: the product's colours and its name, as a small SVG. */
function pictureFor(name, tall = false) {
  if (tall) {
    return `<svg xmlns="http://www.w3.org/2000/svg" width="300" height="900" viewBox="0 0 300 900"><rect width="300" height="900" fill="#3a6"/></svg>`;
  }
  const hue = [...name].reduce((h, c) => (h * 31 + c.charCodeAt(0)) % 360, 7);
  const label = name.replace(/[^a-z0-9 -]/gi, ' ');
  return `<svg xmlns="http://www.w3.org/2000/svg" width="640" height="400" viewBox="0 0 640 400">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${hue},55%,45%)"/><stop offset="1" stop-color="hsl(${(hue + 40) % 360},60%,18%)"/></linearGradient></defs>
<rect width="640" height="400" fill="url(#g)"/>
<rect x="40" y="40" width="560" height="40" rx="8" fill="#ffffff22"/>
${[0, 1, 2, 3, 4].map((i) => `<circle cx="${110 + i * 105}" cy="210" r="38" fill="none" stroke="#fff8ec" stroke-width="6" opacity="0.75"/><line x1="${110 + i * 105}" y1="210" x2="${110 + i * 105 + 20}" y2="180" stroke="#fff8ec" stroke-width="6"/>`).join('')}
<text x="40" y="350" font-family="sans-serif" font-size="34" font-weight="700" fill="#fff8ec">${label}</text>
</svg>`;
}

export async function startWorld() {
  const built = builtSettings();
  const backendHost = new URL(built.backendUrl).hostname;
  const domain = backendHost.split('.').slice(-2).join('.');
  const server = await startPageServer({ root: distDir(), policy: pagePolicy({ backendDomain: domain, commandOrigin: testSettings.commandOrigin }) });
  const sb = await startTestStandin({ anonKey: built.anonKey, dataDirs: [demoDir] });
  sb.standin.addOrigin(server.url);
  const browser = await launchBrowser();
  return {
    built,
    server,
    sb,
    browser,
    /** Picture names that answer 404, how many times each name was asked, answers held back (name -> promise), names drawn tall. */
    media: { broken: new Set(), asked: new Map(), held: new Map(), tall: new Set() },
    async close() {
      await browser.close();
      await sb.standin.close();
      await server.close();
    },
  };
}

function distDir() {
  return join(outputDir, '..', 'dist');
}

async function routeWorld(context, world) {
  await context.route(`${world.built.backendUrl}/**`, async (route) => {
    const req = route.request();
    const url = new URL(req.url());
    const headers = {};
    for (const [k, v] of Object.entries(await req.allHeaders())) if (!HOP_BY_HOP.has(k) && !k.startsWith(':')) headers[k] = v;
    let res;
    try {
      res = await fetch(world.sb.standin.url + url.pathname + url.search, { method: req.method(), headers, body: req.postDataBuffer() ?? undefined });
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
  await context.route(`${MEDIA}**`, async (route) => {
    const name = new URL(route.request().url()).pathname.split('/').pop();
    world.media.asked.set(name, (world.media.asked.get(name) ?? 0) + 1);
    await world.media.held.get(name);
    if (world.media.broken.has(name)) {
      await route.fulfill({ status: 404, contentType: 'text/plain', body: 'missing' });
      return;
    }
    await route.fulfill({ status: 200, contentType: 'image/svg+xml', body: pictureFor(name.replace(/\.svg$/, ''), world.media.tall.has(name)) });
  });
}

/** The fake shell's disk: plug-in versions by install name, detected applications. */
function pageDisk(disk) {
  const shell = window.__fakeShell;
  shell.answer('install_location', { platform: 'macos', vst3: '/Users/u/Library/Audio/Plug-Ins/VST3', au: null, custom: false });
  shell.answer('scan_installed', ({ products }) =>
    Object.fromEntries(products.map((p) => [p.id, { version: disk.plugins[p.name] ?? null, bundles: [], has_legacy_system_copy: false }])),
  );
  shell.answer('detect_external', ({ items }) =>
    Object.fromEntries(items.map((i) => [i.id, disk.apps[i.name] ?? { installed: false, version: null, latest: null }])),
  );
}

export const DEFAULT_DISK = {
  plugins: { Brume: '2.4.1', Sillage: '1.0.0' },
  apps: { Lagune: { installed: true, version: '1.2.0', latest: null }, Nimbreth: { installed: true, version: null, latest: null } },
};

/**
 * A signed-in page on the fake clock, drawn on `view`.
 * Options: disk, lang ("fr" | "en"), theme ("dark" | "light"), view, reducedMotion,
 * viewport, clock (default true), initScript (run before the page's scripts).
 */
export async function openView(world, options = {}) {
  const { disk = DEFAULT_DISK, lang = 'fr', theme = 'dark', view = 'home', reducedMotion = 'no-preference', viewport = { width: 1180, height: 1500 } } = options;
  const context = await world.browser.newContext({
    viewport,
    locale: lang === 'en' ? 'en-US' : 'fr-FR',
    colorScheme: theme,
    reducedMotion,
    userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko) KestruneMirl',
  });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(`exception: ${err.message}`));
  page.on('console', (msg) => {
    if (msg.type() === 'error' && !/Failed to load resource/.test(msg.text())) problems.push(`console: ${msg.text()}`);
  });
  if (options.clock !== false) await page.clock.install();
  await routeWorld(context, world);
  await addFakeShell(page, { answers: { scan_installed: {}, detect_external: {} } });
  await page.addInitScript(({ lang: l }) => localStorage.setItem('kestrune-mirl-lang', l), { lang });
  await page.addInitScript(`(${pageDisk.toString()})(${JSON.stringify(disk)})`);
  if (options.initScript) await page.addInitScript(options.initScript);
  await page.goto(`${world.server.url}/`, { waitUntil: 'load' });
  await page.evaluate(
    async ({ main, email, password, view: v, lang: l }) => {
      const m = await import(main);
      window.__m = m;
      await m.services.backend.signIn(email, password);
      await m.hooks.startSession();
      if (m.spine.state.view !== v) {
        m.state.view = v;
        m.render();
      }
      void l;
    },
    { main: asset('index', 'js'), email: DEMO, password: DEMO_PASSWORD, view, lang },
  );
  await page.waitForSelector('#root .app .main .main-head');
  return { page, context, problems };
}

/** Lets the scan and detection answers arrive and draw. */
export async function settle(page) {
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
}
