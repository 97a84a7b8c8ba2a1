// The panel that unfolds under a row: the item's description with its picture, and the
// release notes.
import { attr, html, safeLinkUrl } from '../html.js';
import { currentLang, t } from '../i18n/index.js';
import { hexOr, FALLBACK_ACCENT } from './banners.js';
import { imageAddress, shownImage } from './images.js';

/** The notes of a release: its heading and list (a default line when it has none). */
function releaseNotes(release) {
  if (!release) return '';
  const notes = Array.isArray(release.notes) ? release.notes : [];
  return html`<h4>${t('notes.title', { v: release.version ?? '' })}</h4><ul>${
    notes.length ? notes.map((n) => html`<li>${n}</li>`) : html`<li>${t('notes.default')}</li>`
  }</ul>`;
}

/**
 * The zoom button of a picture: the picture, and the large one when it is clicked.
 * @param {string} src the checked address shown
 * @param {unknown} large the large picture's address (unchecked)
 * @param {string} alt description of the picture
 * @param {string} label the button's label
 * @param {string} imgAlt the picture's own alternative text
 */
export function zoomButton(src, large, alt, label, imgAlt) {
  const zoom = imageAddress(large) ?? src;
  return html`<button type="button" class="about-shot" data-zoom="${zoom}" data-zoom-alt="${alt}" aria-label="${label}"><img src="${src}" alt="${imgAlt}" loading="lazy" decoding="async" draggable="false"><span class="about-zoom" aria-hidden="true"></span></button>`;
}

/**
 * @param {object} item a product or a showcase item
 * @param {object | null} release the release whose notes to show, or null
 */
export function detailsPanel(item, release) {
  const notes = releaseNotes(release);
  const about = item?.about;
  const text = about ? ((currentLang === 'en' ? about.en : about.fr) ?? about.fr) : null;
  if (!text) return notes ? html`<div class="notes">${notes}</div>` : '';
  const name = item.name ?? '';
  const image = shownImage(about.image);
  const accent = hexOr(item.accent, FALLBACK_ACCENT);
  const points = Array.isArray(text.points) ? text.points : [];
  const page = safeLinkUrl(text.page);
  const alt = t('about.alt', { name });
  return html`<div class="about${image ? '' : ' no-shot'}" style="--accent: ${accent}">${
    image ? zoomButton(image, about.image_large, alt, t('about.zoom', { name }), alt) : ''
  }<div class="about-text">${text.lead ? html`<p class="about-lead">${text.lead}</p>` : ''}${
    points.length ? html`<ul class="about-points">${points.map((p) => html`<li>${p}</li>`)}</ul>` : ''
  }${notes ? html`<div class="about-news">${notes}</div>` : ''}${
    page ? html`<button type="button" class="about-link"${attr('data-open', page)}>${t('about.page', { name })} ↗</button>` : ''
  }</div></div>`;
}
