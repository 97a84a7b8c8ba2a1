// The sign-in screen (modes sign-in, sign-up and reset) and the new-password screen. Both are
// written into #root by this part, never by render.
import { html, raw } from '../html.js';
import { icons } from '../icons/icons.js';
import { t } from '../i18n/index.js';
import { drawSea } from '../sea/drawSea.js';
import { services } from '../shell/services.js';
import { shellVars, ui } from '../shell/state.js';
import { langSwitch } from '../shell/theme.js';

const root = () => document.getElementById('root');

/** The art panel: the sea, the eyebrow, the slogan and the lead. */
function artPanel() {
  return html`<div class="login-art" data-drag-region>
    <canvas id="sea"></canvas>
    <span class="eyebrow">Kestrune Audio</span>
    <h1>${t('login.art.title')}</h1>
    <p>${t('login.art.lead')}</p>
  </div>`;
}

const brand = () => html`<div class="login-brand">${raw(icons.logo)}<span>Kestrune <b>Mirl</b></span></div>`;

/** The message line: class "form-msg" and the kind, hidden while empty. */
function messageLine(message, kind) {
  return html`<div id="formMsg" class="form-msg ${kind}" role="status" ${message ? '' : raw('hidden')}>${message}</div>`;
}

/** Sets the form's message line as text and shows it (an empty text hides it). */
export function setFormMessage(message, kind = 'error') {
  const line = document.getElementById('formMsg');
  if (!line) return;
  line.className = `form-msg ${kind}`;
  line.textContent = message ?? '';
  line.hidden = !message;
}

/**
 * The sign-in screen's markup for a mode.
 * @param {{ mode: "signin"|"signup"|"reset", email: string, message: string, kind: string }} o
 */
export function signInMarkup({ mode, email, message, kind }) {
  const password =
    mode === 'reset'
      ? ''
      : html`<label>${t('login.password')}<input id="password" name="password" type="password"
          autocomplete="${mode === 'signup' ? 'new-password' : 'current-password'}" minlength="8" /></label>`;
  const google =
    mode === 'reset'
      ? ''
      : html`<div class="or">${t('login.or')}</div>
        <button id="googleBtn" class="btn google" type="button">${raw(icons.google)}${t('login.google')}</button>
        <p class="small">${t('login.shared')}</p>`;
  const switches =
    mode === 'signin'
      ? html`<p class="small">${t('login.noAccount')} <button type="button" data-auth="signup">${t('login.createAccount')}</button><br /><button type="button" data-auth="reset">${t('login.forgot')}</button></p>`
      : html`<p class="small"><button type="button" data-auth="signin">${t('login.haveAccount')}</button></p>`;
  return html`<div class="login">
    ${artPanel()}
    <form id="loginForm" class="login-form" novalidate>
      ${langSwitch()}
      ${brand()}
      <h2>${t(`login.title.${mode}`)}</h2>
      <label>${t('login.email')}<input id="email" name="email" type="email" autocomplete="email" value="${email}" /></label>
      ${password}
      ${messageLine(message, kind)}
      <button id="loginSubmit" class="btn primary" type="submit">${t(`login.submit.${mode}`)}</button>
      ${google}
      ${switches}
    </form>
  </div>`;
}

/** The new-password screen's markup; `email` may be null. */
export function newPasswordMarkup({ email, message }) {
  return html`<div class="login">
    ${artPanel()}
    <form id="newPasswordForm" class="login-form" novalidate>
      ${langSwitch()}
      ${brand()}
      <h2>${t('reset.title')}</h2>
      ${email ? html`<p class="small">${t('reset.lead', { email })}</p>` : ''}
      <label>${t('reset.field')}<input id="newPassword" name="newPassword" type="password" autocomplete="new-password" minlength="8" /></label>
      ${messageLine(message, 'error')}
      <button id="newPasswordSubmit" class="btn primary" type="submit">${t('reset.submit')}</button>
      <p class="small"><button id="newPasswordCancel" type="button">${t('reset.cancel')}</button></p>
    </form>
  </div>`;
}

/** Handlers of the screens' controls, given by the flows (set once by index.js). */
export const screenHandlers = {
  submitSignIn: null,
  startGoogleSignIn: null,
  submitNewPassword: null,
  cancelNewPassword: null,
};

/**
 * Writes the sign-in screen in the mode `ui.authMode` into #root, in place of anything there.
 * @param {{ message?: string, kind?: "error"|"info", email?: string }} [options]
 *   message: empty by default; kind: "error" by default; email: the address to show (by
 *   default the one typed on screen, when there is one).
 */
export function showSignIn(options = {}) {
  const el = root();
  if (!el) return;
  const field = document.getElementById('email');
  const kept = typeof options.email === 'string' ? options.email : field ? field.value : '';
  const mode = ['signin', 'signup', 'reset'].includes(ui.authMode) ? ui.authMode : 'signin';
  ui.signInShown = true;
  ui.newPasswordOpen = false;
  shellVars.lastMarkup = '';
  shellVars.lastView = null;
  el.innerHTML = String(signInMarkup({ mode, email: kept, message: options.message ?? '', kind: options.kind === 'info' ? 'info' : 'error' }));
  drawSea();
  el.querySelector('#loginForm').addEventListener('submit', (e) => screenHandlers.submitSignIn?.(e));
  el.querySelector('#googleBtn')?.addEventListener('click', () => screenHandlers.startGoogleSignIn?.());
  for (const button of el.querySelectorAll('[data-auth]')) {
    button.addEventListener('click', () => {
      ui.authMode = button.getAttribute('data-auth');
      showSignIn({});
    });
  }
  const password = document.getElementById('password');
  (kept && password ? password : document.getElementById('email')).focus();
}

/**
 * Writes the new-password screen (the recovery session's address in its lead when it can be
 * read). `newPasswordOpen` holds from the call on, so render leaves the screen alone.
 * @param {{ message?: string }} [options]
 */
export async function showNewPassword(options = {}) {
  ui.newPasswordOpen = true;
  let email = null;
  try {
    email = (await services.backend?.currentEmail()) ?? null;
  } catch {
    email = null;
  }
  const el = root();
  if (!el || !ui.newPasswordOpen) return;
  ui.signInShown = false;
  shellVars.lastMarkup = '';
  shellVars.lastView = null;
  el.innerHTML = String(newPasswordMarkup({ email, message: options.message ?? '' }));
  drawSea();
  el.querySelector('#newPasswordForm').addEventListener('submit', (e) => screenHandlers.submitNewPassword?.(e));
  el.querySelector('#newPasswordCancel').addEventListener('click', () => screenHandlers.cancelNewPassword?.());
  document.getElementById('newPassword').focus();
}
