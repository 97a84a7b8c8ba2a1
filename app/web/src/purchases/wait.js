// The checkout wait: the payment page opens in the checkout window (or, when that window
// cannot open, in the system browser), and a dialog waits until the purchase shows on the
// backend, polling every 3 s and following the window's "checkout-closed" and
// "checkout-returned" events. Only one wait exists at a time.
import { backendUrl, paymentHosts } from '../config.js';
import { t } from '../i18n/index.js';
import { errorText } from '../shell/errors.js';
import { callHook } from '../shell/hooks.js';
import { render } from '../shell/render.js';
import { services } from '../shell/services.js';
import { currentSession, stillCurrent } from '../shell/session.js';
import { state, ui } from '../shell/state.js';
import { showToast } from '../shell/toast.js';
import { POLL_MS, READ_LIMIT_MS, browserFallbackAllowed, giveUpDue, isCancelReturn, withTimeLimit } from './logic.js';

/**
 * @typedef {object} CheckoutWait
 * @property {string} name         what is being bought
 * @property {string} url          the payment address
 * @property {() => Promise<boolean>} done the completion test
 * @property {string} doneMessage  the toast once the purchase shows
 * @property {number} started      Date.now() at the start
 * @property {number | null} closedAt when the window closed or returned
 * @property {boolean} returned    the window reached a return page that is not a cancellation
 * @property {boolean} browser     the user chose to pay in the system browser
 * @property {boolean} busy        a completion test is in flight
 * @property {ReturnType<typeof setInterval>} timer
 */

// Openings of the checkout window in flight, and the number of the latest one. The native
// side destroys the previous checkout window before it builds the new one, so every event of
// the previous window reaches the page before the answer of the opening: events that arrive
// while an opening is in flight belong to a window that is going away.
let openingsInFlight = 0;
let latestOpening = 0;

const closeWindow = () =>
  Promise.resolve()
    .then(() => services.bridge.closeCheckout())
    .catch(() => {});

/**
 * Ends the running wait: its timer stops and its dialog goes; the checkout window is closed
 * when `closeWindow` is true (without waiting), else left to the native side.
 * @param {boolean} [closeTheWindow]
 */
export function endCheckout(closeTheWindow = false) {
  const wait = ui.checkoutWait;
  if (!wait) return;
  clearInterval(wait.timer);
  ui.checkoutWait = null;
  if (closeTheWindow) closeWindow();
  render();
}

/**
 * The payment page in the system browser after the checkout window refused it or could not
 * open: only an https address of the payment hosts or of the backend's purchase function
 * goes there, and `toast.buy` says so only when the browser was really asked.
 */
async function openInBrowser(url, windowFailure) {
  if (!browserFallbackAllowed(url, { paymentHosts, backendUrl })) {
    showToast(errorText(windowFailure));
    return;
  }
  try {
    await services.bridge.openUrl(url);
  } catch (failure) {
    showToast(errorText(failure));
    return;
  }
  showToast(t('toast.buy'));
}

/**
 * Starts the wait of a purchase: ends the running one, opens the checkout window on `url`
 * and shows the wait dialog. When the window cannot open, the page goes to the system
 * browser instead and no wait runs.
 * @param {string} name
 * @param {string} url
 * @param {() => Promise<boolean>} done
 * @param {string} doneMessage
 * @param {number} [session] the session the purchase was started in (the current one when
 *   not given): once it has ended, no window opens and no wait starts
 */
export async function startCheckout(name, url, done, doneMessage, session = currentSession()) {
  if (!stillCurrent(session)) return;
  endCheckout(false);
  const mine = ++latestOpening;
  openingsInFlight += 1;
  let failure = null;
  try {
    await services.bridge.openCheckout(url, t('pay.windowTitle'));
  } catch (err) {
    failure = err ?? new Error('open_checkout');
  } finally {
    openingsInFlight -= 1;
  }
  // A later purchase started meanwhile: its opening has replaced this window.
  if (mine !== latestOpening) return;
  // Signed out while the window opened: the purchase was the previous account's.
  if (!stillCurrent(session)) {
    if (!failure) closeWindow();
    return;
  }
  if (failure) {
    await openInBrowser(url, failure);
    return;
  }
  /** @type {CheckoutWait} */
  const wait = {
    name,
    url,
    done,
    doneMessage,
    started: Date.now(),
    closedAt: null,
    returned: false,
    browser: false,
    busy: false,
    timer: 0,
  };
  wait.timer = setInterval(() => {
    pollCheckout();
  }, POLL_MS);
  ui.checkoutWait = wait;
  render();
}

/**
 * One tick of the poll timer: ends the wait of an account that signed out, gives up at the
 * wait's limits (checked at every tick, also while a read is in flight), else runs one
 * completion read at a time; a confirmed purchase
 * ends the wait, closes the window, reloads the catalogue and thanks the user.
 */
export async function pollCheckout() {
  const wait = ui.checkoutWait;
  if (!wait) return;
  // Signed out (or a new session starting): the purchase was the previous account's.
  if (!state.catalog) {
    endCheckout(true);
    return;
  }
  if (giveUpDue(wait, Date.now())) {
    endCheckout(false);
    return;
  }
  if (wait.busy) return;
  wait.busy = true;
  let ok = false;
  try {
    const read = Promise.resolve().then(() => wait.done());
    read.catch(() => {});
    ok = (await withTimeLimit(read, READ_LIMIT_MS, false)) === true;
  } catch {
    ok = false;
  }
  wait.busy = false;
  if (!ok || ui.checkoutWait !== wait) return;
  endCheckout(false);
  await closeWindow();
  try {
    await callHook('loadCatalog');
  } catch {
    // The purchase is confirmed all the same.
  }
  render();
  showToast(wait.doneMessage);
}

/**
 * Continues the payment in the system browser: the window closes, the payment page opens in
 * the browser, and only the 30-minute limit applies from then on.
 */
export async function payInBrowser() {
  const wait = ui.checkoutWait;
  if (!wait) return;
  wait.browser = true;
  try {
    await closeWindow();
    await services.bridge.openUrl(wait.url);
  } finally {
    render();
  }
}

/** "checkout-closed": the window went away. */
export function onCheckoutClosed() {
  if (openingsInFlight > 0) return;
  const wait = ui.checkoutWait;
  if (!wait || wait.browser || wait.closedAt !== null) return;
  wait.closedAt = Date.now();
  render();
}

/**
 * "checkout-returned": the window reached a return page (and stays on the page it showed).
 * A cancellation ends the wait; any other return waits for the confirmation.
 * @param {string} address
 */
export function onCheckoutReturned(address) {
  if (openingsInFlight > 0) return;
  const wait = ui.checkoutWait;
  if (!wait) {
    closeWindow();
    return;
  }
  if (isCancelReturn(address)) {
    endCheckout(true);
    return;
  }
  wait.returned = true;
  wait.closedAt = Date.now();
  closeWindow();
  render();
}
