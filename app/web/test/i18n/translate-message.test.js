import assert from "node:assert/strict";
import test from "node:test";

import { initLang, setLang } from "../../src/i18n/lang.js";
import { messageMap, messagePatterns, translateMessage } from "../../src/i18n/translate-message.js";

initLang({ storage: null, root: null, browserLanguage: "en" });

// 15 messages of the backend and the native side, the two answers of an application that
// is quitting or cannot restart while an installation runs, and the checkout window's
// refusals (two exact, one with the shell's text).
test("the tables hold 19 exact messages and 6 patterns", () => {
  assert.equal(messageMap.size, 19);
  assert.equal(messagePatterns.length, 6);
});

test("an English interface translates known messages and keeps the others", () => {
  setLang("en");
  const cases = [
    ["Suppression annulée.", "Removal cancelled."],
    ["Suppression annulée. ", "Suppression annulée. "],
    ["suppression annulée.", "suppression annulée."],
    ["Session expirée : reconnecte-toi.", "Session expired: please sign in again."],
    ["Session expirée\u00a0: reconnecte-toi.", "Session expirée\u00a0: reconnecte-toi."],
    [
      "Active « Participer aux bêtas » dans les réglages pour installer une bêta.",
      "Turn on “Join the betas” in Settings to install a beta.",
    ],
    ["Archive illisible : Not a zip archive", "Unreadable archive: Not a zip archive"],
    ["Archive illisible : ", "Unreadable archive: "],
    [
      "Chemin refusé dans le paquet : Foo.vst3/Contents/link -> ../../../x",
      "Path refused in the package: Foo.vst3/Contents/link -> ../../../x",
    ],
    [
      "Téléchargement refusé (403 Forbidden). Le lien a peut-être expiré : réessaie.",
      "Download refused (403 Forbidden). The link may have expired: try again.",
    ],
    [
      "Téléchargement refusé (599 <unknown status code>). Le lien a peut-être expiré : réessaie.",
      "Download refused (599 <unknown status code>). The link may have expired: try again.",
    ],
    [
      "Téléchargement refusé (403 Forbidden). Le lien a peut-être expiré : réessaie. ",
      "Téléchargement refusé (403 Forbidden). Le lien a peut-être expiré : réessaie. ",
    ],
    ["Paramètre invalide : plugin_id.", "Invalid parameter: plugin_id."],
    ["Paramètre invalide : plugin_id", "Paramètre invalide : plugin_id"],
    ["Import impossible : ligne 3\nligne 4", "Import failed: ligne 3\nligne 4"],
    ["Import impossible : plugin sans nom", "Import failed: plugin unnamed"],
    ["Import impossible : sans nom, sans nom.", "Import failed: unnamed, unnamed."],
    ["Import impossible : fichiers sans nomenclature", "Import failed: fichiers sans nomenclature"],
    ["Import impossible : dessans nom", "Import failed: dessans nom"],
    ["Import impossible : sans nomé", "Import failed: sans nomé"],
    ["Import impossible : coût $1 et $& et $$", "Import failed: coût $1 et $& et $$"],
    ["Le plugin sans nom est inconnu.", "Le plugin sans nom est inconnu."],
    ["Nom d'app invalide : Foo", "Nom d'app invalide : Foo"],
    ["Autorisation administrateur : uniquement sous Windows.", "Autorisation administrateur : uniquement sous Windows."],
    ["Liens symboliques non pris en charge sur ce système.", "Symbolic links aren't supported on this system."],
    ["No such file or directory (os error 2)", "No such file or directory (os error 2)"],
    ["Cette page de paiement n'est pas reconnue.", "This payment page isn't recognized."],
    ["Adresse de paiement invalide.", "Invalid payment address."],
    ["La fenêtre de paiement n'a pas pu s'ouvrir (no display).", "The payment window couldn't open (no display)."],
    ["La fenêtre de paiement n'a pas pu s'ouvrir ().", "The payment window couldn't open ()."],
    ["La fenêtre de paiement n'a pas pu s'ouvrir (no display)", "La fenêtre de paiement n'a pas pu s'ouvrir (no display)"],
  ];
  for (const [french, english] of cases) {
    assert.equal(translateMessage(french), english, JSON.stringify(french));
  }
  assert.equal(translateMessage(undefined), undefined);
});

test("a French interface shows every message as it came", () => {
  setLang("fr");
  for (const message of [
    "Suppression annulée.",
    "Archive illisible : Not a zip archive",
    "Import impossible : plugin sans nom",
    "Something else",
  ]) {
    assert.equal(translateMessage(message), message);
  }
});
