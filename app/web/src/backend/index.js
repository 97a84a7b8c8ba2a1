// The backend client of the page: created once at boot through the createBackend hook.
import { backendAnonKey, backendUrl, siteUrl } from '../config.js';
import { currentLang } from '../i18n/index.js';
import { hooks } from '../shell/hooks.js';
import { state } from '../shell/state.js';
import { makeBackend } from './client.js';
import { completeBuyAddress, redirectAddressFor } from './addresses.js';

export { makeBackend, platformTagFor, linkParams, STORAGE_KEY } from './client.js';
export { authErrorMap, raiseAuthError } from './errors.js';
export { consentVersion, redirectPaths } from './addresses.js';

/** The Backend of the built settings. */
export function createBackend() {
  return makeBackend({ url: backendUrl, anonKey: backendAnonKey, siteUrl, lang: () => currentLang });
}

/** The sign-in return page of a kind ("google", "confirmed", "reset") in the current language. */
export function redirectAddress(kind) {
  return redirectAddressFor(kind, currentLang, siteUrl);
}

/**
 * A buy address completed for the backend's purchase function with the signed-in account
 * (see completeBuyAddress); null when the address is not a valid absolute address.
 * @param {string} address
 * @param {boolean} optOut
 */
export function buyAddress(address, optOut) {
  return completeBuyAddress(address, { backendUrl, email: state.catalog?.user?.email ?? null, lang: currentLang, optOut });
}

hooks.createBackend = createBackend;
