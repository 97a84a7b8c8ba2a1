// The catalogue: records as the page reads them, the version order, the reconciliation of
// a scan with the page's own installations, and the per-product state.
export { compareVersion, isMajorUpdate, isNewer, parseVersion } from "./version.js";
export {
  findProduct,
  findShowcaseItem,
  installName,
  isAppStoreApp,
  isPlugin,
  pluginsVisible,
  premiumOwned,
  priceText,
  taglineText,
} from "./records.js";
export {
  applicationStates,
  installedVersion,
  launchTarget,
  pluginRefs,
  productExternalRefs,
  productState,
  reconcileInstalled,
  showcaseExternalRefs,
  showcaseUpdate,
  updateAllIds,
} from "./model.js";
export { INSTALLED_KEY, readInstalled, writeInstalled } from "./storage.js";
