#!/usr/bin/env node
// A local stand-in of the payment provider and of the Yselle billing service, for the demo and
// the tests. Over https on loopback, with a certificate authority and a server certificate
// made by openssl at the first run (kept in the state folder; trusted only by the builds and
// tests that are handed the certificate):
//
//   payment pages  https://<payment host>:<port>/c/pay/<item>   a page that shows what is
//                  bought, its price and the buyer's account (the address's prefilled_email,
//                  the only account that payment can credit, else a field to type it in),
//                  in the address's locale or else the browser's
//                  language; it is paid ("Payer" / "Pay") or abandoned ("Annuler" / "Cancel");
//                  paying tells the backend stand-in (POST /__standin/complete), and both lead
//                  to a return page of the maker's site: /compte/?achat=ok or
//                  /compte/?achat=annule (/en/account/?purchase=ok|cancelled in English)
//   purchase       https://<backend host>:<port>/functions/v1/mirl-buy   the backend
//                  stand-in's purchase function over https on the backend's own host, the
//                  form that the application's checkout window accepts: it answers what the
//                  stand-in's function answers (the redirection to the payment page)
//   billing        https://<billing host>:<port>/api/billing/checkout   the Yselle checkout:
//                  401 without a signed-in token, 409 for a second subscription, else
//                  {url} of the payment page "yselle-<plan key>"
//   return pages   http://<site>/compte/ and /en/account/ (when a site port is given)
//
// The items are those of the backend stand-in's checkout addresses: buy-<product, offer or
// product-premium>, offer-<offer>, plan-<plan id>, pennith-<plan key>, yselle-<plan key>.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer as createHttpsServer, request as httpsRequest } from 'node:https';
import { request as httpRequest } from 'node:http';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const DEFAULTS = Object.freeze({
  paymentHost: '127.0.0.13',
  paymentPort: 54341,
  billingHost: '127.0.0.1',
  billingPort: 54331,
  purchasePort: 54342,
  standinUrl: 'http://127.0.0.1:54321',
  siteUrl: 'http://127.0.0.1:54330',
});

const HOSTS = ['127.0.0.1', '127.0.0.11', '127.0.0.12', '127.0.0.13'];

/**
 * The certificate authority and the server certificate of the loopback hosts, made once in
 * `dir` with openssl. Answers the paths { ca, cert, key }.
 */
export function ensureCertificates(dir) {
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const f = (n) => join(dir, n);
  const paths = { ca: f('ca.pem'), cert: f('server.pem'), key: f('server.key') };
  if (existsSync(paths.ca) && existsSync(paths.cert) && existsSync(paths.key)) return paths;
  const run = (...args) => execFileSync('openssl', args, { stdio: 'pipe' });
  const curve = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  run('req', '-x509', ...curve, '-keyout', f('ca.key'), '-out', paths.ca, '-days', '825', '-subj', '/CN=Mirl Local Payment CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  run('req', ...curve, '-keyout', paths.key, '-out', f('server.csr'), '-subj', '/CN=127.0.0.13');
  writeFileSync(
    f('server.ext'),
    `subjectAltName=${[...HOSTS.map((h) => `IP:${h}`), 'DNS:localhost'].join(',')}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`,
  );
  run('x509', '-req', '-in', f('server.csr'), '-CA', paths.ca, '-CAkey', f('ca.key'), '-CAcreateserial', '-out', paths.cert, '-days', '825',
    '-extfile', f('server.ext'));
  return paths;
}

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const esc = (v) => String(v ?? '').replace(/[&<>"']/g, (c) => ENTITIES[c]);
const ITEM = /^(buy|offer|plan|pennith|yselle)-[\w.-]{1,80}$/;

function send(res, status, body, headers = {}) {
  const data = Buffer.from(body);
  res.writeHead(status, { 'Content-Length': data.length, 'Cache-Control': 'no-store', ...headers });
  res.end(data);
}

const sendHtml = (res, status, body) =>
  send(res, status, body, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' http: https:" });
const sendJson = (res, status, value) => send(res, status, JSON.stringify(value), { 'Content-Type': 'application/json' });

function readBody(req, limit = 65536) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > limit) {
        reject(new Error('body too large'));
        req.destroy();
      } else chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

/** The e-mail address in a bearer token's claims (the stand-in's JWT), or null. */
export function tokenEmail(authorization) {
  const token = /^Bearer\s+([\w-]+\.([\w-]+)\.[\w-]+)$/.exec(String(authorization ?? ''));
  if (!token) return null;
  try {
    const claims = JSON.parse(Buffer.from(token[2], 'base64url').toString('utf8'));
    return typeof claims.email === 'string' && claims.email ? claims.email : null;
  } catch {
    return null;
  }
}

const TEXTS = {
  fr: {
    title: 'Paiement sécurisé',
    order: 'Ta commande',
    total: 'Total',
    month: 'par mois',
    year: 'par an',
    account: 'Compte Kestrune',
    emailLabel: 'Adresse e-mail de ton compte',
    pay: 'Payer',
    cancel: 'Annuler',
    note: "Page de paiement locale de la démo : aucune carte n'est demandée et rien n'est débité.",
    unknownAccount: "Aucun compte Kestrune n'utilise cette adresse.",
    refused: 'Paiement refusé.',
    unknownPage: 'Page inconnue.',
  },
  en: {
    title: 'Secure payment',
    order: 'Your order',
    total: 'Total',
    month: 'per month',
    year: 'per year',
    account: 'Kestrune account',
    emailLabel: "Your account's e-mail address",
    pay: 'Pay',
    cancel: 'Cancel',
    note: 'Local payment page of the demo: no card is asked for and nothing is charged.',
    unknownAccount: 'No Kestrune account uses this address.',
    refused: 'Payment refused.',
    unknownPage: 'Unknown page.',
  },
};

/**
 * The buyer's language: the address's locale ("en" or "fr", as the checkout addresses carry
 * it), else the first language the browser asks for (French for fr, fr-FR..., else English).
 */
export function pageLanguage(locale, acceptLanguage) {
  if (locale === 'en' || locale === 'fr') return locale;
  const first = String(acceptLanguage ?? '').split(',')[0].trim();
  return /^fr\b/i.test(first) ? 'fr' : 'en';
}

/** A price in euros as the buyer's language writes it ("49,00 €", "€49.00"). */
export function formatPrice(eur, lang) {
  if (typeof eur !== 'number' || !Number.isFinite(eur)) return '';
  return new Intl.NumberFormat(lang === 'en' ? 'en-IE' : 'fr-FR', { style: 'currency', currency: 'EUR' }).format(eur);
}

// The page's layout keeps fixed heights, so that its parts sit at the same place in every
// language and font (the window tests click the pay button at (280, 420) of a 560 × 780 window).
const PAGE_STYLE = `*{box-sizing:border-box}
body{margin:0;font:15px/1.4 sans-serif;background:#eef1f4;color:#1a2b33}
header{height:64px;display:flex;align-items:center;gap:10px;padding:0 28px;background:#10232b;color:#fff}
header b{font-size:17px}header span{margin-left:auto;font-size:13px;opacity:.8}
main{max-width:520px;margin:0 auto;padding:20px 20px 0}
.order{height:176px;overflow:hidden;background:#fff;border-radius:12px;padding:16px 20px;box-shadow:0 1px 3px #0002}
.order h2{margin:0 0 10px;font-size:12px;letter-spacing:.06em;text-transform:uppercase;color:#5b6b73}
.item{display:flex;gap:12px;align-items:baseline}.item strong{font-size:19px}.item .price{margin-left:auto;font-weight:700}
.detail{margin:4px 0 0;color:#5b6b73;height:22px;overflow:hidden}
.total{display:flex;margin-top:18px;padding-top:12px;border-top:1px solid #dfe4e8;font-weight:700;font-size:18px}.total span:last-child{margin-left:auto}
.account{height:92px;margin-top:16px;overflow:hidden}
.account label,.account p{display:block;margin:0 0 6px;font-size:13px;color:#5b6b73}
.account .email{font-weight:700;color:#1a2b33;font-size:15px}
input[type=email]{width:100%;height:40px;padding:0 12px;font:inherit;border:1px solid #9aa8b0;border-radius:8px;background:#fff}
.error{height:24px;margin:0;color:#b3261e;font-size:14px}
button{font:inherit;cursor:pointer;border-radius:10px;width:100%}
#pay{height:56px;border:0;background:#2f5bd3;color:#fff;font-size:18px;font-weight:700}
#pay:focus-visible,#cancel:focus-visible{outline:3px solid #f2b233;outline-offset:2px}
#cancel{height:44px;margin-top:12px;border:1px solid #9aa8b0;background:#fff;color:#1a2b33}
.note{margin:18px 0 0;font-size:12px;color:#5b6b73;text-align:center}`;

function payPage({ item, email, lang, what, error = '', typed = '' }) {
  const t = TEXTS[lang];
  const price = formatPrice(what.price_eur, lang);
  const per = what.interval ? ` ${t[what.interval]}` : '';
  // The account the address names goes with the payment (in the form's address), not typed.
  const named = email ? `?${esc(new URLSearchParams({ prefilled_email: email }))}` : '';
  const account = email
    ? `<p>${t.account}</p><p class="email">${esc(email)}</p>`
    : `<label for="email">${t.emailLabel}</label><input id="email" type="email" name="email" value="${esc(typed)}" required autocomplete="email" autofocus>`;
  return `<!doctype html><html lang="${lang}"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width"><title>${t.title}</title>
<style>${PAGE_STYLE}</style></head>
<body><header><b>Kestrune Audio</b><span>${t.title}</span></header>
<main><form method="post" action="/c/pay/${esc(item)}/complete${named}"><input type="hidden" name="lang" value="${lang}">
<section class="order"><h2>${t.order}</h2><div class="item"><strong>${esc(what.name)}</strong><span class="price">${esc(price)}${esc(per)}</span></div>
<p class="detail">${esc(what.detail)}</p><div class="total"><span>${t.total}</span><span>${esc(price)}</span></div></section>
<section class="account">${account}</section>
<p class="error" role="alert">${esc(error)}</p>
<button id="pay" type="submit"${email ? ' autofocus' : ''}>${t.pay}${price ? ` ${esc(price)}` : ''}</button>
<button id="cancel" type="submit" formnovalidate formaction="/c/pay/${esc(item)}/cancel">${t.cancel}</button>
<p class="note">${t.note}</p></form></main></body></html>`;
}

function returnAddress(siteUrl, english, ok) {
  const base = siteUrl.replace(/\/$/, '');
  if (english) return `${base}/en/account/?purchase=${ok ? 'ok' : 'cancelled'}`;
  return `${base}/compte/?achat=${ok ? 'ok' : 'annule'}`;
}

/**
 * Starts the payment pages, the billing service and (with sitePort) the return pages.
 * Options: stateDir (certificates; required), standinUrl, siteUrl, paymentHost, paymentPort,
 * billingHost, billingPort, purchaseHost (the backend stand-in's host by default), purchasePort
 * (each port 0 for any free port), sitePort (null: no return-page server).
 * Resolves to { paymentUrl, purchaseUrl, billingUrl, siteUrl, certificates, requests, close }.
 */
export async function startPaymentStandin(options = {}) {
  const o = { ...DEFAULTS, sitePort: null, ...options };
  if (!o.stateDir) throw new Error('stateDir is required');
  const certificates = ensureCertificates(o.stateDir);
  const tls = { cert: readFileSync(certificates.cert), key: readFileSync(certificates.key) };
  const requests = [];
  // The backend stand-in, over http or (as in the demo) over https with this same certificate.
  const ca = readFileSync(certificates.ca);
  const toStandin = (method, path, body) =>
    new Promise((resolve, reject) => {
      const url = new URL(path, o.standinUrl);
      const send = url.protocol === 'https:' ? httpsRequest : httpRequest;
      const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
      const req = send(url, { method, ca, headers: data ? { 'content-type': 'application/json', 'content-length': data.length } : {} }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString('utf8') }));
        res.on('error', reject);
      });
      req.on('error', reject);
      req.end(data ?? undefined);
    });
  const control = async (method, path, body) => {
    const res = await toStandin(method, `/__standin${path}`, body);
    let json = null;
    try {
      json = JSON.parse(res.text);
    } catch {
      json = null;
    }
    return { status: res.status, body: json };
  };
  const state = { paymentUrl: '', purchaseUrl: '', billingUrl: '', siteUrl: o.siteUrl };

  async function payment(req, res, url) {
    const m = /^\/c\/pay\/([^/]+)(?:\/(complete|cancel))?$/.exec(url.pathname);
    const unknown = (lang) => sendHtml(res, 404, `<!doctype html><meta charset="utf-8"><p>${TEXTS[lang].unknownPage}</p>`);
    if (!m || !ITEM.test(m[1])) return unknown(pageLanguage(null, req.headers['accept-language']));
    const item = m[1];
    if (!m[2]) {
      if (req.method !== 'GET') return send(res, 405, '');
      const lang = pageLanguage(url.searchParams.get('locale'), req.headers['accept-language']);
      const what = await control('GET', `/item?item=${encodeURIComponent(item)}&lang=${lang}`);
      if (what.status !== 200) return unknown(lang);
      return sendHtml(res, 200, payPage({ item, email: url.searchParams.get('prefilled_email') ?? '', lang, what: what.body }));
    }
    if (req.method !== 'POST') return send(res, 405, '');
    const form = new URLSearchParams(await readBody(req));
    const lang = form.get('lang') === 'en' ? 'en' : 'fr';
    if (m[2] === 'complete') {
      // A payment opened for a named account credits that account and no other.
      const named = url.searchParams.get('prefilled_email');
      const typed = (form.get('email') ?? '').trim();
      if (named && typed && typed.toLowerCase() !== named.toLowerCase()) {
        return sendHtml(res, 400, `<!doctype html><meta charset="utf-8"><p>${TEXTS[lang].refused}</p>`);
      }
      const email = named || typed;
      const done = await control('POST', '/complete', { email, item });
      if (done.status !== 200) {
        const what = await control('GET', `/item?item=${encodeURIComponent(item)}&lang=${lang}`);
        if (what.status !== 200) return sendHtml(res, 400, `<!doctype html><meta charset="utf-8"><p>${TEXTS[lang].refused}</p>`);
        // An address of no account: the page again, with the field to correct it.
        const error = done.status === 404 ? TEXTS[lang].unknownAccount : TEXTS[lang].refused;
        return sendHtml(res, 400, payPage({ item, email: named ?? '', lang, what: what.body, error, typed: named ? '' : email }));
      }
    }
    return send(res, 303, '', { Location: returnAddress(state.siteUrl, lang === 'en', m[2] === 'complete') });
  }

  /**
   * The backend's purchase function over https on the backend's own host: the request goes to
   * the backend stand-in's function as it came, and its answer (the redirection to the payment
   * page) comes back.
   */
  async function purchase(req, res, url) {
    if (url.pathname !== '/functions/v1/mirl-buy') return sendJson(res, 404, { error: 'Requested function was not found', code: 'NOT_FOUND' });
    const answer = await toStandin(req.method, `/functions/v1/mirl-buy${url.search}`);
    const location = answer.headers.location;
    return send(res, answer.status, answer.text, {
      'Content-Type': answer.headers['content-type'] ?? 'application/json',
      ...(location ? { Location: location } : {}),
    });
  }

  async function billing(req, res, url) {
    if (url.pathname !== '/api/billing/checkout' || req.method !== 'POST') return sendJson(res, 404, { error: 'not_found' });
    const email = tokenEmail(req.headers.authorization);
    if (!email) return sendJson(res, 401, { error: 'auth' });
    let body;
    try {
      body = JSON.parse(await readBody(req));
    } catch {
      return sendJson(res, 400, { error: 'bad_json' });
    }
    if (typeof body?.planKey !== 'string' || !/^[\w-]{1,40}$/.test(body.planKey)) return sendJson(res, 400, { error: 'plan' });
    const seen = await control('GET', '/state');
    const user = seen.body?.users?.find((u) => u.email === email.toLowerCase());
    if (!user) return sendJson(res, 401, { error: 'auth' });
    if (body.mode === 'subscription' && (user.account?.credits?.monthly_grant ?? 0) > 0) return sendJson(res, 409, { error: 'already_subscribed' });
    const pay = new URL(`${state.paymentUrl}/c/pay/yselle-${body.planKey}`);
    pay.searchParams.set('prefilled_email', email);
    return sendJson(res, 200, { url: pay.toString() });
  }

  function site(req, res, url) {
    if (url.pathname !== '/compte/' && url.pathname !== '/en/account/') return sendHtml(res, 404, '<p>Page inconnue.</p>');
    const english = url.pathname.startsWith('/en/');
    const ok = url.searchParams.get('achat') === 'ok' || url.searchParams.get('purchase') === 'ok';
    const text = english ? (ok ? 'Thank you! Your purchase shows in Kestrune Mirl.' : 'Payment cancelled.') : ok ? 'Merci ! Ton achat apparaît dans Kestrune Mirl.' : 'Paiement annulé.';
    return sendHtml(res, 200, `<!doctype html><meta charset="utf-8"><title>Kestrune</title><p>${esc(text)}</p>`);
  }

  const serve = (handler) => async (req, res) => {
    const url = new URL(req.url, 'https://local');
    requests.push({ method: req.method, path: url.pathname });
    try {
      await handler(req, res, url);
    } catch (err) {
      if (!res.headersSent) sendJson(res, 500, { error: String(err?.message ?? err) });
      else res.destroy();
    }
  };
  const listen = (server, host, port) =>
    new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, host, () => resolve(server.address().port));
    });

  const servers = [];
  const paymentServer = createHttpsServer(tls, serve(payment));
  servers.push(paymentServer);
  state.paymentUrl = `https://${o.paymentHost}:${await listen(paymentServer, o.paymentHost, o.paymentPort)}`;
  const purchaseServer = createHttpsServer(tls, serve(purchase));
  servers.push(purchaseServer);
  const purchaseHost = o.purchaseHost ?? new URL(o.standinUrl).hostname;
  state.purchaseUrl = `https://${purchaseHost}:${await listen(purchaseServer, purchaseHost, o.purchasePort)}`;
  const billingServer = createHttpsServer(tls, serve(billing));
  servers.push(billingServer);
  state.billingUrl = `https://${o.billingHost}:${await listen(billingServer, o.billingHost, o.billingPort)}`;
  if (o.sitePort !== null) {
    const siteServer = createHttpServer(serve(site));
    servers.push(siteServer);
    const siteHost = new URL(o.siteUrl).hostname;
    state.siteUrl = `http://${siteHost}:${await listen(siteServer, siteHost, o.sitePort)}`;
  }
  return {
    get paymentUrl() {
      return state.paymentUrl;
    },
    get billingUrl() {
      return state.billingUrl;
    },
    get purchaseUrl() {
      return state.purchaseUrl;
    },
    get siteUrl() {
      return state.siteUrl;
    },
    certificates,
    requests,
    close: () =>
      Promise.all(
        servers.map(
          (s) =>
            new Promise((resolve) => {
              s.closeAllConnections?.();
              s.close(() => resolve());
            }),
        ),
      ),
  };
}

function parseArgs(argv) {
  const opts = {};
  const numbers = new Set(['--payment-port', '--billing-port', '--purchase-port', '--site-port']);
  const keys = {
    '--state': 'stateDir',
    '--standin': 'standinUrl',
    '--site': 'siteUrl',
    '--payment-host': 'paymentHost',
    '--payment-port': 'paymentPort',
    '--billing-host': 'billingHost',
    '--billing-port': 'billingPort',
    '--purchase-host': 'purchaseHost',
    '--purchase-port': 'purchasePort',
    '--site-port': 'sitePort',
  };
  for (let i = 0; i < argv.length; i++) {
    const key = keys[argv[i]];
    if (!key || i + 1 >= argv.length) throw new Error(`unknown argument or missing value: ${argv[i]}`);
    opts[key] = numbers.has(argv[i]) ? Number(argv[++i]) : argv[++i];
  }
  return opts;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (err) {
    console.error(`payment-standin: ${err.message}`);
    process.exit(2);
  }
  const s = await startPaymentStandin(opts);
  console.log(JSON.stringify({ paymentUrl: s.paymentUrl, purchaseUrl: s.purchaseUrl, billingUrl: s.billingUrl, siteUrl: s.siteUrl, certificate: s.certificates.cert, ca: s.certificates.ca }));
  for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => s.close().then(() => process.exit(0)));
}
