import assert from "node:assert/strict";
import test from "node:test";

import { initLang, setLang } from "../../src/i18n/lang.js";
import { fillText, t } from "../../src/i18n/t.js";

initLang({ storage: null, root: null, browserLanguage: "fr" });

test("t fills parameters in the interface language, with the French elision", () => {
  const cases = [
    ["fr", "about.page", { name: "Obrane" }, "Voir la page d'Obrane"],
    ["fr", "about.page", { name: "Tesquin" }, "Voir la page de Tesquin"],
    ["fr", "about.page", { name: "Hulvane" }, "Voir la page de Hulvane"],
    ["fr", "about.alt", { name: "Élan" }, "L'interface d'Élan"],
    ["fr", "news.sheet", { name: "Ysor" }, "Voir la fiche d'Ysor"],
    ["fr", "pay.waitTitle", { name: "Ûrane" }, "Achat d'Ûrane"],
    ["fr", "pennithplan.lead", { email: "ana@example.com" }, "Outils IA et usage illimité. Paiement par carte sur la page sécurisée de Stripe, sans quitter Mirl, pour le compte Pennith d'ana@example.com."],
    ["fr", "offer.leadPersonal", { owned: "Obrane et Ysor", price: "49 €", pct: 18 }, "Tu as déjà Obrane et Ysor : pour toi, le bundle est à 49 €. La même remise de 18 % sur les plugins qui te manquent."],
    ["en", "about.page", { name: "Obrane" }, "See the Obrane page"],
    ["en", "plugins.count", { n: 12000, machine: "Studio" }, "12000 installed on Studio"],
    ["fr", "pay.button", {}, "Payer {price}"],
    ["fr", "pay.button", undefined, "Payer {price}"],
    ["fr", "plugins.count", { n: 3 }, "3 installés sur {machine}"],
    ["fr", "pay.title", { name: "{price}", price: "9 €" }, "Acheter {price}"],
    ["fr", "no.such.key", {}, "no.such.key"],
    ["en", "act.somethingElse", {}, "act.somethingElse"],
    ["fr", "toString", {}, "toString"],
  ];
  for (const [lang, key, params, expected] of cases) {
    setLang(lang);
    assert.equal(t(key, params), expected, `${lang} ${key}`);
  }
});

// The elision over made-up texts: word boundaries are Unicode-aware, every accented vowel
// of either case counts, h and consonants do not, and only given parameters are looked at.
test("elision fires only on the word de before a parameter starting with a vowel", () => {
  const cases = [
    ["Page de {x}", { x: "Àlto" }, "Page d'Àlto"],
    ["Page de {x}", { x: "âme" }, "Page d'âme"],
    ["Page de {x}", { x: "Èbre" }, "Page d'Èbre"],
    ["Page de {x}", { x: "Ëlla" }, "Page d'Ëlla"],
    ["Page de {x}", { x: "Îlot" }, "Page d'Îlot"],
    ["Page de {x}", { x: "Ïna" }, "Page d'Ïna"],
    ["Page de {x}", { x: "Ôde" }, "Page d'Ôde"],
    ["Page de {x}", { x: "yole" }, "Page d'yole"],
    ["Page de {x}", { x: "Hélio" }, "Page de Hélio"],
    ["Page de {x}", { x: "Zéphyr" }, "Page de Zéphyr"],
    ["Page de {x}", { x: 8 }, "Page de 8"],
    ["Page de {x}", { x: "" }, "Page de "],
    ["De {x} à {y}", { x: "Obrane", y: "Ysor" }, "D'Obrane à Ysor"],
    ["Code {x}", { x: "Obrane" }, "Code Obrane"],
    ["Évide {x}", { x: "Obrane" }, "Évide Obrane"],
    ["Accès à Ode {x}", { x: "Obrane" }, "Accès à Ode Obrane"],
    ["éde {x}", { x: "Obrane" }, "éde Obrane"],
    ["(de {x})", { x: "Obrane" }, "(d'Obrane)"],
    ["de  {x}", { x: "Obrane" }, "de  Obrane"],
    ["de {x}", {}, "de {x}"],
    ["de {x}", { y: "Obrane" }, "de {x}"],
    ["de {x} et de {y}", { x: "Obrane", y: "Tesquin" }, "d'Obrane et de Tesquin"],
  ];
  for (const [text, params, expected] of cases) {
    assert.equal(fillText(text, params, "fr"), expected, text);
  }
  assert.equal(fillText("Page de {x}", { x: "Obrane" }, "en"), "Page de Obrane", "no elision in English");
});
