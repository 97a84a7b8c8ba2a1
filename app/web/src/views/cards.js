// The home screen's cards (products, showcase items, news posts) and the announcement block.
import { attr, html, safeLinkUrl } from '../html.js';
import { currentLang, formatLongDate, t } from '../i18n/index.js';
import { findItem, productState, taglineText } from '../catalog/index.js';
import { actionButton, productTile, showcaseButton } from '../rows/index.js';
import { FALLBACK_ACCENT, FALLBACK_DEEP, hexOr } from './banners.js';
import { shownImage } from './images.js';

/** Who a news post without a known product speaks for. */
export const FALLBACK_IDENTITY = Object.freeze({ id: '', name: 'Kestrune Mirl', accent: FALLBACK_ACCENT, accent_deep: FALLBACK_DEEP });

/** The picture of a card, lazily loaded. @param {string} src */
const cardImage = (src) => html`<img src="${src}" alt="" loading="lazy" decoding="async" draggable="false">`;

/**
 * @param {{ id: string, name: string, accent?: string, accent_deep?: string, text: string,
 *   image: string | null, badge?: string | null, action: unknown }} c
 */
export function card(c) {
  const accent = hexOr(c.accent, FALLBACK_ACCENT);
  return html`<div class="card" style="--accent: ${accent}"><button type="button" class="card-shot" data-goto="${c.id}" aria-label="${t('home.open', { name: c.name })}">${
    c.image ? cardImage(c.image) : productTile(c)
  }</button><div class="card-body"><div class="name"><b>${c.name}</b>${c.badge ? html`<span class="pill">${c.badge}</span>` : ''}</div><p>${c.text}</p></div><div class="card-foot"><button type="button" class="linkbtn" data-goto="${c.id}">${t(
    'home.more',
  )}</button>${c.action}</div></div>`;
}

/**
 * @param {object} p
 * @param {string} [text] the tagline by default
 * @param {string | null} [badge]
 */
export function productCard(p, text, badge = null) {
  return card({
    id: p.id,
    name: p.name,
    accent: p.accent,
    accent_deep: p.accent_deep,
    text: text ?? taglineText(p),
    image: shownImage(p.about?.image),
    badge,
    action: actionButton(p, productState(p).action),
  });
}

/** @param {object} item */
export function showcaseCard(item) {
  return card({
    id: item.id,
    name: item.name,
    accent: item.accent,
    accent_deep: item.accent_deep,
    text: taglineText(item),
    image: shownImage(item.about?.image),
    badge: item.link?.soon ? t('pill.soon') : null,
    action: showcaseButton(item, false),
  });
}

/** The texts of a post in the UI language. @param {object} post */
export function postTexts(post) {
  return (currentLang === 'en' ? post.en : post.fr) ?? post.fr ?? {};
}

/** @param {object} post */
export function newsCard(post) {
  const texts = postTexts(post);
  const item = (post.product ? findItem(post.product) : null) ?? FALLBACK_IDENTITY;
  const image = shownImage(post.image);
  return html`<div class="card" style="--accent: ${hexOr(item.accent, FALLBACK_ACCENT)}"><button type="button" class="card-shot" data-view="news" data-news="${post.id}" aria-label="${
    texts.title ?? ''
  }">${image ? cardImage(image) : productTile(item)}</button><div class="card-body"><p class="post-meta"><time${attr('datetime', post.published_at)}>${formatLongDate(
    post.published_at,
  )}</time></p><b>${texts.title ?? ''}</b><p>${texts.lead ?? ''}</p></div><div class="card-foot"><button type="button" class="linkbtn" data-view="news" data-news="${post.id}">${t(
    'home.read',
  )}</button></div></div>`;
}

/** The current announcement, with its call to action when it has an address. @param {object} a */
export function announcementBlock(a) {
  const url = safeLinkUrl(a.cta_url);
  return html`<div class="announce"><span class="sun sm" aria-hidden="true"></span><div><h3>${a.title}</h3><p>${a.body}</p></div>${
    url ? html`<button type="button" class="btn"${attr('data-open', url)}>${a.cta_label || t('learnMore')}</button>` : ''
  }</div>`;
}
