// Shell operations used by the click table, the keys and the wiring.
import { currentLang, setLang, t } from '../i18n/index.js';
import { errorText } from './errors.js';
import { callHook, hooks } from './hooks.js';
import { isPlugin, pluginsHidden } from './markup.js';
import { ANCHOR_MS, findRow, render } from './render.js';
import { runUnlessRunning } from './running.js';
import { services } from './services.js';
import { currentSession, endSession, stillCurrent } from './session.js';
import { shellVars, state, ui } from './state.js';
import { showToast } from './toast.js';

/**
 * Runs an operation and shows its failure as a toast. Resolves when it ends, either way.
 * @param {() => unknown} operation
 */
export function runOperation(operation) {
  return Promise.resolve()
    .then(operation)
    .catch((failure) => showToast(errorText(failure)));
}

/** The shell (not the sign-in, loading or fatal screen) is on screen. */
export function shellOnScreen() {
  return Boolean(document.querySelector('#root > .app'));
}

/**
 * Shows the sign-in screen (when the sign-in part is there). Renders leave it alone until
 * startSession replaces it.
 * @param {{ message?: string, email?: string }} [options]
 */
export function showSignInScreen(options = {}) {
  if (typeof hooks.showSignIn !== 'function') return;
  ui.signInShown = true;
  ui.fatalShown = false;
  shellVars.lastMarkup = '';
  shellVars.lastView = null;
  hooks.showSignIn(options);
}

/** Changes the interface language: tray, account locale and the screen on show. */
export function switchLanguage(lang) {
  if (lang === currentLang) return;
  setLang(lang);
  if (currentLang !== lang) return;
  services.bridge?.setTrayLanguage(lang);
  if (state.catalog && services.backend) {
    Promise.resolve()
      .then(() => services.backend.syncLocale(lang))
      .catch(() => {});
  }
  if (ui.newPasswordOpen) callHook('showNewPassword');
  else if (state.catalog && !state.loading) render();
  else {
    const email = document.getElementById('email');
    showSignInScreen({ message: '', email: email ? email.value : '' });
  }
}

const CATEGORY_VIEW = { app: 'apps', tool: 'tools', ecosystem: 'ecosystem' };
const ROW_OFFSET = 16;

/** Shows the row of a product or showcase item, unfolded, 16px below the main area's top. */
export function goToRow(id) {
  const catalog = state.catalog;
  const item = (catalog?.showcase ?? []).find((s) => s?.id === id);
  const product = (catalog?.products ?? []).find((p) => p?.id === id);
  if (product && !isPlugin(product)) state.view = 'apps';
  else if (item && CATEGORY_VIEW[item.category]) state.view = CATEGORY_VIEW[item.category];
  else state.view = pluginsHidden() ? 'home' : 'plugins';
  state.filter = 'all';
  state.openNotes.add(id);
  render();
  // A long list draws the rows around what it shows: the row comes into the document.
  callHook('revealRow', id, ROW_OFFSET);
  // The row it goes to is the one held in place while the pictures load (its own among them),
  // not the row that was first on screen before.
  if (findRow(document.querySelector('#root .main'), id)) {
    shellVars.scrollAnchor = { id, offset: ROW_OFFSET, until: performance.now() + ANCHOR_MS };
  }
  placeRow(id, 2);
}

// Scrolls the main area so the row's top is 16px below its top. Rows laid out lazily (off
// screen) may change size once they come into view, so the place is checked again on the
// next frames.
function placeRow(id, checksLeft) {
  const main = document.querySelector('#root .main');
  const row = findRow(main, id);
  if (!main || !row) return;
  const off = row.getBoundingClientRect().top - main.getBoundingClientRect().top - ROW_OFFSET;
  if (Math.abs(off) >= 1) main.scrollTop += off;
  if (checksLeft > 0) requestAnimationFrame(() => placeRow(id, checksLeft - 1));
}

/** The Yselle credit plans: those of the showcase item "yselle". */
export function yselPlans() {
  return showcasePlans('yselle');
}

/** The Pennith Premium plans: those of the showcase item "pennith". */
export function pennithPlans() {
  return showcasePlans('pennith');
}

function showcasePlans(id) {
  const item = (state.catalog?.showcase ?? []).find((s) => s?.id === id);
  const plans = item?.link?.checkout?.plans;
  return Array.isArray(plans) ? plans : [];
}

/** The plans of the app-plan picker's product. */
export function appPlans() {
  const plans = ui.appPlans?.product?.plans;
  return Array.isArray(plans) ? plans : [];
}

// The preferences chosen on screen whose save has not ended yet: key -> the latest choice.
const chosenPreferences = new Map();

/** What a preference switch shows: the latest choice while it is being saved, else the account's value. */
export function preferenceShown(key) {
  return chosenPreferences.has(key) ? chosenPreferences.get(key) : state.catalog?.user?.[key] === true;
}

/**
 * A click on a preference switch: it turns at once; the choice is saved, the catalogue
 * reloaded and the user told. Clicks while that runs change the choice, and the save runs
 * again with the latest one, so the account ends with what the switch shows.
 */
export async function toggleSwitch(el) {
  const key = el.id === 'betaSwitch' ? 'beta_opt_in' : 'news_opt_in';
  chosenPreferences.set(key, !preferenceShown(key));
  render();
  const mine = currentSession();
  await runUnlessRunning(`preference ${key}`, async () => {
    // A save went through that no catalogue reload has been asked to bring back yet.
    let unread = false;
    try {
      let sent;
      do {
        sent = chosenPreferences.get(key);
        await callHook('savePreference', key, sent);
        // Signed out meanwhile (after each step that waits): the account's later choices are
        // not sent, and nothing is told to whoever signed in since.
        if (!stillCurrent(mine)) return;
        unread = true;
        if (chosenPreferences.get(key) === sent) {
          unread = false;
          await callHook('loadCatalog');
          if (!stillCurrent(mine)) return;
        }
      } while (chosenPreferences.get(key) !== sent);
      if (key === 'beta_opt_in' && stillCurrent(mine)) showToast(t(sent ? 'toast.betaOn' : 'toast.betaOff'));
    } catch (failure) {
      if (!stillCurrent(mine)) return;
      showToast(errorText(failure));
      // A later save failed after an earlier one went through: the catalogue is read again so
      // that the switch shows what the account holds.
      if (unread) {
        await Promise.resolve()
          .then(() => callHook('loadCatalog'))
          .catch(() => {});
      }
    } finally {
      // From here the switch shows the account's value again.
      chosenPreferences.delete(key);
    }
  });
}

/** Signs out: the sign-in screen replaces the shell. */
/**
 * Leaves the shown session for the sign-in screen: the catalogue, the open lists and the
 * account's dialogs go, so nothing of this account shows after the next sign-in.
 * @param {{ message?: string }} [options]
 */
export function leaveSession(options = {}) {
  // The session ends here and now, not when the client library reports it: answers still on
  // their way for it are dropped.
  endSession();
  state.catalog = null;
  state.loading = false;
  state.notifOpen = false;
  state.menuFor = null;
  ui.buyDialog = null;
  ui.inAppDialog = null;
  ui.appPlans = null;
  ui.yselPicker = null;
  ui.pennithPicker = null;
  ui.authMode = 'signin';
  showSignInScreen(options);
}

export function logOut() {
  leaveSession();
  const backend = services.backend;
  if (backend) {
    Promise.resolve()
      .then(() => backend.signOut())
      .catch((failure) => showToast(errorText(failure)));
  }
}
