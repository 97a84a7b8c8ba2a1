// The html template and the safe attribute helpers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  attr,
  cssEscape,
  escapeHtml,
  html,
  raw,
  safeColor,
  safeImageUrl,
  safeNumber,
  safePercent,
} from '../src/html.js';

test('escapeHtml replaces the five characters and gives "" for null and undefined', () => {
  assert.equal(escapeHtml(`<a href="x" title='y'>&amp;</a>`), '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;');
  assert.equal(escapeHtml(null), '');
  assert.equal(escapeHtml(undefined), '');
  assert.equal(escapeHtml(0), '0');
  assert.equal(escapeHtml(false), 'false');
});

test('html escapes every value, keeps raw and nested markup, joins arrays, drops empty values', () => {
  const name = '<img src=x onerror=alert(1)>';
  const row = (n) => html`<li>${n}</li>`;
  const out = html`<ul title="${name}">${['a<b', "c'd"].map(row)}${null}${undefined}${false}${raw('<hr>')}${0}</ul>`;
  assert.equal(
    String(out),
    '<ul title="&lt;img src=x onerror=alert(1)&gt;"><li>a&lt;b</li><li>c&#39;d</li><hr>0</ul>',
  );
  // A plain array of outside texts is escaped element by element.
  assert.equal(String(html`${['<i>', raw('<b>')]}`), '&lt;i&gt;<b>');
  // A value that looks like markup but is a string is never trusted.
  assert.equal(String(html`${'<b>'}`), '&lt;b&gt;');
});

test('cssEscape agrees with the browser for the cases that matter in attribute selectors', () => {
  const cases = [
    ['tobrel', 'tobrel'],
    ['a"b', 'a\\"b'],
    ['a]b', 'a\\]b'],
    ['1abc', '\\31 abc'],
    ['-1a', '-\\31 a'],
    ['-', '\\-'],
    ['a b', 'a\\ b'],
    ['a\\b', 'a\\\\b'],
    ['\0', '\uFFFD'],
    ['\n', '\\a '],
    ['é-_', 'é-_'],
  ];
  for (const [input, expected] of cases) assert.equal(cssEscape(input), expected, JSON.stringify(input));
});

test('safe attribute values: colours, numbers, percentages, addresses', () => {
  for (const ok of ['#abc', '#ABCD', '#a1b2c3', '#a1b2c3d4']) assert.equal(safeColor(ok), ok);
  for (const bad of ['red', '#abcde', '#ggg', '#fff;background:url(x)', 'expression(1)', 12, null]) assert.equal(safeColor(bad), null);

  assert.equal(safeNumber(42.5), 42.5);
  assert.equal(safeNumber('42'), 42);
  for (const bad of [NaN, Infinity, '12px', '1;x', '', null, {}]) assert.equal(safeNumber(bad), null);
  assert.equal(safePercent(150), 100);
  assert.equal(safePercent(-3), 0);
  assert.equal(safePercent('37.5'), 37.5);
  assert.equal(safePercent('50%'), null);

  const urls = [
    ['https://cdn.example.com/a.png?x=1', 'https://cdn.example.com/a.png?x=1'],
    ['  https://example.com/a b ', 'https://example.com/a%20b'],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['/assets/tobrel-01234567.png', '/assets/tobrel-01234567.png'],
    ['http://example.com/a.png', null],
    ['javascript:alert(1)', null],
    ['JAVASCRIPT:alert(1)', null],
    ['data:text/html,<script>alert(1)</script>', null],
    ['//evil.example/x.png', null],
    ['/assets/../index.html', null],
    ['https://user:pw@example.com/', null],
    ['mailto:a@b.c', null],
    [null, null],
  ];
  for (const [input, expected] of urls) assert.equal(safeImageUrl(input), expected, String(input));
});

test('attr leaves an attribute out for an unsafe value and escapes the rest', () => {
  const img = (src) => String(html`<img${attr('src', safeImageUrl(src))} alt="">`);
  assert.equal(img('javascript:alert(1)'), '<img alt="">');
  assert.equal(img('https://x.example/"onload="alert(1)'), '<img src="https://x.example/%22onload=%22alert(1)" alt="">');
  assert.equal(String(html`<input${attr('checked', true)}${attr('disabled', false)}${attr('value', '"<>')}>`), '<input checked value="&quot;&lt;&gt;">');
});
