#!/usr/bin/env node
// Benchmark (not a test): the plug-in screen with 200 products in Debian's chromium. Times a
// render that changes one row and one that changes nothing (medians of N runs each).
// Usage: node bench/rows-render.mjs [N]   (after `npm run build`)
// The same measure in the application's WebKitGTK window: bench/rows_render_window.py.
import { readFileSync } from 'node:fs';
import { launchBrowser } from '../test/harness/browser.mjs';
import { asset, distDir } from '../test/harness/dist.mjs';
import { startPageServer } from '../test/harness/server.mjs';

const n = Number(process.argv[2] ?? 200);
const pageCode = readFileSync(new URL('./rows-render-page.js', import.meta.url), 'utf8');
const server = await startPageServer({ root: distDir });
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await page.goto(`${server.url}/`);
  await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0 || document.readyState === 'complete');
  const result = await page.evaluate(`(${pageCode.replace(/^\/\/.*$/gm, '')})`.replace(/^\(\s*/, '(') + `(${JSON.stringify(asset('index', 'js'))}, ${n})`);
  console.log(JSON.stringify({ engine: 'chromium', ...result }));
} finally {
  await browser.close();
  await server.close();
}
