// The catalogue's functions applied to the page's current state, under the names the
// screens use: productState(p), launchTarget(id), isAppStoreApp(p), premiumOwned(p),
// taglineText(x), installedVersion(id).
import { currentLang } from '../i18n/index.js';
import { state } from '../shell/state.js';
import * as model from './model.js';
import { platformTag } from './platform.js';
import * as records from './records.js';

/** @param {import('./records.js').Product} p */
export function productState(p) {
  return model.productState(p, { local: state.local, appLatest: state.appLatest, platform: platformTag() });
}

/** @param {string} id */
export function launchTarget(id) {
  return model.launchTarget(id, state);
}

/** @param {import('./records.js').Product} p */
export function isAppStoreApp(p) {
  return records.isAppStoreApp(p, platformTag());
}

/** @param {import('./records.js').Product} p */
export function premiumOwned(p) {
  return records.premiumOwned(p, state.purchases);
}

/** @param {{ tagline?: string | null, tagline_en?: string | null }} x */
export function taglineText(x) {
  return records.taglineText(x, currentLang);
}

/** @param {string} id */
export function installedVersion(id) {
  return model.installedVersion(state.local, id);
}

/** The product or showcase item of that id, or null. @param {string} id */
export function findItem(id) {
  return records.findProduct(state.catalog, id) ?? records.findShowcaseItem(state.catalog, id);
}
