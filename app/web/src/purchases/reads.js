// Reads of the completion tests that tell a failed read apart from an empty answer: the
// Backend's own `purchases` and `yselleAccount` answer a failure as an empty list or null,
// which would make a failed first read look like a baseline (or a first-time credit buyer
// look like a failure).
import { creditAccountOf } from '../backend/client.js';

const CREDIT_COLUMNS =
  'balance_remaining,monthly_grant,subscription_balance,pack_balance,sub_interval,sub_period_end,monthly_renews_at';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/** The active purchases' product numbers of the rows of mirl_my_purchases. */
export function activePurchaseNumbers(rows) {
  return rows
    .filter((row) => isObject(row) && row.status === 'active')
    .map((row) => row.lemon_product_id)
    .filter((id) => (typeof id === 'number' && Number.isFinite(id)) || (typeof id === 'string' && /^\d+$/.test(id)))
    .map(Number);
}

/**
 * The user's active purchases, or null when the read failed.
 * @param {object} backend the Backend (its supabase client is `client`)
 * @returns {Promise<number[] | null>}
 */
export async function readPurchaseList(backend) {
  if (!backend?.client) {
    const list = await backend.purchases();
    return Array.isArray(list) ? list : null;
  }
  try {
    const { data, error } = await backend.client.rpc('mirl_my_purchases');
    if (error || !Array.isArray(data)) return null;
    return activePurchaseNumbers(data);
  } catch {
    return null;
  }
}

/**
 * The user's credit account: { ok: true, account } with account null when the user has no
 * credit row yet, or { ok: false } when the read failed.
 * @param {object} backend
 * @returns {Promise<{ ok: true, account: object | null } | { ok: false }>}
 */
export async function readCreditAccount(backend) {
  if (!backend?.client) {
    try {
      return { ok: true, account: (await backend.yselleAccount()) ?? null };
    } catch {
      return { ok: false };
    }
  }
  try {
    const { data, error } = await backend.client.from('user_credits').select(CREDIT_COLUMNS).maybeSingle();
    if (error) return { ok: false };
    return { ok: true, account: isObject(data) ? creditAccountOf(data) : null };
  } catch {
    return { ok: false };
  }
}
