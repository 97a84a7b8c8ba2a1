// A fake Bridge and Backend for the row actions: each records its calls, answers from a
// table, and can be held or made to fail per product.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export class FakeBridge {
  constructor(installed = {}) {
    this.installed = { ...installed }; // name -> version
    this.calls = [];
    this.failInstall = new Map(); // product id -> error text
    this.held = new Map(); // product id -> deferred
    this.heldUninstall = new Map(); // product id -> deferred
    this.progress = new Map(); // product id -> list of payloads sent during install
    this.detected = {};
    this.failUninstall = null;
    this.failOpen = null;
  }
  async installLocation() {
    return { platform: 'macos', vst3: '/v', au: '/a', custom: false };
  }
  async scan(products) {
    this.calls.push(['scan', products.map((p) => p.id)]);
    return Object.fromEntries(
      products.map((p) => [p.id, { version: this.installed[p.name] ?? null, bundles: [], has_legacy_system_copy: false }]),
    );
  }
  async detectExternal(items) {
    this.calls.push(['detectExternal', items.map((i) => i.id)]);
    return this.detected;
  }
  async install(release, name, onProgress, kind) {
    this.calls.push(['install', release.product_id, name, kind]);
    for (const payload of this.progress.get(release.product_id) ?? []) onProgress(payload);
    const hold = this.held.get(release.product_id);
    if (hold) await hold.promise;
    if (this.failInstall.has(release.product_id)) throw Object.assign(new Error(this.failInstall.get(release.product_id)), { code: 'error' });
    this.installed[name] = release.version.replace(/\.0$/, '');
  }
  async uninstall(id, name) {
    this.calls.push(['uninstall', id, name]);
    const hold = this.heldUninstall.get(id);
    if (hold) await hold.promise;
    if (this.failUninstall) throw new Error(this.failUninstall);
    delete this.installed[name];
  }
  async removeLegacy(name) {
    this.calls.push(['removeLegacy', name]);
  }
  async openApp(name, win, bundle) {
    this.calls.push(['openApp', name, win, bundle]);
    if (this.failOpen) throw new Error(this.failOpen);
  }
}

export class FakeBackend {
  constructor(catalog) {
    this.catalog_ = catalog;
    this.calls = [];
    this.refuse = new Map(); // product id -> error text
    this.failUninstalled = false;
  }
  async catalog() {
    return structuredClone(this.catalog_);
  }
  async purchases() {
    return [];
  }
  async services() {
    return null;
  }
  async yselleAccount() {
    return null;
  }
  async syncLocale() {}
  async install(id, channel, action) {
    this.calls.push(['install', id, channel, action]);
    if (this.refuse.has(id)) throw Object.assign(new Error(this.refuse.get(id)), { code: 'refused' });
    const p = this.catalog_.products.find((x) => x.id === id);
    const version = channel === 'beta' ? p.beta.version : p.stable.version;
    return { product_id: id, url: `http://127.0.0.1:1/files/${id}.zip`, sha256: '0'.repeat(64), size_bytes: 10, version };
  }
  async uninstalled(id, version, channel) {
    this.calls.push(['uninstalled', id, version, channel]);
    if (this.failUninstalled) throw new Error('Réseau indisponible');
  }
}
