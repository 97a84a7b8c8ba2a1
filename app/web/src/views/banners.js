// Banners: layouts, themes and their colours, decorations, focus and zoom of the picture.
// Values from the catalogue reach `style` only when they parse as a hex colour, a
// percentage or a number; class names only when they are plain words.
import { attr, html, raw, safeLinkUrl, safeNumber } from '../html.js';
import { currentLang } from '../i18n/index.js';
import { findItem } from '../catalog/index.js';
import { shownImage } from './images.js';

export const FALLBACK_ACCENT = '#FFC94D';
export const FALLBACK_DEEP = '#94752D';

/**
 * A colour of six hexadecimal digits (optionally after "#", trimmed, either case) as
 * [r, g, b], else null.
 * @param {unknown} value
 */
export function parseHex(value) {
  if (typeof value !== 'string') return null;
  const m = /^#?([0-9a-f]{6})$/i.exec(value.trim());
  if (!m) return null;
  const n = Number.parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

/** The colour as "#rrggbb" when it parses, else the fallback. */
export function hexOr(value, fallback) {
  if (!parseHex(value)) return fallback;
  return `#${value.trim().replace(/^#/, '')}`;
}

/** Channel by channel a + (b − a) × f, to the nearest whole number. */
export function mix(a, b, f) {
  return a.map((c, i) => Math.round(c + (b[i] - c) * f));
}

/** Light text reads better than dark text on this colour. @param {number[]} rgb */
export function wantsLightText(rgb) {
  const lin = rgb.map((c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  const l = 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
  return 0.99 / (l + 0.05) > (l + 0.05) / 0.0585;
}

const rgbText = (c) => `rgb(${c[0]}, ${c[1]}, ${c[2]})`;
const rgbaText = (c, a) => `rgba(${c[0]}, ${c[1]}, ${c[2]}, ${a})`;

/**
 * The colours of a banner theme: background, cover, light text, eyebrow colour ("" for none).
 * accent and deep are "#rrggbb" colours.
 * @param {string} theme
 * @param {string} accent
 * @param {string} deep
 */
export function bannerColours(theme, accent, deep) {
  const a = parseHex(accent) ?? parseHex(FALLBACK_ACCENT);
  const d = parseHex(deep) ?? parseHex(FALLBACK_ACCENT);
  switch (theme) {
    case 'ink':
      return {
        bg: `radial-gradient(120% 140% at 88% 10%, ${rgbaText(a, 0.38)} 0%, transparent 55%), #0B1F27`,
        cover: '#0B1F27',
        light: true,
        eyebrow: accent,
      };
    case 'night':
      return {
        bg: `linear-gradient(160deg, #081820 0%, ${rgbText(mix(d, parseHex('#081820'), 0.55))} 100%)`,
        cover: '#081820',
        light: true,
        eyebrow: accent,
      };
    case 'paper':
      return {
        bg: `radial-gradient(90% 120% at 100% 100%, ${rgbaText(a, 0.22)} 0%, transparent 60%), #FFF8EC`,
        cover: '#FFF8EC',
        light: false,
        eyebrow: deep,
      };
    case 'duo':
      return { bg: `linear-gradient(115deg, ${accent} 0 57%, ${deep} 57% 100%)`, cover: accent, light: wantsLightText(a), eyebrow: '' };
    default: {
      const mixed = mix(a, d, 0.35);
      return { bg: `linear-gradient(105deg, ${accent} 0%, ${rgbText(mixed)} 100%)`, cover: accent, light: wantsLightText(mixed), eyebrow: '' };
    }
  }
}

/** A plain word for a class name ("tilt", "bleed-left"), else null. */
function word(value) {
  return typeof value === 'string' && /^[a-z0-9-]+$/i.test(value) ? value : null;
}

/** A percentage ("30%", "12.5%") for a focus position, else null. */
function percent(value) {
  return typeof value === 'string' && /^-?(?:\d+\.?\d*|\.\d+)%$/.test(value) ? value : null;
}

const WAVES = raw(
  '<svg class="bn-waves" viewBox="0 0 600 60" preserveAspectRatio="none" aria-hidden="true" focusable="false">' +
    '<path d="M0 30c50-18 100-18 150 0s100 18 150 0 100-18 150 0 100 18 150 0"/>' +
    '<path d="M0 46c50-14 100-14 150 0s100 14 150 0 100-14 150 0 100 14 150 0"/></svg>',
);

/** The decoration of a banner: "rings", "waves", "dots", "sun"; anything else gives nothing. */
export function decoration(name) {
  switch (name) {
    case 'rings':
      return html`<span class="bn-rings" aria-hidden="true"></span>`;
    case 'waves':
      return WAVES;
    case 'dots':
      return html`<span class="bn-dots" aria-hidden="true"></span>`;
    case 'sun':
      return html`<span class="bn-sun" aria-hidden="true"></span>`;
    default:
      return '';
  }
}

/** The picture a banner asks for (before it is checked). */
function bannerImage(banner, item, style) {
  if (banner.image) return banner.image;
  const about = item?.about;
  if (style.large) return about?.image_large || about?.image || null;
  return about?.image || null;
}

/**
 * One banner, or "" when it has neither an item nor an address.
 * @param {object} banner a row of the banners table
 */
export function bannerBlock(banner) {
  if (!banner || typeof banner !== 'object') return '';
  const texts = (currentLang === 'en' ? banner.en : banner.fr) ?? {};
  const item = banner.product ? findItem(banner.product) : null;
  const address = banner.url ? safeLinkUrl(currentLang === 'en' ? banner.url.en : banner.url.fr) : null;
  if (!item && !address) return '';
  const style = banner.style && typeof banner.style === 'object' ? banner.style : {};
  const layout = word(style.layout) ?? 'tilt';
  const theme = word(style.theme) ?? 'accent';
  const accent = hexOr(item?.accent, FALLBACK_ACCENT);
  const deep = hexOr(item?.accent_deep, FALLBACK_DEEP);
  const colours = bannerColours(theme, accent, deep);
  const image = layout === 'type' ? null : shownImage(bannerImage(banner, item, style));
  const focus = typeof style.focus === 'string' && style.focus.trim() ? style.focus.trim().split(/\s+/) : ['50%', '50%'];
  const fx = percent(focus[0]);
  const fy = percent(focus[1] ?? '50%');
  const zoom = style.zoom === undefined || style.zoom === null ? 1 : safeNumber(style.zoom);

  let media = '';
  if (image) {
    const img = html`<img src="${image}" alt="" decoding="sync" draggable="false">`;
    if (layout === 'window') media = html`<div class="bn-media bn-win" aria-hidden="true"><div class="bn-win-bar"></div>${img}</div>`;
    else if (layout === 'tilt') media = html`<div class="bn-media bn-tilt" aria-hidden="true">${img}</div>`;
    else if (layout === 'mirl') media = html`<div class="bn-media bn-mirl" aria-hidden="true">${img}</div>`;
    else media = html`<div class="bn-media bn-${layout}" aria-hidden="true">${img}</div>`;
  }

  const cta = word(style.cta) ?? 'solid';
  const ctaTarget = address ? attr('data-open', address) : attr('data-goto', item.id);
  const act = html`<div class="bn-act">${texts.badge ? html`<span class="bn-badge">${texts.badge}</span>` : ''}<button type="button" class="btn bn-cta bn-cta-${cta}"${ctaTarget}>${texts.cta ?? ''}${
    cta === 'link' ? ' →' : ''
  }</button></div>`;
  const after = layout === 'tilt' || layout === 'mirl' || layout === 'window';
  const points = Array.isArray(texts.points) ? texts.points : [];
  const text = html`<div class="bn-text">${texts.eyebrow ? html`<p class="bn-eyebrow">${texts.eyebrow}</p>` : ''}<h3>${texts.title ?? ''}</h3>${
    texts.lead ? html`<p>${texts.lead}</p>` : ''
  }${points.length ? html`<ul class="bn-points">${points.map((p) => html`<li>${p}</li>`)}</ul>` : ''}${after ? '' : act}</div>`;

  const classes = ['bn', `bn-L-${layout}`, `bn-T-${theme}`, colours.light ? 'light' : 'dark'];
  if (!image && layout !== 'type') classes.push('bn-noimg');
  const styleText = [
    `background: ${colours.bg}`,
    `--bn-cover: ${colours.cover}`,
    `--bn-accent: ${accent}`,
    fx ? `--fx: ${fx}` : null,
    fy ? `--fy: ${fy}` : null,
    zoom !== null ? `--z: ${zoom}` : null,
    colours.eyebrow ? `--bn-eyebrow: ${colours.eyebrow}` : null,
  ]
    .filter(Boolean)
    .join('; ');
  const deco = style.deco === undefined || style.deco === null ? (layout === 'tilt' ? 'sun' : 'none') : style.deco;
  return html`<div class="${classes.join(' ')}" style="${styleText}">${decoration(deco)}${
    layout === 'type' && item ? html`<span class="bn-word" aria-hidden="true">${item.name}</span>` : ''
  }${media}${text}${after ? act : ''}</div>`;
}
