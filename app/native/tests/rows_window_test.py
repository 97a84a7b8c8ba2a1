#!/usr/bin/env python3
"""A plug-in installed, updated and removed from its row, in the real application.

The real executable in a real window (WebKitWebDriver), its HOME a fresh folder; the demo's
release packages (real ZIPs of VST3 and Audio Unit bundles, made at build time) served by the
release server; the backend stand-in with install answers that point at that server. The
embedded page is built with the release settings, so its backend calls are answered in the
page by a small stand-in object that hands on the catalogue and the install answers this test
fetched from the backend stand-in (signed in as the demo account); everything native is real:
the download with its progress, the digest check, the extraction, the placement into
HOME/Library/Audio/Plug-Ins, the scan, the removal.

Checks: Greve 1.0.2 on disk shows an update; a click on its row's update button downloads
1.0.3 (progress on the row), places it and the row says up to date, the bundle on disk says
1.0.3; Sillage is installed from its row (its bundle reports 1.2 while the release is 1.2.0:
the row shows 1.2.0); the row menu's uninstall removes Greve's bundles from the plug-in
folders. Then Brume's menu, whose Premium entry comes or goes as the account's purchases
arrive: those arrive (and the screen is drawn again) while the mouse button is down on
"Uninstall", and its release still uninstalls Brume, and only that.
"""
import argparse
import json
import os
import plistlib
import shutil
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "packages"))
from place_demo_release import place  # noqa: E402
from window_page import ANSWERED_BACKEND, FIND_PAGE_MODULE, Page, Standin, close_app, keep_png, open_app, start_release_server  # noqa: E402
from window_test import stop, wait_for, wrap_in_session  # noqa: E402

PASSWORD = "demo-password-rows"
# Brume's Premium add-on, as the account's purchases list it.
PREMIUM = 401030  # Greve's Premium add-on


# In the page: its backend calls answered with what the test fetched from the backend stand-in;
# the list of the plug-in screen drawn from the rows; then the session starts.
PAGE_SETUP = """
const [catalog, answers] = args;
""" + FIND_PAGE_MODULE + ANSWERED_BACKEND + """
const m = await import(script);
window.__page = m;
window.__asked = [];
m.services.backend = answeredBackend(catalog, {
  install: async (id, channel, action) => {
    window.__asked.push([id, channel, action]);
    return structuredClone(answers[id]);
  },
  uninstalled: async (id, version, channel) => { window.__asked.push(['uninstalled', id, version, channel]); },
});
m.hooks.views.plugins = () => {
  const rows = m.state.catalog.products.filter((p) => !p.category).map((p) => m.rows.productRow(p));
  return new rows[0].constructor(`<div class="list">${rows.join('')}</div>`);
};
m.state.view = 'plugins';
await m.hooks.startSession();
return document.querySelectorAll('[data-row]').length;
"""


def bundle_version(folder, name, ext):
    path = os.path.join(folder, f"{name}.{ext}", "Contents", "Info.plist")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return plistlib.load(f)["CFBundleShortVersionString"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--executable", required=True)
    parser.add_argument("--node", required=True)
    parser.add_argument("--standin", required=True, help="tools/backend-standin/server.mjs")
    parser.add_argument("--release-server", required=True)
    parser.add_argument("--releases", required=True, help="the demo's packages and index.json")
    parser.add_argument("--output", required=True)
    options = parser.parse_args()
    wrap_in_session(sys.argv)

    os.makedirs(options.output, exist_ok=True)
    work = tempfile.mkdtemp(prefix="mirl-rows-")
    home, data = os.path.join(work, "home"), os.path.join(work, "data")
    os.makedirs(home)
    os.makedirs(data)
    vst3 = os.path.join(home, "Library/Audio/Plug-Ins/VST3")
    components = os.path.join(home, "Library/Audio/Plug-Ins/Components")
    os.makedirs(vst3)
    os.makedirs(components)
    with open(os.path.join(options.releases, "index.json"), encoding="utf-8") as f:
        index = json.load(f)["products"]

    # Greve 1.0.2 is on this Mac already, as its package would have placed it.
    old = next(r for r in index["greve"]["releases"] if r["version"] == "1.0.2")
    with zipfile.ZipFile(os.path.join(options.releases, old["file"])) as z:
        z.extractall(work)
    shutil.move(os.path.join(work, "Greve.vst3"), vst3)
    shutil.move(os.path.join(work, "Greve.component"), components)

    release_log = os.path.join(options.output, "release-requests.log")
    releases = standin = None
    driver = web = None
    try:
        releases, base = start_release_server(options.release_server, options.releases, release_log)
        answers = {}
        for pid, product in index.items():
            by_version = {r["version"]: r for r in product["releases"]}
            stable = by_version[product["stable"]]
            answers[pid] = {"stable": {"version": stable["version"], "url": f"{base}/files/{stable['file']}",
                                       "sha256": stable["sha256"], "size_bytes": stable["size_bytes"]}}
        with open(os.path.join(data, "releases.json"), "w", encoding="utf-8") as f:
            json.dump(answers, f)
        standin = Standin(options.node, options.standin, options.output, PASSWORD, data)
        catalog = standin.function("mirl-catalog", {"platform": "macos", "apps": True, "stripe_buy": True})
        install = {pid: standin.function("mirl-install", {"product_id": pid, "channel": "stable", "action": action,
                                                          "platform": "macos"})
                   for pid, action in (("greve", "update"), ("sillage", "install"))}
        assert install["greve"]["url"] == f"{base}/files/greve-1.0.3.zip", install["greve"]

        driver, web = open_app(options.executable, options.output, home)
        page = Page(web)
        assert page.value(PAGE_SETUP, catalog, install) >= 3
        wait_for(lambda: "1.0.2" in (page.text('[data-row="greve"] .ver') or ""), "Greve's row")
        assert "1.0.3" in page.text('[data-row="greve"] .ver')

        # Update from the row: real download, progress on the row, placement, rescan.
        page.click('[data-row="greve"] [data-act="update"]')
        wait_for(lambda: page.text('[data-row="greve"] .ok'), "Greve up to date", timeout=60)
        assert bundle_version(vst3, "Greve", "vst3") == "1.0.3"
        assert bundle_version(components, "Greve", "component") == "1.0.3"
        assert page.text('[data-row="greve"] .ver').startswith("1.0.3"), page.text('[data-row="greve"] .ver')
        assert page.value("return window.__asked;") == [["greve", "stable", "update"]]
        with open(release_log, encoding="utf-8") as f:
            assert "/files/greve-1.0.3.zip\n" in f.read()

        # Install from the row: the bundle reports 1.2, the row the release 1.2.0.
        page.click('[data-row="sillage"] [data-act="install"]')
        wait_for(lambda: page.text('[data-row="sillage"] .ok'), "Sillage installed", timeout=60)
        assert bundle_version(vst3, "Sillage", "vst3") == "1.2"
        assert page.text('[data-row="sillage"] .ver').startswith("1.2.0"), page.text('[data-row="sillage"] .ver')

        # Uninstall from the row menu: the bundles leave the plug-in folders.
        page.click('[data-more="greve"]')
        page.click('[data-menu="uninstall"][data-id="greve"]')
        wait_for(lambda: page.text('[data-row="greve"] [data-act="install"]'), "Greve offered again", timeout=30)
        assert not os.path.exists(os.path.join(vst3, "Greve.vst3"))
        assert not os.path.exists(os.path.join(components, "Greve.component"))
        assert os.path.exists(os.path.join(vst3, "Sillage.vst3"))
        assert page.value("return window.__asked.at(-1);") == ["uninstalled", "greve", "1.0.3", "stable"]
        time.sleep(0.5)  # the window's last frame, for the screenshot
        keep_png(options.output, "rows-after.png", web.screenshot())

        # Greve's menu offers Premium until the account's purchases say it is owned. Those
        # purchases arrive (the screen drawn again, the entry gone or come) while the mouse
        # button is down on "Uninstall": the release uninstalls Greve, and nothing else starts.
        for before, arriving in (([], [PREMIUM]), ([PREMIUM], [])):
            place(options.releases, "greve", "1.0.3", home)
            page.value("window.__asked = []; window.__page.state.purchases = args[0];"
                       " await window.__page.hooks.loadCatalog(); window.__page.state.purchases = args[0];"
                       " window.__page.render();", before)
            wait_for(lambda: page.text('[data-row="greve"] .ok'), "Greve installed")
            page.click('[data-more="greve"]')
            entries = page.value("return [...document.querySelectorAll('.menu [data-menu]')].map((b) => b.dataset.menu);")
            assert ("premium" in entries) == (not before), entries
            page.press('[data-menu="uninstall"][data-id="greve"]')
            page.value("window.__page.state.purchases = args[0]; window.__page.render();", arriving)
            page.release()
            wait_for(lambda: page.text('[data-row="greve"] [data-act="install"]'), f"Greve uninstalled ({arriving})",
                     timeout=30)
            assert not os.path.exists(os.path.join(vst3, "Greve.vst3"))
            assert page.value("return window.__asked;") == [["uninstalled", "greve", "1.0.3", "stable"]], (
                arriving, page.value("return window.__asked;"))
            assert page.value("return !document.querySelector('.menu, .modal-back');"), "a menu or dialog left open"
        print("rows window test passed")
    finally:
        close_app(driver, web)
        if standin:
            standin.stop()
        stop(releases)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
