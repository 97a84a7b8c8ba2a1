// The five Edge Functions the page calls, answering from the demo data. Each takes a JSON
// object and the signed-in user's token; refusals answer { error, code } with a non-2xx status.
import { isObject, sendJson } from './http.mjs';

const PLATFORMS = ['macos', 'windows'];
const INSTALL_ACTIONS = ['install', 'update', 'reinstall'];
const CHANNELS = ['stable', 'beta'];

const refuse = (status, error, code) => ({ status, body: { error, code } });
const invalid = (name) => refuse(400, `Paramètre invalide : ${name}.`, 'invalid');

function checkoutUrl(standin, kind, id, extra = {}) {
  const url = new URL(standin.data.settings.checkoutUrl ?? 'https://checkout.stripe.com/c/pay/');
  url.pathname = `${url.pathname.replace(/\/$/, '')}/${kind}-${encodeURIComponent(id)}`;
  for (const [k, v] of Object.entries(extra)) if (v !== undefined && v !== null) url.searchParams.set(k, String(v));
  return url.toString();
}

/**
 * A buy address of the data as the backend answers it: the data write them as paths of the
 * purchase function, which lies on the backend's own origin (or on the origin the stand-in was
 * given for it); an absolute address stays as it is.
 */
function buyAddress(standin, address) {
  if (typeof address !== 'string' || address === '') return address;
  return new URL(address, standin.purchaseUrl ?? standin.url).toString();
}

function withBuyAddresses(standin, p) {
  const out = { ...p };
  if ('buy_url' in p) out.buy_url = buyAddress(standin, p.buy_url);
  if (p.detect && 'premium_buy_url' in p.detect) out.detect = { ...p.detect, premium_buy_url: buyAddress(standin, p.detect.premium_buy_url) };
  return out;
}

function productsFor(standin, account, wantApps) {
  const owned = new Set(account.owned ?? []);
  return (standin.data.catalog.products ?? [])
    .filter((p) => wantApps || !p.category || p.category === 'plugin')
    .map((p) => withBuyAddresses(standin, p))
    .map((p) => {
      if (!owned.has(p.id)) return p;
      // An owned product that was never for sale says so.
      if (p.kind !== 'paid') return { ...p, owned: true };
      // A product the user has bought is no longer offered for sale; one sold by plans (an
      // application) also says it is owned.
      const { kind, price_eur, buy_url, ...rest } = p;
      return (p.plans ?? []).length > 0 ? { ...rest, owned: true } : rest;
    });
}

function offersFor(standin, account) {
  const owned = new Set(account.owned ?? []);
  return (standin.data.catalog.offers ?? []).map((o) => {
    const already = (o.includes ?? []).filter((id) => owned.has(id));
    return {
      personal_price_eur: null,
      ...withBuyAddresses(standin, o),
      owned: (o.includes ?? []).length > 0 && already.length === o.includes.length,
      already,
    };
  });
}

const FUNCTIONS = {
  'mirl-catalog'(standin, user, body) {
    if (!PLATFORMS.includes(body.platform)) return invalid('platform');
    const account = standin.accountOf(user);
    const catalog = standin.data.catalog;
    const answer = {
      user: { email: user.email, news_opt_in: !!account.prefs.news_opt_in, beta_opt_in: !!account.prefs.beta_opt_in },
      products: productsFor(standin, account, body.apps === true),
      announcements: catalog.announcements ?? [],
      offers: offersFor(standin, account),
    };
    if ('plugins_visible' in catalog) answer.plugins_visible = catalog.plugins_visible;
    return { status: 200, body: answer };
  },

  'mirl-install'(standin, user, body) {
    if (typeof body.product_id !== 'string') return invalid('product_id');
    if (!CHANNELS.includes(body.channel)) return invalid('channel');
    if (!INSTALL_ACTIONS.includes(body.action)) return refuse(400, 'Action inconnue.', 'action');
    if (!PLATFORMS.includes(body.platform)) return invalid('platform');
    const product = (standin.data.catalog.products ?? []).find((p) => p.id === body.product_id);
    if (!product) return refuse(404, 'Plugin inconnu.', 'not_found');
    const account = standin.accountOf(user);
    if (body.channel === 'beta' && !account.prefs.beta_opt_in)
      return refuse(403, 'Active « Participer aux bêtas » dans les réglages pour installer une bêta.', 'beta');
    const release = standin.data.releases?.[body.product_id]?.[body.channel];
    if (!release) return refuse(404, 'Aucune version disponible pour le moment.', 'no_release');
    standin.journalOf(user).push({ product_id: product.id, version: release.version, action: body.action, created_at: new Date().toISOString() });
    return {
      status: 200,
      body: { product_id: product.id, url: release.url, sha256: release.sha256, size_bytes: release.size_bytes, version: release.version },
    };
  },

  'mirl-account'(standin, user, body) {
    const account = standin.accountOf(user);
    switch (body.action) {
      case 'uninstalled':
        if (typeof body.product_id !== 'string') return invalid('product_id');
        if (typeof body.version !== 'string') return invalid('version');
        standin.journalOf(user).push({ product_id: body.product_id, version: body.version, action: 'uninstall', created_at: new Date().toISOString() });
        return { status: 200, body: { ok: true } };
      case 'set_prefs': {
        const keys = Object.keys(body).filter((k) => k !== 'action');
        if (keys.length === 0 || keys.some((k) => !['beta_opt_in', 'news_opt_in'].includes(k) || typeof body[k] !== 'boolean'))
          return invalid('prefs');
        for (const k of keys) account.prefs[k] = body[k];
        return { status: 200, body: { ok: true, prefs: { ...account.prefs } } };
      }
      case 'journal':
        return { status: 200, body: { entries: [...standin.journalOf(user)].reverse() } };
      default:
        return refuse(400, 'Action inconnue.', 'action');
    }
  },

  'mirl-services'(standin, user, body) {
    const account = standin.accountOf(user);
    const services = account.services ?? {};
    if (body.action === undefined) {
      return { status: 200, body: { pennith: services.pennith ?? null, nimbreth: services.nimbreth ?? null, sylque: services.sylque ?? null } };
    }
    if (body.action !== 'pennith_checkout') return refuse(400, 'Action inconnue.', 'action');
    if (typeof body.plan !== 'string') return invalid('plan');
    if (!services.pennith?.account) return { status: 200, body: { error: 'no_account' } };
    if (services.pennith.premium === true) return { status: 200, body: { error: 'already_premium' } };
    const plans = standin.data.settings.pennithPlans ?? ['monthly', 'yearly'];
    if (!plans.includes(body.plan)) return { status: 200, body: { error: 'unknown_plan' } };
    return { status: 200, body: { url: checkoutUrl(standin, 'pennith', body.plan, { prefilled_email: user.email }) } };
  },

  'mirl-checkout'(standin, user, body) {
    if (typeof body.locale !== 'string' || !['fr', 'en'].includes(body.locale)) return invalid('locale');
    if (body.offer_id !== undefined) {
      const offer = (standin.data.catalog.offers ?? []).find((o) => o.id === body.offer_id);
      if (!offer) return invalid('offer_id');
      if (typeof body.consent_v !== 'string') return invalid('consent_v');
      if (typeof body.news_optout !== 'boolean') return invalid('news_optout');
      return { status: 200, body: { url: checkoutUrl(standin, 'offer', offer.id, { locale: body.locale, prefilled_email: user.email }) } };
    }
    if (body.plan_id !== undefined) {
      const plan = (standin.data.catalog.products ?? []).flatMap((p) => p.plans ?? []).find((pl) => pl.id === body.plan_id);
      if (!plan) return invalid('plan_id');
      return { status: 200, body: { url: checkoutUrl(standin, 'plan', plan.id, { locale: body.locale, prefilled_email: user.email }) } };
    }
    return invalid('offer_id');
  },
};

/**
 * The purchase function, opened by address in the checkout window: it sends the buyer on to
 * the payment page of the product or offer, with the e-mail address and language it was given.
 */
function buy(standin, req, res, query) {
  if (req.method !== 'GET') return sendJson(res, 405, { error: 'Méthode non autorisée.', code: 'method' });
  const products = standin.data.catalog.products ?? [];
  const what = query.get('product') ?? query.get('offer');
  const known =
    products.some((p) => p.id === what || (p.detect?.premium_buy_url ?? '').endsWith(`product=${what}`)) ||
    (standin.data.catalog.offers ?? []).some((o) => o.id === what);
  if (!what || !known) return sendJson(res, 404, { error: 'Plugin inconnu.', code: 'not_found' });
  const url = checkoutUrl(standin, 'buy', what, { prefilled_email: query.get('e'), locale: query.get('l') });
  res.writeHead(303, { Location: url, 'Content-Length': 0 });
  return res.end();
}

export function createFunctions(standin, auth) {
  return function functions(req, res, { path, body, query }) {
    const name = /^\/([\w-]+)$/.exec(path)?.[1];
    if (name === 'mirl-buy') return buy(standin, req, res, query);
    const fn = name && FUNCTIONS[name];
    if (!fn) return sendJson(res, 404, { error: 'Requested function was not found', code: 'NOT_FOUND' });
    if (req.method !== 'POST') return sendJson(res, 405, { error: 'Méthode non autorisée.', code: 'method' });
    const token = (req.headers.authorization ?? '').replace(/^Bearer\s+/i, '');
    if (!token || token === standin.anonKey) return sendJson(res, 401, { error: 'Connexion requise.', code: 'auth' });
    const session = auth.sessionOf(req);
    if (!session) return sendJson(res, 401, { error: 'Session expirée : reconnecte-toi.', code: 'auth' });
    if (!session.user.confirmedAt)
      return sendJson(res, 403, { error: 'Confirme ton adresse e-mail (lien reçu par mail) avant de continuer.', code: 'email' });
    if (!isObject(body)) return sendJson(res, 400, { error: 'Paramètre invalide : corps.', code: 'invalid' });
    const { status, body: answer } = fn(standin, session.user, body);
    return sendJson(res, status, answer);
  };
}
