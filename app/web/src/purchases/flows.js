// The purchase paths: a product's buy entry, the buy dialog (products, Premium add-ons and
// the bundle offer), the in-app purchase dialog, an application's plans, the Yselle credit
// plans and the Pennith Premium plans. Each gathers the payment address and hands it to the
// checkout wait with the completion test of its kind of purchase.
import { buyAddress, consentVersion } from '../backend/index.js';
import { currentLang, formatEuro, t } from '../i18n/index.js';
import { errorText } from '../shell/errors.js';
import { render } from '../shell/render.js';
import { services } from '../shell/services.js';
import { currentSession, stillCurrent } from '../shell/session.js';
import { state, ui } from '../shell/state.js';
import { showToast } from '../shell/toast.js';
import { boughtIn, checkoutAddress, creditScore, hasNewPurchase, planLabel } from './logic.js';
import { readCreditAccount, readPurchaseList } from './reads.js';
import { startCheckout } from './wait.js';

const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);

/** A product's price as the rows show it: formatted when above 0, else "". */
function productPrice(p) {
  return isNumber(p?.price_eur) && p.price_eur > 0 ? formatEuro(p.price_eur) : '';
}

/**
 * A product's buy entry: its plans when it has some; its in-app purchase dialog when it is
 * sold in an app (not from the row menu); else the buy dialog.
 * @param {object} p
 * @param {boolean} fromMenu
 */
export function buyProduct(p, fromMenu) {
  if (Array.isArray(p?.plans) && p.plans.length > 0) return openAppPlans(p);
  if (!fromMenu && p?.detect?.inapp) return openInappDialog(p);
  return showBuyDialog({ id: p.id, name: p.name, price: productPrice(p), url: p.buy_url, offer: false });
}

/**
 * Opens the buy dialog: {id, name, price (text), url, offer}. Nothing opens without a buy
 * address.
 */
export function showBuyDialog({ id, name, price, url, offer }) {
  if (typeof url !== 'string' || url === '') return;
  ui.buyDialog = { id, name: String(name ?? ''), price: String(price ?? ''), url, offer: Boolean(offer) };
  render();
  document.getElementById('payButton')?.focus();
}

/**
 * The buy dialog of a product or an offer. `price` is in euros (a number, formatted here) or
 * a text already formatted. A product's price shows only when above 0.
 * @param {object} item a product or an offer
 * @param {number | string | null | undefined} price
 * @param {boolean} isOffer
 */
export function openBuyDialog(item, price, isOffer) {
  if (!item) return;
  let text = '';
  if (typeof price === 'string') text = price;
  else if (isNumber(price) && (isOffer || price > 0)) text = formatEuro(price);
  showBuyDialog({ id: item.id, name: item.name, price: text, url: item.buy_url, offer: isOffer });
}

/**
 * A product's Premium add-on, through the buy dialog; nothing without its buy address.
 * @param {object} p
 */
export function buyPremium(p) {
  const url = p?.detect?.premium_buy_url;
  if (!url) return;
  const price = p.detect.premium_price_eur;
  showBuyDialog({
    id: p.id,
    name: `${p.name} Premium`,
    price: isNumber(price) && price !== 0 ? formatEuro(price) : '',
    url,
    offer: false,
  });
}

/**
 * The buy dialog's pay button (the dialog has closed already): the offer's own checkout
 * address when it has a personal price, else the buy address completed with the account.
 * @param {boolean} newsOptout the buyer declined the maker's news
 * @param {object} [dialog] the dialog's record (the one still open when not given)
 */
export async function confirmBuy(newsOptout, dialog) {
  const d = dialog ?? ui.buyDialog;
  if (ui.buyDialog) {
    ui.buyDialog = null;
    render();
  }
  if (!d) return;
  const mine = currentSession();
  const optOut = newsOptout === true;
  if (d.offer) {
    const offer = (state.catalog?.offers ?? []).find((o) => o?.id === d.id);
    if (offer && offer.personal_price_eur !== null && offer.personal_price_eur !== undefined) {
      let answer;
      try {
        answer = await services.backend.offerCheckout(offer.id, { locale: currentLang, consent_v: consentVersion, news_optout: optOut });
      } catch (failure) {
        if (stillCurrent(mine)) showToast(errorText(failure));
        return;
      }
      if (!stillCurrent(mine)) return;
      if (!checkoutAddress(answer)) {
        showToast(t('err.refused'));
        return;
      }
      await startPurchaseCheckout(d.name, answer.url, mine);
      return;
    }
  }
  const address = buyAddress(d.url, optOut);
  if (!address) return;
  await startPurchaseCheckout(d.name, address, mine);
}

/**
 * The wait of a purchase that shows as a new entry of the user's purchase list. Without a
 * baseline (its read failed) the first successful read becomes the baseline.
 * @param {string} name
 * @param {string} url
 * @param {number} [mine] the session the purchase was started in (the current one when not given)
 */
export async function startPurchaseCheckout(name, url, mine = currentSession()) {
  const backend = services.backend;
  let baseline = await readPurchaseList(backend);
  const done = async () => {
    const list = await readPurchaseList(backend);
    if (list === null) return false;
    if (baseline === null) {
      baseline = list;
      return false;
    }
    return hasNewPurchase(baseline, list);
  };
  await startCheckout(name, url, done, t('pay.done', { name }), mine);
}

/** The in-app purchase dialog of a product (nothing is bought inside the application). */
export function openInappDialog(p) {
  ui.inAppDialog = { product: p };
  render();
  document.getElementById('inappSite')?.focus();
}

/** The application-plan picker of a product. */
export function openAppPlans(p) {
  ui.appPlans = { product: p, busy: false };
  render();
  document.querySelector('[data-aplan]')?.focus();
}

/**
 * A plan of the application-plan picker: one checkout address request at a time; a refusal
 * stays in the picker with its text.
 * @param {object} plan
 */
export async function buyAppPlan(plan) {
  const picker = ui.appPlans;
  if (!picker || picker.busy || !plan) return;
  const p = picker.product;
  const mine = currentSession();
  picker.busy = true;
  render();
  const refuse = (text) => {
    if (!stillCurrent(mine)) return;
    if (ui.appPlans === picker) {
      picker.busy = false;
      render();
    }
    showToast(text);
  };
  let answer;
  try {
    answer = await services.backend.appCheckout(plan.id, currentLang);
  } catch (failure) {
    refuse(errorText(failure));
    return;
  }
  if (!stillCurrent(mine)) return;
  if (!checkoutAddress(answer)) {
    refuse(t('err.refused'));
    return;
  }
  picker.busy = false;
  if (ui.appPlans === picker) ui.appPlans = null;
  render();
  const backend = services.backend;
  const done = async () => boughtIn(await backend.catalog(), p);
  await startCheckout(p.name, answer.url, done, t('pay.done', { name: p.name }), mine);
}

/**
 * A Yselle credit plan: a checkout address from the billing service (asked natively with the
 * user's token), then a wait until the credit score rises above its value at the start.
 * @param {object} plan
 */
export async function buyCreditPlan(plan) {
  ui.yselPicker = null;
  render();
  const mine = currentSession();
  const backend = services.backend;
  let token = null;
  try {
    token = await backend.accessToken();
  } catch {
    token = null;
  }
  if (!stillCurrent(mine)) return;
  if (!token) {
    showToast(t('yselplan.failed'));
    return;
  }
  let url;
  try {
    url = await services.bridge.yselleCheckout(token, plan.key, plan.price_id, plan.mode);
  } catch (failure) {
    if (!stillCurrent(mine)) return;
    const text = failure instanceof Error ? failure.message : String(failure);
    showToast(t(text.includes('already_subscribed') ? 'yselplan.already' : 'yselplan.failed'));
    return;
  }
  if (!stillCurrent(mine)) return;
  if (typeof url !== 'string' || url === '') {
    showToast(t('yselplan.failed'));
    return;
  }
  const first = await readCreditAccount(backend);
  let baseline = first.ok ? creditScore(first.account) : null;
  const done = async () => {
    const read = await readCreditAccount(backend);
    if (!read.ok) return false;
    const score = creditScore(read.account);
    if (baseline === null) {
      baseline = score;
      return false;
    }
    return score > baseline;
  };
  const message = t(plan.mode === 'subscription' ? 'yselplan.doneSub' : 'yselplan.done');
  await startCheckout(`YSELLE · ${planLabel(plan, currentLang)}`, url, done, message, mine);
}

const PENNITH_REFUSALS = { already_premium: 'pennithplan.already', no_account: 'pennithplan.noAccount' };

/**
 * A Pennith Premium plan: a checkout address from the backend, then a wait until Pennith
 * says Premium.
 * @param {object} plan
 */
export async function buyPennithPlan(plan) {
  ui.pennithPicker = null;
  render();
  const mine = currentSession();
  const backend = services.backend;
  let answer;
  try {
    answer = await backend.pennithCheckout(plan.key);
  } catch {
    answer = { error: 'checkout_failed' };
  }
  if (!stillCurrent(mine)) return;
  if (!checkoutAddress(answer)) {
    showToast(t(PENNITH_REFUSALS[answer?.error] ?? 'pennithplan.failed'));
    return;
  }
  const done = async () => (await backend.services())?.pennith?.premium === true;
  await startCheckout('Pennith Premium', answer.url, done, t('pennithplan.done'), mine);
}
