// Loading after sign-in: the session, the catalogue and the scan of installed products.
//
// Everything bound to the signed-in account is reset when a session starts and when it
// ends (sign-out), and every answer is tagged with the session that asked for it: an
// answer that arrives after a sign-out, or for an earlier session, is dropped instead of
// landing in the next one.

import { currentLang } from '../i18n/index.js';
import { errorText } from '../shell/errors.js';
import { render, showFatal } from '../shell/render.js';
import { showSignInScreen } from '../shell/actions.js';
import { services } from '../shell/services.js';
import { state } from '../shell/state.js';
import {
  applicationStates,
  pluginRefs,
  productExternalRefs,
  reconcileInstalled,
  showcaseExternalRefs,
} from './model.js';
import { platformTag } from './platform.js';
import { readInstalled, writeInstalled } from './storage.js';

/** Page-wide values of the catalogue beside `state`. */
export const catalogVars = {
  /** @type {null | {platform: string, vst3: string, au: string | null, custom: boolean}} read at session start; null when that failed */
  installLocation: null,
};

let session = 0;
let signOutWatched = false;

/** The number of the current session; answers of another one are dropped. */
export function currentSession() {
  return session;
}

/** Whether answers asked for in session `mine` may still land. */
export function stillCurrent(mine) {
  return mine === session;
}

// The catalogue itself is left to the caller: the shell drops it on sign-out and decides
// from it whether to show the sign-in screen.
function resetAccountState() {
  state.local = {};
  state.external = {};
  state.appLatest = {};
  state.purchases = [];
  state.services = undefined;
  state.yselle = undefined;
  state.busy = {};
  state.openNotes = new Set();
  state.menuFor = null;
  state.notifOpen = false;
  state.journal = null;
}

/** Ends the session: later answers are dropped and the account's data is forgotten. */
export function endSession() {
  session += 1;
  resetAccountState();
}

function startFresh() {
  endSession();
  state.catalog = null;
}

function watchSignOut() {
  const backend = services.backend;
  if (signOutWatched || !backend || typeof backend.onSignedOut !== 'function') return;
  signOutWatched = true;
  backend.onSignedOut(() => endSession());
}

function renderIfShown() {
  if (state.catalog && !state.loading) render();
}

/**
 * Starts a session: loading screen, install location, catalogue and scan, then the shell.
 * An "auth" or "email" failure signs out and shows the sign-in screen with its text; any
 * other failure shows the fatal screen.
 */
export async function startSession() {
  startFresh();
  const mine = session;
  watchSignOut();
  state.loading = true;
  render({ replaceSignIn: true });
  const { bridge, backend } = services;
  try {
    catalogVars.installLocation = await bridge.installLocation();
  } catch {
    catalogVars.installLocation = null;
  }
  if (!stillCurrent(mine)) return;
  try {
    await loadCatalogIn(mine);
  } catch (failure) {
    if (!stillCurrent(mine)) return;
    if (failure?.code === 'auth' || failure?.code === 'email') {
      try {
        await backend.signOut();
      } catch {
        // Already signed out on the backend's side: the sign-in screen follows either way.
      }
      startFresh();
      state.loading = false;
      showSignInScreen({ message: errorText(failure) });
      return;
    }
    state.loading = false;
    showFatal(failure);
    return;
  }
  if (!stillCurrent(mine)) return;
  state.loading = false;
  render();
  Promise.resolve()
    .then(() => backend.syncLocale(currentLang))
    .catch(() => {});
}

/** Reads the catalogue again (with purchases, services and credits) and rescans. */
export function loadCatalog() {
  return loadCatalogIn(session);
}

async function loadCatalogIn(mine) {
  const { backend } = services;
  const catalog = await backend.catalog();
  if (!stillCurrent(mine)) return;
  state.catalog = catalog;
  backend.purchases().then(
    (list) => {
      if (!stillCurrent(mine)) return;
      state.purchases = Array.isArray(list) ? list : state.purchases;
      renderIfShown();
    },
    () => {},
  );
  backend.services().then(
    (status) => {
      if (!stillCurrent(mine)) return;
      state.services = status;
      renderIfShown();
    },
    () => {
      if (!stillCurrent(mine)) return;
      state.services = null;
      renderIfShown();
    },
  );
  backend.yselleAccount().then(
    (account) => {
      if (!stillCurrent(mine)) return;
      state.yselle = account;
      renderIfShown();
    },
    () => {
      if (stillCurrent(mine)) state.yselle = null;
    },
  );
  await scanIn(mine);
}

/** Scans the plug-ins, detects the applications, then (without waiting) the showcase. */
export function scanProducts() {
  return scanIn(session);
}

async function scanIn(mine) {
  const catalog = state.catalog;
  if (!catalog) return;
  const { bridge } = services;
  const platform = platformTag();
  const scanned = await bridge.scan(pluginRefs(catalog));
  if (!stillCurrent(mine)) return;
  const { local: plugins, installed, dropped } = reconcileInstalled(scanned, readInstalled());
  if (dropped) writeInstalled(installed);

  const refs = productExternalRefs(catalog, platform);
  let apps = { local: {}, appLatest: {} };
  if (refs.length > 0) {
    let detected;
    try {
      detected = await bridge.detectExternal(refs);
    } catch {
      detected = null;
    }
    if (!stillCurrent(mine)) return;
    apps = applicationStates(catalog, detected, { local: state.local, appLatest: state.appLatest, platform });
  }
  state.local = { ...plugins, ...apps.local };
  state.appLatest = apps.appLatest;

  const items = showcaseExternalRefs(catalog);
  if (items.length > 0) {
    bridge.detectExternal(items).then(
      (answer) => {
        if (!stillCurrent(mine) || typeof answer !== 'object' || answer === null) return;
        state.external = answer;
        renderIfShown();
      },
      () => {},
    );
  }
}
