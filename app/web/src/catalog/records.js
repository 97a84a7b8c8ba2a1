// The catalogue records as the page reads them (JSON from the backend, snake_case keys,
// read only), and the classification helpers over them. Optional members may be absent or
// null, so every optional record is read with optional access.

import { formatEuro } from "../i18n/index.js";

/**
 * @typedef {{ version: string, published_at?: string | null, notes?: string[] | null }} Release
 * @typedef {{ lead: string, points: string[], page?: string | null }} AboutText
 * @typedef {{ fr: AboutText, en: AboutText, image?: string | null, image_large?: string | null }} About
 * @typedef {{
 *   kind?: string | null, name?: string | null, win_uninstall_key?: string | null,
 *   bundle_id?: string | null, appstore_url?: string | null, latest_url?: string | null,
 *   premium_lemon_id?: number | null, premium_buy_url?: string | null,
 *   premium_price_eur?: number | null, premium_url?: { fr: string, en: string } | null,
 *   inapp?: { price: { fr: string, en: string }, url: { fr: string, en: string } } | null,
 * }} Detect
 * @typedef {{
 *   id: string, name: string, category?: string | null, kind?: string | null,
 *   price_eur?: number | null, buy_url?: string | null, plans?: object[] | null,
 *   stable?: Release | null, beta?: { version: string, notes?: string[] } | null,
 *   accent: string, accent_deep: string, tagline: string, tagline_en?: string | null,
 *   about?: About | null, via_store?: string | null, detect?: Detect | null,
 * }} Product
 * @typedef {{
 *   kind: string, fr: string, en: string, soon?: boolean | null,
 *   platforms?: { fr: string, en: string } | null,
 *   detect?: { kind: string, name: string, win_uninstall_key?: string, bundle_id?: string } | null,
 *   checkout?: { plans: object[] } | null,
 * }} ShowcaseLink
 * @typedef {{
 *   id: string, category: string, name: string, tagline: string, tagline_en?: string | null,
 *   accent: string, accent_deep: string, about?: About | null, link: ShowcaseLink,
 * }} ShowcaseItem
 * @typedef {{ id: string, title: string, body: string, published_at: string,
 *   cta_url?: string | null, cta_label?: string | null }} Announcement
 * @typedef {{
 *   user: { email: string, news_opt_in: boolean, beta_opt_in: boolean },
 *   products: Product[], announcements: Announcement[], offers?: object[] | null,
 *   plugins_visible?: boolean | null, showcase: ShowcaseItem[], news: object[],
 *   banners: object[],
 * }} Catalog
 * @typedef {{ version: string | null, bundles: object[], has_legacy_system_copy: boolean,
 *   mirl_version?: string }} LocalState
 * @typedef {{ installed: boolean, version: string | null, latest: string | null }} ExternalState
 */

function nonEmptyText(value) {
  return typeof value === "string" && value !== "";
}

/** A plain object: not null, not an array. */
export const isRecord = (value) => typeof value === "object" && value !== null && !Array.isArray(value);

/**
 * The records of a catalogue list that the page can use, in their order. A record that is no
 * object is left out; so, when `named`, is one whose id or name is not text, and one whose id
 * an earlier record has (the first record of an id is kept). Each record left out is noted in
 * the console with the reason; the others are shown.
 * @param {unknown[]} list
 * @param {string} listName the list's name in the note
 * @param {{ named?: boolean }} [options]
 * @returns {object[]}
 */
export function usableRecords(list, listName, { named = false } = {}) {
  const kept = [];
  const ids = new Set();
  for (const record of Array.isArray(list) ? list : []) {
    let reason = null;
    if (!isRecord(record)) reason = "not an object";
    else if (named && typeof record.id !== "string") reason = "its id is not text";
    else if (named && typeof record.name !== "string") reason = "its name is not text";
    else if (named && ids.has(record.id)) reason = `an earlier record has the id ${JSON.stringify(record.id)}`;
    if (reason !== null) {
      console.warn(`Catalogue: a record of ${listName} is left out: ${reason}.`, record);
      continue;
    }
    if (named) ids.add(record.id);
    kept.push(record);
  }
  return kept;
}

/** Plug-in: no category, or "plugin". @param {Product} p */
export function isPlugin(p) {
  return p?.category === undefined || p?.category === null || p.category === "plugin";
}

/**
 * An application sold on the App Store (only on macOS).
 * @param {Product} p
 * @param {string} platform the backend's platform tag, "macos" or "windows"
 */
export function isAppStoreApp(p, platform) {
  return platform === "macos" && !isPlugin(p) && nonEmptyText(p?.detect?.appstore_url);
}

/** The plug-in screens are shown unless the catalogue says exactly false. @param {Catalog | null} catalog */
export function pluginsVisible(catalog) {
  return catalog?.plugins_visible !== false;
}

/**
 * The user owns the product's Premium add-on.
 * @param {Product} p
 * @param {number[]} purchases the payment provider's product numbers of active purchases
 */
export function premiumOwned(p, purchases) {
  const id = p?.detect?.premium_lemon_id;
  if (id === undefined || id === null) return false;
  return Array.isArray(purchases) && purchases.includes(Number(id));
}

/** The price in euros when above 0, else "". @param {{ price_eur?: number | null }} p */
export function priceText(p) {
  const price = p?.price_eur;
  return typeof price === "number" && price > 0 ? formatEuro(price) : "";
}

/**
 * The English tagline in the English interface when there is one, else the French one.
 * @param {{ tagline?: string | null, tagline_en?: string | null }} x
 * @param {string} lang
 */
export function taglineText(x, lang) {
  if (lang === "en" && nonEmptyText(x?.tagline_en)) return x.tagline_en;
  return x?.tagline ?? "";
}

/** The name under which a product is installed and opened: detect.name, else its name. @param {Product} p */
export function installName(p) {
  return nonEmptyText(p?.detect?.name) ? p.detect.name : p.name;
}

// Each list of records has an index by id, made when it is first searched: a search by id is
// one look-up, whatever the list's length. The catalogue is read only, so a list's index holds
// until a new catalogue replaces the list; one that grew since (a record added at its end) is
// indexed again.
const indexes = new WeakMap();

function byId(list, id) {
  if (!Array.isArray(list)) return null;
  let index = indexes.get(list);
  if (!index || index.length !== list.length) {
    const ids = new Map();
    for (const record of list) {
      // The first record of an id is the one found, as a search from the start finds it.
      if (record && !ids.has(record.id)) ids.set(record.id, record);
    }
    index = { length: list.length, ids };
    indexes.set(list, index);
  }
  return index.ids.get(id) ?? null;
}

/** The product of that id in the catalogue, or null. @param {Catalog | null} catalog @param {string} id */
export function findProduct(catalog, id) {
  return byId(catalog?.products, id);
}

/** The showcase item of that id, or null. @param {Catalog | null} catalog @param {string} id */
export function findShowcaseItem(catalog, id) {
  return byId(catalog?.showcase, id);
}
