// What connects the page to the outside once at boot: deep links, the tray, the application
// update checks, the catalogue refresh on focus, and the end of the session.
import { currentLang, t } from '../i18n/index.js';
import { callHook, hooks } from './hooks.js';
import { render } from './render.js';
import { services } from './services.js';
import { shellVars, state, ui } from './state.js';
import { leaveSession } from './actions.js';
import { showToast } from './toast.js';

export const UPDATE_EVERY_MS = 21_600_000;
export const UPDATE_AFTER_SUCCESS_MS = 1_800_000;
export const UPDATE_AFTER_ATTEMPT_MS = 60_000;
export const FOCUS_REFRESH_MS = 15_000;

const updateChecks = { lastAttempt: 0, lastSuccess: 0 };

/**
 * Checks for an application update (the settings part's checkForUpdate, which rejects when
 * the check failed); automatic checks and manual ones are both counted.
 * @param {boolean} manual
 */
export function runUpdateCheck(manual) {
  if (typeof hooks.checkForUpdate !== 'function') return Promise.resolve();
  updateChecks.lastAttempt = Date.now();
  return Promise.resolve()
    .then(() => hooks.checkForUpdate(manual))
    .then(() => {
      updateChecks.lastSuccess = Date.now();
    })
    .catch(() => {});
}

/** The automatic check on focus and visibility, within its limits. */
export function maybeCheckOnFocus() {
  const now = Date.now();
  if (document.visibilityState !== 'visible' || ui.update.installing) return;
  if (now - updateChecks.lastSuccess < UPDATE_AFTER_SUCCESS_MS) return;
  if (now - updateChecks.lastAttempt < UPDATE_AFTER_ATTEMPT_MS) return;
  runUpdateCheck(false);
}

/** The catalogue refresh on window focus, at most every 15 s, never while anything is busy. */
export function refreshOnFocus() {
  const now = Date.now();
  if (!state.catalog || state.loading || ui.newPasswordOpen) return;
  if (Object.keys(state.busy).length > 0) return;
  if (now - shellVars.lastFocusRefresh < FOCUS_REFRESH_MS) return;
  if (typeof hooks.loadCatalog !== 'function') return;
  shellVars.lastFocusRefresh = now;
  Promise.resolve()
    .then(() => hooks.loadCatalog())
    .then(() => render())
    .catch(() => {});
}

/**
 * Handles a tray event: "updates" or "settings", or "quit" when the application finishes an
 * installation before it closes (it says so until it is gone).
 */
export function handleTray(payload) {
  if (payload === 'quit') showToast(t('app.quitting'), { keep: true });
  else if (payload === 'updates') runUpdateCheck(true);
  else if (payload === 'settings' && state.catalog && !ui.newPasswordOpen) {
    state.view = 'settings';
    state.notifOpen = false;
    render();
  }
}

/** The session ended elsewhere (or its refresh failed): back to the sign-in screen. */
export function handleSignedOut() {
  if (!state.catalog) return;
  leaveSession({ message: t('login.sessionEnded') });
}

const swallow = (p) => Promise.resolve(p).catch((err) => console.error(err));

export function wire() {
  const { bridge, backend } = services;
  // 1. Deep links: the start-up links first, then each new one.
  swallow(bridge.onDeepLink((url) => callHook('routeDeepLink', url)));
  // 2. The tray's language.
  swallow(bridge.setTrayLanguage(currentLang));
  // 3. The tray's items.
  swallow(bridge.onTray(handleTray));
  // 4. Application update checks.
  runUpdateCheck(false);
  setInterval(() => runUpdateCheck(false), UPDATE_EVERY_MS);
  window.addEventListener('focus', maybeCheckOnFocus);
  document.addEventListener('visibilitychange', maybeCheckOnFocus);
  // 5. Catalogue refresh on focus.
  window.addEventListener('focus', refreshOnFocus);
  // 6. End of the session.
  if (backend && typeof backend.onSignedOut === 'function') backend.onSignedOut(handleSignedOut);
}
