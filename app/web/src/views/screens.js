// The screens of the main area that show the catalogue: home, plug-ins, the showcase
// screens (apps, tools, ecosystem), news and betas.
import { attr, html, raw, safeColor, safeLinkUrl } from '../html.js';

import { currentLang, formatLongDate, formatShortDate, t } from '../i18n/index.js';
import {
  findItem,
  installedVersion,
  isAppStoreApp,
  isPlugin,
  platformTag,
  pluginsVisible,
  productState,
  taglineText,
} from '../catalog/index.js';
import { actionButton, FRAMELESS, logoFor, productRow, productTile, showcaseRow } from '../rows/index.js';
import { currentOffer, offerCard } from '../purchases/index.js';
import { findRow, render } from '../shell/render.js';
import { UPDATE_ALL, isRunning } from '../shell/running.js';
import { shellVars, state } from '../shell/state.js';
import { FALLBACK_ACCENT, bannerBlock, hexOr } from './banners.js';
import { announcementBlock, FALLBACK_IDENTITY, newsCard, postTexts, productCard, showcaseCard } from './cards.js';
import { carousel } from './carousel.js';
import { zoomButton } from './details.js';
import { shownImage } from './images.js';
const WAVE =
  '<svg class="wave" viewBox="0 0 44 16" preserveAspectRatio="none" aria-hidden="true" focusable="false">' +
  '<path d="M0 9c5-4 10-4 15 0s10 4 15 0 9-4 14 0v7H0z"/></svg>';

const MACHINE = { macos: { fr: 'ce Mac', en: 'this Mac' }, windows: { fr: 'ce PC', en: 'this PC' } };

/** What the count lines call this computer. */
export function machineName() {
  const names = MACHINE[platformTag()] ?? MACHINE.macos;
  return currentLang === 'en' ? names.en : names.fr;
}

const list = (value) => (Array.isArray(value) ? value : []);
const products = () => list(state.catalog?.products);
const showcase = () => list(state.catalog?.showcase);
const productIds = () => new Set(products().map((p) => p.id));
const itemInstalled = (item) => state.external[item.id]?.installed === true;
const productInstalled = (p) => Boolean(installedVersion(p.id));

/** The head of a screen: its title, a lead and what sits on the right. */
function head(title, lead, side = '') {
  return html`<div class="main-head"><div><h2>${title}</h2>${lead ? html`<p>${lead}</p>` : ''}</div>${side}</div>`;
}

/** The update-all button, disabled while its updates run. @param {number} updates @param {string | null} scope */
function updateAllButton(updates, scope) {
  return html`<button type="button" class="btn primary" id="updateAll"${attr('data-scope', scope)}${attr('disabled', updates === 0 || isRunning(UPDATE_ALL))}>${
    updates > 0 ? t('plugins.updateAll', { n: updates }) : t('plugins.allUpToDate')
  }</button>`;
}

function countLine(n) {
  return t(n === 1 ? 'plugins.countOne' : 'plugins.count', { n, machine: machineName() });
}

function currentAnnouncement() {
  const first = list(state.catalog?.announcements)[0];
  return first ? announcementBlock(first) : '';
}

const bannersWhere = (keep) => list(state.catalog?.banners).filter((b) => b && keep(b));

/** A tile button of the user's products: goes to the item's row. @param {object} item */
function tileButton(item) {
  const logo = logoFor(item.id);
  const label = item.name ?? '';
  if (logo) {
    const bare = FRAMELESS.has(item.id) ? ' tile-bare' : '';
    return html`<button type="button" class="tile tile-icon${bare}" data-goto="${item.id}" title="${label}" aria-label="${label}"><img src="${logo}" alt="" draggable="false"></button>`;
  }
  const from = safeColor(item.accent);
  const to = safeColor(item.accent_deep) ?? from;
  const style = from ? `background: linear-gradient(150deg, ${from}, ${to})` : null;
  return html`<button type="button" class="tile" data-goto="${item.id}" title="${label}" aria-label="${label}"${attr('style', style)}>${Array.from(label)[0] ?? ''}${raw(WAVE)}</button>`;
}

export function homeScreen() {
  const catalog = state.catalog;
  const ids = productIds();
  const plugins = pluginsVisible(catalog);
  const mine = [...products().filter(productInstalled), ...showcase().filter((x) => itemInstalled(x) && !ids.has(x.id))];
  const updates = products().filter((p) => !isAppStoreApp(p) && productState(p).action === 'update').length;
  const newest = products()
    .filter((p) => p.stable?.published_at)
    .sort((a, b) => (a.stable.published_at < b.stable.published_at ? 1 : a.stable.published_at > b.stable.published_at ? -1 : 0))
    .slice(0, 3);
  const news = list(catalog?.news).slice(0, 3);
  const offered = showcase().filter((x) => !itemInstalled(x) && !ids.has(x.id));
  const items = [...offered.filter((x) => !x.link?.soon), ...offered.filter((x) => x.link?.soon)].slice(0, 4);
  const newestIds = new Set(newest.map((p) => p.id));
  const more = products()
    .filter((p) => !productInstalled(p) && !newestIds.has(p.id))
    .slice(0, Math.max(2, 6 - items.length));
  const discover = [...items.map(showcaseCard), ...more.map((p) => productCard(p))].slice(0, 6);

  const homeBanners = bannersWhere((b) => b.home === true);
  const banners = homeBanners.length ? homeBanners : bannersWhere(() => true);
  const seeLink = plugins
    ? html`<button type="button" class="linkbtn" data-view="plugins">${t('home.seePlugins')}</button>`
    : html`<button type="button" class="linkbtn" data-view="apps">${t('home.seeApps')}</button>`;

  let newsSection = '';
  if (news.length) {
    newsSection = html`<section class="home-sec"><h3>${t('home.new')}<button type="button" class="linkbtn" data-view="news">${t('home.allNews')}</button></h3><div class="cards">${news.map(
      newsCard,
    )}</div></section>`;
  } else if (newest.length) {
    newsSection = html`<section class="home-sec"><h3>${t('home.new')}</h3><div class="cards">${newest.map((p) =>
      productCard(p, taglineText(p), p.stable.version),
    )}</div></section>`;
  }
  const yselle = state.yselle;
  return html`${carousel('home', [offerCard(currentOffer(catalog)), ...banners.map(bannerBlock)])}${head(
    t('home.title'),
    t(plugins ? 'home.lead' : 'home.leadApps'),
  )}${currentAnnouncement()}<section class="home-sec"><h3>${t('home.mine')}${seeLink}</h3><div class="mine"><div><p class="mine-count">${
    mine.length ? countLine(mine.length) : t('home.mineNone')
  }</p>${mine.length ? html`<div class="mine-tiles">${mine.map(tileButton)}</div>` : ''}</div>${
    mine.length ? updateAllButton(updates, null) : ''
  }</div></section>${newsSection}${
    discover.length ? html`<section class="home-sec"><h3>${t('home.discover')}</h3><div class="cards">${discover}</div></section>` : ''
  }<section class="home-sec"><h3>${t('home.account')}</h3><div class="mine"><div><p class="mine-count">${catalog?.user?.email ?? ''}</p><p>${
    yselle ? t('home.yselleCredits', { n: yselle.balance }) : t('home.accountLead')
  }</p></div><button type="button" class="btn" data-view="account">${t('nav.account')}</button></div></section>`;
}

export const FILTERS = ['all', 'updates', 'installed', 'available'];

const FILTER_KEEP = {
  all: () => true,
  updates: (p) => productState(p).action === 'update',
  installed: (p) => productInstalled(p),
  available: (p) => !productInstalled(p),
};

// The plug-in list draws only a window of its rows around the part of the main area on show:
// every row in the document costs the web view its style and layout on each render, so a
// catalogue of any size keeps about the same number of rows in the document. Two gaps stand
// for the rows not drawn, above and below, with their height: the height they had when last
// drawn, or the height of a folded row for those never drawn; so the scroll bar spans the
// whole list and a row keeps its place when the window moves past it. The window is chosen
// anew at each render from the scroll position, and a scroll that nears one of its ends
// renders again. Counts, filters, "Update all" and "go to" cover the whole catalogue.

/** Height in pixels of a row never drawn: a folded row and its border line. */
const ROW_PX = 70;
/** Main area heights drawn beyond the part on show, above and below. */
const AHEAD = 2;
/** Main area heights between the part on show and a gap at which a scroll draws again. */
const NEAR = 1;
/** The main area's height where there is no document to measure. */
const AREA_PX = 900;

/** The height each row had when last drawn, folded and unfolded: id -> pixels. */
const foldedHeights = new Map();
const openHeights = new Map();

const rowHeight = (p) => (state.openNotes.has(p.id) ? openHeights : foldedHeights).get(p.id) ?? ROW_PX;

/** The plug-ins the list holds under the current filter, taken from `plugins`. */
function listedPlugins(plugins = products().filter(isPlugin)) {
  return plugins.filter(FILTER_KEEP[state.filter] ?? FILTER_KEEP.all);
}

/** The main area and, while the plug-in screen stays on show, its list as last drawn. */
function drawnList() {
  const main = document.querySelector('#root .main');
  const list = shellVars.lastView === 'plugins' ? main?.querySelector('.list') : null;
  return { main, list };
}

/** Keeps the height of every row the document holds, as it was drawn (folded or unfolded). @param {Element} list */
function measureRows(list) {
  for (const row of list.children) {
    const id = row.getAttribute('data-row');
    if (id === null) continue;
    const open = row.querySelector('[data-toggle]')?.getAttribute('aria-expanded') === 'true';
    (open ? openHeights : foldedHeights).set(id, row.getBoundingClientRect().height);
  }
}

/**
 * The rows of the list to draw: from AHEAD main-area heights above the part on show to AHEAD
 * below it (the top of the list when the screen is entered), with the heights of the rows
 * left out above and below.
 * @param {object[]} rows
 */
function rowWindow(rows) {
  const { main, list } = drawnList();
  const area = main?.clientHeight || AREA_PX;
  let top = 0;
  if (list) {
    measureRows(list);
    top = main.getBoundingClientRect().top - list.getBoundingClientRect().top;
  }
  const heights = rows.map(rowHeight);
  const total = heights.reduce((sum, h) => sum + h, 0);
  // A list that became shorter (a filter) is shown from its end at most.
  top = Math.max(0, Math.min(top, total - area));
  let start = 0;
  let above = 0;
  while (start < rows.length && above + heights[start] <= top - AHEAD * area) above += heights[start++];
  let end = start;
  let y = above;
  while (end < rows.length && y < top + (AHEAD + 1) * area) y += heights[end++];
  return { start, end, above, below: total - y };
}

/** A gap of the list: `rows` rows not drawn, `px` high. @param {'above' | 'below'} side */
function gap(side, rows, px) {
  return rows > 0 ? html`<div class="list-gap" data-gap="${side}" data-rows="${rows}" style="height: ${Math.round(px)}px" aria-hidden="true"></div>` : '';
}

/**
 * Draws the list again when the part of the main area on show has come within NEAR
 * main-area heights of a gap. Answers whether it did.
 */
export function followScroll() {
  const { main, list } = drawnList();
  if (!main || !list) return false;
  const box = main.getBoundingClientRect();
  const near = NEAR * main.clientHeight;
  const above = list.querySelector(':scope > [data-gap="above"]');
  const below = list.querySelector(':scope > [data-gap="below"]');
  const reached =
    (above && above.getBoundingClientRect().bottom > box.top - near) || (below && below.getBoundingClientRect().top < box.bottom + near);
  if (!reached) return false;
  render();
  return true;
}

/**
 * Scrolls the plug-in list on show to a row it lists but has not drawn, `offset` pixels
 * below the main area's top, and draws it there. Answers whether it did.
 * @param {string} id
 * @param {number} offset
 */
export function revealRow(id, offset) {
  const { main, list } = drawnList();
  if (state.view !== 'plugins' || !main || !list || findRow(list, id)) return false;
  let y = 0;
  const rows = listedPlugins();
  const at = rows.findIndex((p) => p.id === id);
  if (at < 0) return false;
  for (let i = 0; i < at; i++) y += rowHeight(rows[i]);
  main.scrollTop += list.getBoundingClientRect().top - main.getBoundingClientRect().top + y - offset;
  render();
  return true;
}

export function pluginsScreen() {
  const catalog = state.catalog;
  const plugins = products().filter(isPlugin);
  const rows = listedPlugins(plugins);
  const { start, end, above, below } = rowWindow(rows);
  const updates = plugins.filter((p) => productState(p).action === 'update').length;
  const installed = plugins.filter(productInstalled).length;
  const chips = FILTERS.map(
    (f) => html`<button type="button" class="chip" data-filter="${f}" aria-pressed="${state.filter === f ? 'true' : 'false'}">${t(`filter.${f}`)}</button>`,
  );
  return html`${carousel('plugins', [offerCard(currentOffer(catalog)), ...bannersWhere((b) => b.section === 'plugins').map(bannerBlock)])}${head(
    t('plugins.title'),
    countLine(installed),
    updateAllButton(updates, 'plugins'),
  )}${currentAnnouncement()}<div class="filters" role="group" aria-label="${t('filter.aria')}">${chips}</div>${
    rows.length
      ? html`<div class="list">${gap('above', start, above)}${rows.slice(start, end).map(productRow)}${gap('below', rows.length - end, below)}</div>`
      : html`<p class="empty">${t('empty')}</p>`
  }`;
}

const SECTIONS = { app: 'apps', tool: 'tools', ecosystem: 'ecosystem' };
const byName = new Intl.Collator('fr', { sensitivity: 'base' });

/** The screen of a showcase category: "app", "tool" or "ecosystem". @param {string} category */
export function showcaseScreen(category) {
  return () => {
    const own = category === 'app' ? products().filter((p) => !isPlugin(p)) : [];
    const ownIds = new Set(own.map((p) => p.id));
    const items = showcase().filter((x) => x.category === category && !ownIds.has(x.id));
    let rows;
    if (category === 'app') {
      rows = [...own.map((p) => ({ name: p.name, row: () => productRow(p) })), ...items.map((x) => ({ name: x.name, row: () => showcaseRow(x) }))]
        .sort((a, b) => byName.compare(String(a.name ?? ''), String(b.name ?? '')))
        .map((r) => r.row());
    } else {
      rows = [...own.map(productRow), ...items.map(showcaseRow)];
    }
    return html`${carousel(category, bannersWhere((b) => b.section === SECTIONS[category]).map(bannerBlock))}${head(
      t(`show.${category}.title`),
      t(`show.${category}.lead`),
    )}${rows.length ? html`<div class="list${category === 'app' ? ' apps' : ''}">${rows}</div>` : html`<p class="empty">${t('show.empty')}</p>`}`;
  };
}

/** One post of the news screen. @param {object} post */
export function newsPost(post) {
  const texts = postTexts(post);
  const item = post.product ? findItem(post.product) : null;
  const who = item ?? FALLBACK_IDENTITY;
  const image = shownImage(post.image);
  const story = list(texts.story);
  const points = list(texts.points);
  return html`<article class="post${image ? '' : ' no-shot'}" data-post="${post.id}" style="--accent: ${hexOr(item?.accent, FALLBACK_ACCENT)}">${
    image ? zoomButton(image, post.image_large, texts.title ?? '', t('about.zoom', { name: who.name }), '') : ''
  }<div class="post-body"><p class="post-meta"><time${attr('datetime', post.published_at)}>${formatLongDate(post.published_at)}</time> <span class="pill">${who.name}</span></p><h3>${
    texts.title ?? ''
  }</h3>${texts.lead ? html`<p class="post-lead">${texts.lead}</p>` : ''}${story.map((s) => html`<p class="post-story">${s}</p>`)}${
    points.length ? html`<ul class="about-points">${points.map((p) => html`<li>${p}</li>`)}</ul>` : ''
  }${item ? html`<button type="button" class="btn ghost" data-goto="${item.id}">${t('news.sheet', { name: item.name })} →</button>` : ''}</div></article>`;
}

export function newsScreen() {
  const announcements = list(state.catalog?.announcements);
  const posts = list(state.catalog?.news);
  const block = announcements.length
    ? html`<div class="news">${announcements.map((a) => {
        const url = safeLinkUrl(a.cta_url);
        return html`<article><span class="date">${formatShortDate(a.published_at)}</span><h3>${a.title}</h3><p>${a.body}</p>${
          url ? html`<div><button type="button" class="btn ghost"${attr('data-open', url)}>${a.cta_label || t('learnMore')}</button></div>` : ''
        }</article>`;
      })}</div>`
    : '';
  let body = '';
  if (posts.length) body = html`<div class="posts">${posts.map(newsPost)}</div>`;
  else if (!announcements.length) body = html`<p class="empty">${t('news.none')}</p>`;
  return html`${head(t('news.title'), t('news.lead'))}${block}${body}`;
}

/** One row of the betas screen. @param {object} p */
function betaRow(p) {
  const beta = p.beta;
  const installed = installedVersion(p.id);
  const onBeta = installed !== null && installed !== undefined && installed === beta.version;
  const note = list(beta.notes)[0] || taglineText(p);
  let action;
  if (state.busy[p.id]) action = actionButton(p, 'install', 'beta');
  else if (onBeta) action = html`<button type="button" class="btn" data-act="reinstall" data-id="${p.id}" data-ch="stable">${t('beta.back')}</button>`;
  else action = html`<button type="button" class="btn primary" data-act="install" data-id="${p.id}" data-ch="beta">${t('beta.install')}</button>`;
  return html`<div class="row"><div class="row-main">${productTile(p)}<div class="who"><div><div class="name"><b>${p.name}</b><span class="pill beta">${t(
    'pill.beta',
  )}</span></div><div class="tagline">${note}</div></div></div><div class="ver"><span class="up">${beta.version}</span><small>${t(
    onBeta ? 'beta.installed' : 'beta.testVersion',
  )}</small></div><div class="act">${action}</div></div></div>`;
}

export function betasScreen() {
  const withBeta = products().filter((p) => p.beta && p.beta.version);
  return html`${head(t('beta.title'), t('beta.lead'))}${
    withBeta.length ? html`<div class="list beta-list">${withBeta.map(betaRow)}</div>` : html`<p class="empty">${t('beta.none')}</p>`
  }`;
}
