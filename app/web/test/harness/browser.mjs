// Debian's chromium driven by playwright-core; no browser is ever downloaded.
import { createHash, X509Certificate } from 'node:crypto';
import { chromium } from 'playwright-core';

export const chromiumPath = process.env.MIRL_CHROMIUM ?? '/usr/bin/chromium';

/**
 * Launches the browser. Option trust: PEM certificates of loopback test servers that it
 * accepts (by their public key), besides those the system trusts.
 */
export function launchBrowser({ trust = [] } = {}) {
  const keys = trust.map((pem) => createHash('sha256').update(new X509Certificate(pem).publicKey.export({ type: 'spki', format: 'der' })).digest('base64'));
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      ...(keys.length > 0 ? [`--ignore-certificate-errors-spki-list=${keys.join(',')}`] : []),
    ],
  });
}

/**
 * Opens `url` in a fresh context and records what went wrong while it loaded: policy
 * violations, console errors, uncaught exceptions and failed or non-2xx requests.
 * Options: viewport, deviceScaleFactor, colorScheme, reducedMotion, theme (set as the
 * document's data-theme once it has loaded).
 */
export async function openPage(browser, url, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1100, height: 740 },
    deviceScaleFactor: options.deviceScaleFactor ?? 1,
    colorScheme: options.colorScheme ?? 'dark',
    reducedMotion: options.reducedMotion ?? 'no-preference',
  });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (err) => problems.push(`exception: ${err.message}`));
  page.on('requestfailed', (req) => problems.push(`failed: ${req.url()} ${req.failure()?.errorText}`));
  page.on('response', (res) => {
    if (res.status() >= 400) problems.push(`status ${res.status()}: ${res.url()}`);
  });
  await page.exposeBinding('__reportViolation', (_source, text) => problems.push(`policy: ${text}`));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__reportViolation(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  await page.goto(url, { waitUntil: 'load' });
  if (options.theme) await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), options.theme);
  return { page, context, problems };
}

/**
 * Resolves once the page's transitions and animations that end have ended and two more frames
 * are drawn: the last frame of a transition is on screen (for a screenshot).
 */
export function transitionsEnded(page) {
  return page.evaluate(async () => {
    const ending = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
    await Promise.all(ending.map((a) => a.finished.catch(() => null)));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
}
