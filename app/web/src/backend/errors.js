// How failures of the backend become the page's AppError values.
import { AppError } from '../bridge/error.js';
import { t } from '../i18n/index.js';

/** Messages of the authentication service that the page replaces by its own texts. */
export const authErrorMap = Object.freeze({
  'Invalid login credentials': 'err.badCredentials',
  'Email not confirmed': 'err.notConfirmed',
  'User already registered': 'err.alreadyRegistered',
  'New password should be different from the old password.': 'err.samePassword',
});

/**
 * Codes of a sign-in return that cannot be completed here: the code verifier is not on this
 * computer, or the code is unknown, used, expired or was made for another verifier (a stale
 * or reused link). The page shows its own text for an incomplete sign-in.
 */
export const incompleteSignInCodes = Object.freeze(
  new Set(['pkce_code_verifier_not_found', 'flow_state_not_found', 'flow_state_expired', 'bad_code_verifier']),
);

/** Fails with an AppError (code "auth") for an authentication error; nothing without one. */
export function raiseAuthError(error) {
  if (!error) return;
  if (incompleteSignInCodes.has(error.code)) throw new AppError(t('err.incomplete'), 'auth');
  const message = typeof error.message === 'string' ? error.message : String(error);
  const key = Object.hasOwn(authErrorMap, message) ? authErrorMap[message] : null;
  throw new AppError(key ? t(key) : message, 'auth');
}

export const refused = () => new AppError(t('err.refused'), 'refused');
export const networkError = () => new AppError(t('err.network'), 'network');

/**
 * The AppError of a failed function call: a refusal carries the body's `error` (else
 * err.refused) and `code` (else "refused"); no answer or a relay failure is err.network; an
 * answer that cannot be read is a refusal.
 */
export async function functionError(error) {
  const kind = error?.name;
  if (kind === 'FunctionsFetchError' || kind === 'FunctionsRelayError') return networkError();
  if (kind === 'FunctionsHttpError') {
    let body = null;
    try {
      body = await error.context.json();
    } catch {
      body = null;
    }
    const isObj = body !== null && typeof body === 'object' && !Array.isArray(body);
    const message = isObj && typeof body.error === 'string' && body.error !== '' ? body.error : t('err.refused');
    const code = isObj && (typeof body.code === 'string' || typeof body.code === 'number') && body.code !== '' ? String(body.code) : 'refused';
    return new AppError(message, code);
  }
  return refused();
}
