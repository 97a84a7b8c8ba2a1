// The built page (dist/) against the backend stand-in, in Debian's chromium: the page served
// as the application serves it, the stand-in with the given demo data and the built page's
// anonymous key, and every request to the built backend address handed to the stand-in on
// loopback (no request leaves the browser).
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser } from './browser.mjs';
import { startPageServer } from './server.mjs';
import { distDir } from './dist.mjs';
import { pagePolicy, testSettings } from './policy.mjs';
import { startTestStandin } from '../backend/standin.mjs';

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

/**
 * The page server (its policy allowing the built backend's domain), the stand-in with
 * `dataDirs` and a browser. Resolves to { built, server, sb, browser }.
 */
export async function startStandinWorld({ dataDirs }) {
  const built = builtSettings();
  const backendHost = new URL(built.backendUrl).hostname;
  const domain = backendHost.split('.').slice(-2).join('.');
  const server = await startPageServer({ root: distDir, policy: pagePolicy({ backendDomain: domain, commandOrigin: testSettings.commandOrigin }) });
  const sb = await startTestStandin({ anonKey: built.anonKey, dataDirs });
  sb.standin.addOrigin(server.url);
  const browser = await launchBrowser();
  return { built, server, sb, browser };
}

const HOP_BY_HOP = new Set(['connection', 'content-length', 'content-encoding', 'transfer-encoding', 'keep-alive', 'host']);

/**
 * The stand-in's answer to a routed request to the built backend address: { status, headers,
 * body }, or null when the stand-in cannot be reached.
 */
export async function standinAnswer(route, world) {
  const req = route.request();
  const url = new URL(req.url());
  const headers = {};
  for (const [k, v] of Object.entries(await req.allHeaders())) if (!HOP_BY_HOP.has(k) && !k.startsWith(':')) headers[k] = v;
  let res;
  try {
    res = await fetch(world.sb.standin.url + url.pathname + url.search, { method: req.method(), headers, body: req.postDataBuffer() ?? undefined });
  } catch {
    return null;
  }
  const out = {};
  res.headers.forEach((v, k) => {
    if (!HOP_BY_HOP.has(k)) out[k] = v;
  });
  return { status: res.status, headers: out, body: Buffer.from(await res.arrayBuffer()) };
}

/**
 * Answers a routed request to the built backend address with the stand-in's answer; with
 * `until`, the stand-in answers at once and the page gets that answer once `until` settles
 * (a late answer).
 */
export async function forwardToStandin(route, world, until = null) {
  const answer = await standinAnswer(route, world);
  await until;
  if (answer === null) await route.abort('connectionfailed');
  else await route.fulfill(answer);
}

/**
 * The page's uncaught exceptions and console errors, as they come (console errors whose text
 * matches `ignoreConsole` left out).
 */
export function watchProblems(page, { ignoreConsole = null } = {}) {
  const problems = [];
  page.on('pageerror', (err) => problems.push(`exception: ${err.message}`));
  page.on('console', (msg) => {
    if (msg.type() === 'error' && !(ignoreConsole && ignoreConsole.test(msg.text()))) problems.push(`console: ${msg.text()}`);
  });
  return problems;
}
