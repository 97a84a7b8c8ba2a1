// The sign-in flows: the forms' submissions, Google in the system browser, the new password
// and its cancel.
import { t } from '../i18n/index.js';
import { errorText } from '../shell/errors.js';
import { callHook } from '../shell/hooks.js';
import { runUnlessRunning } from '../shell/running.js';
import { services } from '../shell/services.js';
import { state, ui } from '../shell/state.js';
import { showToast } from '../shell/toast.js';
import { setFormMessage, showNewPassword, showSignIn } from './screens.js';

export const EMAIL_PATTERN = /^\S+@\S+\.\S+$/;
export const MIN_PASSWORD = 8;

/** Characters of a text as the user counts them (not UTF-16 units). */
const length = (text) => [...text].length;

/** Submission of the sign-in form, by mode: sign in, sign up or ask for a reset link. */
export async function submitSignIn(event) {
  event.preventDefault();
  const form = event.currentTarget ?? document.getElementById('loginForm');
  const mode = ui.authMode;
  const email = (form.querySelector('#email')?.value ?? '').trim();
  const password = mode === 'reset' ? '' : (form.querySelector('#password')?.value ?? '');
  if (!EMAIL_PATTERN.test(email)) return setFormMessage(t('login.badEmail'), 'error');
  if (mode !== 'reset' && length(password) < MIN_PASSWORD) return setFormMessage(t('login.shortPassword'), 'error');
  const button = document.getElementById('loginSubmit');
  if (button) button.disabled = true;
  const backend = services.backend;
  try {
    if (mode === 'signup') {
      const outcome = await backend.signUp(email, password);
      if (outcome === 'signed_in') await callHook('startSession');
      else {
        ui.authMode = 'signin';
        showSignIn({ message: t('login.created', { email }), kind: 'info' });
      }
    } else if (mode === 'reset') {
      await backend.resetPassword(email);
      ui.authMode = 'signin';
      showSignIn({ message: t('login.resetSent', { email }), kind: 'info' });
    } else {
      await backend.signIn(email, password);
      await callHook('startSession');
    }
  } catch (failure) {
    setFormMessage(errorText(failure), 'error');
  } finally {
    if (button?.isConnected) button.disabled = false;
  }
}

/**
 * The Google button: the provider's address opens in the system browser. A second press
 * while the address is asked for does nothing: a second request would replace the code
 * verifier that the first sign-in needs.
 */
export function startGoogleSignIn() {
  return runUnlessRunning('google sign-in', async () => {
    const button = document.getElementById('googleBtn');
    if (button) button.disabled = true;
    ui.googlePending = true;
    try {
      const address = await services.backend.googleSignInUrl();
      await services.bridge.openUrl(address);
      setFormMessage(t('login.googlePending'), 'info');
    } catch (failure) {
      ui.googlePending = false;
      setFormMessage(errorText(failure), 'error');
    } finally {
      if (button?.isConnected) button.disabled = false;
    }
  });
}

/** Submission of the new-password form. */
export async function submitNewPassword(event) {
  event.preventDefault();
  const field = document.getElementById('newPassword');
  const password = field?.value ?? '';
  if (length(password) < MIN_PASSWORD) return setFormMessage(t('login.shortPassword'), 'error');
  const button = document.getElementById('newPasswordSubmit');
  if (button) button.disabled = true;
  try {
    await services.backend.updatePassword(password);
  } catch (failure) {
    setFormMessage(errorText(failure), 'error');
    if (button?.isConnected) button.disabled = false;
    return;
  }
  ui.newPasswordOpen = false;
  showToast(t('reset.done'));
  await callHook('startSession');
}

/** Cancel of the new-password screen: the recovery session ends, back to sign-in. */
export async function cancelNewPassword() {
  ui.newPasswordOpen = false;
  try {
    await services.backend.signOut();
  } catch {
    // The session is removed on this device whatever the backend answers.
  }
  state.catalog = null;
  ui.authMode = 'signin';
  showSignIn({});
}

export { showNewPassword };
