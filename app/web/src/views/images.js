// Images from the catalogue: their addresses (the UI language put in, https or the page's own
// files only), the addresses that failed and are kept out of the markup, and their retries.
import { safeImageUrl } from '../html.js';
import { currentLang } from '../i18n/index.js';
import { render, renderSoon } from '../shell/render.js';
import { shellVars } from '../shell/state.js';

/** Addresses that failed to load; markup leaves them out until a retry succeeds. */
export const failedImages = new Set();
/** Address -> retries already scheduled (0 to 3). */
export const imageTries = new Map();

/** Delays of the first, second and third retry. */
export const RETRY_DELAYS_MS = [5000, 30000, 120000];

/**
 * The address as the page may use it: "{lang}" replaced by the UI language, then kept only
 * when it is https or one of the page's own files; else null.
 * @param {unknown} address
 */
export function imageAddress(address) {
  if (typeof address !== 'string' || address === '') return null;
  const url = safeImageUrl(address.replaceAll('{lang}', currentLang));
  return url && !url.startsWith('data:') ? url : null;
}

/** The address when it may be shown now (usable and not failed), else null. */
export function shownImage(address) {
  const url = imageAddress(address);
  return url && !failedImages.has(url) ? url : null;
}

/**
 * Schedules the next retry of an address: after 5 s, 30 s, then 120 s; at most three. A
 * success takes the address out of the failed ones and draws the screen again.
 * @param {string} address
 */
export function retryImage(address) {
  if (!address) return;
  const tries = imageTries.get(address) ?? 0;
  if (tries >= RETRY_DELAYS_MS.length) return;
  imageTries.set(address, tries + 1);
  setTimeout(() => {
    const probe = new Image();
    probe.onload = () => {
      failedImages.delete(address);
      imageTries.delete(address);
      render();
    };
    probe.onerror = () => retryImage(address);
    probe.src = address;
  }, RETRY_DELAYS_MS[tries]);
}

/**
 * The page's markup was changed by hand: the next render must write the document even when
 * its markup equals the last one written.
 */
function documentChanged() {
  shellVars.lastMarkup = '';
}

/** One image of the document failed to load. @param {Event} event */
export function onImageError(event) {
  const img = event.target;
  if (!(img instanceof HTMLImageElement) || !img.isConnected) return;
  const address = img.getAttribute('src') ?? '';
  retryImage(address);
  const cardShot = img.closest('.card-shot');
  if (cardShot) {
    failedImages.add(address);
    img.remove();
    documentChanged();
    // Its product's tile takes its place in the next frame, whether or not another answer
    // draws the screen again.
    renderSoon();
    return;
  }
  const media = img.closest('.bn-media');
  if (media) {
    failedImages.add(address);
    media.closest('.bn')?.classList.add('bn-noimg');
    media.remove();
    documentChanged();
    return;
  }
  const zoom = img.closest('.about-shot');
  if (zoom) {
    failedImages.add(address);
    zoom.closest('.about, .post')?.classList.add('no-shot');
    zoom.remove();
    documentChanged();
  }
}
