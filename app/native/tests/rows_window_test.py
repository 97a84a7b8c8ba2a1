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
folders.
"""
import argparse
import json
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from window_test import _page_state, isolate_home, start_webdriver, stop, wait_for, wrap_in_session  # noqa: E402

DEMO = "demo@kestrune.test"
PASSWORD = "demo-password-rows"


def read_json_line(process, what):
    line = process.stdout.readline()
    if not line:
        raise AssertionError(f"{what} did not start")
    return line


class Standin:
    def __init__(self, node, server, data_dir, output):
        self.log = open(os.path.join(output, "standin.log"), "w")
        self.process = subprocess.Popen(
            [node, server, "--port", "0", "--data", data_dir, "--demo-password", PASSWORD],
            stdout=subprocess.PIPE, stderr=self.log, text=True)
        started = json.loads(read_json_line(self.process, "the backend stand-in"))
        self.url, self.anon_key = started["url"], started["anonKey"]
        token = self.post("/auth/v1/token?grant_type=password", {"email": DEMO, "password": PASSWORD})
        self.token = token["access_token"]

    def post(self, path, body):
        headers = {"Content-Type": "application/json", "apikey": self.anon_key}
        if getattr(self, "token", None):
            headers["Authorization"] = f"Bearer {self.token}"
        request = urllib.request.Request(self.url + path, data=json.dumps(body).encode(), headers=headers,
                                         method="POST")
        with urllib.request.urlopen(request, timeout=30) as answer:
            return json.loads(answer.read())

    def function(self, name, body):
        return self.post(f"/functions/v1/{name}", body)

    def stop(self):
        stop(self.process)
        self.log.close()


class Page:
    """The page in the application's window, through WebDriver."""

    def __init__(self, web):
        self.web = web

    def run(self, source, *args):
        return self.web.async_script(
            "const done = arguments[arguments.length - 1];"
            f"(async (...args) => {{ {source} }})(...Array.from(arguments).slice(0, -1))"
            ".then(v => done({ok: v === undefined ? null : v}), e => done({err: String(e && e.stack || e)}));",
            *args)

    def value(self, source, *args):
        answer = self.run(source, *args)
        assert "err" not in answer, answer.get("err")
        return answer["ok"]

    def click(self, selector):
        session = self.web.session
        found = self.web.call("POST", f"/session/{session}/element", {"using": "css selector", "value": selector})
        element = next(iter(found.values()))
        self.web.call("POST", f"/session/{session}/element/{element}/click", {})

    def text(self, selector):
        return self.value("return document.querySelector(args[0])?.innerText ?? null;", selector)


# In the page: its backend calls answered with what the test fetched from the backend stand-in;
# the list of the plug-in screen drawn from the rows; then the session starts.
PAGE_SETUP = """
const [catalog, answers] = args;
const script = [...document.scripts].map((s) => s.src).find((s) => /\\/assets\\/index-/.test(s))
  ?? [...document.querySelectorAll('link[rel=modulepreload]')].map((l) => l.href).find((s) => /\\/assets\\/index-/.test(s));
const m = await import(script);
window.__page = m;
window.__asked = [];
m.services.backend = {
  platformTag: 'macos',
  currentEmail: async () => catalog.user.email,
  catalog: async () => structuredClone(catalog),
  purchases: async () => [],
  services: async () => null,
  yselleAccount: async () => null,
  syncLocale: async () => {},
  signOut: async () => {},
  onSignedOut: () => {},
  install: async (id, channel, action) => {
    window.__asked.push([id, channel, action]);
    return structuredClone(answers[id]);
  },
  uninstalled: async (id, version, channel) => { window.__asked.push(['uninstalled', id, version, channel]); },
};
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
    releases = subprocess.Popen([sys.executable, options.release_server, "--root", options.releases,
                                 "--log", release_log], stdout=subprocess.PIPE, text=True)
    standin = None
    driver = web = None
    try:
        port = int(read_json_line(releases, "the release server").split()[1])
        base = f"http://127.0.0.1:{port}"
        answers = {}
        for pid, product in index.items():
            by_version = {r["version"]: r for r in product["releases"]}
            stable = by_version[product["stable"]]
            answers[pid] = {"stable": {"version": stable["version"], "url": f"{base}/files/{stable['file']}",
                                       "sha256": stable["sha256"], "size_bytes": stable["size_bytes"]}}
        with open(os.path.join(data, "releases.json"), "w", encoding="utf-8") as f:
            json.dump(answers, f)
        standin = Standin(options.node, options.standin, data, options.output)
        catalog = standin.function("mirl-catalog", {"platform": "macos", "apps": True, "stripe_buy": True})
        install = {pid: standin.function("mirl-install", {"product_id": pid, "channel": "stable", "action": action,
                                                          "platform": "macos"})
                   for pid, action in (("greve", "update"), ("sillage", "install"))}
        assert install["greve"]["url"] == f"{base}/files/greve-1.0.3.zip", install["greve"]

        isolate_home(home)
        driver, web = start_webdriver(options.output)
        web.start(options.executable, ["--automation"])
        wait_for(lambda: _page_state(web), "the page to load")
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
        with open(os.path.join(options.output, "rows-after.png"), "wb") as f:
            f.write(web.screenshot())
        print("rows window test passed")
    finally:
        if web:
            web.stop()
        stop(driver)
        if standin:
            standin.stop()
        stop(releases)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
