// The REST interface (/rest/v1) for the reads the page makes: select, the filters eq, neq,
// gt, gte, lt, lte, is and in, order, limit and offset, single-row answers, and the remote
// procedure mirl_my_purchases. Row access follows the backend's rules: the public tables show
// to everyone; user_credits and the purchases only to their signed-in owner.
import { sendJson } from './http.mjs';

const PUBLIC_TABLES = ['mirl_showcase', 'mirl_news', 'mirl_banners'];

function pgError(res, status, code, message, details = null, hint = null) {
  sendJson(res, status, { code, details, hint, message });
}

function compare(a, b) {
  if (a === b) return 0;
  if (a === null || a === undefined) return 1;
  if (b === null || b === undefined) return -1;
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  return String(a) < String(b) ? -1 : 1;
}

const asText = (v) => (v === null || v === undefined ? null : String(v));

const FILTERS = {
  eq: (v, arg) => asText(v) === arg,
  neq: (v, arg) => asText(v) !== arg,
  gt: (v, arg) => v !== null && v !== undefined && compare(typeof v === 'number' ? v : String(v), typeof v === 'number' ? Number(arg) : arg) > 0,
  gte: (v, arg) => v !== null && v !== undefined && compare(typeof v === 'number' ? v : String(v), typeof v === 'number' ? Number(arg) : arg) >= 0,
  lt: (v, arg) => v !== null && v !== undefined && compare(typeof v === 'number' ? v : String(v), typeof v === 'number' ? Number(arg) : arg) < 0,
  lte: (v, arg) => v !== null && v !== undefined && compare(typeof v === 'number' ? v : String(v), typeof v === 'number' ? Number(arg) : arg) <= 0,
  is: (v, arg) => (arg === 'null' ? v === null || v === undefined : asText(v) === arg),
  in: (v, arg) => {
    const m = /^\((.*)\)$/.exec(arg);
    return !!m && m[1].split(',').map((s) => s.replace(/^"(.*)"$/, '$1')).includes(asText(v));
  },
};

/**
 * Runs a read on `rows` with the query of a request; answers { rows } or { error: [status,
 * code, message] } for a query the service would refuse.
 */
export function runQuery(table, rows, query) {
  const columns = new Set(rows.flatMap((r) => Object.keys(r)));
  const known = (c) => columns.has(c) || rows.length === 0;
  let out = [...rows];
  const select = (query.get('select') ?? '*').split(',').map((s) => s.trim()).filter(Boolean);
  for (const c of select) if (c !== '*' && !known(c)) return { error: [400, '42703', `column ${table}.${c} does not exist`] };
  for (const [key, raw] of query) {
    if (['select', 'order', 'limit', 'offset'].includes(key)) continue;
    const m = /^(not\.)?(\w+)\.(.*)$/s.exec(raw);
    if (!m || !FILTERS[m[2]]) return { error: [400, 'PGRST100', `failed to parse filter (${raw})`] };
    if (!known(key)) return { error: [400, '42703', `column ${table}.${key} does not exist`] };
    const test = FILTERS[m[2]];
    out = out.filter((r) => (m[1] ? !test(r[key], m[3]) : test(r[key], m[3])));
  }
  const order = query.get('order');
  if (order) {
    const keys = order.split(',').map((part) => {
      const [col, dir = 'asc', nulls] = part.split('.');
      return { col, desc: dir === 'desc', nullsFirst: nulls ? nulls === 'nullsfirst' : dir === 'desc' };
    });
    for (const k of keys) if (!known(k.col)) return { error: [400, '42703', `column ${table}.${k.col} does not exist`] };
    out.sort((a, b) => {
      for (const k of keys) {
        const va = a[k.col];
        const vb = b[k.col];
        const na = va === null || va === undefined;
        const nb = vb === null || vb === undefined;
        if (na || nb) {
          if (na && nb) continue;
          return na === k.nullsFirst ? -1 : 1;
        }
        const c = compare(va, vb);
        if (c !== 0) return k.desc ? -c : c;
      }
      return 0;
    });
  }
  const offset = Number(query.get('offset') ?? 0);
  const limit = query.has('limit') ? Number(query.get('limit')) : Infinity;
  if (!Number.isInteger(offset) || offset < 0 || !(limit === Infinity || (Number.isInteger(limit) && limit >= 0)))
    return { error: [400, 'PGRST100', 'invalid limit or offset'] };
  out = out.slice(offset, offset + limit);
  if (!select.includes('*')) out = out.map((r) => Object.fromEntries(select.map((c) => [c, r[c] ?? null])));
  return { rows: out };
}

export function createRest(standin, auth) {
  function rowsOf(table, session) {
    if (PUBLIC_TABLES.includes(table)) return standin.data[table]?.rows ?? [];
    if (table === 'user_credits') {
      if (!session) return [];
      const credits = standin.accountOf(session.user).credits;
      return credits ? [{ user_id: session.user.id, ...credits }] : [];
    }
    return null;
  }

  function answerRows(req, res, rows) {
    const accept = req.headers.accept ?? '';
    const range = rows.length ? `0-${rows.length - 1}/*` : '*/*';
    if (accept.includes('application/vnd.pgrst.object+json')) {
      if (rows.length !== 1)
        return pgError(res, 406, 'PGRST116', 'JSON object requested, multiple (or no) rows returned', `The result contains ${rows.length} rows`);
      return sendJson(res, 200, rows[0], { 'Content-Range': range });
    }
    return sendJson(res, 200, rows, { 'Content-Range': range });
  }

  /** The session for a REST request: the anonymous key gives none, a bad token a 401. */
  function requestRole(req, res) {
    const token = (req.headers.authorization ?? '').replace(/^Bearer\s+/i, '');
    if (!token || token === standin.anonKey) return { session: null };
    const session = auth.sessionOf(req);
    if (!session) {
      pgError(res, 401, 'PGRST301', 'JWT expired');
      return null;
    }
    return { session };
  }

  return async function rest(req, res, { path, query, body }) {
    const role = requestRole(req, res);
    if (!role) return;
    const rpc = /^\/rpc\/(\w+)$/.exec(path);
    if (rpc) {
      if (req.method !== 'POST' && req.method !== 'GET') return pgError(res, 405, 'PGRST117', 'Unsupported HTTP method');
      if (rpc[1] !== 'mirl_my_purchases')
        return pgError(res, 404, 'PGRST202', `Could not find the function public.${rpc[1]} without parameters in the schema cache`);
      if (!role.session) return pgError(res, 401, '42501', 'permission denied for function mirl_my_purchases');
      return sendJson(res, 200, standin.accountOf(role.session.user).purchases ?? []);
    }
    const table = /^\/(\w+)$/.exec(path)?.[1];
    if (!table) return pgError(res, 404, 'PGRST125', 'Invalid path specified in request URL');
    if (req.method !== 'GET' && req.method !== 'HEAD') return pgError(res, 405, '42501', `permission denied for table ${table}`);
    const rows = rowsOf(table, role.session);
    if (rows === null) return pgError(res, 404, 'PGRST205', `Could not find the table 'public.${table}' in the schema cache`);
    const result = runQuery(table, rows, query);
    if (result.error) return pgError(res, ...result.error);
    return answerRows(req, res, result.rows);
  };
}
