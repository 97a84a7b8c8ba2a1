#!/usr/bin/env python3
"""The demo's application installed and opened from its row, in the real application.

The application is the test main checkout_app_main.cpp (the real start-up, shell and commands,
with the signing team of the settings file's test profile) given the demo's stand-ins of the
macOS tools (tools/macos-standins, written by its make_tools.py as the demo build writes them)
and a fresh HOME. The demo's release of Amarre is the flat installer package made at build
time, served by the release server in paced pieces as the demo serves it; the backend
stand-in's install answer for Amarre (its digest and size) comes from the build's index. The
embedded page's backend calls are answered in the page with what the test fetched from the
backend stand-in, as in the rows window test.

Checks: Amarre's row offers the installation; a click downloads the package with progress on
the row, pkgutil is asked for its signature, the administrator script runs the installer on
it (the prompt names Amarre), the bundle lands in HOME/Applications with its version, the row
ends installed with an open button, and that button opens the bundle (its executable runs).
A package that is not one of the demo's releases is refused as unsigned, and nothing moves.
"""
import argparse
import json
import os
import plistlib
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools", "packages"))
from make_demo_packages import releases_for  # noqa: E402
from window_page import ANSWERED_BACKEND, FIND_PAGE_MODULE, Page, Standin, close_app, keep_png, open_app, start_release_server  # noqa: E402
from window_test import wait_for, stop, wrap_in_session  # noqa: E402

PASSWORD = "demo-password-app-install"
SCRIPT_PROMPT = 'with prompt "Kestrune Mirl veut installer Amarre." with administrator privileges'

PAGE_SETUP = """
const [catalog, answers] = args;
""" + FIND_PAGE_MODULE + ANSWERED_BACKEND + """
const m = await import(script);
window.__page = m;
m.services.backend = answeredBackend(catalog, {
  install: async (id) => structuredClone(answers[id]),
  uninstalled: async () => {},
});
m.hooks.views.plugins = () => {
  const rows = m.state.catalog.products.filter((p) => p.id === 'amarre').map((p) => m.rows.productRow(p));
  return new rows[0].constructor(`<div class="list">${rows.join('')}</div>`);
};
m.state.view = 'plugins';
await m.hooks.startSession();
return document.querySelectorAll('[data-row]').length;
"""


def calls(tools, name):
    path = os.path.join(tools, name + ".log")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--executable", required=True, help="the test main (checkout_app_main.cpp)")
    parser.add_argument("--settings", required=True)
    parser.add_argument("--node", required=True)
    parser.add_argument("--release-server", required=True)
    parser.add_argument("--releases", required=True, help="the demo's packages and index.json")
    parser.add_argument("--output", required=True)
    options = parser.parse_args()
    wrap_in_session(sys.argv)

    os.makedirs(options.output, exist_ok=True)
    work = tempfile.mkdtemp(prefix="mirl-app-install-")
    home, data, tools, tls = (os.path.join(work, n) for n in ("home", "data", "tools", "tls"))
    for folder in (home, data):
        os.makedirs(folder)
    with open(os.path.join(options.releases, "index.json"), encoding="utf-8") as f:
        index = json.load(f)
    amarre = index["products"]["amarre"]
    assert amarre["kind"] == "app" and amarre["releases"][0]["file"] == "amarre-3.1.0.pkg", amarre
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "macos-standins", "make_tools.py"), "--out", tools,
                    "--settings", options.settings, "--profile", "test",
                    "--releases", os.path.join(options.releases, "index.json")], check=True)
    subprocess.run([options.node, "--input-type=module", "-e",
                    f"import {{ ensureCertificates }} from {json.dumps(os.path.join(ROOT, 'tools/payment-standin/server.mjs'))};"
                    f" ensureCertificates({json.dumps(tls)});"], check=True)

    release_log = os.path.join(options.output, "release-requests.log")
    releases = standin = driver = web = None
    launched = []
    try:
        releases, base = start_release_server(options.release_server, options.releases, release_log)
        with open(os.path.join(data, "releases.json"), "w", encoding="utf-8") as f:
            json.dump(releases_for(index, base), f)
        standin = Standin(options.node, os.path.join(ROOT, "tools/backend-standin/server.mjs"), options.output,
                          PASSWORD, data)
        catalog = standin.function("mirl-catalog", {"platform": "macos", "apps": True})
        answer = standin.function("mirl-install", {"product_id": "amarre", "channel": "stable", "action": "install",
                                                   "platform": "macos"})
        release = amarre["releases"][0]
        assert (answer["sha256"], answer["size_bytes"], answer["version"]) == (release["sha256"], release["size_bytes"], "3.1.0")

        driver, web = open_app(options.executable, options.output, home,
                               MIRL_TEST_TLS_CERTIFICATE=os.path.join(tls, "server.pem"), MIRL_TEST_MACOS_TOOLS=tools)
        page = Page(web)
        assert page.value(PAGE_SETUP, catalog, {"amarre": answer}) == 1
        wait_for(lambda: page.value("return !!document.querySelector('[data-row=\"amarre\"] [data-act=\"install\"]');"),
                 "Amarre's install button")

        page.click('[data-row="amarre"] [data-act="install"]')
        wait_for(lambda: page.value("return !!document.querySelector('[data-row=\"amarre\"] .progress');"),
                 "the progress on Amarre's row")
        keep_png(options.output, "amarre-installing.png", web.screenshot())
        wait_for(lambda: page.value("return !!document.querySelector('[data-row=\"amarre\"] [data-act=\"launch\"]');"),
                 "Amarre installed", timeout=60)
        keep_png(options.output, "amarre-installed.png", web.screenshot())

        bundle = os.path.join(home, "Applications", "Amarre.app")
        with open(os.path.join(bundle, "Contents", "Info.plist"), "rb") as f:
            info = plistlib.load(f)
        assert (info["CFBundleIdentifier"], info["CFBundleShortVersionString"]) == ("com.kestrune.amarre", "3.1.0"), info
        checked = calls(tools, "pkgutil")
        assert len(checked) == 1 and checked[0][0] == "--check-signature" and checked[0][1].endswith("amarre.pkg"), checked
        scripts = calls(tools, "osascript")
        assert len(scripts) == 1 and scripts[0][0] == "-e" and scripts[0][1].endswith(SCRIPT_PROMPT), scripts
        assert calls(tools, "installer") == [["-pkg", checked[0][1], "-target", "/"]], calls(tools, "installer")
        with open(release_log, encoding="utf-8") as f:
            assert "/files/amarre-3.1.0.pkg?chunk=" in f.read()

        # Open: the bundle's executable starts.
        page.click('[data-row="amarre"] [data-act="launch"]')
        wait_for(lambda: calls(tools, "launches"), "Amarre to start")
        launched = [entry["pid"] for entry in calls(tools, "launches")]
        assert calls(tools, "open") == [[bundle]], calls(tools, "open")
        assert calls(tools, "launches")[0]["bundle"] == bundle

        # A package that is not one of the demo's releases is refused as unsigned.
        stranger = os.path.join(work, "stranger.pkg")
        shutil.copy(os.path.join(options.releases, release["file"]), stranger)
        with open(stranger, "ab") as f:
            f.write(b"\0")
        refused = subprocess.run([os.path.join(tools, "pkgutil"), "--check-signature", stranger], capture_output=True, text=True)
        assert refused.returncode == 1 and "no signature" in refused.stdout, refused
        print("app install window test passed")
    finally:
        for pid in launched:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        close_app(driver, web)
        if standin:
            standin.stop()
        stop(releases)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
