// What a completed payment changes on the stand-in, so that the page sees the purchase the
// way it would on the hosted backend: products (and the products of an offer, or a Premium
// add-on) become owned and show in the purchase list, an application plan owns its
// application, Pennith turns Premium and Yselle credits arrive. The local payment page calls
// this through the control POST /__standin/complete once the buyer has paid.

/**
 * The payment provider's product number of a product: its own, else a number made from its id
 * (stable across runs, away from the demo's own numbers).
 */
export function productNumber(product) {
  if (Number.isInteger(product?.lemon_product_id)) return product.lemon_product_id;
  let h = 0;
  for (const c of String(product?.id ?? '')) h = (h * 31 + c.codePointAt(0)) % 90_000;
  return 600_000 + h;
}

function addPurchase(account, number, what) {
  account.purchases = Array.isArray(account.purchases) ? account.purchases : [];
  if (!account.purchases.some((p) => p.lemon_product_id === number && p.status === 'active')) {
    account.purchases.push({ lemon_product_id: number, status: 'active', product: what });
  }
}

function own(account, id) {
  account.owned = Array.isArray(account.owned) ? account.owned : [];
  if (!account.owned.includes(id)) account.owned.push(id);
}

function yselPlans(standin) {
  const rows = standin.data.mirl_showcase?.rows ?? [];
  return rows.find((r) => r.id === 'yselle')?.link?.checkout?.plans ?? [];
}

/**
 * Pennith's status once a Premium plan is paid, as Pennith reports a subscriber: Premium on
 * that plan, renewing a month or a year after the payment, with unlimited AI credits; the
 * account's other fields (its start date) stay.
 */
export function pennithPremium(status, plan, now) {
  const renews = new Date(now);
  if (plan === 'yearly') renews.setUTCFullYear(renews.getUTCFullYear() + 1);
  else renews.setUTCMonth(renews.getUTCMonth() + 1);
  const before = status ?? { available: true, account: true, since: now.toISOString(), detailed: true };
  return {
    ...before,
    premium: true,
    plan,
    renews_at: renews.toISOString(),
    ends_at: null,
    credits: { unlimited: true, monthly_remaining: null, monthly_allowance: null, pack_remaining: before.credits?.pack_remaining ?? 0 },
  };
}

/**
 * Applies a completed payment to `account`. `item` names what was paid, as the checkout
 * addresses of the stand-in name it: "buy-<product, offer or product-premium>",
 * "offer-<offer>", "plan-<plan id>", "pennith-<plan key>" or "yselle-<plan key>".
 * Answers { ok: true, changed } or { ok: false, error }.
 */
export function completePurchase(standin, account, item, now = new Date()) {
  const m = /^(buy|offer|plan|pennith|yselle)-(.+)$/.exec(String(item ?? ''));
  if (!m) return { ok: false, error: `unknown item ${item}` };
  const [, kind, id] = m;
  const catalog = standin.data.catalog ?? {};
  const products = catalog.products ?? [];
  const offers = catalog.offers ?? [];
  if (kind === 'buy' || kind === 'offer') {
    const offer = offers.find((o) => o.id === id);
    if (offer) {
      for (const pid of offer.includes ?? []) {
        const p = products.find((x) => x.id === pid);
        if (!p) continue;
        own(account, pid);
        addPurchase(account, productNumber(p), pid);
      }
      return { ok: true, changed: 'offer' };
    }
    if (kind === 'buy') {
      const premium = /^(.+)-premium$/.exec(id);
      const base = premium ? products.find((p) => p.id === premium[1]) : null;
      if (base?.detect?.premium_lemon_id) {
        addPurchase(account, base.detect.premium_lemon_id, id);
        return { ok: true, changed: 'premium' };
      }
      const p = products.find((x) => x.id === id);
      if (p) {
        own(account, p.id);
        addPurchase(account, productNumber(p), p.id);
        return { ok: true, changed: 'product' };
      }
    }
    return { ok: false, error: `unknown product or offer ${id}` };
  }
  if (kind === 'plan') {
    const p = products.find((x) => (x.plans ?? []).some((plan) => plan.id === id));
    if (!p) return { ok: false, error: `unknown plan ${id}` };
    own(account, p.id);
    addPurchase(account, productNumber(p), p.id);
    return { ok: true, changed: 'plan' };
  }
  if (kind === 'pennith') {
    const services = (account.services ??= {});
    services.pennith = pennithPremium(services.pennith, id === 'yearly' ? 'yearly' : 'monthly', now);
    return { ok: true, changed: 'pennith' };
  }
  const plan = yselPlans(standin).find((p) => p.key === id);
  if (!plan) return { ok: false, error: `unknown credit plan ${id}` };
  const credits = (account.credits ??= {
    balance_remaining: 0,
    monthly_grant: 0,
    subscription_balance: 0,
    pack_balance: 0,
    sub_interval: null,
    sub_period_end: null,
    monthly_renews_at: null,
  });
  const n = Number(plan.credits) || 0;
  credits.balance_remaining = (credits.balance_remaining ?? 0) + n;
  if (plan.mode === 'subscription') {
    credits.monthly_grant = n;
    credits.subscription_balance = (credits.subscription_balance ?? 0) + n;
    credits.sub_interval = plan.interval === 'year' ? 'year' : 'month';
  } else {
    credits.pack_balance = (credits.pack_balance ?? 0) + n;
  }
  return { ok: true, changed: 'credits' };
}

/** The control POST /__standin/complete {email, item}. */
export function completeControl(standin, body) {
  const user = standin.userByEmail(body?.email);
  if (!user) return { status: 404, body: { error: 'no such user' } };
  const result = completePurchase(standin, standin.accountOf(user), body?.item);
  return result.ok ? { status: 200, body: result } : { status: 400, body: { error: result.error } };
}

const label = (value, lang) => (typeof value === 'string' ? value : (value?.[lang] ?? value?.fr ?? value?.en ?? ''));

/**
 * What a payment page shows for `item` (named as for completePurchase), in `lang` ("fr" or
 * "en"): { name, price_eur, interval ("month", "year" or null), detail } or null for an item
 * the data does not know.
 */
export function describeItem(standin, item, lang = 'fr') {
  const m = /^(buy|offer|plan|pennith|yselle)-(.+)$/.exec(String(item ?? ''));
  if (!m) return null;
  const [, kind, id] = m;
  const catalog = standin.data.catalog ?? {};
  const products = catalog.products ?? [];
  const offers = catalog.offers ?? [];
  const english = lang === 'en';
  if (kind === 'buy' || kind === 'offer') {
    const offer = offers.find((o) => o.id === id);
    if (offer) {
      const names = (offer.includes ?? []).map((pid) => products.find((p) => p.id === pid)?.name).filter(Boolean);
      const personal = kind === 'offer' && offer.personal_price_eur !== null && offer.personal_price_eur !== undefined;
      return { name: offer.name, price_eur: personal ? offer.personal_price_eur : offer.price_eur, interval: null, detail: names.join(', ') };
    }
    if (kind === 'offer') return null;
    const premium = /^(.+)-premium$/.exec(id);
    const base = premium ? products.find((p) => p.id === premium[1]) : null;
    if (base?.detect?.premium_lemon_id) {
      return { name: `${base.name} Premium`, price_eur: base.detect.premium_price_eur ?? null, interval: null, detail: '' };
    }
    const p = products.find((x) => x.id === id);
    if (!p) return null;
    return { name: p.name, price_eur: p.price_eur ?? null, interval: null, detail: (english ? p.tagline_en : p.tagline) ?? '' };
  }
  if (kind === 'plan') {
    for (const p of products) {
      const plan = (p.plans ?? []).find((x) => x.id === id);
      if (plan) {
        const interval = plan.mode === 'subscription' ? (plan.interval === 'year' ? 'year' : 'month') : null;
        return { name: p.name, price_eur: plan.price_eur ?? null, interval, detail: label(plan.label, lang) };
      }
    }
    return null;
  }
  const rows = standin.data.mirl_showcase?.rows ?? [];
  const plans = rows.find((r) => r.id === kind)?.link?.checkout?.plans ?? [];
  const plan = plans.find((p) => p.key === id);
  if (kind === 'pennith') {
    const known = standin.data.settings.pennithPlans ?? ['monthly', 'yearly'];
    if (!plan && !known.includes(id)) return null;
    const interval = plan?.interval === 'year' || (!plan && id === 'yearly') ? 'year' : 'month';
    return { name: 'Pennith Premium', price_eur: plan?.price_eur ?? null, interval, detail: plan ? label(plan.label, lang) : '' };
  }
  if (!plan) return null;
  const interval = plan.mode === 'subscription' ? (plan.interval === 'year' ? 'year' : 'month') : null;
  return { name: `YSELLE · ${label(plan.label, lang)}`, price_eur: plan.price_eur ?? null, interval, detail: '' };
}
