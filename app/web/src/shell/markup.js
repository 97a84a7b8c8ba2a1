// The shell's markup: title bar, sidebar, main area and dialog slots, and the loading and
// fatal screens. Every value from outside goes through `html`.
import { html, raw } from '../html.js';
import { icons } from '../icons/icons.js';
import { formatShortDate, t } from '../i18n/index.js';
import { hooks } from './hooks.js';
import { state, ui } from './state.js';

/** The product is a plug-in, as the catalogue part classifies it (its slot isPlugin). */
export function isPlugin(p) {
  return typeof hooks.isPlugin === 'function' && hooks.isPlugin(p) === true;
}

/** The catalogue hides the plug-in screens. */
export function pluginsHidden(catalog = state.catalog) {
  return catalog?.plugins_visible === false;
}

function hookMarkup(fn, ...args) {
  if (typeof fn !== 'function') return '';
  return raw(fn(...args) ?? '');
}

/**
 * The sidebar's counters: plug-in updates, other updates, products with a beta, unseen
 * announcements.
 * @param {Set<string>} seen
 */
export function sidebarCounts(catalog, seen) {
  const counts = { pluginUpdates: 0, appUpdates: 0, betas: 0, unseen: 0 };
  for (const p of catalog?.products ?? []) {
    if (typeof hooks.rowAction === 'function' && hooks.rowAction(p) === 'update') {
      if (isPlugin(p)) counts.pluginUpdates++;
      else counts.appUpdates++;
    }
    if (typeof hooks.hasBeta === 'function' && hooks.hasBeta(p)) counts.betas++;
  }
  for (const a of catalog?.announcements ?? []) if (!seen.has(String(a.id))) counts.unseen++;
  return counts;
}

function titleBar(catalog, counts) {
  const email = String(catalog?.user?.email ?? '');
  const letter = email ? [...email][0].toUpperCase() : '?';
  const announcements = catalog?.announcements ?? [];
  return html`<header class="titlebar" data-drag-region>
  <div class="tb-title" data-drag-region>Kestrune Mirl</div>
  <div class="tb-actions">
    <button type="button" id="bell" class="iconbtn" aria-label="${t('shell.news')}" aria-expanded="${String(state.notifOpen)}">${raw(icons.bell)}${counts.unseen > 0 ? html`<span class="badge">${counts.unseen}</span>` : ''}</button>
    <button type="button" class="iconbtn" data-view="account" aria-label="${t('shell.account')}"><span class="avatar">${letter}</span></button>
    ${state.notifOpen ? html`<div class="drop"><h4>${t('news.title')}</h4>${
      announcements.length
        ? announcements.map(
            (a) => html`<div class="notif"><div><b>${a.title}</b><span class="date">${formatShortDate(a.published_at)}</span></div></div>`,
          )
        : html`<p class="empty">${t('news.nothingNew')}</p>`
    }</div>` : ''}
  </div>
</header>`;
}

function navEntry(view, textKey, icon, extra) {
  return html`<button type="button" class="nav" data-view="${view}"${state.view === view ? raw(' aria-current="true"') : ''}>${raw(icons[icon])}<span>${t(textKey)}</span>${extra ?? ''}</button>`;
}

function sidebar(catalog, counts) {
  const showcase = catalog?.showcase ?? [];
  const hasCategory = (c) => showcase.some((item) => item?.category === c);
  const hidden = pluginsHidden(catalog);
  const count = (n, cls) => (n > 0 ? html`<span class="${cls}">${n}</span>` : '');
  return html`<nav class="side" aria-label="${t('shell.sections')}">
  <div class="brand">${raw(icons.logo)}<div><b>Kestrune</b><small>Mirl</small></div></div>
  ${navEntry('home', 'nav.home', 'home')}
  ${hidden ? '' : navEntry('plugins', 'nav.plugins', 'grid', count(counts.pluginUpdates, 'count'))}
  ${hasCategory('app') || (catalog?.products ?? []).some((p) => !isPlugin(p)) ? navEntry('apps', 'nav.apps', 'app', count(counts.appUpdates, 'count')) : ''}
  ${hasCategory('tool') ? navEntry('tools', 'nav.tools', 'tool') : ''}
  ${hasCategory('ecosystem') ? navEntry('ecosystem', 'nav.ecosystem', 'isles') : ''}
  <div class="nav-sep" role="separator"></div>
  ${navEntry('news', 'nav.news', 'horn')}
  ${catalog?.user?.beta_opt_in === true && !hidden ? navEntry('beta', 'nav.beta', 'flask', count(counts.betas, 'tag')) : ''}
  ${navEntry('settings', 'nav.settings', 'sliders')}
  ${navEntry('account', 'nav.account', 'user')}
  <div class="spacer"></div>
</nav>`;
}

const DIALOGS = [
  ['buyDialog', 'buyDialog'],
  ['inAppDialog', 'inAppDialog'],
  ['appPlanPicker', 'appPlans'],
  ['ysellePicker', 'yselPicker'],
  ['pennithPicker', 'pennithPicker'],
  ['checkoutWait', 'checkoutWait'],
];

/** The whole shell as one string: title bar, body (sidebar and main area), dialogs. */
export function shellMarkup(counts) {
  const catalog = state.catalog;
  return html`${titleBar(catalog, counts)}
<div class="app">
${sidebar(catalog, counts)}
<main class="main">${hookMarkup(hooks.updateBanner)}${hookMarkup(hooks.views[state.view])}</main>
</div>${DIALOGS.map(([slot, field]) => (ui[field] ? hookMarkup(hooks.dialogs[slot]) : ''))}`.text;
}

/**
 * The loading screen: a drag region with the pulsing sun and its text, and a way out for a
 * backend that takes long: the sign-out button (#logout), which fades in after a few seconds.
 */
export function loadingMarkup() {
  return html`<div class="loading" data-drag-region><span class="sun pulse"></span><p>${t('loading')}</p><button type="button" id="logout" class="btn ghost">${t('account.logout')}</button></div>`.text;
}

/** The fatal screen for a failure's text (already through errorText): retry, or sign out. */
export function fatalMarkup(text) {
  return html`<div class="fatal"><h2>${t('fatal.title')}</h2><p>${text}</p><div class="fatal-actions"><button type="button" id="retry" class="btn primary">${t('retry')}</button><button type="button" id="logout" class="btn">${t('account.logout')}</button></div></div>`.text;
}
