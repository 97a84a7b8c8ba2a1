// Expected values come from Intl in this same engine, so separators and spaces are never
// written out by hand.
import assert from "node:assert/strict";
import test from "node:test";

import {
  formatEuro,
  formatList,
  formatLongDate,
  formatShortDate,
  formatSubscriptionDate,
} from "../../src/i18n/format.js";
import { initLang, setLang } from "../../src/i18n/lang.js";

// West of Greenwich, where a calendar date read as midnight UTC falls on the day before.
process.env.TZ = "America/Los_Angeles";
initLang({ storage: null, root: null, browserLanguage: "fr" });

const LOCALES = { fr: "fr-FR", en: "en-US" };
const partsOf = (formatted, formatter) =>
  Object.fromEntries(formatter.formatToParts(formatted).map((p) => [p.type, p.value]));

test("euro amounts: no decimals for whole numbers, two otherwise", () => {
  for (const [lang, locale] of Object.entries(LOCALES)) {
    setLang(lang);
    const whole = new Intl.NumberFormat(locale, { style: "currency", currency: "EUR", maximumFractionDigits: 0 });
    const cents = new Intl.NumberFormat(locale, { style: "currency", currency: "EUR", minimumFractionDigits: 2, maximumFractionDigits: 2 });
    assert.equal(formatEuro(29), whole.format(29), lang);
    assert.equal(formatEuro(29.9), cents.format(29.9), lang);
    assert.equal(formatEuro(1234.5), cents.format(1234.5), lang);
    assert.equal(formatEuro(0), whole.format(0), lang);
    assert.equal(formatEuro("19"), whole.format(19), lang);
    const fraction = (amount) => cents.formatToParts(amount).find((p) => p.type === "fraction")?.value;
    assert.equal(fraction(29.9), "90");
    assert.ok(!formatEuro(29).includes(cents.formatToParts(1.5).find((p) => p.type === "decimal").value));
    assert.ok(formatEuro(29).includes("€"));
    for (const bad of [undefined, null, "", "abc", NaN, Infinity]) assert.equal(formatEuro(bad), "", String(bad));
    // Amounts no price or saving can be: negative, absurdly large.
    for (const absurd of [-100, -1e9, -0.01, 1e300, 1_000_000.01, "-5", "1e300"]) assert.equal(formatEuro(absurd), "", String(absurd));
    assert.equal(formatEuro(1_000_000), whole.format(1_000_000), lang);
  }
  setLang("fr");
  assert.notEqual(formatEuro(29.9), (setLang("en"), formatEuro(29.9)), "the locale follows the language");
});

test("dates in the three lengths, in the interface's locale", () => {
  const calendarDay = "2024-03-05";
  const instant = "2024-03-05T23:30:00Z";
  const lengths = [
    [formatShortDate, { day: "numeric", month: "short" }],
    [formatLongDate, { day: "numeric", month: "long", year: "numeric" }],
    [formatSubscriptionDate, { day: "numeric", month: "short", year: "numeric" }],
  ];
  for (const [lang, locale] of Object.entries(LOCALES)) {
    setLang(lang);
    for (const [format, options] of lengths) {
      const utc = new Intl.DateTimeFormat(locale, { ...options, timeZone: "UTC" });
      const local = new Intl.DateTimeFormat(locale, options);
      assert.equal(format(calendarDay), utc.format(Date.UTC(2024, 2, 5)), `${lang} ${format.name}`);
      assert.equal(partsOf(Date.UTC(2024, 2, 5), utc).day, "5", "a calendar date keeps its day");
      assert.equal(format(instant), local.format(new Date(instant)), `${lang} ${format.name} instant`);
      assert.equal(format(""), "");
      assert.equal(format(undefined), "");
      assert.equal(format(null), "");
      assert.equal(format("not a date"), "not a date");
    }
    assert.equal(partsOf(Date.UTC(2024, 2, 5), new Intl.DateTimeFormat(locale, { day: "numeric", month: "short", timeZone: "UTC" })).year, undefined);
  }
  setLang("fr");
  assert.match(formatLongDate(calendarDay), /mars/);
  setLang("en");
  assert.match(formatLongDate(calendarDay), /March/);
});

test("lists join names with the language's conjunction", () => {
  const cases = [[], ["Obrane"], ["Obrane", "Ysor"], ["Obrane", "Ysor", "Tesquin"]];
  for (const lang of ["fr", "en"]) {
    setLang(lang);
    const list = new Intl.ListFormat(lang, { style: "long", type: "conjunction" });
    for (const names of cases) assert.equal(formatList(names), list.format(names), `${lang} ${names}`);
  }
  setLang("fr");
  assert.match(formatList(["Obrane", "Ysor"]), / et /);
  setLang("en");
  assert.match(formatList(["Obrane", "Ysor"]), / and /);
});
