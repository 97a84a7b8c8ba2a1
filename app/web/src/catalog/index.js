// The catalogue: records as the page reads them, the version order, loading after sign-in,
// the reconciliation of a scan with the page's own installations, and the per-product
// state. Importing this module fills the shell's slots startSession, loadCatalog,
// rowAction, hasBeta, isPlugin (and findItem while no other part has filled it).
import { hooks } from '../shell/hooks.js';
import { findItem, productState } from './current.js';
import { isPlugin } from './records.js';
import { loadCatalog, startSession } from './session.js';

export { compareVersion, isMajorUpdate, isNewer, parseVersion } from './version.js';
export { findProduct, findShowcaseItem, installName, isPlugin, pluginsVisible, priceText } from './records.js';
export { findItem, installedVersion, isAppStoreApp, launchTarget, premiumOwned, productState, taglineText } from './current.js';
export { showcaseUpdate, updateAllIds } from './model.js';
export { catalogVars, currentSession, endSession, loadCatalog, scanProducts, startSession, stillCurrent } from './session.js';
export { platformTag } from './platform.js';
export { INSTALLED_KEY, readInstalled, writeInstalled } from './storage.js';

hooks.startSession = startSession;
hooks.loadCatalog = loadCatalog;
hooks.rowAction = (p) => productState(p).action;
hooks.hasBeta = (p) => Boolean(p?.beta);
hooks.isPlugin = isPlugin;
if (hooks.findItem === null) hooks.findItem = findItem;
