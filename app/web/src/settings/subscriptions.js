// The subscriptions panel of the account screen: the Premium add-ons of the catalogue's
// products, the Yselle credit account, and the maker's web services (Pennith, Nimbreth and,
// for its account holders, Sylque).
import { html, safeLinkUrl } from '../html.js';
import { currentLang, formatShortDate, formatSubscriptionDate, t } from '../i18n/index.js';
import { nimbrethSiteUrl, pennithSiteUrl, sylqueSiteUrl, yselleSiteUrl } from '../config.js';
import { premiumOwned } from '../catalog/index.js';
import { pennithPlans, yselPlans } from '../shell/actions.js';
import { state } from '../shell/state.js';
import { productTile } from '../rows/index.js';

/** Names of the Yselle plans by monthly grant of credits. */
export const YSELLE_PLANS = Object.freeze({ 4: 'Yselle Mini', 12: 'Yselle Studio', 30: 'Yselle Pro' });
/** The Sylque editions: the plan code "label", and every other code. */
export const SYLQUE_EDITIONS = Object.freeze({ label: 'Sylque Label', other: 'Sylque Créateur' });
/** The Nimbreth plan code of the paid group plan. */
export const NIMBRETH_GROUP_PLAN = 'group';

const SERVICES = Object.freeze({
  yselle: { id: 'yselle', name: 'YSELLE', accent: '#F5A524', accent_deep: '#8A5A0F' },
  pennith: { id: 'pennith', name: 'Pennith', accent: '#6C7BFF', accent_deep: '#3B46A8' },
  nimbreth: { id: 'nimbreth', name: 'Nimbreth', accent: '#FF6A55', accent_deep: '#A33A2C' },
  sylque: { id: 'sylque', name: 'Sylque', accent: '#C9B8FF', accent_deep: '#6A55B8' },
});

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const given = (v) => v !== undefined && v !== null && v !== '';
const sep = ' · ';

function row(item, body, actions) {
  return html`<div class="subs-row">${productTile(item)}<div class="subs-body"><b class="subs-name">${item.name}</b>${body}</div><div class="subs-acts">${actions}</div></div>`;
}

const openButton = (url, label, ghost = false) =>
  html`<button type="button" class="btn${ghost ? ' ghost' : ''}" data-open="${url}">${label}</button>`;
const small = (text) => html`<span class="small">${text}</span>`;
const main = (...parts) => html`<span class="subs-main">${parts}</span>`;

/** The row of a catalogue product with a Premium add-on. */
function premiumRow(p) {
  const item = { id: p.id, name: p.name ?? '', accent: p.accent, accent_deep: p.accent_deep };
  if (premiumOwned(p)) {
    return row(
      item,
      html`${main(html`<b>Premium</b>`, sep, t('subs.oneTime'))}${small(t('subs.premiumOwned'))}`,
      html`<button type="button" class="btn" data-goto="${p.id}">${t('subs.see', { name: item.name })}</button>`,
    );
  }
  const detect = p.detect ?? {};
  let action = '';
  if (given(detect.premium_buy_url)) {
    action = html`<button type="button" class="btn" data-premium="${p.id}">${t('menu.premium')}</button>`;
  } else if (isObject(detect.premium_url)) {
    const url = safeLinkUrl(currentLang === 'en' ? detect.premium_url.en : detect.premium_url.fr);
    if (url) action = openButton(url, t('menu.premium'));
  }
  return row(item, html`${main(t('subs.freeVersion'))}${small(t('subs.premiumOffer'))}`, action);
}

/** The name of a Yselle plan by its monthly grant. */
export function ysellePlanName(grant) {
  return Object.hasOwn(YSELLE_PLANS, grant) ? YSELLE_PLANS[grant] : t('subs.subscribed');
}

function yselleStatus(account) {
  if (account === undefined) return main(t('subs.loading'));
  if (!isObject(account)) return main(t('subs.yselleNone'));
  const grant = num(account.monthly_grant);
  const parts = [html`<b>${grant > 0 ? ysellePlanName(grant) : t('subs.free')}</b>`];
  if (grant > 0) {
    parts.push(sep, t(account.interval === 'year' ? 'subs.yearly' : 'subs.monthly'));
    if (given(account.renews_at)) parts.push(sep, t('subs.renews', { date: formatShortDate(account.renews_at) }));
  }
  const balance = num(account.balance);
  let credits = balance === 1 ? t('subs.creditsOne', { n: balance }) : t('subs.credits', { n: balance });
  if (grant > 0 || num(account.pack_balance) > 0) {
    credits += ` (${t('subs.split', { sub: num(account.subscription_balance), pack: num(account.pack_balance) })})`;
  }
  return html`${main(parts)}${small(credits)}`;
}

function yselleRow() {
  const actions = [openButton(`${yselleSiteUrl}/reglages`, t('subs.manage'))];
  actions.push(
    yselPlans().length > 0
      ? html`<button type="button" class="btn ghost" data-yselbuy>${t('subs.buyCredits')}</button>`
      : openButton(`${yselleSiteUrl}/pricing`, t('subs.buyCredits'), true),
  );
  return row(SERVICES.yselle, yselleStatus(state.yselle), actions);
}

/** " · renews …" or " · until …", for a record with renews_at and ends_at. */
function renewal(c) {
  if (given(c.renews_at)) return [sep, t('subs.renews', { date: formatSubscriptionDate(c.renews_at) })];
  if (given(c.ends_at)) return [sep, t('subs.until', { date: formatSubscriptionDate(c.ends_at) })];
  return [];
}

const PENNITH_PLAN = { monthly: 'subs.monthly', yearly: 'subs.yearly', comped: 'subs.comped' };

function pennithLines(c) {
  const extra = [];
  if (Object.hasOwn(PENNITH_PLAN, c.plan)) extra.push(sep, t(PENNITH_PLAN[c.plan]));
  extra.push(...renewal(c));
  let detail;
  const credits = c.credits;
  if (c.premium === true && isObject(credits)) {
    if (credits.unlimited === true) detail = t('subs.pennithUnlimited');
    else {
      const params = { n: num(credits.monthly_remaining), total: num(credits.monthly_allowance), pack: num(credits.pack_remaining) };
      detail = t(params.pack !== 0 ? 'subs.pennithCreditsPacks' : 'subs.pennithCredits', params);
    }
  } else detail = t(c.premium === true ? 'subs.pennithPremium' : 'subs.pennithFree');
  return { main: c.premium === true ? 'Premium' : t('subs.freeAccount'), extra, detail };
}

function nimbrethLines(c) {
  const entries = num(c.entries);
  const groups = num(c.premium_groups);
  const extra = [];
  if (groups !== 0) {
    extra.push(sep, t(c.plan === NIMBRETH_GROUP_PLAN ? 'subs.nimbrethPaidPlan' : 'subs.nimbrethPremium', { n: groups }));
    if (given(c.ends_at)) extra.push(sep, t('subs.until', { date: formatSubscriptionDate(c.ends_at) }));
  }
  return {
    main: entries === 1 ? t('subs.groupsOne', { n: entries }) : t('subs.groups', { n: entries }),
    extra,
    detail: t(groups !== 0 ? 'subs.nimbrethPaidNote' : 'subs.nimbrethFreeNote'),
  };
}

function sylqueLines(c) {
  const extra = [];
  if (c.interval === 'month' || c.interval === 'year') extra.push(sep, t(c.interval === 'year' ? 'subs.yearly' : 'subs.monthly'));
  extra.push(...renewal(c));
  const units = num(c.units);
  let detail;
  if (c.premium === true && given(c.videos_left)) {
    detail = t(units !== 0 ? 'subs.sylqueLeftUnits' : 'subs.sylqueLeft', { n: c.videos_left, u: units });
  } else detail = units !== 0 ? t('subs.sylqueUnits', { u: units }) : t('subs.sylqueFree');
  const edition = c.plan === 'label' ? SYLQUE_EDITIONS.label : SYLQUE_EDITIONS.other;
  return { main: c.premium === true ? edition : t('subs.freeAccount'), extra, detail };
}

const LINES = { pennith: pennithLines, nimbreth: nimbrethLines, sylque: sylqueLines };

/** The status lines of a web service from the services status. */
function serviceStatus(key, name) {
  const status = state.services;
  if (status === undefined) return main(t('subs.loading'));
  const c = isObject(status) ? status[key] : null;
  if (!isObject(c) || c.available === false) return main(t('subs.elsewhere', { name }));
  if (c.account === false) return main(t('subs.noAccount', { name }));
  const lines = LINES[key](c);
  const since = given(c.since) ? [sep, t('subs.since', { date: formatSubscriptionDate(c.since) })] : [];
  const detail = c.detailed === true ? lines.detail : t('subs.details', { name });
  return html`${main(html`<b>${lines.main}</b>`, lines.extra, since)}${small(detail)}`;
}

function serviceOf(key) {
  const status = state.services;
  return isObject(status) && isObject(status[key]) ? status[key] : null;
}

function pennithRow() {
  const c = serviceOf('pennith');
  const freeAccount = c !== null && c.available !== false && c.account === true && c.premium !== true;
  const actions = [];
  if (freeAccount && pennithPlans().length > 0) {
    actions.push(html`<button type="button" class="btn" data-pennithbuy>${t('menu.premium')}</button>`);
  }
  const space = `${pennithSiteUrl}${currentLang === 'en' ? '/my-space/' : '/fr/my-space/'}`;
  actions.push(openButton(space, t('subs.space', { name: SERVICES.pennith.name }), freeAccount));
  return row(SERVICES.pennith, serviceStatus('pennith', SERVICES.pennith.name), actions);
}

function nimbrethRow() {
  const { name } = SERVICES.nimbreth;
  return row(SERVICES.nimbreth, serviceStatus('nimbreth', name), openButton(`${nimbrethSiteUrl}/`, t('subs.space', { name })));
}

function sylqueRow() {
  const c = serviceOf('sylque');
  if (!(c && c.account === true)) return '';
  const { name } = SERVICES.sylque;
  return row(SERVICES.sylque, serviceStatus('sylque', name), openButton(`${sylqueSiteUrl}/`, t('subs.space', { name })));
}

/** The subscriptions panel: Premium add-ons, Yselle credits, the web services. */
export function subscriptionsPanel() {
  const products = Array.isArray(state.catalog?.products) ? state.catalog.products : [];
  const premium = products.filter((p) => isObject(p) && given(p.detect?.premium_lemon_id));
  return html`<h3 class="section-title">${t('subs.title')}</h3>
<div class="panel subs">${premium.map(premiumRow)}${yselleRow()}${pennithRow()}${nimbrethRow()}${sylqueRow()}</div>`;
}
