// The Backend: every call the page makes to the hosted backend, through supabase-js. Each
// operation completes with what the page uses or fails with an AppError; answers of the wrong
// shape are refusals, never exceptions of another kind.
import { createClient } from '@supabase/supabase-js';
import { AppError } from '../bridge/error.js';
import { usableRecords } from '../catalog/records.js';
import { t } from '../i18n/index.js';
import { redirectAddressFor } from './addresses.js';
import { functionError, raiseAuthError, refused } from './errors.js';

export const STORAGE_KEY = 'kestrune-mirl-auth';
// Where the client library keeps a sign-in's code verifier until its code comes back.
const VERIFIER_KEY = `${STORAGE_KEY}-code-verifier`;

/** "windows" when the user agent names Windows (any case), else "macos". */
export function platformTagFor(userAgent) {
  return /windows/i.test(String(userAgent ?? '')) ? 'windows' : 'macos';
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isText = (v) => typeof v === 'string';

/**
 * The three table reads that complete the catalogue: table, columns, order, limit, key, and
 * whether its rows are looked up by id and name (`named`, see usableRecords).
 */
export const catalogTables = Object.freeze([
  { table: 'mirl_showcase', columns: 'id,category,name,tagline,tagline_en,accent,accent_deep,about,link', order: 'sort_order', ascending: true, limit: null, key: 'showcase', named: true },
  { table: 'mirl_news', columns: 'id,product,published_at,fr,en,image,image_large', order: 'published_at', ascending: false, limit: 60, key: 'news' },
  { table: 'mirl_banners', columns: 'id,section,product,fr,en,image,url,style,home', order: 'sort_order', ascending: true, limit: null, key: 'banners' },
]);

const CREDIT_COLUMNS = 'balance_remaining,monthly_grant,subscription_balance,pack_balance,sub_interval,sub_period_end,monthly_renews_at';

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** The page's CreditAccount of a user_credits row. */
export function creditAccountOf(row) {
  return {
    balance: num(row.balance_remaining),
    monthly_grant: num(row.monthly_grant),
    subscription_balance: num(row.subscription_balance),
    pack_balance: num(row.pack_balance),
    interval: row.sub_interval === 'year' || row.sub_interval === 'month' ? row.sub_interval : null,
    renews_at: row.sub_period_end || row.monthly_renews_at || null,
  };
}

/** The parameters of a return address: its query, or its fragment when it has no query. */
export function linkParams(address) {
  const text = String(address ?? '');
  const hashAt = text.indexOf('#');
  const beforeHash = hashAt < 0 ? text : text.slice(0, hashAt);
  const q = beforeHash.indexOf('?');
  const query = q < 0 ? '' : beforeHash.slice(q + 1);
  const fragment = hashAt < 0 ? '' : text.slice(hashAt + 1);
  return new URLSearchParams(query !== '' ? query : fragment);
}

/**
 * Creates the Backend.
 * @param {{ url: string, anonKey: string, siteUrl: string, lang: () => string,
 *   userAgent?: string, storage?: object, fetch?: typeof fetch }} settings
 *   `lang` gives the interface language in force; storage, fetch and webSocket replace the
 *   browser's (tests; the page opens no realtime channel, but the library wants the class).
 */
export function makeBackend({ url, anonKey, siteUrl, lang, userAgent, storage, fetch: fetchImpl, webSocket }) {
  const supabase = createClient(url, anonKey, {
    auth: {
      persistSession: true,
      storageKey: STORAGE_KEY,
      autoRefreshToken: true,
      flowType: 'pkce',
      detectSessionInUrl: false,
      ...(storage ? { storage } : {}),
    },
    ...(fetchImpl ? { global: { fetch: fetchImpl } } : {}),
    ...(webSocket ? { realtime: { transport: webSocket } } : {}),
  });
  const auth = supabase.auth;
  const platformTag = platformTagFor(userAgent ?? globalThis.navigator?.userAgent);
  const redirectAddress = (kind) => redirectAddressFor(kind, lang(), siteUrl);
  const store = storage ?? (() => {
    try {
      return globalThis.localStorage ?? null;
    } catch {
      return null;
    }
  })();

  async function session() {
    const { data, error } = await auth.getSession();
    if (error) throw error;
    return data?.session ?? null;
  }

  /** Posts `body` to a function with the user's session; its JSON answer, or an AppError. */
  async function call(name, body) {
    let result;
    try {
      result = await supabase.functions.invoke(name, { body });
    } catch (err) {
      throw await functionError(err);
    }
    if (result.error) throw await functionError(result.error);
    return result.data;
  }

  /** The answer of a function that must be an object holding a text `url`. */
  function urlAnswer(data) {
    if (!isObject(data) || !isText(data.url)) throw refused();
    return { url: data.url };
  }

  async function tableRows({ table, columns, order, ascending, limit }) {
    try {
      let query = supabase.from(table).select(columns).eq('listed', true).order(order, { ascending });
      if (limit !== null) query = query.limit(limit);
      const { data, error } = await query;
      return !error && Array.isArray(data) ? data : [];
    } catch {
      return [];
    }
  }

  return {
    client: supabase,
    platformTag,
    redirectAddress,
    call,

    async currentEmail() {
      return (await session())?.user?.email ?? null;
    },

    async accessToken() {
      return (await session())?.access_token ?? null;
    },

    async signIn(email, password) {
      const { error } = await auth.signInWithPassword({ email, password });
      raiseAuthError(error);
    },

    async googleSignInUrl() {
      const { data, error } = await auth.signInWithOAuth({
        provider: 'google',
        options: { redirectTo: redirectAddress('google'), skipBrowserRedirect: true, queryParams: { prompt: 'select_account' } },
      });
      raiseAuthError(error);
      if (!isText(data?.url) || data.url === '') throw new AppError(t('err.googleUnavailable'), 'auth');
      return data.url;
    },

    /**
     * Exchanges the code of a return address for a session (see linkParams). A code made for
     * another code verifier than the one kept here (the return of an earlier sign-in request,
     * whose verifier the latest request replaced) fails with the code "stale", and the kept
     * verifier stays for the latest request's return.
     */
    async completeOAuth(address) {
      const params = linkParams(address);
      const refusal = params.get('error_description') || params.get('error');
      if (refusal) throw new AppError(t('err.googleRefused', { err: refusal }), 'auth');
      const code = params.get('code');
      if (!code) throw new AppError(t('err.incomplete'), 'auth');
      let verifier = null;
      try {
        verifier = await store?.getItem(VERIFIER_KEY);
      } catch {
        verifier = null;
      }
      const { error } = await auth.exchangeCodeForSession(code);
      if (error?.code === 'bad_code_verifier' && typeof verifier === 'string') {
        // The library forgets the verifier after any exchange; the latest request needs it.
        try {
          await store?.setItem(VERIFIER_KEY, verifier);
        } catch {
          // Storage refused: the latest request's return will be incomplete.
        }
        throw new AppError(t('err.incomplete'), 'stale');
      }
      raiseAuthError(error);
    },

    async signUp(email, password) {
      const { data, error } = await auth.signUp({
        email,
        password,
        options: { emailRedirectTo: redirectAddress('confirmed'), data: { locale: lang() } },
      });
      raiseAuthError(error);
      return data?.session ? 'signed_in' : 'confirm_email';
    },

    async resetPassword(email) {
      const { error } = await auth.resetPasswordForEmail(email, { redirectTo: redirectAddress('reset') });
      raiseAuthError(error);
    },

    async updatePassword(password) {
      const { error } = await auth.updateUser({ password });
      raiseAuthError(error);
    },

    async syncLocale(language) {
      const current = await session();
      if (!current) return;
      if (current.user?.user_metadata?.locale === language) return;
      const { error } = await auth.updateUser({ data: { locale: language } });
      if (error) throw error;
    },

    /**
     * Ends this device's session. The backend is told when it can be reached; when it
     * cannot, the stored session is removed all the same, so the next start is signed out.
     */
    async signOut() {
      let failed = false;
      try {
        const { error } = await auth.signOut({ scope: 'local' });
        failed = !!error;
      } catch {
        failed = true;
      }
      if (failed) {
        for (const key of [STORAGE_KEY, VERIFIER_KEY, `${STORAGE_KEY}-user`]) {
          try {
            await store?.removeItem(key);
          } catch {
            // Storage refused: nothing more can be removed.
          }
        }
      }
    },

    onSignedOut(handler) {
      // The handler runs outside the library's lock, so it may call the backend again.
      auth.onAuthStateChange((event) => {
        if (event === 'SIGNED_OUT') setTimeout(() => handler(), 0);
      });
    },

    async catalog() {
      const data = await call('mirl-catalog', { platform: platformTag, apps: true, stripe_buy: true });
      if (!isObject(data) || !isObject(data.user) || !Array.isArray(data.products) || !Array.isArray(data.announcements)) throw refused();
      // A record the page cannot use is left out (and noted); the others are shown. Products
      // and showcase items are looked up, scanned and keyed by id: one record per id, with
      // an id and a name that are text.
      const catalog = {
        ...data,
        products: usableRecords(data.products, 'products', { named: true }),
        announcements: usableRecords(data.announcements, 'announcements'),
      };
      if (Array.isArray(data.offers)) catalog.offers = usableRecords(data.offers, 'offers');
      for (const read of catalogTables) {
        catalog[read.key] = usableRecords(await tableRows(read), read.key, { named: read.named === true });
      }
      return catalog;
    },

    async install(productId, channel, action) {
      const data = await call('mirl-install', { product_id: productId, channel, action, platform: platformTag });
      if (
        !isObject(data) ||
        !isText(data.product_id) ||
        !isText(data.url) ||
        !isText(data.sha256) ||
        typeof data.size_bytes !== 'number' ||
        !isText(data.version)
      )
        throw refused();
      return { product_id: data.product_id, url: data.url, sha256: data.sha256, size_bytes: data.size_bytes, version: data.version };
    },

    async uninstalled(productId, version, channel) {
      await call('mirl-account', { action: 'uninstalled', product_id: productId, version, channel });
    },

    async setPrefs(prefs) {
      await call('mirl-account', { action: 'set_prefs', ...prefs });
    },

    async journal() {
      try {
        const data = await call('mirl-account', { action: 'journal' });
        return isObject(data) && Array.isArray(data.entries) ? data.entries.filter(isObject) : [];
      } catch {
        return [];
      }
    },

    async services() {
      const data = await call('mirl-services', {});
      if (!isObject(data)) throw refused();
      return data;
    },

    async pennithCheckout(plan) {
      const data = await call('mirl-services', { action: 'pennith_checkout', plan });
      if (isObject(data) && isText(data.url)) return { url: data.url };
      if (isObject(data) && isText(data.error)) return { error: data.error };
      throw refused();
    },

    async offerCheckout(offerId, { locale, consent_v, news_optout }) {
      return urlAnswer(await call('mirl-checkout', { offer_id: offerId, locale, consent_v, news_optout }));
    },

    async appCheckout(planId, language) {
      return urlAnswer(await call('mirl-checkout', { plan_id: planId, locale: language }));
    },

    async purchases() {
      try {
        const { data, error } = await supabase.rpc('mirl_my_purchases');
        if (error || !Array.isArray(data)) return [];
        return data
          .filter((row) => isObject(row) && row.status === 'active')
          .map((row) => row.lemon_product_id)
          .filter((id) => (typeof id === 'number' && Number.isFinite(id)) || (typeof id === 'string' && /^\d+$/.test(id)))
          .map(Number);
      } catch {
        return [];
      }
    },

    async yselleAccount() {
      try {
        const { data, error } = await supabase.from('user_credits').select(CREDIT_COLUMNS).maybeSingle();
        return !error && isObject(data) ? creditAccountOf(data) : null;
      } catch {
        return null;
      }
    },
  };
}
