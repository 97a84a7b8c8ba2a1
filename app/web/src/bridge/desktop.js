// The bridge inside the desktop shell: named commands with one object of arguments, events
// and the shell's own facilities, through platform/shell/js. The shell's modules are loaded
// on first use.
import { isOwnMessage, t } from '../i18n/index.js';
import { AppError } from './error.js';

// Each module is asked for once; later calls wait on the same promise, so calls made in a
// row reach the shell in that order.
const once = (load) => {
  let loading = null;
  return () => (loading ??= load());
};
const shellJs = {
  core: once(() => import('../../../../platform/shell/js/core.js')),
  event: once(() => import('../../../../platform/shell/js/event.js')),
  app: once(() => import('../../../../platform/shell/js/app.js')),
  deepLink: once(() => import('../../../../platform/shell/js/deep-link.js')),
  opener: once(() => import('../../../../platform/shell/js/opener.js')),
  window: once(() => import('../../../../platform/shell/js/window.js')),
};

const failureText = (failure) => (typeof failure === 'string' ? failure : (failure?.message ?? String(failure)));

// Commands whose error is a fixed word that the page reads (it is never shown as it is).
const errorWords = { yselle_checkout: new Set(['auth', 'already_subscribed', 'checkout_failed']) };
// Commands that download: a failure the application does not word itself is the transfer's.
const downloads = new Set(['install_release', 'mirl_latest', 'mirl_self_update']);

/** The page's text for a failure that the application does not word itself. */
function foreignFailureKey(command, text) {
  if (text.startsWith('invalid args `')) return 'err.badAnswer'; // the command channel's argument check
  if (/\(os error \d+\)$/.test(text)) return 'err.files';
  if (downloads.has(command)) return 'err.download';
  return 'err.failed';
}

/**
 * The AppError (code "error") of a failed native command. The application's own messages
 * pass as they are (shown through the French-to-English table); a text of a library, of the
 * system or of the argument check never reaches the screen: the page's own text for its kind
 * takes its place, in the interface language, and the text goes to the console.
 * @param {string} command
 * @param {unknown} failure the command's error
 */
function commandFailure(command, failure) {
  const text = failureText(failure);
  if (isOwnMessage(text) || errorWords[command]?.has(text)) return new AppError(text, 'error');
  console.warn(`The command ${command} failed: ${text}`);
  return new AppError(t(foreignFailureKey(command, text)), 'error');
}

/**
 * The AppError (code "open") of an address the system could not open: the page's own text
 * naming the address's host; the system's text goes to the console.
 * @param {string} url
 * @param {unknown} failure
 */
function openFailure(url, failure) {
  console.warn(`Opening ${url} failed: ${failureText(failure)}`);
  let host;
  try {
    host = new URL(url).host || String(url);
  } catch {
    host = String(url);
  }
  return new AppError(t('err.openLink', { host }), 'open');
}

/**
 * Invokes a native command; its one error text becomes an AppError (see commandFailure).
 * @param {string} command
 * @param {object} args
 */
async function call(command, args) {
  const { invoke } = await shellJs.core();
  try {
    return await invoke(command, args);
  } catch (failure) {
    throw commandFailure(command, failure);
  }
}

async function subscribe(event, handler) {
  const { listen } = await shellJs.event();
  return listen(event, (e) => handler(e.payload));
}

/**
 * Operations that are one command each: the bridge's name, the command's name and the
 * argument object made from the operation's arguments.
 */
const commandTable = {
  scan: ['scan_installed', (products) => ({ products: products.map((p) => ({ id: p.id, name: p.name })) })],
  detectExternal: ['detect_external', (items) => ({ items })],
  uninstall: ['uninstall_product', (productId, name) => ({ productId, name })],
  openApp: [
    'open_external_app',
    (name, winUninstallKey, bundleId) => ({ name, winUninstallKey: winUninstallKey ?? null, bundleId: bundleId ?? null }),
  ],
  removeLegacy: ['remove_legacy_copy', (name) => ({ name })],
  latestRelease: ['mirl_latest', () => ({})],
  installLocation: ['install_location', () => ({})],
  chooseVst3Folder: ['choose_vst3_folder', (reset) => ({ reset: Boolean(reset) })],
  openCheckout: ['open_checkout', (url, title) => ({ url, title })],
  yselleCheckout: ['yselle_checkout', (token, planKey, priceId, mode) => ({ token, planKey, priceId, mode })],
};

/**
 * The argument object of install_release: the release's fields in order, the install name,
 * and `kind` "installer" for anything but a plug-in (left out for a plug-in).
 * @param {{product_id: string, url: string, sha256: string, size_bytes: number, version?: string}} release
 * @param {string} name
 * @param {string | null | undefined} kind
 */
export function installArgs(release, name, kind) {
  const args = {
    product_id: release.product_id,
    url: release.url,
    sha256: release.sha256,
    size_bytes: release.size_bytes,
    version: release.version,
    name,
  };
  if (kind && kind !== 'plugin') args.kind = 'installer';
  return args;
}

export class DesktopBridge {
  constructor() {
    for (const [op, [command, shape]] of Object.entries(commandTable)) {
      this[op] = (...args) => call(command, shape(...args));
    }
  }

  /**
   * Installs a release. Progress payloads of this product reach onProgress while the command
   * runs; the subscription ends with the call, whether it succeeds or fails.
   */
  async install(release, name, onProgress, kind) {
    const stop = await subscribe('install-progress', (p) => {
      if (p && p.product_id === release.product_id && onProgress) onProgress(p);
    });
    try {
      await call('install_release', { args: installArgs(release, name, kind) });
    } finally {
      stop();
    }
  }

  /** Installs the application's update: false when the feed offers nothing. */
  async selfUpdate(onProgress) {
    const stop = await subscribe('mirl-update-progress', (p) => {
      if (onProgress) onProgress(p?.received ?? 0, p?.total ?? null);
    });
    try {
      return await call('mirl_self_update', {});
    } finally {
      stop();
    }
  }

  async appVersion() {
    const { getVersion } = await shellJs.app();
    return getVersion();
  }

  /** Sends the interface language to the tray menu; never fails. */
  async setTrayLanguage(lang) {
    try {
      await call('set_tray_language', { lang });
    } catch {
      // The tray keeps its language.
    }
  }

  /** Closes the checkout window; never fails. */
  async closeCheckout() {
    try {
      await call('close_checkout', {});
    } catch {
      // No checkout window, or it is already gone.
    }
  }

  async openUrl(url) {
    const { openUrl } = await shellJs.opener();
    try {
      return await openUrl(url);
    } catch (failure) {
      throw openFailure(url, failure);
    }
  }

  onTray(handler) {
    return subscribe('tray', handler);
  }

  onCheckoutClosed(handler) {
    return subscribe('checkout-closed', () => handler());
  }

  onCheckoutReturned(handler) {
    return subscribe('checkout-returned', handler);
  }

  /**
   * The start-up links first (none when they cannot be read), then each new one in order. The
   * subscription is made before the start-up links are read: links that arrive meanwhile wait
   * for them.
   */
  async onDeepLink(handler) {
    const { getCurrent, onOpenUrl } = await shellJs.deepLink();
    const deliver = (urls) => {
      for (const url of Array.isArray(urls) ? urls : urls ? [urls] : []) {
        try {
          handler(url);
        } catch (err) {
          console.error(err);
        }
      }
    };
    let waiting = [];
    let subscribed;
    try {
      subscribed = Promise.resolve(
        onOpenUrl((urls) => {
          if (waiting) waiting.push(urls);
          else deliver(urls);
        }),
      );
    } catch (err) {
      subscribed = Promise.reject(err);
    }
    subscribed.catch(() => {}); // the caller gets the failure below
    let startup = null;
    try {
      startup = await getCurrent();
    } catch {
      startup = null;
    }
    deliver(startup);
    const early = waiting;
    waiting = null;
    for (const urls of early) deliver(urls);
    return subscribed;
  }

  async startDragging() {
    const w = await shellJs.window();
    return w.startDragging();
  }

  async toggleMaximize() {
    const w = await shellJs.window();
    return w.toggleMaximize();
  }
}
