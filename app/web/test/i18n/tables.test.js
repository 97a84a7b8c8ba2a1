import assert from "node:assert/strict";
import test from "node:test";

import { texts } from "../../src/i18n/texts.js";

const { fr, en } = texts;
const paramsOf = (text) => [...text.matchAll(/\{([^{}]*)\}/g)].map((m) => m[1]).sort();

test("both tables hold the same keys, in the same order, and the same parameters", () => {
  assert.deepEqual(Object.keys(en), Object.keys(fr));
  assert.equal(Object.keys(fr).length, 298);
  for (const key of Object.keys(fr)) {
    assert.match(key, /^[a-z][A-Za-z]*(\.[A-Za-z]+)*$/, key);
    for (const table of [fr, en]) {
      assert.equal(typeof table[key], "string", key);
      assert.notEqual(table[key].trim(), "", key);
      for (const name of paramsOf(table[key])) assert.match(name, /^[A-Za-z0-9_]+$/, `${key}: {${name}}`);
    }
    assert.deepEqual([...new Set(paramsOf(en[key]))], [...new Set(paramsOf(fr[key]))], key);
  }
});

test("keys built from data exist in both tables", () => {
  const built = [
    ...["app", "tool", "ecosystem"].flatMap((c) => [`show.${c}.title`, `show.${c}.lead`]),
    ...["open", "download", "appstore", "discover"].map((kind) => `act.${kind}`),
    ...["light", "dark", "system"].map((value) => `theme.${value}`),
  ];
  for (const key of built) {
    assert.ok(Object.hasOwn(fr, key) && Object.hasOwn(en, key), key);
  }
});

// Texts whose typography is easy to get wrong, byte for byte.
test("texts keep their exact typography", () => {
  const cases = [
    ["loading", "Connexion à Kestrune Mirl…", "Connecting to Kestrune Mirl…"],
    ["login.noAccount", "Pas encore de compte ?", "No account yet?"],
    ["confirm.done", "Adresse confirmée, bienvenue !", "Email address confirmed, welcome!"],
    ["busy.downloading", "Téléchargement {pct} %", "Downloading {pct}%"],
    ["app.update.installing", "Mise à jour… {pct} %", "Updating… {pct}%"],
    ["toast.betaOn", "Programme bêta activé : onglet « Bêtas » ajouté", "Beta program on: “Betas” tab added"],
    [
      "pay.waitLead",
      "Termine le paiement dans la fenêtre « Paiement sécurisé ». {name} apparaîtra ici dès qu'il sera validé.",
      "Finish paying in the “Secure checkout” window. {name} will show up here as soon as it's confirmed.",
    ],
    ["act.buyPrice", "Acheter · {price}", "Buy · {price}"],
    ["pill.appstore", "ACHETÉ SUR L'APP STORE", "BOUGHT ON THE APP STORE"],
    ["nav.ecosystem", "Écosystème", "Ecosystem"],
    [
      "confirm.expired",
      "Ce lien de confirmation n'est plus valable ou a déjà servi. Si ton adresse est déjà confirmée, connecte-toi ; sinon, crée ton compte à nouveau pour recevoir un nouveau lien.",
      "This confirmation link is no longer valid or has already been used. If your address is already confirmed, sign in; if not, create your account again to get a new link.",
    ],
    [
      "offer.leadPersonal",
      "Tu as déjà {owned} : pour toi, le bundle est à {price}. La même remise de {pct} % sur les plugins qui te manquent.",
      "You already own {owned}: for you, the bundle is {price}. The same {pct}% saving on the plugins you're missing.",
    ],
    ["about.page", "Voir la page de {name}", "See the {name} page"],
    ["err.googleRefused", "Connexion Google refusée : {err}", "Google sign-in refused: {err}"],
  ];
  for (const [key, french, english] of cases) {
    assert.equal(fr[key], french, key);
    assert.equal(en[key], english, key);
  }
});

// The house typography, checked over every text (ours included): a plain space before
// : ? ! ; and % in French and none in English, one-character ellipses, straight
// apostrophes, guillemets with their inner spaces in French and curly quotes in English.
test("every text follows the house typography", () => {
  const outsideParams = (text) => text.replace(/\{[A-Za-z0-9_]+\}/g, "X");
  for (const key of Object.keys(fr)) {
    const french = outsideParams(fr[key]);
    const english = outsideParams(en[key]);
    for (const [i, ch] of [...french].entries()) {
      if (":?!;%".includes(ch)) assert.equal([...french][i - 1], " ", `fr ${key}: space before ${ch}`);
    }
    assert.doesNotMatch(english, / [:?!;%]/, `en ${key}`);
    for (const text of [french, english]) {
      assert.doesNotMatch(text, /\.\.\.|[\u2019\u2018\u00a0\u202f"<>]|  |^ | $/u, key);
    }
    assert.doesNotMatch(french, /[“”]|«(?! )|(?<! )»/u, `fr ${key}`);
    assert.doesNotMatch(english, /[«»]/u, `en ${key}`);
  }
});
