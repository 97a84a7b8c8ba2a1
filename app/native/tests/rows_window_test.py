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
folders. Then Greve's menu, whose Premium entry comes or goes as the account's purchases
arrive: those arrive (and the screen is drawn again) while the mouse button is down on
"Uninstall", and its release still uninstalls Greve, and only that.
"""
import os

from window_page import ANSWERED_PAGE, Run, bundle_version, place, plugin_folders, wait_for

PASSWORD = "demo-password-rows"
# Greve's Premium add-on, as the account's purchases list it.
PREMIUM = 401030


# In the page: its backend calls answered with what the test fetched from the backend stand-in;
# the list of the plug-in screen drawn from the rows; then the session starts.
PAGE_SETUP = """
const [catalog, answers] = args;
""" + ANSWERED_PAGE + """
window.__asked = [];
m.services.backend = answeredBackend(catalog, {
  install: async (id, channel, action) => {
    window.__asked.push([id, channel, action]);
    return structuredClone(answers[id]);
  },
  uninstalled: async (id, version, channel) => { window.__asked.push(['uninstalled', id, version, channel]); },
});
showRowsOf((p) => !p.category);
return await startOn('plugins');
"""


def main():
    with Run("rows", "executable", "node", "standin", "release-server", "releases") as run:
        vst3, components = plugin_folders(run.home)
        # Greve 1.0.2 is on this Mac already, as its package would have placed it.
        place(run.options.releases, "greve", "1.0.2", run.home)
        os.makedirs(vst3, exist_ok=True)
        os.makedirs(components, exist_ok=True)

        data = run.folder("data")
        base, _, _ = run.serve_releases(data)
        standin = run.standin(PASSWORD, data)
        catalog = standin.catalog()
        install = {pid: standin.install(pid, action) for pid, action in (("greve", "update"), ("sillage", "install"))}
        assert install["greve"]["url"] == f"{base}/files/greve-1.0.3.zip", install["greve"]

        page = run.open_app()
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
        assert run.released_files() == ["/files/greve-1.0.3.zip"], run.released_files()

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
        run.shot("rows-after.png")

        # Greve's menu offers Premium until the account's purchases say it is owned. Those
        # purchases arrive (the screen drawn again, the entry gone or come) while the mouse
        # button is down on "Uninstall": the release uninstalls Greve, and nothing else starts.
        for before, arriving in (([], [PREMIUM]), ([PREMIUM], [])):
            place(run.options.releases, "greve", "1.0.3", run.home)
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


if __name__ == "__main__":
    main()
