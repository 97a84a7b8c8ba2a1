import assert from "node:assert/strict";
import test from "node:test";

import {
  applicationStates,
  installedVersion,
  launchTarget,
  productExternalRefs,
  productState,
  reconcileInstalled,
  showcaseExternalRefs,
  updateAllIds,
} from "../../src/catalog/model.js";
import { readInstalled, writeInstalled } from "../../src/catalog/storage.js";
import { installName, isAppStoreApp, isPlugin, premiumOwned, taglineText } from "../../src/catalog/records.js";
import { FakeStorage } from "../i18n/fakes.js";

// The page's id tables have no prototype; their entries are compared as plain objects.
const plain = (table) => ({ ...table });
const scanned = (version, legacy = false) => ({ version, bundles: [], has_legacy_system_copy: legacy });

test("reconciliation keeps a record only while the bundle is exactly as after the install", () => {
  const scan = {
    quorrel: scanned("2.1"), // installed by the application as 2.1.0, bundle says 2.1
    fendrix: scanned("2.2"), // replaced by another tool since
    morvelle: scanned(null), // removed by other means
    tesquin: scanned("1.0.0"), // never installed by the application
  };
  const stored = {
    quorrel: { v: "2.1.0", plist: "2.1" },
    fendrix: { v: "2.1.0", plist: "2.1" },
    morvelle: { v: "1.3.0", plist: "1.3.0" },
    gone: { v: "1.0.0", plist: "1.0.0" }, // no longer in the catalogue, so not scanned
  };
  const { local, installed, dropped } = reconcileInstalled(scan, stored);
  assert.deepEqual(plain(installed), { quorrel: { v: "2.1.0", plist: "2.1" } });
  assert.equal(dropped, true);
  assert.equal(installedVersion(local, "quorrel"), "2.1.0");
  assert.equal(installedVersion(local, "fendrix"), "2.2");
  assert.equal(installedVersion(local, "morvelle"), null);
  assert.equal(installedVersion(local, "tesquin"), "1.0.0");
  assert.equal(scan.quorrel.mirl_version, undefined, "the scan's answer is not changed");

  const again = reconcileInstalled(scan, installed);
  assert.equal(again.dropped, false, "nothing dropped: no write back");

  // A record whose plist is null never matches a scanned version; a malformed record drops.
  const odd = reconcileInstalled({ a: scanned("1.0.0"), b: scanned("1.0.0") }, { a: { v: "1.0.0", plist: null }, b: "x" });
  assert.deepEqual(plain(odd.installed), {});
  assert.equal(odd.dropped, true);
});

test("the stored record reads as empty when missing, unreadable or not an object", () => {
  assert.deepEqual(plain(readInstalled(new FakeStorage())), {});
  assert.deepEqual(plain(readInstalled(new FakeStorage({ "mirl-installed": "{oops" }))), {});
  assert.deepEqual(plain(readInstalled(new FakeStorage({ "mirl-installed": "[1]" }))), {});
  assert.deepEqual(plain(readInstalled(new FakeStorage({}, { failRead: true }))), {});
  const storage = new FakeStorage();
  writeInstalled({ a: { v: "1.0.0", plist: "1.0" } }, storage);
  assert.deepEqual(plain(readInstalled(storage)), { a: { v: "1.0.0", plist: "1.0" } });
  writeInstalled({ a: 1 }, new FakeStorage({}, { failWrite: true })); // ignored
});

const plugin = (id, stable, extra = {}) => ({ id, name: id, accent: "#000000", accent_deep: "#111111", tagline: "", stable: stable && { version: stable, notes: [] }, ...extra });
const app = (id, detect, { stable = null, ...extra } = {}) => plugin(id, stable, { category: "app", detect, ...extra });

test("productState gives every action", () => {
  const ctx = (local, appLatest = {}, platform = "macos") => ({ local, appLatest, platform });
  const store = { appstore_url: "https://apps.apple.com/app/x" };
  const cases = [
    ["not installed, stable", plugin("a", "1.0.0"), {}, {}, { installed: null, latest: "1.0.0", action: "install", legacy: false }],
    ["installed below stable", plugin("a", "1.10.0"), { a: scanned("1.9.0", true) }, {}, { installed: "1.9.0", latest: "1.10.0", action: "update", legacy: true }],
    ["installed at stable", plugin("a", "1.0.0"), { a: scanned("1.0.0") }, {}, { installed: "1.0.0", latest: "1.0.0", action: "uptodate", legacy: false }],
    ["installed above stable", plugin("a", "1.0.0"), { a: scanned("2.0.0") }, {}, { installed: "2.0.0", latest: "1.0.0", action: "uptodate", legacy: false }],
    ["no stable, not installed", plugin("a", null), {}, {}, { installed: null, latest: null, action: "uptodate", legacy: false }],
    ["no stable, installed", plugin("a", null), { a: scanned("1.0.0") }, {}, { installed: "1.0.0", latest: null, action: "uptodate", legacy: false }],
    ["stable that does not parse", plugin("a", "1.2"), { a: scanned("1.0.0") }, {}, { installed: "1.0.0", latest: "1.2", action: "uptodate", legacy: false }],
    ["installed by the app as 2.1.0", plugin("a", "2.1.0"), { a: { ...scanned("2.1"), mirl_version: "2.1.0" } }, {}, { installed: "2.1.0", latest: "2.1.0", action: "uptodate", legacy: false }],
    ["app without version counts 0.0.0", app("b", {}, { stable: "0.0.1" }), { b: scanned("0.0.0") }, {}, { installed: "0.0.0", latest: "0.0.1", action: "update", legacy: false }],
    ["App Store app not installed", app("s", store), {}, { s: "3.0.0" }, { installed: null, latest: "3.0.0", action: "appstore", legacy: false }],
    ["App Store app behind", app("s", store), { s: scanned("2.0.0", true) }, { s: "3.0.0" }, { installed: "2.0.0", latest: "3.0.0", action: "update", legacy: false }],
    ["App Store app current", app("s", store), { s: scanned("3.0.0") }, { s: "3.0.0" }, { installed: "3.0.0", latest: "3.0.0", action: "uptodate", legacy: false }],
    ["App Store app, latest unknown", app("s", store), { s: scanned("3.0.0") }, {}, { installed: "3.0.0", latest: null, action: "uptodate", legacy: false }],
  ];
  for (const [name, p, local, appLatest, want] of cases) {
    const { target, ...got } = productState(p, ctx(local, appLatest));
    assert.deepEqual(got, want, name);
    assert.equal(target, isAppStoreApp(p, "macos") ? null : (p.stable ?? null), name);
  }
  // On Windows an App Store product is an ordinary application.
  const onWindows = productState(app("s", store, { stable: "1.0.0" }), ctx({}, {}, "windows"));
  assert.equal(onWindows.action, "install");
});

test("classification reads optional records with optional access", () => {
  const bare = { id: "x", name: "X", category: "app", accent: "#000000", accent_deep: "#000000", tagline: "fr" };
  assert.equal(isPlugin(bare), false);
  assert.equal(isPlugin({ ...bare, category: null }), true);
  assert.equal(isAppStoreApp(bare, "macos"), false);
  assert.equal(premiumOwned(bare, [1]), false);
  assert.equal(premiumOwned({ ...bare, detect: { premium_lemon_id: 7 } }, [7]), true);
  assert.equal(installName(bare), "X");
  assert.equal(installName({ ...bare, detect: { name: "X Studio" } }), "X Studio");
  assert.equal(taglineText(bare, "en"), "fr");
  assert.equal(taglineText({ ...bare, tagline_en: "en" }, "en"), "en");
  assert.deepEqual(productState(bare, { local: {}, appLatest: {}, platform: "macos" }).action, "uptodate");
});

test("launchTarget: products decide alone, showcase items by their detection", () => {
  const catalog = {
    products: [
      app("thessane", { name: "Thessane Studio", bundle_id: "com.k.thessane" }),
      app("helper", { kind: "plugin" }),
      plugin("quorrel", "1.0.0"),
      app("nover", undefined),
    ],
    showcase: [
      { id: "sylque", link: { kind: "open", detect: { kind: "app", name: "Sylque", bundle_id: "com.s" } } },
      { id: "thessane", link: { kind: "open", detect: { kind: "app", name: "Other" } } },
      { id: "tool", link: { kind: "download", detect: { kind: "plugin", name: "Tool" } } },
    ],
  };
  const local = { thessane: scanned("1.0.0"), helper: scanned("1.0.0"), quorrel: scanned("1.0.0"), nover: scanned("0.0.0") };
  const external = { sylque: { installed: true, version: null, latest: null }, tool: { installed: true, version: "1.0.0", latest: null } };
  const ctx = { catalog, local, external };
  assert.deepEqual(launchTarget("thessane", ctx), { name: "Thessane Studio", win: null, bundle: "com.k.thessane" });
  assert.equal(launchTarget("helper", ctx), null, "detect.kind other than app");
  assert.equal(launchTarget("quorrel", ctx), null, "a plug-in");
  assert.deepEqual(launchTarget("nover", ctx), { name: "nover", win: null, bundle: null }, "no detect record");
  assert.equal(launchTarget("thessane", { ...ctx, local: {} }), null, "not installed: the showcase is not consulted");
  assert.deepEqual(launchTarget("sylque", ctx), { name: "Sylque", win: null, bundle: "com.s" });
  assert.equal(launchTarget("sylque", { ...ctx, external: {} }), null);
  assert.equal(launchTarget("tool", ctx), null);
  assert.equal(launchTarget("nothing", ctx), null);
});

test("detection references: latest_url only for App Store apps, the item's id wins", () => {
  const catalog = {
    products: [
      plugin("quorrel", "1.0.0"),
      app("s", { appstore_url: "https://apps.apple.com/x", latest_url: "https://k.example/s.json", name: "S App" }),
      app("t", { latest_url: "https://k.example/t.json", kind: "plugin" }),
    ],
    showcase: [
      { id: "sylque", link: { detect: { id: "evil", kind: "app", name: "Sylque" } } },
      { id: "nodetect", link: { kind: "open" } },
    ],
  };
  assert.deepEqual(productExternalRefs(catalog, "macos"), [
    { id: "s", kind: "app", name: "S App", win_uninstall_key: null, bundle_id: null, latest_url: "https://k.example/s.json" },
    { id: "t", kind: "plugin", name: "t", win_uninstall_key: null, bundle_id: null },
  ]);
  assert.deepEqual(showcaseExternalRefs(catalog), [{ id: "sylque", kind: "app", name: "Sylque" }]);
});

test("a failed or malformed product detection keeps the previous application states", () => {
  const catalog = {
    products: [
      plugin("quorrel", "1.0.0"),
      app("a", {}),
      app("b", {}),
      app("s", { appstore_url: "https://apps.apple.com/x" }),
    ],
  };
  const previous = {
    local: { a: scanned("1.2.0"), b: scanned("2.0.0"), s: scanned("3.0.0") },
    appLatest: { s: "3.1.0" },
    platform: "macos",
  };
  const fresh = applicationStates(
    catalog,
    { a: { installed: true, version: null, latest: null }, b: { installed: false, version: null, latest: null }, s: { installed: true, version: "3.1.0", latest: "3.2.0" } },
    previous,
  );
  assert.deepEqual(plain(fresh.local), { a: scanned("0.0.0"), b: scanned(null), s: scanned("3.1.0") });
  assert.deepEqual(plain(fresh.appLatest), { s: "3.2.0" });

  for (const failed of [null, "oops", [], { a: "broken", b: { installed: "yes" } }]) {
    const kept = applicationStates(catalog, failed, previous);
    assert.deepEqual(plain(kept.local), previous.local, JSON.stringify(failed));
    assert.deepEqual(plain(kept.appLatest), previous.appLatest);
  }
  // Nothing known before and a failed detection: not installed.
  const first = applicationStates(catalog, null, { local: {}, appLatest: {}, platform: "macos" });
  assert.deepEqual(first.local.a, scanned(null));
  assert.deepEqual(plain(first.appLatest), { s: null });
});

test("update all collects once, in catalogue order, never App Store apps", () => {
  const store = { appstore_url: "https://apps.apple.com/x" };
  const catalog = {
    products: [plugin("p1", "2.0.0"), app("a1", {}, { stable: "2.0.0" }), app("s", store), plugin("p2", "1.0.0"), plugin("p3", "2.0.0")],
  };
  const local = { p1: scanned("1.0.0"), a1: scanned("1.0.0"), s: scanned("1.0.0"), p2: scanned("1.0.0"), p3: scanned("1.0.0") };
  const stateOf = (p) => productState(p, { local, appLatest: { s: "9.0.0" }, platform: "macos" });
  assert.deepEqual(updateAllIds(catalog, null, stateOf, "macos"), ["p1", "a1", "p3"]);
  assert.deepEqual(updateAllIds(catalog, "plugins", stateOf, "macos"), ["p1", "p3"]);
});
