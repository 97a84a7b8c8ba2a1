// Addresses the backend client builds: the maker site's sign-in return pages and the
// completion of buy addresses of the backend's purchase function.

/** Paths of the sign-in return pages by kind and interface language. */
export const redirectPaths = Object.freeze({
  google: Object.freeze({ fr: 'mirl/connexion', en: 'en/mirl/sign-in' }),
  confirmed: Object.freeze({ fr: 'mirl/compte-confirme', en: 'en/mirl/account-confirmed' }),
  reset: Object.freeze({ fr: 'mirl/mot-de-passe', en: 'en/mirl/new-password' }),
});

/**
 * The return page of a kind ("google", "confirmed" or "reset") in a language, on the site
 * `siteUrl`: https://<site>/<path>/.
 */
export function redirectAddressFor(kind, lang, siteUrl) {
  const paths = redirectPaths[kind];
  if (!paths) throw new Error(`unknown return page ${kind}`);
  return `${String(siteUrl).replace(/\/+$/, '')}/${paths[lang] ?? paths.fr}/`;
}

/** Version of the marketing-consent text shown in the buy dialog. */
export const consentVersion = 'achat-2026-10-20';

const BUY_PATH = '/functions/v1/mirl-buy';

/**
 * Completes a buy address for the backend's purchase function: the account's e-mail (e),
 * the origin "mirl" (via), the language (l), the consent version (c) and, on opt-out, o=1.
 * Only an address on the configured backend's own origin (https; plain http only for a
 * backend on loopback, the local stand-in) whose path ends with the function's path is completed:
 * the e-mail is never given to another host. Other valid addresses come back unchanged; an
 * address that is not a valid absolute address gives null.
 * @param {string} address
 * @param {{ backendUrl: string, email: string|null|undefined, lang: string, optOut: boolean }} o
 * @returns {string|null}
 */
export function completeBuyAddress(address, { backendUrl, email, lang, optOut }) {
  let url;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  let backend;
  try {
    backend = new URL(backendUrl);
  } catch {
    return url.toString();
  }
  const loopback = ['127.0.0.1', 'localhost', '[::1]'].includes(backend.hostname);
  const ours =
    url.origin === backend.origin &&
    (url.protocol === 'https:' || (url.protocol === 'http:' && loopback)) &&
    url.username === '' &&
    url.password === '' &&
    url.pathname.endsWith(BUY_PATH);
  if (!ours || !email) return url.toString();
  url.searchParams.set('e', email);
  url.searchParams.set('via', 'mirl');
  url.searchParams.set('l', lang);
  url.searchParams.set('c', consentVersion);
  if (optOut === true) url.searchParams.set('o', '1');
  else url.searchParams.delete('o');
  return url.toString();
}
