// Markup built from strings. `html` is a tagged template: every interpolated value is escaped
// unless it is page-made markup marked with `raw()` (or the result of another `html`), so
// values from the backend, the native side, storage, the user or an address can only reach
// the page as text. The attribute helpers validate values that go into `style`, `src` and
// `href`; an unsafe value gives null, and `attr` then leaves the attribute out.

/** Page-made markup: inserted by `html` as it is. */
export class Markup {
  /** @param {string} text */
  constructor(text) {
    this.text = text;
  }

  toString() {
    return this.text;
  }
}

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/**
 * The value's text with & < > " ' replaced by their entities; null and undefined give "".
 * @param {unknown} value
 * @returns {string}
 */
export function escapeHtml(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

/**
 * Marks a text as page-made markup. Never wrap a value that came from outside the page.
 * @param {string | Markup} text
 * @returns {Markup}
 */
export function raw(text) {
  return text instanceof Markup ? text : new Markup(text === null || text === undefined ? '' : String(text));
}

function piece(value) {
  if (value === null || value === undefined || value === false) return '';
  if (value instanceof Markup) return value.text;
  if (Array.isArray(value)) return value.map(piece).join('');
  return escapeHtml(value);
}

/**
 * Tagged template: `html\`<b>${name}</b>\``. Interpolated values are escaped; `Markup`
 * values (from `raw` or `html`) go in as they are; arrays are joined (each element by the
 * same rules); null, undefined and false give "".
 * @returns {Markup}
 */
export function html(strings, ...values) {
  let out = strings[0];
  for (let i = 0; i < values.length; i++) out += piece(values[i]) + strings[i + 1];
  return new Markup(out);
}

/**
 * The markup text of a value, by the same rules as an interpolation of `html`.
 * @param {unknown} value
 * @returns {string}
 */
export function markupText(value) {
  return piece(value);
}

/**
 * Escapes a value for use inside a CSS selector (an attribute value or an identifier), as
 * the browser's CSS.escape does; available without a DOM.
 * @param {unknown} value
 * @returns {string}
 */
export function cssEscape(value) {
  const s = String(value ?? '');
  let out = '';
  for (let i = 0; i < s.length; i++) {
    const code = s.charCodeAt(i);
    const ch = s[i];
    if (code === 0) out += '\uFFFD';
    else if ((code >= 0x1 && code <= 0x1f) || code === 0x7f) out += `\\${code.toString(16)} `;
    else if (i === 0 && code >= 0x30 && code <= 0x39) out += `\\${code.toString(16)} `;
    else if (i === 1 && code >= 0x30 && code <= 0x39 && s.charCodeAt(0) === 0x2d) out += `\\${code.toString(16)} `;
    else if (i === 0 && code === 0x2d && s.length === 1) out += `\\${ch}`;
    else if (code >= 0x80 || code === 0x2d || code === 0x5f || /[0-9A-Za-z]/.test(ch)) out += ch;
    else out += `\\${ch}`;
  }
  return out;
}

/**
 * A CSS colour in hexadecimal form (#rgb, #rgba, #rrggbb, #rrggbbaa), else null.
 * @param {unknown} value
 * @returns {string | null}
 */
export function safeColor(value) {
  return typeof value === 'string' && /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(value) ? value : null;
}

/**
 * A finite number (a number, or a text that is exactly a decimal number), else null.
 * @param {unknown} value
 * @returns {number | null}
 */
export function safeNumber(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && /^\s*-?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?\s*$/i.test(value)) {
    const n = Number(value);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

/**
 * A percentage for a width or a position: a finite number held to 0..100, else null.
 * @param {unknown} value
 * @returns {number | null}
 */
export function safePercent(value) {
  const n = safeNumber(value);
  return n === null ? null : Math.min(100, Math.max(0, n));
}

/**
 * An address an image may be drawn from (its `src`): https, a data:image/ address (raster or
 * SVG images only), or one of the page's own files under /assets/. Anything else gives null.
 * @param {unknown} value
 * @returns {string | null}
 */
export function safeImageUrl(value) {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (/^data:image\/(?:png|jpeg|jpg|gif|webp|avif|svg\+xml)[;,]/i.test(text)) return text;
  if (/^\/assets\/[^/\\]/.test(text) && !/[\\\s]/.test(text) && !text.includes('..')) return text;
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' || !url.hostname || url.username || url.password) return null;
  return url.href;
}

/**
 * An address from outside the page that may be handed to the system's opener (a button's
 * data-open): https with a host and without credentials. Anything else gives null.
 * @param {unknown} value
 * @returns {string | null}
 */
export function safeLinkUrl(value) {
  const url = safeImageUrl(value);
  return url && url.startsWith('https:') ? url : null;
}

/**
 * One attribute: ` name="value"` with the value escaped; true gives the bare ` name`; null,
 * undefined and false leave the attribute out.
 * @param {string} name
 * @param {unknown} value
 * @returns {Markup}
 */
export function attr(name, value) {
  if (value === null || value === undefined || value === false) return new Markup('');
  if (value === true) return new Markup(` ${name}`);
  return new Markup(` ${name}="${escapeHtml(value)}"`);
}
