// The carousel: slides in one place with dots under them, moved by class changes (no
// render), and the timer that advances the first carousel on screen every 7 seconds while
// nobody looks at it closely.
import { attr, html, markupText } from '../html.js';
import { t } from '../i18n/index.js';

export const TICK_MS = 1000;
export const SLIDE_MS = 7000;

/** Carousel key -> index of the slide shown; kept for the life of the page. */
export const slidePositions = {};

export const carouselVars = {
  /** Time of the last slide change or carousel appearance. */
  lastSlideChange: 0,
  /** Key of the carousel seen at the last tick ("" when none). */
  carouselOnScreen: '',
};

const now = () => performance.now();

/**
 * @param {string} key
 * @param {unknown[]} slides markup of each slide; empty ones are dropped
 */
export function carousel(key, slides) {
  const kept = slides.filter((s) => markupText(s) !== '');
  if (kept.length === 0) return '';
  if (kept.length === 1) return kept[0];
  const current = Math.min(slidePositions[key] ?? 0, kept.length - 1);
  const total = kept.length;
  return html`<section class="hero" data-hero="${key}" aria-roledescription="carousel" aria-label="${t('hero.aria')}">${kept.map(
    (s, i) => html`<div class="hero-slide${i === current ? ' on' : ''}"${attr('inert', i !== current)}>${s}</div>`,
  )}<div class="hero-dots">${kept.map(
    (_, i) =>
      html`<button type="button" data-hero-go="${i}" aria-label="${t('hero.go', { n: i + 1, total })}"${attr('aria-current', i === current ? 'true' : null)}></button>`,
  )}</div></section>`;
}

/**
 * Moves a carousel to slide `index` (taken modulo the number of slides) in place.
 * @param {Element | null} hero
 * @param {number} index
 */
export function showSlide(hero, index) {
  if (!hero) return;
  const slides = [...hero.querySelectorAll(':scope > .hero-slide')];
  if (slides.length === 0) return;
  const n = Number.isFinite(index) ? Math.trunc(index) : 0;
  const i = ((n % slides.length) + slides.length) % slides.length;
  slidePositions[hero.getAttribute('data-hero') ?? ''] = i;
  carouselVars.lastSlideChange = now();
  slides.forEach((s, k) => {
    s.classList.toggle('on', k === i);
    s.inert = k !== i;
  });
  hero.querySelectorAll(':scope > .hero-dots > [data-hero-go]').forEach((d, k) => {
    if (k === i) d.setAttribute('aria-current', 'true');
    else d.removeAttribute('aria-current');
  });
}

/** One tick of the carousel timer. */
export function carouselTick() {
  const hero = document.querySelector('#root [data-hero]');
  const key = hero?.getAttribute('data-hero') ?? '';
  if (!hero || key !== carouselVars.carouselOnScreen) {
    carouselVars.carouselOnScreen = key;
    carouselVars.lastSlideChange = now();
    return;
  }
  if (window.matchMedia?.('(prefers-reduced-motion: reduce)').matches) return;
  if (document.hidden) return;
  if (now() - carouselVars.lastSlideChange < SLIDE_MS) return;
  if (hero.matches(':hover') || hero.contains(document.activeElement)) return;
  if (document.querySelector('.modal-back, .lightbox')) return;
  showSlide(hero, (slidePositions[key] ?? 0) + 1);
}

let timer = null;

/** Starts the timer once. */
export function startCarouselTimer() {
  if (timer === null) timer = setInterval(carouselTick, TICK_MS);
}
