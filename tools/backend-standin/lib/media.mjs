// The demo's images: the pictures of the catalogue's about texts, banners and news posts,
// drawn here from the demo data (each item's name, colours and tagline) as small SVG files and
// served over https on a port of their own, as the maker's media host serves them to the page
// (which shows https images only). An address names its item, its kind and its language:
// /media/<id>[-news]-<fr|en>[-large].svg.
import { createServer } from 'node:https';

const NAME = /^\/media\/([a-z0-9]+)(-news)?-(fr|en)(-large)?\.svg$/;
const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' };
const esc = (v) => String(v ?? '').replace(/[&<>"']/g, (c) => ENTITIES[c]);
const colour = (v, fallback) => (/^#[0-9a-fA-F]{6}$/.test(v ?? '') ? v : fallback);

/** The catalogue product or showcase item with this id: { name, accent, deep, tagline } or null. */
function itemOf(data, id, lang) {
  const product = (data.catalog?.products ?? []).find((p) => p.id === id);
  const row = product ?? (data.mirl_showcase?.rows ?? []).find((r) => r.id === id);
  if (!row) return null;
  const tagline = lang === 'en' ? (row.tagline_en ?? row.tagline) : (row.tagline ?? row.tagline_en);
  return { name: row.name, accent: colour(row.accent, '#FFC94D'), deep: colour(row.accent_deep, '#94752D'), tagline: tagline ?? '' };
}

/** A small number from a text, so that each item's picture has its own shape. */
function seed(text) {
  let h = 7;
  for (const c of text) h = (h * 31 + c.codePointAt(0)) % 9973;
  return h;
}

/** Knobs of a plug-in's panel: a ring, its value arc's end and a pointer. */
function knobs(count, y, spread, s, accent) {
  const out = [];
  for (let i = 0; i < count; i++) {
    const cx = 200 + (i * spread) / Math.max(1, count - 1);
    const turn = ((s * (i + 3)) % 270) - 135;
    const a = ((turn - 90) * Math.PI) / 180;
    const x = (cx + 46 * Math.cos(a)).toFixed(1);
    const yy = (y + 46 * Math.sin(a)).toFixed(1);
    out.push(
      `<circle cx="${cx}" cy="${y}" r="58" fill="#0d1b22" stroke="${accent}" stroke-width="6" stroke-opacity=".55"/>`,
      `<line x1="${cx}" y1="${y}" x2="${x}" y2="${yy}" stroke="#fff" stroke-width="8" stroke-linecap="round"/>`,
    );
  }
  return out.join('');
}

/** A wave across the picture, its shape taken from the seed. */
function wave(s, y, height) {
  const points = [];
  for (let x = 0; x <= 1600; x += 40) {
    const v = Math.sin((x / 1600) * Math.PI * (3 + (s % 4)) + s) * Math.sin((x / 1600) * Math.PI);
    points.push(`${x},${(y + v * height).toFixed(1)}`);
  }
  return `M${points.join(' L')}`;
}

/**
 * The SVG picture at `path` (an address path as above), or null when it names nothing the data
 * know. A product's picture is its panel (knobs and a wave in its colours, its name and tagline
 * in the language of the address); a news picture is a wide wave with the name; the large form
 * adds detail for the enlarged view.
 */
export function drawImage(data, path) {
  const m = NAME.exec(path);
  if (!m) return null;
  const [, id, news, lang, large] = m;
  const item = itemOf(data, id, lang);
  if (!item) return null;
  const s = seed(id);
  const parts = [
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1600 1000" width="1600" height="1000">`,
    `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${item.accent}"/><stop offset="1" stop-color="${item.deep}"/></linearGradient></defs>`,
    `<rect width="1600" height="1000" fill="url(#g)"/>`,
  ];
  if (news) {
    for (let i = 0; i < (large ? 6 : 3); i++) {
      parts.push(`<path d="${wave(s + i * 5, 520 + i * 70, 150 - i * 18)}" fill="none" stroke="#fff" stroke-opacity="${(0.7 - i * 0.1).toFixed(2)}" stroke-width="${10 - i}"/>`);
    }
    parts.push(`<circle cx="${1250 + (s % 120)}" cy="240" r="120" fill="#fff" fill-opacity=".18"/>`);
    parts.push(`<text x="110" y="250" font-family="sans-serif" font-size="130" font-weight="700" fill="#fff">${esc(item.name)}</text>`);
  } else {
    parts.push(`<rect x="110" y="110" width="1380" height="780" rx="48" fill="#0b171d" fill-opacity=".82"/>`);
    parts.push(`<text x="180" y="230" font-family="sans-serif" font-size="84" font-weight="700" fill="#fff">${esc(item.name)}</text>`);
    parts.push(`<text x="182" y="300" font-family="sans-serif" font-size="40" fill="#fff" fill-opacity=".75">${esc(item.tagline)}</text>`);
    parts.push(`<path d="${wave(s, 450, 70)}" fill="none" stroke="${item.accent}" stroke-width="8" transform="translate(180 0) scale(.78 1)"/>`);
    parts.push(knobs(large ? 6 : 4, 700, 1200, s, item.accent));
  }
  parts.push('</svg>');
  return parts.join('');
}

/**
 * Serves the pictures over https on 127.0.0.1:`port` (0 for any free port) with the stand-in's
 * certificate. Resolves to { url, close }.
 */
export async function startMedia(standin, { port, tls }) {
  const server = createServer(tls, (req, res) => {
    const path = new URL(req.url, 'https://media').pathname;
    const svg = req.method === 'GET' || req.method === 'HEAD' ? drawImage(standin.data, path) : null;
    if (svg === null) {
      res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': 9 });
      return res.end('Not Found');
    }
    const body = Buffer.from(svg);
    res.writeHead(200, { 'Content-Type': 'image/svg+xml', 'Content-Length': body.length, 'Cache-Control': 'public, max-age=3600' });
    res.end(req.method === 'HEAD' ? undefined : body);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve();
    });
  });
  return {
    url: `https://127.0.0.1:${server.address().port}/media/`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
