import assert from "node:assert/strict";
import test from "node:test";

import * as lang from "../../src/i18n/lang.js";
import { FakeRoot, FakeStorage } from "./fakes.js";

const KEY = "kestrune-mirl-lang";

test("the browser's language decides when nothing usable is stored", () => {
  const cases = [
    ["en", "fr-FR", "en"],
    ["fr", "en-US", "fr"],
    [null, "fr", "fr"],
    [null, "fr-FR", "fr"],
    [null, "FR-ca", "fr"],
    [null, "fr-CA", "fr"],
    [null, "fra", "en"],
    [null, "frisian", "en"],
    [null, "de-DE", "en"],
    [null, "", "en"],
    [null, undefined, "en"],
    ["de", "fr-BE", "fr"],
    ["EN", "fr", "fr"],
    ["", "en-GB", "en"],
  ];
  for (const [stored, browser, expected] of cases) {
    assert.equal(lang.chooseLang(stored, browser), expected, `${stored} / ${browser}`);
  }
});

test("at load the language is chosen, shown on the document and not stored", () => {
  const cases = [
    { stored: { [KEY]: "en" }, browser: "fr-FR", expected: "en", locale: "en-US" },
    { stored: { [KEY]: "fr" }, browser: "en-US", expected: "fr", locale: "fr-FR" },
    { stored: { [KEY]: "it" }, browser: "fr-CA", expected: "fr", locale: "fr-FR" },
    { stored: {}, browser: "en-US", expected: "en", locale: "en-US" },
  ];
  for (const { stored, browser, expected, locale } of cases) {
    const storage = new FakeStorage(stored);
    const root = new FakeRoot();
    assert.equal(lang.initLang({ storage, root, browserLanguage: browser }), expected);
    assert.equal(lang.currentLang, expected);
    assert.equal(lang.intlLocale, locale);
    assert.equal(root.attributes.get("lang"), expected);
    assert.deepEqual(Object.fromEntries(storage.entries), stored, "nothing is written at load");
  }
});

test("a failing storage read falls back to the browser's language", () => {
  const storage = new FakeStorage({ [KEY]: "en" }, { failRead: true });
  assert.equal(lang.initLang({ storage, root: null, browserLanguage: "fr-FR" }), "fr");
  assert.equal(lang.initLang({ storage: null, root: null, browserLanguage: "en" }), "en");
});

test("setLang switches, shows and stores the language; a failing write is ignored", () => {
  const storage = new FakeStorage();
  const root = new FakeRoot();
  lang.initLang({ storage, root, browserLanguage: "fr" });

  lang.setLang("en");
  assert.equal(lang.currentLang, "en");
  assert.equal(lang.intlLocale, "en-US");
  assert.equal(root.attributes.get("lang"), "en");
  assert.equal(storage.entries.get(KEY), "en");

  lang.setLang("xx");
  assert.equal(lang.currentLang, "en", "an unknown code changes nothing");
  assert.equal(storage.entries.get(KEY), "en");

  storage.failWrite = true;
  lang.setLang("fr");
  assert.equal(lang.currentLang, "fr");
  assert.equal(lang.intlLocale, "fr-FR");
  assert.equal(root.attributes.get("lang"), "fr");
  assert.equal(storage.entries.get(KEY), "en");

  // The stored choice is what the next load sees.
  storage.failWrite = false;
  lang.setLang("en");
  assert.equal(lang.initLang({ storage, root: new FakeRoot(), browserLanguage: "fr" }), "en");
});
