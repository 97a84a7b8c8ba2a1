// The named slots through which the other parts of the page plug into the shell. Each part
// fills its slots when its module is imported (main.js imports every part once, then boots).
// A slot that is empty does nothing visible: an empty view draws an empty main area, an empty
// operation does nothing. The object is sealed: assigning a slot that does not exist throws.
//
// Markup returned by a slot is the result of `html` (src/html.js): page-made markup.

const views = Object.seal({
  /** @type {null | (() => import('../html.js').Markup)} */ home: null,
  /** @type {null | (() => import('../html.js').Markup)} */ plugins: null,
  /** @type {null | (() => import('../html.js').Markup)} */ apps: null,
  /** @type {null | (() => import('../html.js').Markup)} */ tools: null,
  /** @type {null | (() => import('../html.js').Markup)} */ ecosystem: null,
  /** @type {null | (() => import('../html.js').Markup)} */ news: null,
  /** @type {null | (() => import('../html.js').Markup)} */ beta: null,
  /** @type {null | (() => import('../html.js').Markup)} */ settings: null,
  /** @type {null | (() => import('../html.js').Markup)} */ account: null,
});

// Drawn after the body in this order, each only while its `ui` field is set.
const dialogs = Object.seal({
  /** ui.buyDialog */ buyDialog: null,
  /** ui.inAppDialog */ inAppDialog: null,
  /** ui.appPlans */ appPlanPicker: null,
  /** ui.yselPicker */ ysellePicker: null,
  /** ui.pennithPicker */ pennithPicker: null,
  /** ui.checkoutWait */ checkoutWait: null,
});

export const hooks = Object.seal({
  // --- backend/
  /** createBackend() -> Backend: the backend client, created once at boot. */
  createBackend: null,

  // --- auth/
  /** showSignIn({ message, email }) -> void: writes the sign-in screen (ui.authMode) into #root. */
  showSignIn: null,
  /** showNewPassword() -> void: writes the new-password screen. */
  showNewPassword: null,
  /** routeDeepLink(url) -> void: handles one kestrunemirl: address. */
  routeDeepLink: null,

  // --- catalog/
  /**
   * startSession() -> Promise: loads the catalogue and draws the shell; its first step is
   * render({ replaceSignInOrFatal: true }) with state.loading true. Draws the fatal screen
   * (showFatal) on a failure other than an "auth"/"email" AppError.
   */
  startSession: null,
  /** loadCatalog() -> Promise: reads the catalogue again and rescans. */
  loadCatalog: null,
  /** rowAction(product) -> "update" | "install" | ...: the product's row action (sidebar counts). */
  rowAction: null,
  /** hasBeta(product) -> bool: the product has a beta release (sidebar count). */
  hasBeta: null,
  /** isPlugin(product) -> bool: the product is a plug-in (sidebar counts, the screen a row is gone to on). */
  isPlugin: null,
  /** findItem(id) -> product or showcase item, or null. */
  findItem: null,

  // --- views/ and settings/
  /** views[view]() -> markup of the main area for that view. */
  views,
  /** updateBanner() -> markup of the application-update banner (drawn above every view). */
  updateBanner: null,
  /** dialogs[name]() -> markup of a dialog (backdrop "modal-back" with a box "modal"). */
  dialogs,

  // --- rows/
  /** runAction(act, id, channel) -> Promise */
  runAction: null,
  /** runMenuAction(entry, id) -> Promise */
  runMenuAction: null,
  /** updateAllProducts(scope) -> Promise: scope "plugins" or "all". */
  updateAllProducts: null,

  // --- purchases/
  /** buyProduct(product, fromMenu) -> Promise: the purchase path of a product (rows' buy button and menu entry). */
  buyProduct: null,
  /** confirmBuy(newsOptout, dialog) -> Promise: the purchase of the buy dialog's item; `dialog` is the ui.buyDialog that was just closed. */
  confirmBuy: null,
  /** buyAppPlan(plan) -> Promise: a plan of ui.appPlans.product.plans, by the button's position. */
  buyAppPlan: null,
  /** buyCreditPlan(plan) -> Promise: a plan of the showcase item "yselle" (link.checkout.plans). */
  buyCreditPlan: null,
  /** buyPennithPlan(plan) -> Promise: a plan of the showcase item "pennith" (link.checkout.plans). */
  buyPennithPlan: null,
  /** buyPremium(product) -> Promise */
  buyPremium: null,
  /** payInBrowser() -> Promise */
  payInBrowser: null,
  /** endCheckout() -> Promise */
  endCheckout: null,
  /** openBuyDialog(item, price, isOffer) -> void */
  openBuyDialog: null,
  /** onCheckoutClosed() -> void: the checkout window was closed. */
  onCheckoutClosed: null,
  /** onCheckoutReturned(url) -> void: the checkout window reached a return page. */
  onCheckoutReturned: null,

  // --- views/
  /** showSlide(heroEl, n) -> void: moves a carousel to slide n. */
  showSlide: null,
  /** openLightbox(src, alt) -> void */
  openLightbox: null,
  /** scrollToPost(id) -> void: scrolls the news view to a post. */
  scrollToPost: null,
  /**
   * revealRow(id, offset) -> bool: when the screen on show lists the row of that id without
   * having drawn it, scrolls to it (`offset` pixels below the main area's top) and draws it.
   */
  revealRow: null,
  /** attachViewListeners() -> void: called once at boot (carousel, lightbox, image retries). */
  attachViewListeners: null,

  // --- settings/
  /** installAppUpdate() -> Promise */
  installAppUpdate: null,
  /**
   * checkForUpdate(manual) -> Promise: an automatic check (false) or a manual one (true).
   * Rejects when the check failed: the shell's focus limits count successes and attempts apart.
   */
  checkForUpdate: null,
  /** changeVst3Folder(reset) -> Promise */
  changeVst3Folder: null,
  /** savePreference(key, value) -> Promise: "beta_opt_in" or "news_opt_in". */
  savePreference: null,
  /** loadJournal() -> Promise<list>: the install journal (state.journal). */
  loadJournal: null,
});

/**
 * Calls a slot when it is filled; an empty slot gives undefined.
 * @param {string} name
 * @param {...unknown} args
 */
export function callHook(name, ...args) {
  const fn = hooks[name];
  return typeof fn === 'function' ? fn(...args) : undefined;
}
