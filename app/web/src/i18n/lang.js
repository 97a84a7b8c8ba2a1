// The interface language: chosen once at load, changed by the language buttons, kept in
// browser storage. `currentLang` and `intlLocale` are live bindings: importers always see
// the language in force.

export const LANGS = Object.freeze(["fr", "en"]);
export const STORAGE_KEY = "kestrune-mirl-lang";

const INTL_LOCALES = Object.freeze({ fr: "fr-FR", en: "en-US" });

export let currentLang = "fr";
export let intlLocale = INTL_LOCALES.fr;

// Where the language is stored and shown. Each part may be absent (Node, a sandboxed
// frame); tests hand in fakes.
let env = {};

function isLang(value) {
  return value === "fr" || value === "en";
}

// Reading `localStorage` itself throws in some sandboxed contexts.
function defaultStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function storageOf(options) {
  return "storage" in options ? options.storage : defaultStorage();
}

function rootOf(options) {
  return "root" in options ? options.root : (globalThis.document?.documentElement ?? null);
}

function apply(lang) {
  currentLang = lang;
  intlLocale = INTL_LOCALES[lang];
  const root = env.root;
  if (root) {
    if (typeof root.setAttribute === "function") root.setAttribute("lang", lang);
    else root.lang = lang;
  }
}

// The language for a stored value and the browser's language tag: the stored choice when
// it is one of ours, else French for a French browser (fr, fr-FR, FR-ca but not fra), else
// English.
export function chooseLang(stored, browserTag) {
  if (isLang(stored)) return stored;
  return /^fr\b/i.test(String(browserTag ?? "")) ? "fr" : "en";
}

// Chooses the language at load and writes it into the document's `lang` attribute.
// Nothing is stored until the user picks a language. A failing storage read counts as no
// stored value.
// options: { storage, root, browserLanguage } (defaults: localStorage, the document
// element, navigator.language).
export function initLang(options = {}) {
  env = { storage: storageOf(options), root: rootOf(options) };
  let stored = null;
  try {
    stored = env.storage?.getItem(STORAGE_KEY) ?? null;
  } catch {
    stored = null;
  }
  const browserTag =
    "browserLanguage" in options ? options.browserLanguage : globalThis.navigator?.language;
  apply(chooseLang(stored, browserTag));
  return currentLang;
}

// Sets the interface language, shows it on the document element and stores it. A failing
// write is ignored: the language still holds for the rest of the run. A code other than
// "fr" or "en" changes nothing.
export function setLang(lang) {
  if (!isLang(lang)) return;
  apply(lang);
  try {
    env.storage?.setItem(STORAGE_KEY, lang);
  } catch {
    // Storage full or refused: keep the choice for this run only.
  }
}

initLang();
