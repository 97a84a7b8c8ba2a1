// The catalogue's screens at work in chromium, on a fake clock, against the backend stand-in
// and its demo data: the carousel's timing and its pauses, the dots, image retries, the
// lightbox, the filters, the scroll to a news post and the betas.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { openView, startWorld } from './harness.mjs';

let world;
before(async () => {
  world = await startWorld();
});
after(() => world?.close());
beforeEach(() => {
  world.media.broken.clear();
  world.media.asked.clear();
  world.media.held.clear();
  world.media.tall.clear();
});

/** Holds the answer for a picture until the returned function is called. */
function holdPicture(name) {
  let release;
  world.media.held.set(name, new Promise((r) => (release = r)));
  return release;
}

/** Stops the fake clock where it is; from now on time moves only with runFor. */
async function pause(page) {
  // A page busy drawing may pass the time read before the pause reaches it: read it again then.
  for (let tries = 1; ; tries += 1) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 10);
      return;
    } catch (err) {
      if (tries === 5 || !/to the past/.test(String(err))) throw err;
    }
  }
}

/** Index of the slide shown by the first carousel, -1 without one. */
const slideOn = (page) =>
  page.evaluate(() => {
    const hero = document.querySelector('#root [data-hero]');
    return hero ? [...hero.querySelectorAll(':scope > .hero-slide')].findIndex((s) => s.classList.contains('on')) : -1;
  });

/** Lets requests already under way reach the picture server (the paused clock holds every retry). */
const quiet = () => new Promise((r) => setTimeout(r, 400));

const blur = (page) => page.evaluate(() => document.activeElement?.blur());

async function until(fn, what) {
  const end = Date.now() + 10000;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('carousel: 7 seconds a slide; dots; pauses under the pointer, with the focus inside, under the lightbox or a dialog; a new delay on another screen', async () => {
  const { page, context, problems } = await openView(world, { view: 'home', viewport: { width: 1180, height: 820 } });
  await pause(page);
  await page.mouse.move(60, 700);
  assert.equal(await page.locator('#root .hero > .hero-slide').count(), 4);
  assert.equal(await slideOn(page), 0);

  // A dot moves there at once and starts the delay again.
  await page.click('[data-hero-go="2"]');
  await blur(page);
  await page.mouse.move(60, 700);
  assert.equal(await slideOn(page), 2);
  assert.equal(await page.getAttribute('[data-hero-go="2"]', 'aria-current'), 'true');
  assert.equal(await page.getAttribute('[data-hero-go="0"]', 'aria-current'), null);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#root .hero-slide')].map((s) => s.inert)), [true, true, false, true]);
  await page.clock.runFor(6900);
  assert.equal(await slideOn(page), 2, 'not before 7 seconds');
  await page.clock.runFor(1100);
  assert.equal(await slideOn(page), 3, 'by the next tick after 7 seconds');

  // Under the pointer it waits; once the pointer leaves, the next tick moves on.
  await page.hover('#root .hero-slide.on');
  await page.clock.runFor(20000);
  assert.equal(await slideOn(page), 3);
  await page.mouse.move(60, 700);
  await page.clock.runFor(1000);
  assert.equal(await slideOn(page), 0, 'wraps round to the first slide');
  await page.clock.runFor(5500);
  assert.equal(await slideOn(page), 0);
  await page.clock.runFor(2000);
  assert.equal(await slideOn(page), 1);

  // With the focus inside, it waits.
  await page.focus('[data-hero-go="0"]');
  await page.clock.runFor(15000);
  assert.equal(await slideOn(page), 1);
  await blur(page);
  assert.equal(await page.evaluate(() => document.activeElement === document.body), true);

  // Under the lightbox, it waits.
  await page.evaluate(() => window.__m.hooks.openLightbox('https://127.0.0.1:54399/media/brume-fr-large.svg', 'Brume'));
  await page.clock.runFor(15000);
  assert.equal(await slideOn(page), 1);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.lightbox').count(), 0);
  await page.clock.runFor(1000);
  assert.equal(await slideOn(page), 2);

  // Under a dialog, it waits: the offer's buy dialog.
  await page.click('[data-hero-go="0"]');
  await page.click('#root .hero-slide.on .offer-cta');
  await page.waitForSelector('#root .modal-back');
  await blur(page);
  await page.mouse.move(60, 700);
  await page.clock.runFor(15000);
  assert.equal(await slideOn(page), 0);
  await page.click('#root .modal [data-pay-cancel]');
  assert.equal(await page.locator('#root .modal-back').count(), 0);
  await blur(page);
  await page.mouse.move(60, 700);
  await page.clock.runFor(1000);
  assert.equal(await slideOn(page), 1);

  // Another screen: its carousel gets its own 7 seconds, the home position is kept.
  await page.click('.side [data-view="plugins"]');
  await page.mouse.move(60, 700);
  assert.equal(await page.getAttribute('#root [data-hero]', 'data-hero'), 'plugins');
  assert.equal(await slideOn(page), 0);
  await page.clock.runFor(6900);
  assert.equal(await slideOn(page), 0, 'the plug-ins carousel starts its own delay');
  await page.clock.runFor(2200);
  assert.equal(await slideOn(page), 1);
  await page.click('.side [data-view="home"]');
  assert.equal(await slideOn(page), 1);

  // A screen with one banner and no offer: the banner alone, no dots.
  await page.click('.side [data-view="apps"]');
  assert.equal(await page.locator('#root .hero').count(), 0);
  assert.equal(await page.locator('#root .main > .bn').count(), 1);
  assert.deepEqual(problems, []);
  await context.close();
});

test('carousel: a user who prefers reduced motion moves it only with the dots', async () => {
  const { page, context } = await openView(world, { view: 'home', reducedMotion: 'reduce' });
  await pause(page);
  await page.mouse.move(60, 700);
  await page.clock.runFor(30000);
  assert.equal(await slideOn(page), 0);
  await page.click('[data-hero-go="1"]');
  assert.equal(await slideOn(page), 1);
  await blur(page);
  await page.mouse.move(60, 700);
  await page.clock.runFor(30000);
  assert.equal(await slideOn(page), 1);
  await context.close();
});

test('carousel: a hidden window holds it', async () => {
  const { page, context } = await openView(world, { view: 'home' });
  await pause(page);
  await page.mouse.move(60, 700);
  await page.evaluate(() => {
    window.__hidden = true;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => window.__hidden });
  });
  await page.clock.runFor(30000);
  assert.equal(await slideOn(page), 0);
  await page.evaluate(() => (window.__hidden = false));
  await page.clock.runFor(1000);
  assert.equal(await slideOn(page), 1);
  await context.close();
});

test('images that fail: the card keeps its button, the banner and the post lose their picture, and a later success shows it again', async () => {
  world.media.broken.add('sillage-news-fr.svg');
  world.media.broken.add('amarre-fr.svg');
  world.media.broken.add('brume-news-fr.svg');
  // The time of each picture's last failure in the document, on the page's clock.
  const initScript = () => {
    window.__failedAt = {};
    document.addEventListener('error', (e) => e.target instanceof HTMLImageElement && (window.__failedAt[e.target.getAttribute('src')] = performance.now()), true);
  };
  const { page, context, problems } = await openView(world, { view: 'home', initScript });
  await page.waitForFunction(() => window.__m.views.failedImages.has('https://127.0.0.1:54399/media/sillage-news-fr.svg'));
  await pause(page);
  const shot = '#root .card-shot[data-news="post-21"]';
  assert.equal(await page.locator(shot).count(), 1, 'the image button stays');
  assert.equal(await page.locator(`${shot} img`).count(), 0);
  await page.waitForFunction(() => window.__m.views.failedImages.has('https://127.0.0.1:54399/media/amarre-fr.svg'));
  await quiet();
  // (each render that rewrote the card before the failure asked once)
  const asked = world.media.asked.get('sillage-news-fr.svg');
  const banner = world.media.asked.get('amarre-fr.svg');

  // First retry 5 s after the failure: still missing.
  const waited = await page.evaluate(() => performance.now() - window.__failedAt['https://127.0.0.1:54399/media/sillage-news-fr.svg']);
  await page.clock.runFor(Math.round(4900 - waited));
  assert.equal(world.media.asked.get('sillage-news-fr.svg'), asked);
  await page.clock.runFor(200);
  await until(() => world.media.asked.get('sillage-news-fr.svg') === asked + 1, 'the first retry');
  await page.clock.runFor(29000);
  assert.equal(world.media.asked.get('sillage-news-fr.svg'), asked + 1, 'the second retry waits 30 s');
  // The picture is back on the server; the second retry loads it and the card shows it.
  world.media.broken.delete('sillage-news-fr.svg');
  await page.clock.runFor(1200);
  await page.waitForSelector(`${shot} img[src="https://127.0.0.1:54399/media/sillage-news-fr.svg"]`);
  assert.equal(await page.evaluate(() => window.__m.views.failedImages.has('https://127.0.0.1:54399/media/sillage-news-fr.svg')), false);

  // The news post falls back to no picture; the banner to its no-picture form.
  await page.click('.side [data-view="news"]');
  await page.waitForFunction(() => document.querySelector('#root [data-post="post-10"]')?.classList.contains('no-shot'));
  assert.equal(await page.locator('#root [data-post="post-10"] .about-shot').count(), 0);
  await page.click('.side [data-view="apps"]');
  await page.waitForFunction(() => document.querySelector('#root .bn')?.classList.contains('bn-noimg'));
  assert.equal(await page.locator('#root .bn .bn-media').count(), 0);

  // A picture that never comes back is asked for three more times, then left alone.
  // (the home carousel showed it first: 5 s and 30 s have passed since)
  await page.clock.runFor(1000);
  await until(() => world.media.asked.get('amarre-fr.svg') === banner + 2, 'the second banner retry');
  await page.clock.runFor(120200);
  await until(() => world.media.asked.get('amarre-fr.svg') === banner + 3, 'the third banner retry');
  await page.clock.runFor(600000);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(world.media.asked.get('amarre-fr.svg'), banner + 3);
  assert.equal(await page.locator('#root .bn .bn-media').count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a news picture that failed comes back with its zoom button when a retry loads it, with no other render in between', async () => {
  world.media.broken.add('greve-news-fr.svg');
  const { page, context, problems } = await openView(world, { view: 'home' });
  // Everything the session loads has arrived and been drawn.
  await page.waitForFunction(() => document.querySelector('#root .mine-tiles [data-goto="lagune"]'));
  await pause(page);
  await page.click('.side [data-view="news"]');
  await page.locator('#root [data-post="post-32"]').scrollIntoViewIfNeeded();
  await page.waitForFunction(() => document.querySelector('#root [data-post="post-32"]').classList.contains('no-shot'));
  assert.equal(await page.locator('#root [data-post="post-32"] .about-shot').count(), 0);
  await quiet();
  const asked = world.media.asked.get('greve-news-fr.svg');
  await page.clock.runFor(5100);
  await until(() => world.media.asked.get('greve-news-fr.svg') === asked + 1, 'the first retry');
  await quiet();
  world.media.broken.delete('greve-news-fr.svg');
  await page.clock.runFor(30100);
  await page.waitForSelector('#root [data-post="post-32"]:not(.no-shot) .about-shot img[src="https://127.0.0.1:54399/media/greve-news-fr.svg"]');
  assert.deepEqual(problems, []);
  await context.close();
});

test("a card whose picture fails after the last render shows its product's tile, with no other render in between", async () => {
  world.media.broken.add('sillage-news-fr.svg');
  const release = holdPicture('sillage-news-fr.svg');
  const { page, context, problems } = await openView(world, { view: 'home', clock: false });
  // Everything the session loads has arrived and been drawn; only the picture is missing.
  await page.waitForFunction(() => document.querySelector('#root .mine-tiles [data-goto="lagune"]'));
  await quiet();
  const shot = '#root .card-shot[data-news="post-21"]';
  assert.equal(await page.locator(`${shot} .tile`).count(), 0);
  release();
  await page.waitForSelector(`${shot} .tile`);
  assert.equal(await page.locator(`${shot} img[src^="https://127.0.0.1:54399/"]`).count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a tilt banner without its picture keeps its call to action at the end', async () => {
  world.media.broken.add('yselle-fr.svg');
  const { page, context } = await openView(world, { view: 'tools', clock: false });
  await page.waitForFunction(() => document.querySelector('#root .hero-slide.on .bn')?.classList.contains('bn-noimg'));
  const gap = await page.evaluate(() => {
    const bn = document.querySelector('#root .hero-slide.on .bn');
    return bn.getBoundingClientRect().right - bn.querySelector('.bn-cta').getBoundingClientRect().right;
  });
  assert.ok(gap >= 0 && gap < 40, `the action ends ${gap}px before the banner's edge`);
  await context.close();
});

test('lightbox: the large picture, focus on its close button, Escape or a click closes it, renders leave it alone', async () => {
  const { page, context, problems } = await openView(world, { view: 'news' });
  await pause(page);
  await page.click('#root [data-post="post-10"] .about-shot');
  const box = page.locator('body > .lightbox');
  assert.equal(await box.count(), 1);
  assert.equal(await box.getAttribute('role'), 'dialog');
  assert.equal(await box.getAttribute('aria-modal'), 'true');
  assert.equal(await box.getAttribute('aria-label'), 'Brume 2.4 : une queue plus douce');
  assert.equal(await box.locator('img').getAttribute('src'), 'https://127.0.0.1:54399/media/brume-news-fr-large.svg');
  assert.equal(await page.evaluate(() => document.activeElement?.className), 'lightbox-close');
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Fermer');
  await page.evaluate(() => {
    window.__m.state.openNotes.add('nothing');
    window.__m.state.notifOpen = true;
    window.__m.render();
    window.__m.state.notifOpen = false;
  });
  assert.equal(await page.locator('#root .drop').count(), 1, 'the render drew');
  assert.equal(await box.count(), 1, 'a render leaves the lightbox');
  await page.keyboard.press('Escape');
  assert.equal(await box.count(), 0);

  // From a product's details panel; a click anywhere on it closes it.
  await page.click('.side [data-view="plugins"]');
  await page.click('#root [data-toggle="brume"]');
  await page.click('#root [data-row="brume"] .about-shot');
  assert.equal(await box.locator('img').getAttribute('src'), 'https://127.0.0.1:54399/media/brume-fr-large.svg');
  assert.equal(await box.getAttribute('aria-label'), "L'interface de Brume");
  await box.locator('img').click();
  assert.equal(await box.count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('plug-ins: the filter chips choose the rows', async () => {
  const { page, context } = await openView(world, { view: 'plugins' });
  const rows = () => page.evaluate(() => [...document.querySelectorAll('#root .list [data-row]')].map((r) => r.getAttribute('data-row')));
  const cases = [
    ['updates', ['sillage']],
    ['installed', ['brume', 'sillage']],
    ['available', ['greve']],
    ['all', ['brume', 'sillage', 'greve']],
  ];
  for (const [filter, expected] of cases) {
    await page.click(`#root [data-filter="${filter}"]`);
    assert.deepEqual(await rows(), expected, filter);
    assert.equal(await page.getAttribute(`#root [data-filter="${filter}"]`, 'aria-pressed'), 'true');
  }
  await context.close();

  const all = await openView(world, { view: 'plugins', disk: { plugins: { Brume: '2.4.1', Sillage: '1.2.0', Greve: '1.0.3' }, apps: {} } });
  await all.page.click('#root [data-filter="available"]');
  assert.equal(await all.page.locator('#root p.empty').innerText(), 'Rien ici pour le moment.');
  assert.equal(await all.page.locator('#root #updateAll').isDisabled(), true);
  await all.context.close();
});

test('go-to from a news card: the news screen, the post 16 px under the top, held while the pictures above it load', async () => {
  const { page, context, problems } = await openView(world, { view: 'home', viewport: { width: 1180, height: 700 } });
  await page.click('#root .card-foot [data-news="post-10"]');
  assert.equal(await page.evaluate(() => window.__m.state.view), 'news');
  const offset = () =>
    page.evaluate(() => {
      const main = document.querySelector('#root .main');
      return document.querySelector('[data-post="post-10"]').getBoundingClientRect().top - main.getBoundingClientRect().top;
    });
  assert.ok(Math.abs((await offset()) - 16) <= 2, `offset ${await offset()}`);
  await page.waitForFunction(() => [...document.querySelectorAll('#root .posts img')].slice(0, 2).every((i) => i.complete));
  assert.ok(Math.abs((await offset()) - 16) <= 2, `offset after the pictures loaded: ${await offset()}`);

  // The post's button goes to its product's row, unfolded.
  await page.click('#root [data-post="post-10"] [data-goto="brume"]');
  assert.equal(await page.evaluate(() => window.__m.state.view), 'plugins');
  assert.equal(await page.locator('#root [data-row="brume"] .about').count(), 1);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the scroll to a post follows the pictures loading above it, until the user scrolls', async () => {
  for (const userScrolls of [false, true]) {
    const releases = ['sillage-news-fr.svg', 'brume-news-fr.svg'].map(holdPicture);
    // Portrait pictures: their posts grow when they arrive.
    world.media.tall.add('sillage-news-fr.svg');
    world.media.tall.add('brume-news-fr.svg');
    const { page, context, problems } = await openView(world, { view: 'plugins', viewport: { width: 1180, height: 900 } });
    // The application's web view has no scroll anchoring of its own; chromium's is turned off.
    await page.addStyleTag({ content: '#root .main, #root .main * { overflow-anchor: none !important; }' });
    // A go-to button of a news card, as the home screen has them.
    await page.evaluate(() => document.querySelector('#root .main').insertAdjacentHTML('afterbegin', '<button id="goPost" data-news="post-32">post</button>'));
    await page.click('#goPost');
    const offset = () =>
      page.evaluate(() => document.querySelector('#root [data-post="post-32"]').getBoundingClientRect().top - document.querySelector('#root .main').getBoundingClientRect().top);
    assert.ok(Math.abs((await offset()) - 16) <= 2, `offset ${await offset()}`);
    if (userScrolls) await page.evaluate(() => (document.querySelector('#root .main').scrollTop -= 100));
    const before = await offset();
    for (const release of releases) release();
    await page.waitForFunction(() => [...document.querySelectorAll('#root [data-post="post-21"] img, #root [data-post="post-10"] img')].every((i) => i.complete && i.naturalWidth > 0));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    const after = await offset();
    if (userScrolls) assert.ok(after - before > 40, `the pictures above pushed the post down (${before} -> ${after}): no re-adjustment after a user's scroll`);
    else assert.ok(Math.abs(after - 16) <= 2, `the post stays 16 px under the top once the pictures loaded (${after})`);
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test('betas: the installed beta offers the way back, which reinstalls the stable release', async () => {
  const { page, context } = await openView(world, { view: 'beta', disk: { plugins: { Brume: '2.5.0-beta.2' }, apps: {} } });
  const back = page.locator('#root .beta-list [data-act="reinstall"][data-id="brume"]');
  assert.equal(await back.innerText(), 'Revenir à la version stable');
  assert.equal(await back.getAttribute('data-ch'), 'stable');
  assert.match(await page.locator('#root .beta-list .ver').innerText(), /2\.5\.0-beta\.2\s*installée/);
  await back.click();
  await page.waitForFunction(() => window.__fakeShell.invokes('install_release').length === 1);
  const [call] = await page.evaluate(() => window.__fakeShell.invokes('install_release').map((c) => c.args));
  assert.equal(call.args.version, '2.4.1');
  await context.close();
});
