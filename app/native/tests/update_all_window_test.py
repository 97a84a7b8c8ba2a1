#!/usr/bin/env python3
""""Update all" pressed a second time while its updates run, in the real application.

The real executable in a real window (WebKitWebDriver), its HOME a fresh folder holding Greve
1.0.2 and Sillage 1.1.0 as their packages would have placed them; the demo's release packages
(real ZIPs) served by the release server; the backend stand-in's install answers pointing at
that server. The embedded page is built with the release settings, so its backend calls are
answered in the page by a small stand-in object that hands on what this test fetched from the
backend stand-in; the first install answer waits until the test lets it go. The plug-in screen
is the page's own, with its update-all button.

Checks: while the first update waits, the button is disabled and a second press starts
nothing; each product is asked for and downloaded once, the installs run one after the other
(never two at once), and the bundles on disk end at the new versions. Then, with Brume 2.3.0,
Sillage 1.1.0 and Greve 1.0.2 placed again, "Update all" once more, and while its first update
(Brume) waits, Sillage is uninstalled from its row's menu and Greve updated from its own row:
the loop neither puts Sillage back nor installs Greve a second time. Last, the last row's
menu, at the bottom of the window, opens upward and shows whole.
"""
import os
import shutil

from window_page import ANSWERED_PAGE, Run, bundle_version, place, plugin_folders, wait_for

PASSWORD = "demo-password-update-all"

# In the page: its backend calls answered with what the test fetched (the install answer of a
# product held from window.__hold(id) until window.__letGo(id)), the native installs counted
# as they start and end, the runs of "update all" recorded as they start and end, every click
# on the page recorded, every toast's text kept, the page's own plug-in screen, then the
# session starts.
PAGE_SETUP = """
const [catalog, answers] = args;
""" + ANSWERED_PAGE + """
window.__asked = [];
const holds = {};
window.__hold = (id) => { holds[id] = {}; holds[id].promise = new Promise((resolve) => { holds[id].resolve = resolve; }); };
window.__letGo = (id) => holds[id].resolve();
m.services.backend = answeredBackend(catalog, {
  install: async (id, channel, action) => {
    window.__asked.push([id, channel, action]);
    await holds[id]?.promise;
    return structuredClone(answers[id]);
  },
  uninstalled: async (id) => { window.__asked.push(['uninstalled', id]); },
});
const bridge = m.services.bridge;
const install = bridge.install.bind(bridge);
window.__installing = 0;
window.__mostAtOnce = 0;
window.__installed = [];
bridge.install = async (release, ...a) => {
  window.__installing += 1;
  window.__mostAtOnce = Math.max(window.__mostAtOnce, window.__installing);
  window.__installed.push(release.product_id);
  try {
    return await install(release, ...a);
  } finally {
    window.__installing -= 1;
  }
};
window.__toasts = [];
const toast = document.getElementById('toast');
new MutationObserver(() => { if (!toast.hidden) window.__toasts.push(toast.textContent); })
  .observe(toast, { childList: true, characterData: true, subtree: true, attributes: true, attributeFilter: ['hidden'] });
const updateAll = m.hooks.updateAllProducts;
window.__updateAll = [];
m.hooks.updateAllProducts = (...a) => {
  window.__updateAll.push('started');
  const run = updateAll(...a);
  Promise.resolve(run).finally(() => window.__updateAll.push('ended'));
  return run;
};
window.__clicked = [];
document.addEventListener('click', (e) => window.__clicked.push(e.target.id || e.target.tagName), true);
return await startOn('plugins');
"""

IDLE = "return Object.keys(window.__page.state.busy).length === 0;"


def main():
    with Run("update-all", "executable", "node", "standin", "release-server", "releases") as run:
        vst3, components = plugin_folders(run.home)
        # Older releases as their packages left them: both are offered an update.
        place(run.options.releases, "greve", "1.0.2", run.home)
        place(run.options.releases, "sillage", "1.1.0", run.home)

        data = run.folder("data")
        run.serve_releases(data)
        standin = run.standin(PASSWORD, data)
        catalog = standin.catalog()
        install = {pid: standin.install(pid, "update") for pid in ("brume", "greve", "sillage")}

        page = run.open_app()
        assert page.value(PAGE_SETUP, catalog, install) >= 3
        button = "document.querySelector('#updateAll')"
        wait_for(lambda: page.value(f"return {button}?.disabled === false && /2/.test({button}.textContent);"),
                 "the update-all button offering two updates")

        page.value("window.__hold('sillage');")
        page.click("#updateAll")
        wait_for(lambda: len(page.value("return window.__asked;")) == 1, "the first update under way")
        # The second press: a real click where the button is. A click on the screen's title
        # after it is recorded once the press has been handled.
        page.click("#updateAll")
        page.click("#root .main h2")
        wait_for(lambda: page.value("return window.__clicked.at(-1) === 'H2';"), "the click after the second press")
        run.shot("update-all-running.png")
        assert page.value("return window.__updateAll;") == ["started"], "the second press started another run"
        assert page.value("return window.__asked;") == [["sillage", "stable", "update"]], page.value("return window.__asked;")
        assert page.value(f"return {button}.disabled;") is True, "disabled while the updates run"

        page.value("window.__letGo('sillage');")
        wait_for(lambda: page.value("return window.__updateAll.length === 2"
                                    " && ['sillage', 'greve'].every((id) => document.querySelector(`[data-row=\"${id}\"] .ok`))"
                                    " && Object.keys(window.__page.state.busy).length === 0;"),
                 "the run of updates to end with both products up to date", timeout=90)
        assert page.value("return window.__updateAll;") == ["started", "ended"]
        asked = page.value("return window.__asked;")
        assert asked == [["sillage", "stable", "update"], ["greve", "stable", "update"]], asked
        assert page.value("return window.__mostAtOnce;") == 1, "two installs ran at once"
        assert bundle_version(vst3, "Greve", "vst3") == "1.0.3"
        assert bundle_version(components, "Greve", "component") == "1.0.3"
        assert bundle_version(vst3, "Sillage", "vst3") == "1.2"
        assert sorted(run.released_files()) == ["/files/greve-1.0.3.zip", "/files/sillage-1.2.0.zip"], run.released_files()
        assert page.value(f"return {button}.disabled;") is True, "all up to date"
        run.shot("update-all-after.png")

        # Older releases of all three placed again (as another installer would leave them),
        # seen by the page's next catalogue read.
        for product in ("greve", "sillage"):
            for folder, ext in ((vst3, "vst3"), (components, "component")):
                shutil.rmtree(os.path.join(folder, f"{product.capitalize()}.{ext}"), ignore_errors=True)
        for product, version in (("brume", "2.3.0"), ("sillage", "1.1.0"), ("greve", "1.0.2")):
            place(run.options.releases, product, version, run.home)
        page.value("window.__asked = []; window.__installed = []; window.__toasts = []; window.__mostAtOnce = 0;"
                   " await window.__page.hooks.loadCatalog(); window.__page.render();")
        wait_for(lambda: page.value(f"return {button}?.disabled === false && /3/.test({button}.textContent);"),
                 "the update-all button offering three updates")

        # "Update all" again; while its first update (Brume) waits, the user uninstalls Sillage
        # from its row's menu and updates Greve from its own row.
        page.value("window.__hold('brume'); window.__hold('greve');")
        page.click("#updateAll")
        wait_for(lambda: page.value("return window.__asked;") == [["brume", "stable", "update"]], "Brume's update under way")
        page.click('[data-more="sillage"]')
        page.click('[data-menu="uninstall"][data-id="sillage"]')
        wait_for(lambda: page.value('return !!document.querySelector(\'[data-row="sillage"] [data-act="install"]\');'),
                 "Sillage uninstalled", timeout=30)
        page.click('[data-row="greve"] [data-act="update"]')
        wait_for(lambda: page.value("return window.__asked.length;") == 3, "Greve's own update under way")
        page.value("window.__letGo('greve');")
        wait_for(lambda: page.text('[data-row="greve"] .ok'), "Greve updated from its row", timeout=60)
        page.value("window.__letGo('brume');")
        wait_for(lambda: page.text('[data-row="brume"] .ok') and page.value(IDLE), "Brume updated by the loop", timeout=60)
        # A loop that went on would have asked for Sillage at once (in the same turn of the
        # page's event loop as Brume's end), and Sillage would be busy.
        asked = page.value("return window.__asked;")
        assert asked == [["brume", "stable", "update"], ["uninstalled", "sillage"], ["greve", "stable", "update"]], asked
        assert page.value("return window.__installed;") == ["greve", "brume"], page.value("return window.__installed;")
        assert page.value("return window.__mostAtOnce;") == 1, "two installs ran at once"
        toasts = page.value("return window.__toasts;")
        assert not any(t.startswith("Sillage") and "1.2.0" in t for t in toasts), toasts
        assert bundle_version(vst3, "Brume", "vst3") == "2.4.1"
        assert bundle_version(vst3, "Greve", "vst3") == "1.0.3"
        assert bundle_version(vst3, "Sillage", "vst3") is None
        assert bundle_version(components, "Sillage", "component") is None
        run.shot("update-all-meanwhile.png")

        # The last row's menu, at the bottom of the window, opens upward and shows whole.
        page.value("const main = document.querySelector('#root .main'); main.scrollTop = main.scrollHeight;")
        page.click('[data-more="greve"]')
        placed = page.value("const main = document.querySelector('#root .main').getBoundingClientRect();"
                            " const menu = document.querySelector('#root .menu'); const box = menu.getBoundingClientRect();"
                            " return [menu.classList.contains('up'), box.top >= main.top && box.bottom <= main.bottom];")
        assert placed == [True, True], placed
        run.shot("row-menu-up.png")
        print("update-all window test passed")


if __name__ == "__main__":
    main()
