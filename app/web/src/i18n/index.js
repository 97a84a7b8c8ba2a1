// Texts and translation of the page: the interface language, the text tables, `t`,
// the translation of French messages and the locale formats.
export { LANGS, STORAGE_KEY, chooseLang, currentLang, initLang, intlLocale, setLang } from "./lang.js";
export { texts } from "./texts.js";
export { fillText, t } from "./t.js";
export { isOwnMessage, messageMap, messagePatterns, translateMessage, translateMessageTo } from "./translate-message.js";
export {
  formatEuro,
  formatList,
  formatLongDate,
  formatShortDate,
  formatSubscriptionDate,
  saneAmount,
} from "./format.js";
