// Every catalogue screen from the demo data, in both themes and both languages: drawn
// without a fault, and kept as screenshots under test-output/views (not committed).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { transitionsEnded } from '../harness/browser.mjs';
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
        // Every slide of the screen's carousel, one after the other.
        const slides = await page.locator('#root .hero > .hero-slide').count();
        for (let i = 0; i < slides; i++) {
          await page.evaluate((n) => window.__m.hooks.showSlide(document.querySelector('#root [data-hero]'), n), i);
          await transitionsEnded(page);
          await page.locator('#root .hero').screenshot({ path: join(shotsDir, `${view}-slide${i}-${lang}-${theme}.png`) });
        }
        const text = await page.locator('#root .main').innerText();
        assert.ok(text.trim().length > 0, `${view} is empty`);
        assert.doesNotMatch(text, /undefined|null|\[object/, `${view} shows a missing value`);
      }
      // A product's details panel, then its picture enlarged.
      await page.evaluate(() => {
        window.__m.state.view = 'plugins';
        window.__m.state.openNotes.add('brume');
        window.__m.render();
      });
      await page.waitForFunction(() => [...document.querySelectorAll('#root .about img')].every((i) => i.complete));
      await page.screenshot({ path: join(shotsDir, `details-${lang}-${theme}.png`) });
      await page.click('#root [data-row="brume"] .about-shot');
      await page.waitForFunction(() => document.querySelector('.lightbox img')?.complete);
      await transitionsEnded(page);
      await page.screenshot({ path: join(shotsDir, `lightbox-${lang}-${theme}.png`) });
      await page.keyboard.press('Escape');
      // The buy dialog with its check box unchecked, then checked from the keyboard (focused).
      await page.evaluate(() => {
        const offer = window.__m.state.catalog.offers[0];
        window.__m.hooks.openBuyDialog(offer, offer.price_eur, true);
      });
      await page.waitForSelector('#newsOptout');
      await page.locator('#root .modal').screenshot({ path: join(shotsDir, `buy-dialog-unchecked-${lang}-${theme}.png`) });
      await page.focus('#newsOptout');
      await page.keyboard.press('Space');
      assert.equal(await page.isChecked('#newsOptout'), true);
      await page.locator('#root .modal').screenshot({ path: join(shotsDir, `buy-dialog-checked-${lang}-${theme}.png`) });
      await page.click('#root .modal [data-pay-cancel]');
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
}
