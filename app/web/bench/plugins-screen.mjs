#!/usr/bin/env node
// Benchmark (not a test): a session start, the full renders of the plug-in screen, "go to" its
// last row, the return after it and the scroll to its end, with large catalogues in Debian's
// chromium (the page's simulated bridge; its scan answers half of the plug-ins as installed).
// Prints one JSON line per catalogue size.
// Usage: node bench/plugins-screen.mjs [ROUNDS] [COUNT...]   (after `npm run build`;
// 5 rounds of 1000 and 10000 products by default)
// The same measure in the application's WebKitGTK window: bench/plugins_screen_window.py.
import { readFileSync } from 'node:fs';
import { launchBrowser } from '../test/harness/browser.mjs';
import { asset, distDir } from '../test/harness/dist.mjs';
import { startPageServer } from '../test/harness/server.mjs';

const rounds = Number(process.argv[2] ?? 5);
const counts = process.argv.length > 3 ? process.argv.slice(3).map(Number) : [1000, 10000];
const pageCode = readFileSync(new URL('./plugins-screen-page.js', import.meta.url), 'utf8').replace(/^\/\/.*$/gm, '');
const script = asset('index', 'js');
const server = await startPageServer({ root: distDir });
const browser = await launchBrowser();
try {
  for (const count of counts) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    await page.goto(`${server.url}/`);
    await page.evaluate(async (src) => {
      const m = await import(src);
      m.ui.signInShown = false;
      m.ui.newPasswordOpen = false;
      m.services.bridge.scan = async (refs) =>
        Object.fromEntries(refs.map(({ id }, i) => [id, { version: i % 2 === 0 ? (i % 4 === 0 ? '1.1.0' : '1.2.0') : null, bundles: [], has_legacy_system_copy: i % 50 === 0 }]));
    }, script);
    const result = await page.evaluate(`(() => {${pageCode}\nreturn benchPluginsScreen(${JSON.stringify(script)}, ${count}, ${rounds}, null);})()`);
    console.log(JSON.stringify({ engine: 'chromium', ...result }));
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
}
