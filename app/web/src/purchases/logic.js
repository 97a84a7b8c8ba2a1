// The rules of the purchase paths that need no page: the wait's limits, the cancellation
// pattern, the completion tests' comparisons, the bundle offer's figures and the addresses
// that may go to the system browser.
import { saneAmount } from '../i18n/index.js';

/** A completion read every 3 s while a wait runs. */
export const POLL_MS = 3000;
/** A wait ends silently 30 minutes after its start... */
export const GIVE_UP_MS = 1_800_000;
/** ...or 90 s after the checkout window closed or reached a return page. */
export const AFTER_CLOSE_MS = 90_000;
/** One completion read may take this long; a read that takes longer counts as "not yet". */
export const READ_LIMIT_MS = 15_000;
/** A return address that marks a cancelled payment (searched anywhere, case-sensitive). */
export const CANCEL_PATTERN = /pricing|checkout=cancel|achat=annule|purchase=cancelled/;

/** Whether a returned address marks a cancellation. @param {string} address */
export function isCancelReturn(address) {
  return CANCEL_PATTERN.test(String(address ?? ''));
}

/**
 * Whether a wait has reached one of its limits at `now`: 30 minutes from its start, or 90 s
 * after the window closed or returned.
 * @param {{ started: number, closedAt: number | null }} wait
 * @param {number} now
 */
export function giveUpDue(wait, now) {
  if (now - wait.started > GIVE_UP_MS) return true;
  return wait.closedAt !== null && now - wait.closedAt > AFTER_CLOSE_MS;
}

/**
 * The wait dialog's state: "browser", "returned", "closed" or "paying".
 * @param {{ browser: boolean, returned: boolean, closedAt: number | null }} wait
 */
export function waitState(wait) {
  if (wait.browser) return 'browser';
  if (wait.returned) return 'returned';
  if (wait.closedAt !== null) return 'closed';
  return 'paying';
}

/**
 * The score of a credit account: balance plus the monthly grant weighted by 1,000; 0 for
 * no account (a first-time buyer has no credit row).
 * @param {{ balance?: number, monthly_grant?: number } | null | undefined} account
 */
export function creditScore(account) {
  if (!account) return 0;
  const n = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return n(account.balance) + n(account.monthly_grant) * 1000;
}

/**
 * Whether the purchase list holds a number that the baseline does not.
 * @param {number[]} baseline
 * @param {number[]} list
 */
export function hasNewPurchase(baseline, list) {
  const before = new Set(baseline);
  return list.some((n) => !before.has(n));
}

/**
 * Whether a fresh catalogue marks a product as bought by the user: the product says it is
 * owned, or it was offered for sale (kind "paid") and no longer is (the backend drops the
 * mark once the user owns it). A product that was never for sale needs the owned mark.
 * @param {{ products?: object[] } | null} catalog the catalogue read after the payment
 * @param {{ id: string, kind?: string | null }} product the product as it was when bought
 */
export function boughtIn(catalog, product) {
  const fresh = (catalog?.products ?? []).find((x) => x?.id === product?.id);
  if (!fresh) return false;
  if (fresh.owned === true) return true;
  return product.kind === 'paid' && fresh.kind !== 'paid';
}

/**
 * A value given per language ({fr, en}): the interface language's form, falling back to the
 * other one, then to "".
 * @param {{ fr?: unknown, en?: unknown } | null | undefined} value
 * @param {string} lang
 */
export function localized(value, lang) {
  const text = (v) => (typeof v === 'string' && v !== '' ? v : null);
  const first = lang === 'en' ? value?.en : value?.fr;
  const second = lang === 'en' ? value?.fr : value?.en;
  return text(first) ?? text(second) ?? '';
}

/** A plan's label: label.en in the English interface, else label.fr (each falling back). */
export function planLabel(plan, lang) {
  return localized(plan?.label, lang);
}

// An offer whose price, list price or personal price is given but is no sane amount
// (negative, not finite, absurdly large) has no card: its figures cannot be shown.
const OFFER_AMOUNTS = ['price_eur', 'list_price_eur', 'personal_price_eur'];
const figuresShowable = (offer) => OFFER_AMOUNTS.every((key) => offer[key] === undefined || offer[key] === null || saneAmount(offer[key]));

/**
 * The offer the carousels show first: the first one not owned, else the first, else null.
 * Offers whose figures cannot be shown are left out.
 * @param {{ offers?: object[] | null } | null} catalog
 */
export function currentOffer(catalog) {
  const offers = Array.isArray(catalog?.offers) ? catalog.offers.filter((o) => o && typeof o === 'object' && figuresShowable(o)) : [];
  return offers.find((o) => !o.owned) ?? offers[0] ?? null;
}

const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);

/**
 * What the offer card shows of an offer: the products it includes (at most 10, unknown ids
 * skipped), the saving in whole percent against the list price, whether a personal price
 * applies, and the names of the included products the user already owns.
 * @param {object} offer
 * @param {{ products?: object[] } | null} catalog
 */
export function offerFacts(offer, catalog) {
  const products = Array.isArray(catalog?.products) ? catalog.products : [];
  const byId = (id) => products.find((p) => p?.id === id) ?? null;
  const ids = Array.isArray(offer?.includes) ? offer.includes : [];
  const included = ids.map(byId).filter(Boolean).slice(0, 10);
  const price = offer?.price_eur;
  const list = offer?.list_price_eur;
  const pct = isNumber(list) && isNumber(price) && list > price ? Math.round((1 - price / list) * 100) : 0;
  const personalPrice = offer?.personal_price_eur;
  const personal = !offer?.owned && isNumber(personalPrice) && isNumber(price) && personalPrice < price;
  const already = Array.isArray(offer?.already) ? offer.already : [];
  const ownedNames = already.map(byId).filter(Boolean).map((p) => p.name);
  return { included, count: ids.length, pct, personal, ownedNames };
}

/**
 * Whether an address may be handed to the system browser when the checkout window cannot
 * show it: an https address on one of the payment provider's hosts, or the backend's
 * purchase function over https on the backend's host.
 * @param {string} address
 * @param {{ paymentHosts: readonly string[], backendUrl: string }} settings
 */
export function browserFallbackAllowed(address, { paymentHosts, backendUrl }) {
  let url;
  try {
    url = new URL(String(address));
  } catch {
    return false;
  }
  if (url.protocol !== 'https:' || url.username !== '' || url.password !== '') return false;
  if (paymentHosts.includes(url.hostname)) return true;
  let backend;
  try {
    backend = new URL(backendUrl);
  } catch {
    return false;
  }
  return url.hostname === backend.hostname && url.pathname === '/functions/v1/mirl-buy';
}

/**
 * Waits for a promise at most `ms` milliseconds; after that the answer is `fallback`.
 * @template T
 * @param {Promise<T>} promise
 * @param {number} ms
 * @param {T} fallback
 */
export function withTimeLimit(promise, ms, fallback) {
  let timer;
  const limit = new Promise((resolve) => {
    timer = setTimeout(() => resolve(fallback), ms);
  });
  return Promise.race([Promise.resolve(promise), limit]).finally(() => clearTimeout(timer));
}

/**
 * The payment address of a checkout answer from the backend, or null when the answer has
 * none (a refusal, an empty address or no answer at all).
 * @param {unknown} answer
 * @returns {string | null}
 */
export function checkoutAddress(answer) {
  const url = /** @type {{ url?: unknown } | null | undefined} */ (answer)?.url;
  return typeof url === 'string' && url !== '' ? url : null;
}
