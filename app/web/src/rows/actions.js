// What the user asks of a product from its row: install, update, reinstall (stable or
// beta), update all, uninstall, remove an old system-wide copy, open an application, buy.
import {
  currentSession,
  findProduct,
  installName,
  installedVersion,
  isAppStoreApp,
  isPlugin,
  launchTarget,
  productState,
  readInstalled,
  scanProducts,
  stillCurrent,
  updateAllIds,
  writeInstalled,
  platformTag,
} from '../catalog/index.js';
import { t } from '../i18n/index.js';
import { errorText } from '../shell/errors.js';
import { callHook, hooks } from '../shell/hooks.js';
import { render, renderSoon } from '../shell/render.js';
import { services } from '../shell/services.js';
import { state, ui } from '../shell/state.js';
import { showToast } from '../shell/toast.js';

/**
 * The busy entry for a progress payload. The bar stops at 95 % during the download (the
 * rest is the installation); both figures stay within 0 and 100 whatever the sizes say.
 * @param {{ phase: string, received?: number, total?: number }} progress
 */
export function progressEntry(progress) {
  if (progress?.phase !== 'download') return { pct: 98, label: t('busy.installing') };
  const received = Number(progress.received);
  const total = Math.max(1, Number(progress.total) || 0);
  const share = Number.isFinite(received) ? Math.min(1, Math.max(0, received / total)) : 0;
  return { pct: Math.min(95, share * 95), label: t('busy.downloading', { pct: Math.round(share * 100) }) };
}

// Products whose removal is under way (a removal has no busy entry on screen): no install of
// them starts until it has ended.
const removing = new Set();

/**
 * Installs, updates or reinstalls one product. Does nothing while the product is busy or
 * being removed.
 * Failures end in a toast; the busy entry is removed either way.
 * @param {string} id
 * @param {"stable" | "beta"} channel
 * @param {"install" | "update" | "reinstall"} action
 * @returns {Promise<boolean>} whether the product was installed
 */
export async function installProduct(id, channel, action) {
  if (state.busy[id] || removing.has(id)) return false;
  const p = findProduct(state.catalog, id);
  if (!p) return false;
  const mine = currentSession();
  const busy = { pct: 0, label: t('busy.preparing') };
  state.busy[id] = busy;
  render();
  let ok = false;
  try {
    const answer = await services.backend.install(id, channel, action);
    if (!stillCurrent(mine)) return false;
    const onProgress = (progress) => {
      if (!stillCurrent(mine) || state.busy[id] !== busy) return;
      Object.assign(busy, progressEntry(progress));
      renderSoon();
    };
    await services.bridge.install(answer, installName(p), onProgress, isPlugin(p) ? undefined : 'installer');
    if (!stillCurrent(mine)) return false;
    await scanProducts();
    if (!stillCurrent(mine)) return false;
    if (isPlugin(p)) {
      const installed = readInstalled();
      const scanned = state.local[id]?.version ?? null;
      installed[id] = { v: answer.version, plist: scanned };
      writeInstalled(installed);
      if (state.local[id]) state.local[id] = { ...state.local[id], mirl_version: answer.version };
    }
    showToast(t('toast.installed', { name: p.name, v: answer.version }));
    ok = true;
  } catch (failure) {
    if (stillCurrent(mine)) showToast(errorText(failure));
  } finally {
    if (state.busy[id] === busy) delete state.busy[id];
    render();
  }
  return ok;
}

/**
 * Updates, one after the other, the products whose action is "update" (only plug-ins for
 * the scope "plugins"; never App Store apps), in the order collected before the first
 * starts. The user may act on a product from its row while the loop waits for an earlier
 * one: at its turn a product is taken as it is then, and skipped when it is no longer to
 * update (updated, reinstalled or removed meanwhile) or is being installed or removed.
 * @param {string | null | undefined} scope
 */
export async function updateAllProducts(scope) {
  const mine = currentSession();
  const ids = updateAllIds(state.catalog, scope, productState, platformTag());
  for (const id of ids) {
    if (!stillCurrent(mine)) return;
    const p = findProduct(state.catalog, id);
    if (!p || state.busy[id] || removing.has(id) || productState(p).action !== 'update') continue;
    await installProduct(id, 'stable', 'update');
  }
}

/** Removes a plug-in, reports it to the backend, rescans. @param {string} id */
export async function uninstallPlugin(id) {
  const p = findProduct(state.catalog, id);
  if (!p || state.busy[id] || removing.has(id)) return;
  const mine = currentSession();
  const version = installedVersion(id) ?? '';
  removing.add(id);
  try {
    await services.bridge.uninstall(id, p.name);
    try {
      await services.backend.uninstalled(id, version || '0.0.0', 'stable');
    } catch {
      // The report is a courtesy to the account's journal; the removal stands.
    }
    if (!stillCurrent(mine)) return;
    await scanProducts();
    if (stillCurrent(mine)) showToast(t('toast.uninstalled', { name: p.name }));
  } catch (failure) {
    if (stillCurrent(mine)) showToast(errorText(failure));
  } finally {
    removing.delete(id);
  }
  render();
}

/** Removes the old machine-wide copies of a plug-in (the system asks for rights). @param {string} id */
export async function removeOldCopy(id) {
  const p = findProduct(state.catalog, id);
  if (!p || state.busy[id]) return;
  const mine = currentSession();
  try {
    await services.bridge.removeLegacy(p.name);
    if (!stillCurrent(mine)) return;
    await scanProducts();
    if (stillCurrent(mine)) showToast(t('toast.legacyRemoved'));
  } catch (failure) {
    if (stillCurrent(mine)) showToast(errorText(failure));
  }
  render();
}

/** Opens an installed application; on failure, a toast and a rescan. @param {string} id */
export async function launchItem(id) {
  const target = launchTarget(id);
  if (!target) return;
  try {
    await services.bridge.openApp(target.name, target.win, target.bundle);
  } catch (failure) {
    console.error(failure);
    showToast(t('toast.openFailed', { name: target.name }));
    scanProducts().then(
      () => render(),
      () => {},
    );
  }
}

/**
 * A product's purchase: the purchase part's buyProduct when it offers one; otherwise its
 * plans, its in-app dialog (not from the menu) or its buy dialog.
 * @param {object} p
 * @param {boolean} fromMenu
 */
function buyProduct(p, fromMenu) {
  if (typeof hooks.buyProduct === 'function') return hooks.buyProduct(p, fromMenu);
  if (Array.isArray(p.plans) && p.plans.length > 0) {
    ui.appPlans = { product: p, busy: false };
    render();
    return undefined;
  }
  if (!fromMenu && p.detect?.inapp) {
    ui.inAppDialog = { product: p };
    render();
    return undefined;
  }
  return callHook('openBuyDialog', p, p.price_eur, false);
}

/**
 * A click on a row button (data-act).
 * @param {string} act
 * @param {string} id
 * @param {string} [channel]
 */
export async function runAction(act, id, channel) {
  const ch = channel === 'beta' ? 'beta' : 'stable';
  if (act === 'launch') return launchItem(id);
  if (act === 'install' || act === 'update' || act === 'reinstall') {
    await installProduct(id, ch, act);
    return undefined;
  }
  if (act === 'buy') {
    const p = findProduct(state.catalog, id);
    if (p && !isAppStoreApp(p)) return buyProduct(p, false);
  }
  return undefined;
}

/**
 * A click on a row menu entry (data-menu); the menu closes first.
 * @param {string} entry
 * @param {string} id
 */
export async function runMenuAction(entry, id) {
  state.menuFor = null;
  render();
  const p = findProduct(state.catalog, id);
  switch (entry) {
    case 'reinstall':
      await installProduct(id, 'stable', 'reinstall');
      return;
    case 'notes':
      state.openNotes.add(id);
      render();
      return;
    case 'premium':
      if (p) await callHook('buyPremium', p);
      return;
    case 'uninstall':
      await uninstallPlugin(id);
      return;
    case 'legacy':
      await removeOldCopy(id);
      return;
    case 'buy':
      if (p && !isAppStoreApp(p)) await buyProduct(p, true);
      return;
    default:
      // An entry this page does not know: the menu has closed, nothing else happens.
  }
}
