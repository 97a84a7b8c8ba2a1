// What the screens show: one `state` object, the variables of other parts that the
// dispatcher and the render read (`ui`), and the page-wide variables of the shell (`shellVars`).

/**
 * @typedef {object} PageState
 * @property {string} view        "home", "plugins", "apps", "tools", "ecosystem", "news", "beta", "settings" or "account"
 * @property {string} filter      filter of the plug-in list: "all", "updates", "installed" or "available"
 * @property {object | null} catalog the signed-in user's catalogue (with showcase, news, banners); null: no session shown
 * @property {Record<string, object>} local     product id -> scanned state
 * @property {Record<string, object>} external  showcase item id -> ExternalState
 * @property {Record<string, string | null>} appLatest product id -> latest App Store version
 * @property {object | null | undefined} yselle  credit account; undefined until read, null when absent
 * @property {object | null | undefined} services status of the web services; undefined while loading, null when unreadable
 * @property {number[]} purchases  product numbers of the active purchases
 * @property {Record<string, {pct: number, label: string}>} busy products with an installation running
 * @property {Set<string>} openNotes ids of unfolded details or release notes
 * @property {string | null} menuFor id of the product whose row menu is open
 * @property {boolean} notifOpen   the bell's list is open
 * @property {object[] | null} journal install journal; null: still to be read
 * @property {boolean} loading     startSession runs and the loading screen is shown
 */

/**
 * A table keyed by ids that come from outside (the backend, the native side, storage): it has
 * no prototype, so an id such as "constructor", "toString" or "__proto__" finds only what was
 * put under it. `from`'s own entries are copied in.
 * @param {object | null | undefined} [from]
 */
export function idTable(from) {
  const table = Object.create(null);
  if (from !== null && typeof from === 'object') {
    for (const [id, value] of Object.entries(from)) table[id] = value;
  }
  return table;
}

/** @returns {PageState} */
export function initialState() {
  return {
    view: 'home',
    filter: 'all',
    catalog: null,
    local: idTable(),
    external: idTable(),
    appLatest: idTable(),
    yselle: undefined,
    services: undefined,
    purchases: [],
    busy: idTable(),
    openNotes: new Set(),
    menuFor: null,
    notifOpen: false,
    journal: null,
    loading: true,
  };
}

/** @type {PageState} */
export const state = initialState();

/**
 * Variables of other parts that the dispatcher and the render read. Their owners set them and
 * call render().
 */
export const ui = {
  /** @type {"signin" | "signup" | "reset"} */
  authMode: 'signin',
  /** The sign-in screen is in #root (render leaves it alone; see render's `replaceSignInOrFatal`). */
  signInShown: false,
  /** The fatal screen is in #root (render leaves it alone until the next session replaces it; see render's `replaceSignInOrFatal`). */
  fatalShown: false,
  /** The new-password screen is in #root (render does nothing). */
  newPasswordOpen: false,
  /** A Google sign-in is waiting for its return. */
  googlePending: false,
  /** @type {null | {item: object, price: number, isOffer: boolean}} the buy dialog */
  buyDialog: null,
  /** @type {null | object} the in-app purchase dialog */
  inAppDialog: null,
  /** @type {null | {product: object, busy: boolean}} the app-plan picker for `product` (whose `plans` it lists); busy while its checkout address is requested */
  appPlans: null,
  /** @type {null | {annual: boolean}} the Yselle credit-plan picker */
  yselPicker: null,
  /** @type {null | object} the Pennith plan picker */
  pennithPicker: null,
  /** @type {null | object} the checkout wait */
  checkoutWait: null,
  /**
   * The application update: `version` running, `update` offered (or null), `dismissed` version
   * put off, `updating` the percentage shown while it installs, `installing` true from the
   * press of the install button until the install ends, whatever the progress says.
   */
  update: { version: null, update: null, dismissed: null, updating: false, installing: false },
};

/** The shell's page-wide variables. */
export const shellVars = {
  /** @type {"light" | "dark" | "system"} */
  themePreference: 'system',
  /** `view` of the last shell render; null after the loading screen. */
  lastView: null,
  /** Markup last written by render. */
  lastMarkup: '',
  /** @type {null | {id: string, offset: number, until: number}} */
  scrollAnchor: null,
  /** Time (performance.now()) of the last catalogue refresh caused by window focus. */
  lastFocusRefresh: 0,
};
