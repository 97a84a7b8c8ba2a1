#!/usr/bin/env node
// A local stand-in of the hosted backend for the tests and the demo: authentication,
// REST reads, the remote procedure and the Edge Functions the page calls, on loopback, with
// its state in memory and test controls under /__standin/.
import { createServer } from 'node:http';
import { createServer as createTlsServer } from 'node:https';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { createAuth, makeUser, publicUser } from './lib/auth.mjs';
import { createRest } from './lib/rest.mjs';
import { createFunctions } from './lib/functions.mjs';
import { completeControl, describeItem } from './lib/purchases.mjs';
import { demoDir, loadData } from './lib/data.mjs';
import { isObject, parseJson, readBody, sendJson } from './lib/http.mjs';
import { decodeJwt, signJwt } from './lib/jwt.mjs';
import { startMedia } from './lib/media.mjs';

export const DEFAULT_PORT = 54321;
export const DEFAULT_ORIGINS = ['mirl://localhost', 'http://127.0.0.1:1420'];
const CONTROL = '/__standin';
const LOG_LIMIT = 2000;

function defaultConfig(siteUrls) {
  return {
    confirmEmail: true,
    tokenLifetime: 3600,
    siteUrls,
    google: { email: null, name: 'Demo Google', error: null },
  };
}

/** What the request log keeps of a body: passwords are never recorded. */
function loggable(body) {
  if (!isObject(body)) return body;
  const out = {};
  for (const [k, v] of Object.entries(body)) out[k] = /password/i.test(k) && typeof v === 'string' ? `<${v.length} characters>` : loggable(v);
  return out;
}

/**
 * Starts the stand-in. Options: port (default 54321; 0 for any free port), dataDirs (demo
 * data folders, later ones win), anonKey (the build's anonymous key; made here when absent),
 * origins (extra page origins admitted by CORS), siteUrls (the maker's sites whose return
 * pages are allowed), demoPassword (the demo account's password; random when absent), tls
 * ({ cert, key }: PEM texts; the stand-in then answers over https, as the hosted backend does),
 * purchaseUrl (the origin of the catalogue's buy addresses; the stand-in's own by default),
 * mediaPort (with tls: the port of the https server of the demo's images; none by default),
 * onMail (called with each e-mail the stand-in sends).
 * Resolves to { url, anonKey, demo: { email, password }, mediaUrl, close, state }.
 */
export async function startStandin(options = {}) {
  const standin = {
    secret: randomBytes(32),
    url: '',
    anonKey: '',
    origins: new Set([...DEFAULT_ORIGINS, ...(options.origins ?? [])]),
    dataDirs: options.dataDirs ?? [demoDir],
    data: null,
    demo: null,
    state: null,
    purchaseUrl: options.purchaseUrl ?? null,
    onMail: options.onMail ?? null,
  };
  const siteUrls = options.siteUrls ?? ['http://127.0.0.1:54330', 'https://kestrune.com'];

  function reset() {
    standin.data = loadData(standin.dataDirs);
    const accounts = standin.data.accounts;
    standin.state = {
      secret: standin.secret,
      config: defaultConfig(siteUrls),
      users: new Map(),
      accounts: new Map(),
      sessions: new Map(),
      refreshTokens: new Map(),
      codes: new Map(),
      mailTokens: new Map(),
      mail: [],
      faults: [],
      log: [],
      logCount: 0,
    };
    standin.demo = null;
    for (const entry of accounts.users ?? []) {
      const password = entry.demo ? (options.demoPassword ?? randomBytes(9).toString('base64url')) : entry.password;
      const user = makeUser({ email: entry.email, password, confirmed: entry.confirmed !== false, metadata: entry.user_metadata ?? {} });
      standin.addUser(user, entry);
      if (entry.demo) standin.demo = { email: user.email, password };
    }
    standin.state.config.google.email = accounts.google_email ?? standin.demo?.email ?? 'google@kestrune.test';
  }

  standin.userByEmail = (email) => standin.state.users.get(String(email ?? '').toLowerCase()) ?? null;
  standin.userById = (id) => [...standin.state.users.values()].find((u) => u.id === id) ?? null;
  standin.addUser = (user, entry = {}) => {
    standin.state.users.set(user.email, user);
    const defaults = structuredClone(standin.data.accounts.defaults ?? {});
    const own = structuredClone(entry);
    standin.state.accounts.set(user.id, {
      prefs: { news_opt_in: true, beta_opt_in: false, ...defaults.prefs, ...own.prefs },
      owned: own.owned ?? defaults.owned ?? [],
      purchases: own.purchases ?? defaults.purchases ?? [],
      credits: own.credits ?? defaults.credits ?? null,
      services: own.services ?? defaults.services ?? {},
      journal: own.journal ?? [],
    });
  };
  standin.accountOf = (user) => standin.state.accounts.get(user.id);
  standin.journalOf = (user) => standin.accountOf(user).journal;

  reset();
  const auth = createAuth(standin);
  const rest = createRest(standin, auth);
  const functions = createFunctions(standin, auth);

  function corsHeaders(req) {
    const origin = req.headers.origin;
    if (!origin || !standin.origins.has(origin)) return {};
    return {
      'Access-Control-Allow-Origin': origin,
      Vary: 'Origin',
      'Access-Control-Expose-Headers': 'Content-Range, X-Supabase-Api-Version, X-Relay-Error',
    };
  }

  function checkApiKey(req) {
    const key = req.headers.apikey;
    if (key === undefined) return 'No API key found in request';
    if (key !== standin.anonKey) return 'Invalid API key';
    return null;
  }

  async function control(req, res, path, query, body) {
    const state = standin.state;
    const route = `${req.method} ${path}`;
    switch (route) {
      case 'GET /health':
        return sendJson(res, 200, { ok: true });
      case 'POST /reset':
        reset();
        return sendJson(res, 200, { ok: true, demo: standin.demo });
      case 'GET /state':
        return sendJson(res, 200, {
          config: state.config,
          users: [...state.users.values()].map((u) => ({ ...publicUser(u), account: standin.accountOf(u) })),
          sessions: state.sessions.size,
          mail: state.mail.length,
          faults: state.faults,
        });
      case 'PATCH /config':
        if (!isObject(body)) return sendJson(res, 400, { error: 'an object is expected' });
        for (const [k, v] of Object.entries(body)) {
          if (!(k in state.config)) return sendJson(res, 400, { error: `unknown setting ${k}` });
          state.config[k] = isObject(v) && isObject(state.config[k]) ? { ...state.config[k], ...v } : v;
        }
        return sendJson(res, 200, state.config);
      case 'POST /users': {
        if (!isObject(body) || typeof body.email !== 'string') return sendJson(res, 400, { error: 'email is required' });
        if (standin.userByEmail(body.email)) return sendJson(res, 409, { error: 'user exists' });
        const user = makeUser({ email: body.email, password: body.password ?? null, confirmed: body.confirmed !== false, metadata: body.user_metadata ?? {} });
        standin.addUser(user, body);
        return sendJson(res, 201, publicUser(user));
      }
      case 'PATCH /account': {
        const user = standin.userByEmail(query.get('email'));
        if (!user) return sendJson(res, 404, { error: 'no such user' });
        if (!isObject(body)) return sendJson(res, 400, { error: 'an object is expected' });
        const account = standin.accountOf(user);
        for (const [k, v] of Object.entries(body)) {
          if (!(k in account)) return sendJson(res, 400, { error: `unknown field ${k}` });
          account[k] = k === 'prefs' ? { ...account.prefs, ...v } : v;
        }
        return sendJson(res, 200, account);
      }
      case 'POST /revoke': {
        const user = standin.userByEmail(body?.email);
        if (!user) return sendJson(res, 404, { error: 'no such user' });
        for (const [id, s] of state.sessions) if (s.userId === user.id) state.sessions.delete(id);
        return sendJson(res, 200, { ok: true });
      }
      case 'POST /complete': {
        const { status, body: answer } = completeControl(standin, body);
        return sendJson(res, status, answer);
      }
      case 'GET /item': {
        const item = describeItem(standin, query.get('item'), query.get('lang') === 'en' ? 'en' : 'fr');
        return item ? sendJson(res, 200, item) : sendJson(res, 404, { error: 'no such item' });
      }
      case 'GET /mail':
        return sendJson(res, 200, state.mail);
      case 'POST /faults': {
        const list = Array.isArray(body) ? body : [body];
        for (const f of list) {
          if (!isObject(f) || typeof f.path !== 'string') return sendJson(res, 400, { error: 'path is required' });
          state.faults.push({ method: null, status: null, body: null, delayMs: 0, drop: false, times: 1, ...f });
        }
        return sendJson(res, 200, state.faults);
      }
      case 'DELETE /faults':
        state.faults = [];
        return sendJson(res, 200, []);
      case 'GET /log': {
        const since = Number(query.get('since') ?? 0);
        return sendJson(res, 200, state.log.filter((e) => e.seq > since));
      }
      case 'DELETE /log':
        state.log = [];
        return sendJson(res, 200, []);
      default:
        return sendJson(res, 404, { error: `no control ${route}` });
    }
  }

  function matchFault(req, path) {
    const state = standin.state;
    const i = state.faults.findIndex(
      (f) => (!f.method || f.method === req.method) && (f.path.endsWith('*') ? path.startsWith(f.path.slice(0, -1)) : path === f.path),
    );
    if (i < 0) return null;
    const fault = state.faults[i];
    if (fault.times > 0 && --fault.times === 0) state.faults.splice(i, 1);
    return fault;
  }

  const handler = async (req, res) => {
    const url = new URL(req.url, 'http://standin');
    const path = url.pathname;
    const cors = corsHeaders(req);
    for (const [k, v] of Object.entries(cors)) res.setHeader(k, v);
    try {
      if (req.method === 'OPTIONS') {
        res.writeHead(204, {
          'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
          'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '*',
          'Access-Control-Max-Age': '600',
        });
        return res.end();
      }
      const text = await readBody(req);
      const body = parseJson(text);
      if (path.startsWith(`${CONTROL}/`)) return await control(req, res, path.slice(CONTROL.length), url.searchParams, body);

      const state = standin.state;
      const claims = decodeJwt((req.headers.authorization ?? '').replace(/^Bearer\s+/i, ''));
      const entry = {
        seq: ++state.logCount,
        method: req.method,
        path,
        query: Object.fromEntries(url.searchParams),
        headers: {
          accept: req.headers.accept ?? null,
          'content-type': req.headers['content-type'] ?? null,
          prefer: req.headers.prefer ?? null,
          origin: req.headers.origin ?? null,
        },
        auth: claims ? { role: claims.role ?? null, email: claims.email ?? null } : null,
        apikey: req.headers.apikey === standin.anonKey ? 'anon' : req.headers.apikey ? 'other' : null,
        body: loggable(body),
        status: null,
      };
      state.log.push(entry);
      if (state.log.length > LOG_LIMIT) state.log.shift();
      res.on('finish', () => {
        entry.status = res.statusCode;
      });

      const fault = matchFault(req, path);
      if (fault?.delayMs) await new Promise((r) => setTimeout(r, fault.delayMs));
      if (fault?.drop) {
        entry.status = 'dropped';
        return req.socket.destroy();
      }
      if (fault?.status) {
        const raw = typeof fault.body === 'string' ? fault.body : JSON.stringify(fault.body ?? {});
        res.writeHead(fault.status, { 'Content-Type': fault.contentType ?? 'application/json', 'Content-Length': Buffer.byteLength(raw), ...(fault.headers ?? {}) });
        return res.end(raw);
      }

      if (isObject(body) && 'invalid' in body && Object.keys(body).length === 1 && req.method !== 'GET') {
        return sendJson(res, 400, { code: 'bad_json', message: 'Could not parse request body as JSON', error: 'Paramètre invalide : corps.' });
      }
      // The e-mail links and the authorize step are opened in a browser, without the key.
      const browserStep = req.method === 'GET' && ['/auth/v1/verify', '/auth/v1/authorize', '/functions/v1/mirl-buy'].includes(path);
      if (!browserStep && /^\/(auth|rest|functions)\/v1\//.test(path)) {
        const problem = checkApiKey(req);
        if (problem) return sendJson(res, 401, { message: problem });
      }
      let m;
      if ((m = /^\/auth\/v1(\/.*)$/.exec(path))) {
        const handler = auth.handlers[`${req.method} ${m[1]}`];
        if (!handler) return sendJson(res, 404, { code: 'not_found', message: 'Not Found' });
        return handler(req, res, { body, query: url.searchParams });
      }
      if ((m = /^\/rest\/v1(\/.*)$/.exec(path))) return await rest(req, res, { path: m[1], query: url.searchParams, body });
      if ((m = /^\/functions\/v1(\/.*)$/.exec(path))) return functions(req, res, { path: m[1], body, query: url.searchParams });
      return sendJson(res, 404, { message: 'Not Found' });
    } catch (err) {
      if (!res.headersSent) sendJson(res, err.status ?? 500, { error: 'Erreur du serveur. Réessaie dans un instant.', code: 'server', detail: String(err?.message ?? err) });
      else res.destroy();
    }
  };
  const server = options.tls ? createTlsServer(options.tls, handler) : createServer(handler);

  const port = options.port ?? DEFAULT_PORT;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve();
    });
  });
  standin.url = `${options.tls ? 'https' : 'http'}://127.0.0.1:${server.address().port}`;
  const media = options.tls && options.mediaPort !== undefined ? await startMedia(standin, { port: options.mediaPort, tls: options.tls }) : null;
  standin.anonKey =
    options.anonKey ??
    signJwt({ iss: 'supabase-demo', ref: 'standin', role: 'anon', iat: Math.floor(Date.now() / 1000), exp: 2080123200 }, standin.secret);
  const sockets = new Set();
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  return {
    get url() {
      return standin.url;
    },
    get anonKey() {
      return standin.anonKey;
    },
    get demo() {
      return standin.demo;
    },
    get state() {
      return standin.state;
    },
    mediaUrl: media?.url ?? null,
    addOrigin: (origin) => standin.origins.add(origin),
    /** Buy addresses from now on on this origin (a front of the purchase function). */
    setPurchaseUrl: (url) => {
      standin.purchaseUrl = url;
    },
    close: () =>
      Promise.all([
        new Promise((resolve) => {
          for (const s of sockets) s.destroy();
          server.close(() => resolve());
        }),
        media?.close(),
      ]),
  };
}

/** One line telling a sent mail: its recipient, its subject and its link. */
export function mailLine(mail) {
  return `mail: to ${mail.to} · ${mail.subject} · ${mail.link}`;
}

function parseArgs(argv) {
  const opts = { dataDirs: [demoDir], origins: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--port') opts.port = Number(next());
    else if (a === '--data') opts.dataDirs.push(next());
    else if (a === '--anon-key') opts.anonKey = next();
    else if (a === '--origin') opts.origins.push(next());
    else if (a === '--site') (opts.siteUrls ??= []).push(next());
    else if (a === '--demo-password') opts.demoPassword = next();
    else if (a === '--cert') (opts.tlsFiles ??= {}).cert = next();
    else if (a === '--key') (opts.tlsFiles ??= {}).key = next();
    else if (a === '--purchase-url') opts.purchaseUrl = next();
    else if (a === '--media-port') opts.mediaPort = Number(next());
    else if (a === '--print-mail') opts.printMail = true;
    else throw new Error(`unknown argument ${a}`);
  }
  return opts;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
    if (opts.anonKey === undefined && process.env.MIRL_ANON_KEY) opts.anonKey = process.env.MIRL_ANON_KEY;
    if (opts.demoPassword === undefined && process.env.MIRL_DEMO_PASSWORD) opts.demoPassword = process.env.MIRL_DEMO_PASSWORD;
    if (opts.tlsFiles) {
      if (!opts.tlsFiles.cert || !opts.tlsFiles.key) throw new Error('--cert and --key go together');
      opts.tls = { cert: readFileSync(opts.tlsFiles.cert), key: readFileSync(opts.tlsFiles.key) };
    }
    if (opts.mediaPort !== undefined && !opts.tls) throw new Error('--media-port needs --cert and --key: images are served over https');
    // Each mail on its own line, for the terminal of whoever runs the demo.
    if (opts.printMail) opts.onMail = (mail) => console.log(mailLine(mail));
  } catch (err) {
    console.error(`backend-standin: ${err.message}`);
    process.exit(2);
  }
  const s = await startStandin(opts);
  // A password the caller chose is not written out again; a random one has to be.
  const demo = s.demo && opts.demoPassword !== undefined ? { email: s.demo.email } : s.demo;
  console.log(JSON.stringify({ url: s.url, anonKey: s.anonKey, demo, ...(s.mediaUrl ? { mediaUrl: s.mediaUrl } : {}) }));
  for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => s.close().then(() => process.exit(0)));
}
