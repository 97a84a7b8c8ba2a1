// The build's output: file names, the document, and what each file names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { HASHED, asset, distDir, webRoot } from './harness/dist.mjs';

const fonts = [
  'BricolageGrotesque-600',
  'BricolageGrotesque-800',
  'AlbertSans-400',
  'AlbertSans-500',
  'AlbertSans-700',
  'IBMPlexMono-400',
  'IBMPlexMono-500',
];
const logos = ['tobrel', 'nimbreth', 'yselle', 'corvane', 'sylque', 'thessane', 'obrane'];
// The shell's script interfaces, loaded on demand inside the desktop shell only.
const shellChunks = ['core', 'event', 'app', 'deep-link', 'opener', 'window'];
const read = (key) => readFileSync(join(distDir, key));

test('dist holds the document and exactly the hashed assets', () => {
  assert.deepEqual(readdirSync(distDir).sort(), ['assets', 'index.html']);
  const names = readdirSync(join(distDir, 'assets'));
  for (const name of names) assert.match(name, HASHED, name);
  const bases = names.map((n) => HASHED.exec(n)).map((m) => `${m[1]}.${m[3]}`).sort();
  const expected = [
    'index.js',
    'index.css',
    ...shellChunks.map((c) => `${c}.js`),
    ...fonts.map((f) => `${f}.ttf`),
    ...logos.map((l) => `${l}.png`),
  ];
  assert.deepEqual(bases, expected.sort());
});

test('the document has the fixed structure and nothing inline', () => {
  const html = read('index.html').toString();
  assert.match(html, /^<!doctype html>\s*<html lang="fr">/i);
  assert.match(html, /<meta charset="UTF-8"/i);
  assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1\.0"/);
  assert.match(html, /<title>Kestrune Mirl<\/title>/);
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  assert.equal(scripts.length, 1);
  assert.equal(scripts[0][2].trim(), '', 'no inline script');
  assert.match(scripts[0][1], /type="module"/);
  assert.match(scripts[0][1], /\bcrossorigin\b/);
  assert.match(scripts[0][1], new RegExp(`src="${asset('index', 'js')}"`));
  assert.match(html, new RegExp(`<link rel="stylesheet" crossorigin href="${asset('index', 'css')}">`));
  assert.doesNotMatch(html, /<style\b/);
  assert.doesNotMatch(html, /\son[a-z]+=/i, 'no inline handlers');

  const body = html.slice(html.indexOf('<body>') + 6, html.indexOf('</body>'));
  const elements = [...body.matchAll(/<div ([^>]*)>/g)].map((m) => m[1]);
  assert.deepEqual(elements, ['class="drag-strip" data-drag-region', 'id="root"', 'id="toast" class="toast" hidden']);
  assert.match(body, /<!--[^>]*drag strip[^>]*sign-in, loading and error[^>]*-->/);
  assert.match(body, /<div id="root"><\/div>/);
});

test('the document asks for every font before its script, as the style sheet loads fonts (crossorigin)', () => {
  const html = read('index.html').toString();
  const preloads = [...html.matchAll(/<link rel="preload" ([^>]*)>/g)].map((m) => m[1]);
  const hrefs = preloads.map((attrs) => /href="([^"]*)"/.exec(attrs)?.[1]);
  assert.deepEqual(hrefs.sort(), fonts.map((f) => asset(f, 'ttf')).sort());
  for (const attrs of preloads) {
    assert.match(attrs, /\bas="font"/);
    assert.match(attrs, /\btype="font\/ttf"/);
    assert.match(attrs, /\bcrossorigin\b/, 'a preload without crossorigin is not the one the font face uses');
  }
  assert.ok(html.lastIndexOf('rel="preload"') < html.indexOf('<script'), 'the fonts are asked for before the script');
});

test('the style sheet names every font and the main script every logo, by hashed name', () => {
  const css = read(asset('index', 'css')).toString();
  for (const font of fonts) assert.ok(css.includes(`url(${asset(font, 'ttf')})`), font);
  assert.doesNotMatch(css, /url\((?!\/assets\/)/, 'no other url() in the style sheet');
  const js = read(asset('index', 'js')).toString();
  for (const logo of logos) assert.ok(js.includes(asset(logo, 'png')), logo);
});

test('fonts are TrueType files with their licences beside their sources', () => {
  for (const font of fonts) {
    const bytes = read(asset(font, 'ttf'));
    assert.equal(bytes.readUInt32BE(0), 0x00010000, `${font} is TrueType`);
  }
  for (const family of ['BricolageGrotesque', 'AlbertSans', 'IBMPlexMono']) {
    const licence = readFileSync(join(webRoot, 'generated', 'fonts', `${family}-OFL.txt`), 'utf8');
    assert.match(licence, /SIL OPEN FONT LICENSE Version 1\.1/);
  }
});

test('logos are 128 x 128 PNG files; only yselle has an alpha channel', () => {
  for (const logo of logos) {
    const png = read(asset(logo, 'png'));
    assert.equal(png.toString('latin1', 1, 4), 'PNG');
    assert.equal(png.toString('latin1', 12, 16), 'IHDR');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [128, 128], logo);
    assert.equal(png[24], 8, 'bit depth');
    assert.equal(png[25], logo === 'yselle' ? 6 : 2, `${logo} colour type`);
  }
});
