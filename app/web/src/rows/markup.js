// What the page shows of each product: tile, pills, version cell, buttons, the product and
// showcase rows and the row menu. Every value from outside the page goes through `html`
// (escaped); colours and widths are validated before they reach a style.
import {
  isAppStoreApp,
  isMajorUpdate,
  isNewer,
  isPlugin,
  launchTarget,
  platformTag,
  premiumOwned,
  priceText,
  productState,
  showcaseUpdate,
  taglineText,
} from '../catalog/index.js';
import { currentLang, t } from '../i18n/index.js';
import { attr, html, raw, safeColor, safeLinkUrl, safePercent } from '../html.js';
import { state } from '../shell/state.js';
import { FRAMELESS, logoFor } from './logos.js';

const CHECK =
  '<svg class="icon" width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.2" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false"><path d="M4.5 12.5l5 5 10-11"/></svg>';
const WAVE =
  '<svg class="wave" viewBox="0 0 44 16" preserveAspectRatio="none" aria-hidden="true" focusable="false">' +
  '<path d="M0 9c5-4 10-4 15 0s10 4 15 0 9-4 14 0v7H0z"/></svg>';

/**
 * The panel of an expanded row. The details screen part may replace it (setDetailsPanel);
 * by default it lists the stable release's notes.
 * @type {(item: object, withNotes: boolean) => unknown}
 */
let detailsPanel = releaseNotes;

/** Lets the details part draw the expanded rows. @param {(item: object, withNotes: boolean) => unknown} fn */
export function setDetailsPanel(fn) {
  detailsPanel = fn;
}

/** The stable release's notes of a product (nothing for a showcase item). */
export function releaseNotes(item, withNotes) {
  if (!withNotes) return '';
  const stable = item?.stable;
  const notes = Array.isArray(stable?.notes) ? stable.notes : [];
  return html`<div class="notes"><h4>${t('notes.title', { v: stable?.version ?? '' })}</h4><ul>${
    notes.length > 0 ? notes.map((n) => html`<li>${n}</li>`) : html`<li>${t('notes.default')}</li>`
  }</ul></div>`;
}

/** The ok label with a check mark. @param {string} key */
function okLabel(key) {
  return html`<span class="ok">${raw(CHECK)}${t(key)}</span>`;
}

function firstChar(name) {
  return Array.from(String(name ?? ''))[0] ?? '';
}

/**
 * The product's tile: its logo, or its initial over a wave on its accent gradient.
 * @param {{ id: string, name: string, accent?: string, accent_deep?: string }} item
 */
export function productTile(item) {
  const logo = logoFor(item.id);
  if (logo) {
    const bare = FRAMELESS.has(item.id) ? ' tile-bare' : '';
    return html`<span class="tile tile-icon${bare}" aria-hidden="true"><img src="${logo}" alt="" draggable="false"></span>`;
  }
  const from = safeColor(item.accent);
  const to = safeColor(item.accent_deep) ?? from;
  const style = from ? `background: linear-gradient(150deg, ${from}, ${to})` : null;
  return html`<span class="tile"${attr('style', style)} aria-hidden="true">${firstChar(item.name)}${raw(WAVE)}</span>`;
}

/** The licence pill: bought on the App Store, or Premium owned. @param {object} p */
export function pillFor(p) {
  if (isAppStoreApp(p)) return p.via_store === 'appstore' ? html`<span class="pill lic">${t('pill.appstore')}</span>` : '';
  return premiumOwned(p) ? html`<span class="pill lic">${t('pill.premium')}</span>` : '';
}

/**
 * @param {string | null} installed
 * @param {string | null} latest
 * @param {boolean} major
 */
export function versionCell(installed, latest, major) {
  if (installed && latest && isNewer(latest, installed)) {
    const kind = major ? 'major' : 'up';
    return html`<div class="ver">${installed} → <span class="${kind}">${latest}</span><small>${t(
      major ? 'ver.major' : 'ver.available',
    )}</small></div>`;
  }
  if (installed) return html`<div class="ver">${installed}<small>${t('ver.latest')}</small></div>`;
  return html`<div class="ver">${latest || '—'}<small>${t('ver.notInstalled')}</small></div>`;
}

/** The progress block of a busy product: the bar and its label. */
function progressBlock(busy) {
  const pct = safePercent(busy.pct) ?? 0;
  return html`<div class="progress" role="status"><div class="bar"><span style="width: ${pct}%"></span></div><small>${busy.label}</small></div>`;
}

/**
 * @param {object} p
 * @param {string} action "install", "update", "uptodate" or "appstore"
 * @param {string} [channel]
 */
export function actionButton(p, action, channel = 'stable') {
  const busy = state.busy[p.id];
  if (busy) return progressBlock(busy);
  if (isAppStoreApp(p) && action !== 'uptodate') {
    const store = safeLinkUrl(p.detect?.appstore_url);
    return store ? html`<button class="btn primary" data-open="${store}">${t(action === 'update' ? 'act.update' : 'act.appstore')}</button>` : '';
  }
  if (action === 'install' || action === 'update') {
    return html`<button class="btn primary" data-act="${action}" data-id="${p.id}" data-ch="${channel}">${t(`act.${action}`)}</button>`;
  }
  return okLabel('act.uptodate');
}

/** @param {string} id @param {boolean} primary */
export function openButton(id, primary) {
  return html`<button class="btn${primary ? ' primary' : ''}" data-act="launch" data-id="${id}">${t('act.open')}</button>`;
}

/**
 * Whether a row offers the product's purchase: a product marked "paid" (the catalogue drops
 * the mark once the user owns it), never an App Store app.
 * @param {object} p
 */
export function forSale(p) {
  return p?.kind === 'paid' && !isAppStoreApp(p);
}

function buyLabel(p, fallbackKey) {
  const price = priceText(p);
  return price ? t('act.buyPrice', { price }) : t(fallbackKey);
}

/** The buy button of the actions cell (applications; plug-ins buy from their menu). */
function buyButton(p) {
  const primary = isPlugin(p) ? '' : ' primary';
  return html`<button class="btn${primary}" data-act="buy" data-id="${p.id}">${buyLabel(p, 'act.buy')}</button>`;
}

function menuEntry(entry, id, label, extra = '') {
  return html`<button role="menuitem"${attr('class', extra || null)} data-menu="${entry}" data-id="${id}">${label}</button>`;
}

/**
 * The row's menu, drawn only for the row whose menu is open.
 * @param {object} p
 * @param {string | null} installed
 * @param {boolean} legacy
 */
export function rowMenu(p, installed, legacy) {
  if (state.menuFor !== p.id) return '';
  const store = isAppStoreApp(p);
  const entries = [];
  if (installed && !store) entries.push(menuEntry('reinstall', p.id, t('menu.reinstall')));
  entries.push(menuEntry('notes', p.id, t('menu.notes')));
  if (forSale(p) && isPlugin(p)) entries.push(menuEntry('buy', p.id, buyLabel(p, 'menu.buy')));
  if (legacy) entries.push(menuEntry('legacy', p.id, t('menu.legacy')));
  const detect = p.detect;
  if (detect?.premium_lemon_id !== undefined && detect?.premium_lemon_id !== null && !premiumOwned(p)) {
    if (detect.premium_buy_url) entries.push(menuEntry('premium', p.id, t('menu.premium')));
    else if (detect.premium_url) {
      const url = safeLinkUrl(currentLang === 'en' ? detect.premium_url.en : detect.premium_url.fr);
      if (url) entries.push(html`<button role="menuitem" data-open="${url}">${t('menu.premium')}</button>`);
    }
  }
  if (installed && isPlugin(p)) entries.push(menuEntry('uninstall', p.id, t('menu.uninstall'), 'danger'));
  return html`<div class="menu" role="menu">${entries}</div>`;
}

// The last markup of each product's row with what it was drawn from: a render that changes
// nothing of a row takes it again instead of drawing the row anew (a list of 200 products is
// drawn on every render). An expanded row is always drawn: its details read more of the page.
const rowMemo = new WeakMap();

function rowInputs(p) {
  const busy = state.busy[p.id];
  return [state.local[p.id], state.appLatest[p.id], busy?.pct, busy?.label, state.menuFor === p.id, currentLang, state.purchases, platformTag()];
}

/** One product's row. @param {object} p */
export function productRow(p) {
  if (state.openNotes.has(p.id)) return drawProductRow(p);
  const inputs = rowInputs(p);
  const last = rowMemo.get(p);
  if (last && last.inputs.every((value, i) => value === inputs[i])) return last.markup;
  const markup = drawProductRow(p);
  rowMemo.set(p, { inputs, markup });
  return markup;
}

function drawProductRow(p) {
  const st = productState(p);
  const major = isMajorUpdate(st.installed, st.latest);
  const busy = Boolean(state.busy[p.id]);
  const launchable = Boolean(launchTarget(p.id)) && !busy;
  let actions;
  if (launchable) {
    actions = st.action === 'uptodate' ? openButton(p.id, true) : [actionButton(p, st.action), openButton(p.id, false)];
  } else {
    actions = actionButton(p, st.action);
  }
  const buy = forSale(p) && !isPlugin(p) && !busy ? buyButton(p) : '';
  const open = state.openNotes.has(p.id);
  return html`<div class="row${launchable ? ' launch' : ''}" data-row="${p.id}"><div class="row-main">${productTile(p)}<div class="who" data-toggle="${p.id}" role="button" tabindex="0" aria-expanded="${open ? 'true' : 'false'}"><div><div class="name"><b>${p.name}</b><span class="chev"></span>${pillFor(p)}${
    p.beta ? html`<span class="pill beta">${t('pill.beta')} ${p.beta.version}</span>` : ''
  }</div><div class="tagline">${taglineText(p)}</div></div></div>${versionCell(st.installed, st.latest, major)}<div class="act">${buy}${actions}<button class="more" data-more="${p.id}" aria-label="${t('more.aria', { name: p.name })}" aria-haspopup="menu" aria-expanded="${
    state.menuFor === p.id ? 'true' : 'false'
  }">···</button></div></div>${rowMenu(p, st.installed, st.legacy)}${
    st.legacy
      ? html`<p class="legacy">${t('legacy.before')} <button data-menu="legacy" data-id="${p.id}">${t('legacy.button')}</button> ${t('legacy.after')}</p>`
      : ''
  }${open ? detailsPanel(p, true) : ''}</div>`;
}

/**
 * A showcase item's button.
 * @param {object} item
 * @param {boolean} inRow
 */
export function showcaseButton(item, inRow) {
  const link = item.link ?? {};
  const url = safeLinkUrl(currentLang === 'en' ? link.en : link.fr);
  const ext = state.external[item.id];
  const update = showcaseUpdate(ext);
  if (inRow && launchTarget(item.id)) {
    if (update && url) return [html`<button class="btn primary" data-open="${url}">${t('act.update')}</button>`, openButton(item.id, false)];
    return openButton(item.id, true);
  }
  if (ext?.installed === true && !update) return okLabel(ext.version ? 'act.uptodate' : 'act.installed');
  if (!url) return '';
  const primary = link.soon ? '' : ' primary';
  return html`<button class="btn${primary}" data-open="${url}">${t(update ? 'act.update' : `act.${link.kind}`)}</button>`;
}

/** One showcase item's row. @param {object} item */
export function showcaseRow(item) {
  const link = item.link ?? {};
  const ext = state.external[item.id];
  const launchable = Boolean(launchTarget(item.id));
  let ver;
  if (ext?.installed === true && ext.version) {
    ver = html`<div class="ver">${ext.version}<small>${t(showcaseUpdate(ext) ? 'ver.available' : 'ver.latest')}</small></div>`;
  } else if (ext?.installed === true) {
    ver = html`<div class="ver"><small>${t('ver.installed')}</small></div>`;
  } else {
    const platforms = currentLang === 'en' ? link.platforms?.en : link.platforms?.fr;
    ver = html`<div class="ver"><small>${platforms ?? ''}</small></div>`;
  }
  const open = state.openNotes.has(item.id);
  const gap = item.category === 'app' ? html`<button class="more gap" disabled tabindex="-1" aria-hidden="true">···</button>` : '';
  return html`<div class="row${launchable ? ' launch' : ''}" data-row="${item.id}"><div class="row-main">${productTile(item)}<div class="who" data-toggle="${item.id}" role="button" tabindex="0" aria-expanded="${open ? 'true' : 'false'}"><div><div class="name"><b>${item.name}</b><span class="chev"></span>${
    link.soon ? html`<span class="pill soon">${t('pill.soon')}</span>` : ''
  }</div><div class="tagline">${taglineText(item)}</div></div></div>${ver}<div class="act">${showcaseButton(item, true)}${gap}</div></div>${
    open ? detailsPanel(item, false) : ''
  }</div>`;
}

