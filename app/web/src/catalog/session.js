// Loading after sign-in: the session, the catalogue and the scan of installed products.
//
// Everything bound to the signed-in account is reset when a session starts and when it
// ends (sign-out), and every answer is tagged with the session that asked for it: an
// answer that arrives after a sign-out, or for an earlier session, is dropped instead of
// landing in the next one. A load that fails changes nothing: the catalogue, the scanned
// states and the account's reads land together once the whole load has succeeded.

import { AppError } from '../bridge/error.js';
import { currentLang, t } from '../i18n/index.js';
import { errorText } from '../shell/errors.js';
import { render, showFatal } from '../shell/render.js';
import { showSignInScreen } from '../shell/actions.js';
import { services } from '../shell/services.js';
import { currentSession, endSession, stillCurrent } from '../shell/session.js';
import { idTable, state } from '../shell/state.js';
import {
  applicationStates,
  pluginRefs,
  productExternalRefs,
  reconcileInstalled,
  showcaseExternalRefs,
} from './model.js';
import { platformTag } from './platform.js';
import { readInstalled, writeInstalled } from './storage.js';

export { currentSession, endSession, stillCurrent };

/**
 * How long the loading screen waits for the session's data before it gives up and offers a
 * retry. The client library retries on its own inside this time: a session refresh for up to
 * 30 s and each of the catalogue's three table reads three times (1 + 2 + 4 s), 51 s of
 * waiting in all; the rest leaves room for the answers themselves.
 */
export const SESSION_LOAD_LIMIT_MS = 60_000;

/** Page-wide values of the catalogue beside `state`. */
export const catalogVars = {
  /** @type {null | {platform: string, vst3: string, au: string | null, custom: boolean}} read at session start; null when that failed */
  installLocation: null,
};

function startFresh() {
  endSession();
  state.catalog = null;
}

function renderIfShown() {
  if (state.catalog && !state.loading) render();
}

/** The failure of a load that took longer than SESSION_LOAD_LIMIT_MS. */
function tooSlow() {
  return new AppError(t('err.timeout'), 'timeout');
}

/**
 * Starts a session: loading screen, install location, catalogue and scan, then the shell.
 * An "auth" or "email" failure signs out and shows the sign-in screen with its text; any
 * other failure, or no answer within SESSION_LOAD_LIMIT_MS, ends the session and shows the
 * fatal screen.
 */
export async function startSession() {
  startFresh();
  const mine = currentSession();
  state.loading = true;
  render({ replaceSignInOrFatal: true });
  const { bridge, backend } = services;
  let timer = 0;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(tooSlow()), SESSION_LOAD_LIMIT_MS);
  });
  try {
    await Promise.race([
      (async () => {
        try {
          catalogVars.installLocation = await bridge.installLocation();
        } catch {
          catalogVars.installLocation = null;
        }
        if (!stillCurrent(mine)) return;
        await loadCatalogIn(mine);
      })(),
      limit,
    ]);
    if (!stillCurrent(mine)) return;
    state.loading = false;
    render();
  } catch (failure) {
    if (!stillCurrent(mine)) return;
    if (failure?.code === 'auth' || failure?.code === 'email') {
      try {
        await backend.signOut();
      } catch {
        // Already signed out on the backend's side: the sign-in screen follows either way.
      }
      if (!stillCurrent(mine)) return;
      startFresh();
      state.loading = false;
      showSignInScreen({ message: errorText(failure) });
      return;
    }
    // The session that could not load is over: its late answers are dropped.
    startFresh();
    state.loading = false;
    showFatal(failure);
    return;
  } finally {
    clearTimeout(timer);
  }
  Promise.resolve()
    .then(() => backend.syncLocale(currentLang))
    .catch(() => {});
}

/** Reads the catalogue again (with purchases, services and credits) and rescans. */
export function loadCatalog() {
  return loadCatalogIn(currentSession());
}

// The purchase list, the services and the credit account of a load: asked for at once, taken
// in only once the load has landed (a failed load drops them).
function readAccount(backend) {
  const reads = { purchases: backend.purchases(), services: backend.services(), yselle: backend.yselleAccount() };
  for (const read of Object.values(reads)) read.catch(() => {});
  return reads;
}

function takeAccount(reads, mine) {
  reads.purchases.then(
    (list) => {
      if (!stillCurrent(mine)) return;
      state.purchases = Array.isArray(list) ? list : state.purchases;
      renderIfShown();
    },
    () => {},
  );
  reads.services.then(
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
  reads.yselle.then(
    (account) => {
      if (!stillCurrent(mine)) return;
      state.yselle = account;
      renderIfShown();
    },
    () => {
      if (stillCurrent(mine)) state.yselle = null;
    },
  );
}

async function loadCatalogIn(mine) {
  const { backend } = services;
  const catalog = await backend.catalog();
  if (!stillCurrent(mine)) return;
  const reads = readAccount(backend);
  const scan = await scanOf(catalog, mine);
  if (!stillCurrent(mine)) return;
  state.catalog = catalog;
  landScan(scan);
  takeAccount(reads, mine);
}

/** Scans the plug-ins, detects the applications, then (without waiting) the showcase. */
export async function scanProducts() {
  const mine = currentSession();
  const catalog = state.catalog;
  if (!catalog) return;
  const scan = await scanOf(catalog, mine);
  if (!stillCurrent(mine)) return;
  landScan(scan);
}

// Scans are numbered as they start. The answer of a scan that started before the last one
// that landed tells of the disk as it was earlier: it is dropped, and with it the records of
// "mirl-installed" it would have judged (an install may have written one since).
let scansStarted = 0;
let scansLanded = 0;

/** The native answers of one scan of `catalog`'s products. */
async function scanOf(catalog, mine) {
  const number = ++scansStarted;
  const { bridge } = services;
  const platform = platformTag();
  const scanned = await bridge.scan(pluginRefs(catalog));
  const refs = productExternalRefs(catalog, platform);
  let detected;
  if (refs.length > 0 && stillCurrent(mine)) {
    try {
      detected = await bridge.detectExternal(refs);
    } catch {
      detected = null;
    }
  }
  return { number, catalog, platform, scanned, detected, apps: refs.length > 0, mine };
}

/** Takes a scan's answers into `local`, `appLatest` and "mirl-installed", unless a later scan landed. */
function landScan({ number, catalog, platform, scanned, detected, apps, mine }) {
  if (number < scansLanded) return;
  scansLanded = number;
  const { local: plugins, installed, dropped } = reconcileInstalled(scanned, readInstalled());
  if (dropped) writeInstalled(installed);
  const others = apps
    ? applicationStates(catalog, detected, { local: state.local, appLatest: state.appLatest, platform })
    : { local: idTable(), appLatest: idTable() };
  state.local = Object.assign(idTable(), plugins, others.local);
  state.appLatest = others.appLatest;

  const items = showcaseExternalRefs(catalog);
  if (items.length > 0) {
    services.bridge.detectExternal(items).then(
      (answer) => {
        if (!stillCurrent(mine) || typeof answer !== 'object' || answer === null) return;
        state.external = idTable(answer);
        renderIfShown();
      },
      () => {},
    );
  }
}
