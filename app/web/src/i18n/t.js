import { currentLang } from "./lang.js";
import { texts } from "./texts.js";

// A parameter in a text: {name}, the name made of ASCII letters, digits or underscores.
const PARAM = /\{([A-Za-z0-9_]+)\}/g;

// French elision: the word "de"/"De" (not the end of a longer word such as "code"), one
// space, then a parameter.
const DE_BEFORE_PARAM = /(?<![\p{L}\p{M}\p{N}_])([dD])e \{([A-Za-z0-9_]+)\}/gu;

// Vowels that take the elision; h does not.
const VOWEL_START = /^[AEIOUYÀÂÉÈÊËÎÏÔÛaeiouyàâéèêëîïôû]/u;

function has(params, name) {
  return Object.hasOwn(params, name) && params[name] !== undefined && params[name] !== null;
}

// Numbers in their plain form (no grouping), everything else as its text.
function textOf(value) {
  return String(value);
}

// Fills a text's parameters. In French, "de {x}" becomes "d'{x}" when the value of x
// begins with a vowel. A parameter that is not given (or is null/undefined) keeps its
// {name}. Values are put in as they are, never scanned again.
export function fillText(text, params = {}, lang = "fr") {
  let out = text;
  if (lang === "fr") {
    out = out.replace(DE_BEFORE_PARAM, (whole, d, name) =>
      has(params, name) && VOWEL_START.test(textOf(params[name])) ? `${d}'{${name}}` : whole,
    );
  }
  return out.replace(PARAM, (whole, name) => (has(params, name) ? textOf(params[name]) : whole));
}

// The text of `key` in the interface language with its parameters filled in. A key that
// neither table holds gives the key itself, so the page keeps working.
export function t(key, params = {}) {
  const text = texts[currentLang]?.[key] ?? texts.fr[key];
  if (typeof text !== "string") return key;
  return fillText(text, params ?? {}, currentLang);
}
