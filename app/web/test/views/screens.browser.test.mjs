// Every catalogue screen from the demo data, in both themes and both languages: drawn
// without a fault, and kept as screenshots under test-output/views (not committed).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { openView, settle, shotsDir, startWorld } from './harness.mjs';

let world;
before(async () => {
  mkdirSync(shotsDir, { recursive: true });
  world = await startWorld();
});
after(() => world?.close());

const VIEWS = ['home', 'plugins', 'apps', 'tools', 'ecosystem', 'news', 'beta'];

for (const lang of ['fr', 'en']) {
  for (const theme of ['dark', 'light']) {
    test(`every screen in ${lang}, ${theme}`, async () => {
      const { page, context, problems } = await openView(world, { lang, theme, clock: false });
      await settle(page);
      for (const view of VIEWS) {
        await page.evaluate((v) => {
          window.__m.state.view = v;
          window.__m.render();
        }, view);
        // The pictures in sight have loaded (lazy ones further down may wait).
        await page.waitForFunction(() =>
          [...document.images].every((i) => i.complete || i.getBoundingClientRect().top > window.innerHeight),
        );
        await page.screenshot({ path: join(shotsDir, `${view}-${lang}-${theme}.png`), fullPage: false });
        const text = await page.locator('#root .main').innerText();
        assert.ok(text.trim().length > 0, `${view} is empty`);
        assert.doesNotMatch(text, /undefined|null|\[object/, `${view} shows a missing value`);
      }
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
}
