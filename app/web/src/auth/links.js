// Deep links that come back from the sign-in pages: the sign-up confirmation, the password
// reset and the Google sign-in.
import { t } from '../i18n/index.js';
import { errorText } from '../shell/errors.js';
import { callHook } from '../shell/hooks.js';
import { render } from '../shell/render.js';
import { services } from '../shell/services.js';
import { state, ui } from '../shell/state.js';
import { showToast } from '../shell/toast.js';
import { showNewPassword, showSignIn } from './screens.js';

/** The address carries error=, error_code= or error_description= after "?", "&" or "#". */
export function hasLinkError(address) {
  return /[?&#](error|error_code|error_description)=/.test(String(address ?? ''));
}

/** Return from the sign-up confirmation e-mail. */
export async function onConfirmLink(address) {
  if (state.catalog || ui.newPasswordOpen) return;
  ui.authMode = 'signin';
  if (hasLinkError(address)) {
    showSignIn({ message: t('confirm.expired'), kind: 'error' });
    return;
  }
  try {
    await services.backend.completeOAuth(address);
  } catch {
    showSignIn({ message: t('confirm.signIn'), kind: 'info' });
    return;
  }
  showToast(t('confirm.done'));
  await callHook('startSession');
}

/** Return from the password-reset e-mail: the new-password screen, or why not. */
export async function onResetLink(address) {
  const end = (full, short) => {
    ui.newPasswordOpen = false;
    if (state.catalog) {
      showToast(t(short));
      render();
    } else {
      ui.authMode = 'reset';
      showSignIn({ message: t(full), kind: 'error' });
    }
  };
  if (hasLinkError(address)) return end('reset.expired', 'reset.expiredShort');
  ui.newPasswordOpen = true;
  try {
    await services.backend.completeOAuth(address);
  } catch {
    return end('reset.otherMac', 'reset.otherMacShort');
  }
  return showNewPassword();
}

/** Return from the Google sign-in in the system browser. */
export async function onAuthLink(address) {
  if (!String(address).startsWith('kestrunemirl://auth')) return;
  if (state.catalog && !ui.googlePending) return;
  const pending = ui.googlePending;
  ui.googlePending = false;
  try {
    await services.backend.completeOAuth(address);
  } catch (failure) {
    // The return of an earlier press: the latest press's page may still sign in.
    const stale = failure?.code === 'stale';
    if (stale) ui.googlePending = pending;
    ui.authMode = 'signin';
    showSignIn({ message: stale ? t('err.googleOlder') : errorText(failure), kind: 'error' });
    return;
  }
  await callHook('startSession');
}

/** Sends a deep link to its handler. */
export function routeDeepLink(address) {
  const text = String(address ?? '');
  if (text.startsWith('kestrunemirl://confirmed')) return onConfirmLink(text);
  if (text.startsWith('kestrunemirl://reset')) return onResetLink(text);
  return onAuthLink(text);
}
