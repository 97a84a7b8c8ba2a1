#!/usr/bin/env node
// A local stand-in of the payment provider and of the Yselle billing service, for the demo and
// the tests. Over https on loopback, with a certificate authority and a server certificate
// made by openssl at the first run (kept in the state folder; trusted only by the builds and
// tests that are handed the certificate):
//
//   payment pages  https://<payment host>:<port>/c/pay/<item>   a page on which the purchase
//                  is paid ("Payer") or abandoned ("Annuler"); paying tells the backend
//                  stand-in (POST /__standin/complete), and both lead to a return page of the
//                  maker's site: /compte/?achat=ok or /compte/?achat=annule
//                  (/en/account/?purchase=ok|cancelled for an English buyer)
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
import { createServer as createHttpsServer } from 'node:https';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const DEFAULTS = Object.freeze({
  paymentHost: '127.0.0.13',
  paymentPort: 54341,
  billingHost: '127.0.0.1',
  billingPort: 54331,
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

function payPage({ item, email, english }) {
  const title = english ? 'Secure payment' : 'Paiement sécurisé';
  return `<!doctype html><html lang="${english ? 'en' : 'fr'}"><head><meta charset="utf-8"><title>${title}</title>
<style>body{font:16px system-ui,sans-serif;margin:0;background:#f6f4ef;color:#10232b}
#pay{position:fixed;top:0;left:0;width:100vw;height:60vh;border:0;background:#10232b;color:#fff;font:700 28px system-ui,sans-serif;cursor:pointer}
main{position:fixed;top:60vh;left:0;right:0;padding:16px 24px}
#cancel{font:inherit;padding:10px 18px;border-radius:9px;border:1px solid #10232b;background:#fff;cursor:pointer}</style></head>
<body><form method="post" action="/c/pay/${esc(item)}/complete"><input type="hidden" name="email" value="${esc(email)}"><input type="hidden" name="lang" value="${english ? 'en' : 'fr'}">
<button id="pay" type="submit">${english ? 'Pay' : 'Payer'}</button>
<main><h1>${title}</h1><p>${esc(item)}</p><p>${esc(email)}</p><button id="cancel" type="submit" formaction="/c/pay/${esc(item)}/cancel">${english ? 'Cancel' : 'Annuler'}</button></main></form>
</body></html>`;
}

function returnAddress(siteUrl, english, ok) {
  const base = siteUrl.replace(/\/$/, '');
  if (english) return `${base}/en/account/?purchase=${ok ? 'ok' : 'cancelled'}`;
  return `${base}/compte/?achat=${ok ? 'ok' : 'annule'}`;
}

/**
 * Starts the payment pages, the billing service and (with sitePort) the return pages.
 * Options: stateDir (certificates; required), standinUrl, siteUrl, paymentHost, paymentPort,
 * billingHost, billingPort (0 for any free port), sitePort (null: no return-page server).
 * Resolves to { paymentUrl, billingUrl, siteUrl, certificates, requests, close }.
 */
export async function startPaymentStandin(options = {}) {
  const o = { ...DEFAULTS, sitePort: null, ...options };
  if (!o.stateDir) throw new Error('stateDir is required');
  const certificates = ensureCertificates(o.stateDir);
  const tls = { cert: readFileSync(certificates.cert), key: readFileSync(certificates.key) };
  const requests = [];
  const control = async (method, path, body) => {
    const res = await fetch(`${o.standinUrl}/__standin${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: res.status, body: await res.json().catch(() => null) };
  };
  const state = { paymentUrl: '', billingUrl: '', siteUrl: o.siteUrl };

  async function payment(req, res, url) {
    const m = /^\/c\/pay\/([^/]+)(?:\/(complete|cancel))?$/.exec(url.pathname);
    if (!m || !ITEM.test(m[1])) return sendHtml(res, 404, '<p>Page inconnue.</p>');
    const item = m[1];
    if (!m[2]) {
      if (req.method !== 'GET') return send(res, 405, '');
      const english = url.searchParams.get('locale') === 'en';
      return sendHtml(res, 200, payPage({ item, email: url.searchParams.get('prefilled_email') ?? '', english }));
    }
    if (req.method !== 'POST') return send(res, 405, '');
    const form = new URLSearchParams(await readBody(req));
    const english = form.get('lang') === 'en';
    if (m[2] === 'complete') {
      const done = await control('POST', '/complete', { email: form.get('email'), item });
      if (done.status !== 200) return sendHtml(res, 400, `<p>${esc(done.body?.error ?? 'Paiement refusé.')}</p>`);
    }
    return send(res, 303, '', { Location: returnAddress(state.siteUrl, english, m[2] === 'complete') });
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
  const numbers = new Set(['--payment-port', '--billing-port', '--site-port']);
  const keys = {
    '--state': 'stateDir',
    '--standin': 'standinUrl',
    '--site': 'siteUrl',
    '--payment-host': 'paymentHost',
    '--payment-port': 'paymentPort',
    '--billing-host': 'billingHost',
    '--billing-port': 'billingPort',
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
  console.log(JSON.stringify({ paymentUrl: s.paymentUrl, billingUrl: s.billingUrl, siteUrl: s.siteUrl, certificate: s.certificates.cert, ca: s.certificates.ca }));
  for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => s.close().then(() => process.exit(0)));
}
