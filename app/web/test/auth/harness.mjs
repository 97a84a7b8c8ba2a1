// The built page against a backend stand-in: the page is built (into test-output/) with
// settings that point it at a stand-in started on a free loopback port, served as the
// application serves it, and opened in Chromium with the fake of the shell.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { build } from 'vite';
import { pagePolicy, testSettings } from '../harness/policy.mjs';
import { startPageServer } from '../harness/server.mjs';
import { addFakeShell } from '../harness/fake-shell.mjs';
import { outputDir, webRoot } from '../harness/dist.mjs';
import { SITE, startTestStandin } from '../backend/standin.mjs';

/** Starts a stand-in, builds the page for it and serves it. */
export async function startPageWithStandin(name) {
  const sb = await startTestStandin();
  const dir = join(outputDir, `dist-${name}`);
  mkdirSync(outputDir, { recursive: true });
  const settingsFile = join(outputDir, `settings-${name}.json`);
  const settings = JSON.parse(readFileSync(join(webRoot, '..', '..', 'config', 'settings.json'), 'utf8'));
  settings.profiles.standin = { ...settings.profiles.test, backendUrl: sb.standin.url, backendAnonKey: sb.standin.anonKey, siteUrl: SITE };
  writeFileSync(settingsFile, JSON.stringify(settings));
  const saved = { file: process.env.MIRL_SETTINGS_FILE, profile: process.env.MIRL_SETTINGS_PROFILE };
  process.env.MIRL_SETTINGS_FILE = settingsFile;
  process.env.MIRL_SETTINGS_PROFILE = 'standin';
  try {
    await build({ root: webRoot, configFile: join(webRoot, 'vite.config.js'), logLevel: 'error', build: { outDir: dir, emptyOutDir: true } });
  } finally {
    for (const [k, v] of [['MIRL_SETTINGS_FILE', saved.file], ['MIRL_SETTINGS_PROFILE', saved.profile]]) {
      if (v === undefined) delete process.env[k];
      else process.env[k] = v;
    }
  }
  const policy = pagePolicy(testSettings).replace('http://127.0.0.1:54321', sb.standin.url);
  const server = await startPageServer({ root: dir, policy });
  sb.standin.addOrigin(server.url);
  const script = `/assets/${readFileSync(join(dir, 'index.html'), 'utf8').match(/assets\/(index-[0-9a-f]{8}\.js)/)[1]}`;
  return {
    sb,
    server,
    script,
    close: async () => {
      await server.close();
      await sb.standin.close();
    },
  };
}

/**
 * Opens the page in a new context with the fake shell. startSession is replaced by a small
 * one that loads the real catalogue through the Backend and draws the shell, so the flows'
 * ends can be seen. Options: locale ("fr-FR" by default), storageState (carried session).
 */
export async function openApp(browser, env, { locale = 'fr-FR', storageState, shell = {} } = {}) {
  const context = await browser.newContext({ locale, viewport: { width: 1100, height: 740 }, storageState, reducedMotion: 'reduce' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(`exception: ${err.message}`));
  await addFakeShell(page, shell);
  await page.goto(`${env.server.url}/`, { waitUntil: 'load' });
  await page.evaluate((script) => {
    window.__sessions = 0;
    window.__stubSession = import(script).then((m) => {
      m.hooks.startSession = async () => {
        window.__sessions++;
        m.state.loading = true;
        m.render({ replaceSignInOrFatal: true });
        m.state.catalog = await m.services.backend.catalog();
        m.state.loading = false;
        m.render();
      };
      return m;
    });
    return window.__stubSession.then(() => null);
  }, env.script);
  return { page, context, problems };
}

/** The page's module (hooks, state, ui, services...) inside the page. */
export const withPage = (page, fn, arg) => page.evaluate(async ({ src, arg }) => {
  const m = await window.__stubSession;
  // eslint-disable-next-line no-new-func
  return new Function('m', 'arg', `return (${src})(m, arg);`)(m, arg);
}, { src: fn.toString(), arg });
