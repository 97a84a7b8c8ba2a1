import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import test from "node:test";

import { compareVersion, isMajorUpdate, isNewer, parseVersion } from "../../src/catalog/version.js";

// The same table the core's version test reads; "page" gives the page's own answer where it
// differs (numbers of any length).
const table = JSON.parse(
  readFileSync(new URL("../../../../core/tests/data/version-cases.json", import.meta.url), "utf8"),
);
const pageAnswer = (c, key) => (Object.hasOwn(c, "page") ? c.page : c[key]);

test("parseVersion reads the table's texts as the core does, without the 64-bit limit", () => {
  assert.ok(table.parse.length > 20);
  for (const c of table.parse) {
    const want = pageAnswer(c, "version");
    const got = parseVersion(c.text);
    const shown = got && [String(got.major), String(got.minor), String(got.patch), got.pre];
    assert.deepEqual(shown, want, JSON.stringify(c.text));
  }
});

test("compareVersion orders the table's pairs as the core does, both ways round", () => {
  for (const c of table.order) {
    const want = pageAnswer(c, "order");
    if (want === null) {
      const bad = parseVersion(c.a) ? c.b : c.a;
      assert.throws(() => compareVersion(c.a, c.b), { message: `Version invalide : ${bad}` });
      continue;
    }
    assert.equal(compareVersion(c.a, c.b), want, `${c.a} vs ${c.b}`);
    assert.equal(compareVersion(c.b, c.a), -want || 0, `${c.b} vs ${c.a}`);
  }
});

test("isNewer never raises: an unparsable version is never newer", () => {
  for (const c of table.newer) {
    assert.equal(isNewer(c.a, c.b), pageAnswer(c, "newer"), `${c.a} > ${c.b}`);
  }
  for (const odd of [null, undefined, 3, {}, "1.2"]) {
    assert.equal(isNewer(odd, "1.0.0"), false);
    assert.equal(isNewer("9.0.0", odd), false);
  }
});

test("compareVersion names the first text that does not parse", () => {
  assert.throws(() => compareVersion("1.2", "x"), { message: "Version invalide : 1.2" });
  assert.throws(() => compareVersion("1.2.0", "x"), { message: "Version invalide : x" });
});

test("a major update compares the texts before the first point", () => {
  const cases = [
    ["1.9.0", "2.0.0", true],
    ["1.9.0", "1.10.0", false],
    ["01.0.0", "1.2.0", true],
    ["1.0.0", null, false],
    [null, "2.0.0", false],
    ["0.0.0", "1.0.0", true],
  ];
  for (const [installed, latest, major] of cases) {
    assert.equal(isMajorUpdate(installed, latest), major, `${installed} -> ${latest}`);
  }
});
