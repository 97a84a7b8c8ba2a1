// The enlarged picture: a dialog appended to the body, outside #root, so renders leave it
// alone. Any click on it closes it, and so does Escape anywhere on the page.
import { safeImageUrl } from '../html.js';
import { t } from '../i18n/index.js';

/** Closes the open lightbox, if any. */
export function closeLightbox() {
  for (const box of document.querySelectorAll('body > .lightbox')) box.remove();
}

/**
 * @param {string} address
 * @param {string} description
 */
export function openLightbox(address, description) {
  closeLightbox();
  const src = safeImageUrl(address);
  if (!src) return;
  const box = document.createElement('div');
  box.className = 'lightbox';
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-modal', 'true');
  box.setAttribute('aria-label', String(description ?? ''));
  const img = document.createElement('img');
  img.src = src;
  img.alt = String(description ?? '');
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'lightbox-close';
  close.setAttribute('aria-label', t('about.close'));
  close.textContent = '×';
  box.append(img, close);
  box.addEventListener('click', (event) => {
    event.stopPropagation();
    closeLightbox();
  });
  document.body.append(box);
  close.focus();
}

/** Escape anywhere closes the lightbox. @param {KeyboardEvent} event */
export function lightboxKey(event) {
  if (event.key === 'Escape' && document.querySelector('body > .lightbox')) closeLightbox();
}
