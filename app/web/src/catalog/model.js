// The per-product state the page derives from the catalogue and the last scan, the
// reconciliation of a scan with what the page remembers of its own installations, and the
// references sent to the native scan and detection. Pure functions: the page's state is
// handed in, nothing here touches the DOM, storage or the network.

import { findProduct, findShowcaseItem, installName, isAppStoreApp, isPlugin, isRecord } from "./records.js";
import { isNewer } from "./version.js";
import { idTable } from "../shell/state.js";

/** @typedef {import("./records.js").Product} Product */
/** @typedef {import("./records.js").Catalog} Catalog */
/** @typedef {import("./records.js").LocalState} LocalState */
/** @typedef {import("./records.js").ExternalState} ExternalState */
/** @typedef {Record<string, { v: string, plist: string | null }>} InstalledMap */

/**
 * The installed version of a product: the release version the application installed, else
 * the scanned version, else null.
 * @param {Record<string, LocalState>} local
 * @param {string} id
 */
export function installedVersion(local, id) {
  const entry = local?.[id];
  return entry?.mirl_version || entry?.version || null;
}

/**
 * @typedef {{ installed: string | null, target: import("./records.js").Release | null,
 *   latest: string | null, action: "install" | "update" | "uptodate" | "appstore",
 *   legacy: boolean }} ProductState
 */

/**
 * The state of one product and the action its row offers.
 * @param {Product} p
 * @param {{ local: Record<string, LocalState>, appLatest: Record<string, string | null>,
 *   platform: string }} ctx
 * @returns {ProductState}
 */
export function productState(p, { local, appLatest, platform }) {
  const installed = installedVersion(local, p.id);
  if (isAppStoreApp(p, platform)) {
    const latest = appLatest?.[p.id] ?? null;
    let action = "appstore";
    if (installed) action = latest && isNewer(latest, installed) ? "update" : "uptodate";
    return { installed, target: null, latest, action, legacy: false };
  }
  const target = p.stable ?? null;
  const latest = target?.version ?? null;
  let action;
  if (installed) action = target && isNewer(target.version, installed) ? "update" : "uptodate";
  else action = target ? "install" : "uptodate";
  return { installed, target, latest, action, legacy: local?.[p.id]?.has_legacy_system_copy === true };
}

/**
 * What "open" starts for a product or showcase item: {name, win, bundle}, or null.
 * A catalogue product decides alone (the showcase is not consulted for its id).
 * @param {string} id
 * @param {{ catalog: Catalog | null, local: Record<string, LocalState>,
 *   external: Record<string, ExternalState> }} ctx
 */
export function launchTarget(id, { catalog, local, external }) {
  const p = findProduct(catalog, id);
  if (p) {
    const kind = p.detect?.kind ?? "app";
    if (isPlugin(p) || kind !== "app" || !local?.[id]?.version) return null;
    return {
      name: installName(p),
      win: p.detect?.win_uninstall_key ?? null,
      bundle: p.detect?.bundle_id ?? null,
    };
  }
  const item = findShowcaseItem(catalog, id);
  const detect = item?.link?.detect;
  if (detect?.kind === "app" && external?.[id]?.installed === true) {
    return { name: detect.name, win: detect.win_uninstall_key ?? null, bundle: detect.bundle_id ?? null };
  }
  return null;
}

/**
 * Reconciles a fresh plug-in scan with the page's record of its own installations. An
 * entry stays only while its product scans with exactly the bundle version seen right
 * after that install; its release version then becomes the product's `mirl_version`.
 * @param {Record<string, LocalState>} scanned the scan's answer (not changed)
 * @param {InstalledMap} installed the stored record
 * @returns {{ local: Record<string, LocalState>, installed: InstalledMap, dropped: boolean }}
 */
export function reconcileInstalled(scanned, installed) {
  const local = idTable();
  for (const [id, entry] of Object.entries(scanned ?? {})) local[id] = { ...entry };
  const kept = idTable();
  let dropped = false;
  for (const [id, record] of Object.entries(installed ?? {})) {
    const version = local[id]?.version ?? null;
    if (version !== null && isRecord(record) && record.plist === version && typeof record.v === "string") {
      kept[id] = record;
      local[id].mirl_version = record.v;
    } else {
      dropped = true;
    }
  }
  return { local, installed: kept, dropped };
}

/** The plug-in references of the scan, in catalogue order. @param {Catalog} catalog */
export function pluginRefs(catalog) {
  return (catalog?.products ?? []).filter(isPlugin).map((p) => ({ id: p.id, name: p.name }));
}

/**
 * The detection references of the non-plug-in products (latest_url only for App Store apps).
 * @param {Catalog} catalog
 * @param {string} platform
 */
export function productExternalRefs(catalog, platform) {
  return (catalog?.products ?? [])
    .filter((p) => !isPlugin(p))
    .map((p) => {
      const ref = {
        id: p.id,
        kind: p.detect?.kind ?? "app",
        name: installName(p),
        win_uninstall_key: p.detect?.win_uninstall_key ?? null,
        bundle_id: p.detect?.bundle_id ?? null,
      };
      if (isAppStoreApp(p, platform) && p.detect?.latest_url) ref.latest_url = p.detect.latest_url;
      return ref;
    });
}

/**
 * The detection references of the showcase items that carry link.detect. The item's own id
 * always names the answer, whatever link.detect holds.
 * @param {Catalog} catalog
 */
export function showcaseExternalRefs(catalog) {
  return (catalog?.showcase ?? [])
    .filter((x) => isRecord(x?.link?.detect))
    .map((x) => ({ ...x.link.detect, id: x.id }));
}

function validExternal(value) {
  return isRecord(value) && typeof value.installed === "boolean";
}

/**
 * The page-made states of the non-plug-in products from a detection answer, and the
 * latest versions of the App Store apps. A detection that failed (answer null) or that
 * says nothing usable of a product keeps that product's previous state, so one fault never
 * shows every application as not installed.
 * @param {Catalog} catalog
 * @param {Record<string, ExternalState> | null} detected null when the detection failed
 * @param {{ local: Record<string, LocalState>, appLatest: Record<string, string | null>,
 *   platform: string }} previous
 */
export function applicationStates(catalog, detected, { local, appLatest, platform }) {
  const states = idTable();
  const latest = idTable();
  const answer = isRecord(detected) ? detected : null;
  for (const p of catalog?.products ?? []) {
    if (isPlugin(p)) continue;
    const found = answer && Object.hasOwn(answer, p.id) && validExternal(answer[p.id]) ? answer[p.id] : null;
    if (found) {
      const version = found.installed ? (typeof found.version === "string" && found.version) || "0.0.0" : null;
      states[p.id] = { version, bundles: [], has_legacy_system_copy: false };
    } else if (local?.[p.id]) {
      states[p.id] = local[p.id];
    } else {
      states[p.id] = { version: null, bundles: [], has_legacy_system_copy: false };
    }
    if (isAppStoreApp(p, platform)) {
      if (found) latest[p.id] = typeof found.latest === "string" ? found.latest : null;
      else latest[p.id] = appLatest?.[p.id] ?? null;
    }
  }
  return { local: states, appLatest: latest };
}

/**
 * Whether a showcase item has an update: installed, version and latest known, latest newer.
 * @param {ExternalState | undefined} ext
 */
export function showcaseUpdate(ext) {
  return ext?.installed === true && !!ext.version && !!ext.latest && isNewer(ext.latest, ext.version);
}

/**
 * The ids that "update all" installs, once, in catalogue order: products whose action is
 * "update", never App Store apps, only plug-ins for the scope "plugins".
 * @param {Catalog} catalog
 * @param {string | null | undefined} scope
 * @param {(p: Product) => ProductState} stateOf
 * @param {string} platform
 */
export function updateAllIds(catalog, scope, stateOf, platform) {
  return (catalog?.products ?? [])
    .filter((p) => (scope === "plugins" ? isPlugin(p) : true))
    .filter((p) => !isAppStoreApp(p, platform))
    .filter((p) => stateOf(p).action === "update")
    .map((p) => p.id);
}
