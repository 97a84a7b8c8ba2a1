// The build settings the page needs. The page build injects them from config/settings.json
// (the profile of MIRL_SETTINGS_PROFILE, see tools/settings.mjs); Node tests of modules that
// read them set globalThis.__MIRL_CONFIG__ to `pageSettings()` before importing.

/* global __MIRL_CONFIG__ */
const injected =
  typeof __MIRL_CONFIG__ !== 'undefined' ? __MIRL_CONFIG__ : (globalThis.__MIRL_CONFIG__ ?? null);
if (!injected) throw new Error('the page was built without its settings');

/**
 * @typedef {object} PageConfig
 * @property {string} profile        name of the settings profile built in
 * @property {string} backendUrl     the hosted backend's address (origin, no trailing "/")
 * @property {string} backendAnonKey the backend's anonymous key
 * @property {string} siteUrl        the maker's web site
 * @property {string} yselleSiteUrl
 * @property {string} pennithSiteUrl
 * @property {string} nimbrethSiteUrl
 * @property {string} sylqueSiteUrl
 * @property {string[]} paymentHosts the payment provider's hosts: payment links, billing portal, hosted checkout
 * @property {string} appVersion     the application's configured version
 */

/** @type {Readonly<PageConfig>} */
export const config = Object.freeze({ ...injected, paymentHosts: Object.freeze([...injected.paymentHosts]) });

export const {
  backendUrl,
  backendAnonKey,
  siteUrl,
  yselleSiteUrl,
  pennithSiteUrl,
  nimbrethSiteUrl,
  sylqueSiteUrl,
  paymentHosts,
  appVersion,
} = config;
