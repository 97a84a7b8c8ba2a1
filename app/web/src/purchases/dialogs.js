// The purchase dialogs (buy dialog, in-app purchase dialog, app-plan picker, Yselle and
// Pennith plan pickers, checkout wait) and the bundle offer's card. Every outside value goes
// through `html`; a text with outside parameters is escaped as a whole.
import { html, raw, safeColor, safeLinkUrl } from '../html.js';
import { currentLang, formatEuro, formatList, t } from '../i18n/index.js';
import { state, ui } from '../shell/state.js';
import { localized, offerFacts, planLabel, waitState } from './logic.js';
import { pennithPlanList, yselPlanList } from './plans.js';

const email = () => String(state.catalog?.user?.email ?? '');

// Focus for a dialog that has just opened, whoever opened it: once the render that first
// draws a dialog record has written it, the named control takes the focus.
const drawn = new Map();
function focusWhenNew(slot, record, selector) {
  if (drawn.get(slot) === record) return;
  drawn.set(slot, record);
  queueMicrotask(() => {
    if (drawn.get(slot) === record) document.querySelector(selector)?.focus();
  });
}

function box(backAttr, labelledBy, inner, cls = 'modal') {
  return html`<div class="modal-back"${raw(backAttr ? ` ${backAttr}` : '')}><div class="${cls}" role="dialog" aria-modal="true" aria-labelledby="${labelledBy}">${inner}</div></div>`;
}

/** The buy dialog of ui.buyDialog. */
export function buyDialog() {
  const d = ui.buyDialog;
  if (!d) return '';
  focusWhenNew('buy', d, '#payButton');
  return box(
    'data-pay-cancel',
    'payTitle',
    html`<h3 id="payTitle">${t('pay.title', { name: d.name })}${d.price ? ` · ${d.price}` : ''}</h3>
<p>${t('pay.lead', { email: email() })}</p>
<p><small>${t('pay.news')}</small></p>
<label class="check"><input type="checkbox" id="newsOptout"> ${t('pay.optout')}</label>
<div class="modal-actions"><button type="button" class="btn" data-pay-cancel>${t('pay.cancel')}</button><button type="button" class="btn primary" id="payButton" data-pay>${t('pay.button', { price: d.price })}</button></div>`,
  );
}

/** The in-app purchase dialog of ui.inAppDialog ({product}). */
export function inAppDialog() {
  const d = ui.inAppDialog;
  const p = d?.product;
  if (!p) return '';
  const inapp = p.detect?.inapp ?? {};
  const price = localized(inapp.price, currentLang);
  const site = safeLinkUrl(localized(inapp.url, currentLang));
  focusWhenNew('inapp', d, '#inappSite');
  return box(
    'data-inapp-close',
    'inappTitle',
    html`<h3 id="inappTitle">${t('pay.title', { name: p.name })}</h3>
<p>${price ? t('inapp.lead', { name: p.name, price }) : t('inapp.leadNoPrice', { name: p.name })}</p>
<p>${t('inapp.mac', { name: p.name })}</p>
<div class="modal-actions"><button type="button" class="btn" data-inapp-close>${t('pay.close')}</button>${
      site ? html`<button type="button" class="btn primary" id="inappSite" data-open="${site}">${t('inapp.site', { name: p.name })}</button>` : ''
    }</div>`,
  );
}

function perPeriod(plan) {
  const price = formatEuro(plan?.price_eur);
  return t(plan?.interval === 'year' ? 'yselplan.perYear' : 'yselplan.perMonth', { price });
}

/** The application-plan picker of ui.appPlans ({product, busy}). */
export function appPlanPicker() {
  const d = ui.appPlans;
  const p = d?.product;
  if (!p) return '';
  const plans = Array.isArray(p.plans) ? p.plans : [];
  const where = p.detect?.win_uninstall_key ? (currentLang === 'en' ? 'Mac and Windows' : 'Mac et Windows') : 'Mac';
  focusWhenNew('aplan', d, '[data-aplan]');
  const button = (plan, i) => {
    const once = plan?.mode === 'payment';
    const price = once ? t('aplan.once', { price: formatEuro(plan?.price_eur) }) : plan?.interval === 'month' ? t('yselplan.perMonth', { price: formatEuro(plan?.price_eur) }) : t('yselplan.perYear', { price: formatEuro(plan?.price_eur) });
    return html`<button type="button" class="yselplan" data-aplan="${i}"${raw(d.busy ? ' disabled' : '')}><b>${planLabel(plan, currentLang)}</b><span>${t(once ? 'aplan.onceNote' : 'aplan.subNote')}</span><span class="price">${price}</span></button>`;
  };
  return box(
    'data-aplan-cancel',
    'apTitle',
    html`<h3 id="apTitle">${t('pay.title', { name: p.name })}</h3>
<p><small>${t('aplan.lead', { name: p.name, email: email(), where })}</small></p>
<div class="yselplans">${plans.map(button)}</div>
<div class="modal-actions"><button type="button" class="btn" data-aplan-cancel>${t('pay.cancel')}</button></div>`,
    'modal yselpick',
  );
}

/** The Yselle credit-plan picker of ui.yselPicker ({annual}). */
export function ysellePicker() {
  const d = ui.yselPicker;
  if (!d) return '';
  const all = yselPlanList();
  const subscribed = (state.yselle?.monthly_grant ?? 0) > 0;
  const button = (plan) => {
    const i = all.indexOf(plan);
    const gives =
      plan.mode === 'payment'
        ? t(plan.credits === 1 ? 'yselplan.packOne' : 'yselplan.pack', { n: plan.credits })
        : t('yselplan.sub', { n: plan.credits });
    const price = plan.mode === 'payment' ? formatEuro(plan.price_eur) : perPeriod(plan);
    return html`<button type="button" class="yselplan" data-yselplan="${i}"><b>${planLabel(plan, currentLang)}</b><span>${gives}</span><span class="price">${price}</span></button>`;
  };
  const packs = all.filter((p) => p?.mode === 'payment');
  const subs = all.filter((p) => p?.mode === 'subscription' && (p.interval === 'year') === Boolean(d.annual));
  const chip = (value, key, pressed) =>
    html`<button type="button" class="chip" data-yselperiod="${value}" aria-pressed="${pressed ? 'true' : 'false'}">${t(key)}</button>`;
  return box(
    'data-yselpick-cancel',
    'yselTitle',
    html`<h3 id="yselTitle">${t('yselplan.title')}</h3>
<p><small>${t('yselplan.lead', { email: email() })}</small></p>
<h4>${t('yselplan.packs')}</h4>
<div class="yselplans">${packs.map(button)}</div>
<h4>${t('yselplan.subs')}${
      subscribed ? '' : html`<span class="yselperiod">${chip('month', 'yselplan.month', !d.annual)}${chip('year', 'yselplan.year', d.annual)}</span>`
    }</h4>
${subscribed ? html`<p><small>${t('yselplan.subscribed')}</small></p>` : html`<div class="yselplans">${subs.map(button)}</div>`}
<div class="modal-actions"><button type="button" class="btn" data-yselpick-cancel>${t('pay.cancel')}</button></div>`,
    'modal yselpick',
  );
}

/** The Pennith plan picker (ui.pennithPicker set). */
export function pennithPicker() {
  if (!ui.pennithPicker) return '';
  const plans = pennithPlanList();
  return box(
    'data-pennithpick-cancel',
    'pennithTitle',
    html`<h3 id="pennithTitle">${t('pennithplan.title')}</h3>
<p><small>${t('pennithplan.lead', { email: email() })}</small></p>
<div class="yselplans">${plans.map(
      (plan, i) =>
        html`<button type="button" class="yselplan" data-pennithplan="${i}"><b>${t(plan?.interval === 'year' ? 'yselplan.year' : 'yselplan.month')}</b><span>${planLabel(plan, currentLang)}</span><span class="price">${perPeriod(plan)}</span></button>`,
    )}</div>
<div class="modal-actions"><button type="button" class="btn" data-pennithpick-cancel>${t('pay.cancel')}</button></div>`,
    'modal yselpick',
  );
}

const WAIT_TEXT = {
  browser: (w) => t('pay.waitBrowser', { name: w.name }),
  returned: () => t('pay.waitConfirm'),
  closed: () => t('pay.waitClosed'),
  paying: (w) => t('pay.waitLead', { name: w.name }),
};

/** The checkout wait of ui.checkoutWait: no closing by the backdrop or Escape. */
export function checkoutWait() {
  const w = ui.checkoutWait;
  if (!w) return '';
  const s = waitState(w);
  const closed = w.closedAt !== null;
  const browserButton = w.browser || closed ? '' : html`<button type="button" class="btn" data-checkout-browser>${t('pay.browser')}</button>`;
  const stop = closed
    ? html`<button type="button" class="btn primary" data-checkout-stop>${t('pay.close')}</button>`
    : html`<button type="button" class="btn" data-checkout-stop>${t('pay.cancel')}</button>`;
  return box(
    '',
    'waitTitle',
    html`<h3 id="waitTitle"><span class="sun sm pulse" aria-hidden="true"></span> ${t('pay.waitTitle', { name: w.name })}</h3>
<p data-wait="${s}">${WAIT_TEXT[s](w)}</p>
<div class="modal-actions">${browserButton}${stop}</div>`,
  );
}

/**
 * The bundle offer's card (the first slide of the home and plug-ins carousels).
 * @param {object} offer
 */
export function offerCard(offer) {
  if (!offer) return '';
  const catalog = state.catalog;
  const { included, count, pct, personal, ownedNames } = offerFacts(offer, catalog);
  const price = formatEuro(offer.price_eur);
  let lead;
  if (personal && ownedNames.length > 0) {
    lead = t('offer.leadPersonal', { owned: formatList(ownedNames), price: formatEuro(offer.personal_price_eur), pct });
  } else if (offer.list_price_eur !== null && offer.list_price_eur !== undefined) {
    lead = t('offer.lead', { n: count, price, old: formatEuro(offer.list_price_eur) });
  } else {
    lead = t('offer.leadNoOld', { n: count, price });
  }
  const tile = (p) => {
    const from = safeColor(p.accent);
    const to = safeColor(p.accent_deep);
    const style = from && to ? ` style="background:linear-gradient(150deg, ${from}, ${to})"` : '';
    return html`<span${raw(style)}>${[...String(p.name ?? '')][0] ?? ''}</span>`;
  };
  const end = offer.owned
    ? html`<span class="offer-owned">✓ ${t('offer.owned')}</span>`
    : html`<button type="button" class="btn offer-cta" data-offer="${offer.id}">${t(personal ? 'offer.buyPersonal' : 'offer.buy')}</button>`;
  return html`<section class="offer no-shot" aria-label="${t('offer.eyebrow')}">${
    pct > 0 ? html`<div class="offer-burst" aria-hidden="true"><span>−<b>${pct}</b><small>%</small></span></div>` : ''
  }<div class="offer-text"><span class="offer-eyebrow">${t('offer.eyebrow')}</span><h3>${offer.name}</h3><p>${lead}</p><div class="offer-tiles">${included.map(tile)}</div></div>${end}</section>`;
}
