// The bridge outside the desktop shell: canned answers, so that the page can be shown and
// exercised in an ordinary browser. It never loads the shell's modules.
import { siteUrl, appVersion } from '../config.js';

/** The installed plug-ins at start. */
export const simulatedInstalls = Object.freeze({
  quorrel: '2.0.0',
  fendrix: '1.0.0',
  morvelle: '1.3.0',
  tesquin: '1.1.0',
  hulvane: '1.0.0',
  dremmet: '1.3.0',
  saffrick: '1.2.0',
});

const DOWNLOAD_STEPS = 14;
const STEP_MS = 90;
const INSTALL_MS = 400;
const DEMO_LINK_MS = 500;
const OPENABLE = /^(https?|mailto|tel):/i;
const LOCATION = Object.freeze({
  platform: 'macos',
  vst3: '~/Library/Audio/Plug-Ins/VST3',
  au: '~/Library/Audio/Plug-Ins/Components',
  custom: false,
});

export class SimulatedBridge {
  /**
   * @param {{ win?: Window, sleep?: (ms: number) => Promise<void> }} [env] the browser window
   *   (opening tabs, events) and the timer; tests give fakes.
   */
  constructor(env = {}) {
    this.win = env.win ?? globalThis.window;
    this.sleep = env.sleep ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
    this.installed = new Map(Object.entries(simulatedInstalls));
    this.deepLinkHandler = null;
    this.checkoutClosedHandler = null;
  }

  async scan(products) {
    const out = Object.create(null);
    for (const { id } of products) {
      const version = this.installed.get(id) ?? null;
      out[id] = { version, bundles: [], has_legacy_system_copy: id === 'morvelle' && version !== null };
    }
    return out;
  }

  async detectExternal(items) {
    if (!items.length) return {};
    return { [items[0].id]: { installed: true, version: '1.0.8', latest: '1.0.8' } };
  }

  async install(release, _name, onProgress) {
    const total = release.size_bytes;
    const report = (phase, received) =>
      onProgress?.({ product_id: release.product_id, phase, received, total });
    for (let i = 0; i < DOWNLOAD_STEPS; i++) {
      report('download', Math.floor((total * i) / DOWNLOAD_STEPS));
      await this.sleep(STEP_MS);
    }
    report('install', total);
    await this.sleep(INSTALL_MS);
    this.installed.set(release.product_id, release.version ?? null);
  }

  async uninstall(productId) {
    this.installed.delete(productId);
  }

  async openApp() {}

  async removeLegacy() {}

  async appVersion() {
    return appVersion;
  }

  async latestRelease() {
    return { version: appVersion, url: `${siteUrl}/mirl/`, notes: { fr: [], en: [] } };
  }

  async selfUpdate() {
    return false;
  }

  async onTray() {}

  async setTrayLanguage() {}

  async installLocation() {
    return { ...LOCATION };
  }

  async chooseVst3Folder() {
    return { ...LOCATION };
  }

  /** Opens http, https, mailto and tel addresses in a new tab; "demo://" answers a deep link. */
  async openUrl(url) {
    const text = String(url);
    if (text.startsWith('demo://')) {
      this.sleep(DEMO_LINK_MS).then(() => this.deepLinkHandler?.('kestrunemirl://auth?code=demo'));
      return;
    }
    if (!OPENABLE.test(text)) throw new Error(`not allowed to open ${text} with the system`);
    this.win?.open(text, '_blank', 'noopener,noreferrer');
  }

  async openCheckout(url) {
    if (OPENABLE.test(String(url))) this.win?.open(String(url), '_blank', 'noopener,noreferrer');
    this.win?.dispatchEvent(new Event('demo-checkout'));
  }

  async closeCheckout() {
    this.checkoutClosedHandler?.();
  }

  async onCheckoutClosed(handler) {
    this.checkoutClosedHandler = handler;
  }

  async onCheckoutReturned() {}

  async yselleCheckout() {
    return 'https://checkout.stripe.com/c/pay/cs_test_demo';
  }

  async onDeepLink(handler) {
    this.deepLinkHandler = handler;
  }

  async startDragging() {}

  async toggleMaximize() {}
}
