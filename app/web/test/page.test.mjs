// The built page in Debian's chromium, served as the application serves it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage } from './harness/browser.mjs';
import { startPageServer } from './harness/server.mjs';
import { asset, distDir, outputDir } from './harness/dist.mjs';

const fixture = (name) => readFileSync(new URL(`./fixtures/${name}.html`, import.meta.url), 'utf8');

let browser;
let server;

before(async () => {
  mkdirSync(outputDir, { recursive: true });
  server = await startPageServer({ root: distDir });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

/** Opens the page and renders a fixture into #root, icons taken from the page's own script. */
async function openWith(name, options) {
  const opened = await openPage(browser, `${server.url}/`, options);
  if (name) {
    await opened.page.evaluate(
      async ({ markup, script }) => {
        const { icons } = await import(script);
        document.getElementById('root').innerHTML = markup.replace(/\{\{icon:(\w+)\}\}/g, (_, k) => icons[k]);
      },
      { markup: fixture(name), script: asset('index', 'js') },
    );
  }
  return opened;
}

const styleOf = (page, selector, props) =>
  page.$eval(
    selector,
    (el, names) => {
      const cs = getComputedStyle(el);
      const r = el.getBoundingClientRect();
      return Object.fromEntries(names.map((n) => [n, n in r ? r[n] : cs.getPropertyValue(n)]));
    },
    props,
  );

test('the document loads under the security policy without a fault and with its fonts', async () => {
  const { page, context, problems } = await openWith(null);
  try {
    assert.equal(await page.title(), 'Kestrune Mirl');
    // The main script is a module with the page's pieces.
    const exported = await page.evaluate(async (s) => Object.keys(await import(s)).sort(), asset('index', 'js'));
    assert.deepEqual(exported, ['drawSea', 'hooks', 'icons', 'logoImages', 'purchases', 'render', 'rows', 'services', 'spine', 'state', 'ui', 'views']);
    // Load every face, as text in each family and weight would.
    const faces = await page.evaluate(async () => {
      const wanted = [
        ['Bricolage Grotesque', 600], ['Bricolage Grotesque', 800],
        ['Albert Sans', 400], ['Albert Sans', 500], ['Albert Sans', 700],
        ['IBM Plex Mono', 400], ['IBM Plex Mono', 500],
      ];
      await Promise.all(wanted.map(([f, w]) => document.fonts.load(`${w} 16px "${f}"`)));
      return [...document.fonts].map((f) => `${f.family.replace(/"/g, '')} ${f.weight} ${f.status}`).sort();
    });
    assert.deepEqual(faces, [
      'Albert Sans 400 loaded', 'Albert Sans 500 loaded', 'Albert Sans 700 loaded',
      'Bricolage Grotesque 600 loaded', 'Bricolage Grotesque 800 loaded',
      'IBM Plex Mono 400 loaded', 'IBM Plex Mono 500 loaded',
    ]);
    // Logos load as images of the page's origin.
    const sizes = await page.evaluate(async (s) => {
      const { logoImages } = await import(s);
      return Promise.all(
        Object.values(logoImages).map(
          (src) => new Promise((ok, ko) => Object.assign(new Image(), { onload() { ok(`${this.naturalWidth}x${this.naturalHeight}`); }, onerror: ko, src })),
        ),
      );
    }, asset('index', 'js'));
    assert.deepEqual(sizes, Array(7).fill('128x128'));
    // An inline script is refused by the policy: the policy is really in force.
    await page.evaluate(() => {
      const s = document.createElement('script');
      s.textContent = 'window.inlineRan = true';
      document.body.append(s);
    });
    assert.equal(await page.evaluate(() => window.inlineRan), undefined);
    assert.ok(problems.some((p) => p.startsWith('policy: script-src')), 'the refusal was reported');
    assert.deepEqual(problems.filter((p) => !p.includes('script-src') && !p.startsWith('console: Executing inline script')), []);
    const body = await styleOf(page, 'body', ['font-family', 'font-size', 'line-height', 'user-select', 'margin-top']);
    assert.match(body['font-family'], /^"Albert Sans", "Helvetica Neue", system-ui, sans-serif$/);
    assert.deepEqual([body['font-size'], body['line-height'], body['user-select'], body['margin-top']], ['14px', '21px', 'none', '0px']);
  } finally {
    await context.close();
  }
});

test('both themes: every colour changes except on the dark islands; one screenshot each', async () => {
  const seen = {};
  for (const theme of ['dark', 'light']) {
    const { page, context, problems } = await openWith('shell', { theme: theme === 'light' ? 'light' : undefined });
    try {
      await page.evaluate(() => document.fonts.ready);
      seen[theme] = {
        page: (await styleOf(page, 'body', ['background-color', 'color', 'color-scheme'])),
        titlebar: await styleOf(page, '.titlebar', ['background-color', 'border-bottom-width', 'border-bottom-color']),
        button: await styleOf(page, '.act .btn.primary', ['background-color', 'border-top-left-radius', 'box-shadow']),
        banner: await styleOf(page, '.bn', ['color']),
        bannerInk: await page.$eval('.bn', (el) => getComputedStyle(el).getPropertyValue('--abyss').trim()),
        current: await styleOf(page, '.nav[aria-current="true"]', ['background-color']),
      };
      await page.screenshot({ path: join(outputDir, `page-${theme}.png`) });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
  const { dark, light } = seen;
  assert.deepEqual(dark.page, { 'background-color': 'rgb(8, 24, 32)', color: 'rgb(201, 202, 194)', 'color-scheme': 'dark' });
  assert.deepEqual(light.page, { 'background-color': 'rgb(246, 236, 214)', color: 'rgb(44, 73, 85)', 'color-scheme': 'light' });
  assert.equal(dark.titlebar['background-color'], 'rgb(15, 40, 50)');
  assert.deepEqual(light.titlebar, { 'background-color': 'rgb(255, 251, 240)', 'border-bottom-width': '2px', 'border-bottom-color': 'rgb(20, 51, 63)' });
  assert.deepEqual(dark.button, { 'background-color': 'rgb(255, 201, 77)', 'border-top-left-radius': '9px', 'box-shadow': 'none' });
  assert.deepEqual(light.button, { 'background-color': 'rgb(255, 106, 85)', 'border-top-left-radius': '999px', 'box-shadow': 'rgb(20, 51, 63) 2px 2px 0px 0px' });
  assert.equal(light.current['background-color'], 'rgb(255, 201, 77)');
  // The banner keeps the dark palette in the light theme.
  assert.equal(dark.bannerInk, '#081820');
  assert.equal(light.bannerInk, '#081820');
  assert.deepEqual(light.banner, dark.banner);
});

test('frame layout: title bar, drag strip, sidebar at the breakpoints, hidden stays hidden', async () => {
  const { page, context } = await openWith('shell');
  try {
    assert.deepEqual(await styleOf(page, '.titlebar', ['height', 'padding-left', 'padding-right']), {
      height: 40, 'padding-left': '84px', 'padding-right': '12px',
    });
    assert.equal(await page.$eval('.drag-strip', (el) => getComputedStyle(el).display), 'none');
    assert.equal((await styleOf(page, '.side', ['width'])).width, 210);
    assert.equal((await styleOf(page, '.row-main .ver', ['display'])).display, 'block');
    assert.equal((await styleOf(page, '.main > .bn', ['height'])).height, 220);

    await page.setViewportSize({ width: 860, height: 740 });
    assert.equal((await styleOf(page, '.side', ['width'])).width, 64);
    assert.equal(await page.$eval('.nav .count', (el) => getComputedStyle(el).display), 'none');
    assert.equal(await page.$eval('.row-main .ver', (el) => getComputedStyle(el).display), 'none');
    assert.notEqual((await styleOf(page, '.main > .bn', ['height'])).height, 220);
    await page.setViewportSize({ width: 861, height: 740 });
    assert.equal((await styleOf(page, '.side', ['width'])).width, 210);

    // A class that gives a display value loses against the hidden attribute.
    assert.equal(await page.$eval('#toast', (el) => (el.textContent = 'x', getComputedStyle(el).display)), 'none');
    assert.equal(
      await page.$eval('.main', (el) => {
        el.insertAdjacentHTML('beforeend', '<button class="btn primary" hidden>x</button>');
        return getComputedStyle(el.lastElementChild).display;
      }),
      'none',
    );
    await page.$eval('#toast', (el) => (el.hidden = false));
    assert.equal(await page.$eval('#toast', (el) => getComputedStyle(el).display), 'block');

    // Without a title bar the drag strip covers the top of the window.
    await page.$eval('#root', (el) => (el.innerHTML = '<div class="loading"></div>'));
    assert.deepEqual(await styleOf(page, '.drag-strip', ['position', 'height', 'width', 'z-index']), {
      position: 'fixed', height: 32, width: 861, 'z-index': '100',
    });
  } finally {
    await context.close();
  }
});

test('sign-in: the sea is drawn sharp at the pixel ratio, the art panel leaves narrow windows', async () => {
  const { page, context, problems } = await openWith('login', { deviceScaleFactor: 2 });
  try {
    await page.evaluate(async (s) => (await import(s)).drawSea(), asset('index', 'js'));
    await page.waitForFunction(() => document.getElementById('sea').width > 300);
    const sea = await page.$eval('#sea', (c) => {
      const px = c.getContext('2d').getImageData(Math.round(c.width * 0.72), Math.round(c.height * 0.26), 1, 1).data;
      return { w: c.width, h: c.height, cw: c.clientWidth, ch: c.clientHeight, sun: [...px] };
    });
    assert.deepEqual([sea.w, sea.h], [sea.cw * 2, sea.ch * 2]);
    assert.deepEqual(sea.sun, [255, 201, 77, 255]);
    assert.equal(await styleOf(page, 'input', ['user-select']).then((s) => s['user-select']), 'text');
    await page.setViewportSize({ width: 860, height: 740 });
    assert.equal(await page.$eval('.login-art', (el) => getComputedStyle(el).display), 'none');
    assert.equal((await styleOf(page, '.login-form', ['width'])).width, 860);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('reduced motion: no animation or transition runs and the sea stands still', async () => {
  const { page, context } = await openWith('login', { reducedMotion: 'reduce' });
  try {
    await page.evaluate(async (s) => (await import(s)).drawSea(), asset('index', 'js'));
    await page.waitForFunction(() => document.getElementById('sea').width > 300);
    const snap = () => page.$eval('#sea', (c) => c.toDataURL());
    const first = await snap();
    // The sea moves from one animation frame to the next: ten frames later it would have moved.
    await page.evaluate(async () => {
      for (let i = 0; i < 10; i++) await new Promise((r) => requestAnimationFrame(r));
    });
    assert.equal(await snap(), first, 'the picture does not change');
    await page.$eval('#root', (el) => (el.innerHTML = '<div class="loading"><span class="sun pulse"></span><button class="btn">x</button></div>'));
    assert.equal(await page.$eval('.pulse', (el) => getComputedStyle(el).animationName), 'none');
    assert.match(await page.$eval('.btn', (el) => getComputedStyle(el).transitionDuration), /^0s(, 0s)*$/);
  } finally {
    await context.close();
  }
  const moving = await openWith(null);
  try {
    await moving.page.$eval('#root', (el) => (el.innerHTML = '<span class="sun pulse"></span>'));
    assert.equal(await moving.page.$eval('.pulse', (el) => getComputedStyle(el).animationName), 'pulse');
  } finally {
    await moving.context.close();
  }
});

test('icons are hidden from assistive technology and drawn at their sizes', async () => {
  const { page, context } = await openWith(null);
  try {
    const list = await page.evaluate(async (s) => {
      const { icons } = await import(s);
      const box = document.getElementById('root');
      return Object.entries(icons).map(([key, svg]) => {
        box.innerHTML = svg;
        const el = box.firstElementChild;
        const r = el.getBoundingClientRect();
        return [key, el.getAttribute('aria-hidden'), `${r.width}x${r.height}`];
      });
    }, asset('index', 'js'));
    const sizes = { logo: 30, bell: 18, google: 18 };
    assert.deepEqual(
      list,
      ['logo', 'home', 'grid', 'app', 'tool', 'isles', 'horn', 'flask', 'sliders', 'user', 'bell', 'google'].map((k) => [
        k, 'true', `${sizes[k] ?? 17}x${sizes[k] ?? 17}`,
      ]),
    );
  } finally {
    await context.close();
  }
});
