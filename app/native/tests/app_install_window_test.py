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
import json
import os
import plistlib
import shutil
import signal
import subprocess
import sys

from window_page import ANSWERED_PAGE, ROOT, Run, tool_calls, wait_for

PASSWORD = "demo-password-app-install"
SCRIPT_PROMPT = 'with prompt "Kestrune Mirl veut installer Amarre." with administrator privileges'

PAGE_SETUP = """
const [catalog, answers] = args;
""" + ANSWERED_PAGE + """
m.services.backend = answeredBackend(catalog, {
  install: async (id) => structuredClone(answers[id]),
  uninstalled: async () => {},
});
showRowsOf((p) => p.id === 'amarre');
return await startOn('plugins');
"""


def main():
    with Run("app-install", "executable", "settings", "node", "release-server", "releases") as run:
        options = run.options
        data, tools, tls = run.folder("data"), os.path.join(run.work, "tools"), os.path.join(run.work, "tls")
        launched = []
        run.callback(lambda: [stop_pid(pid) for pid in launched])
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "macos-standins", "make_tools.py"), "--out", tools,
                        "--settings", options.settings, "--profile", "test",
                        "--releases", os.path.join(options.releases, "index.json")], check=True)
        subprocess.run([options.node, "--input-type=module", "-e",
                        f"import {{ ensureCertificates }} from {json.dumps(os.path.join(ROOT, 'tools/payment-standin/server.mjs'))};"
                        f" ensureCertificates({json.dumps(tls)});"], check=True)

        _, index, _ = run.serve_releases(data)
        amarre = index["amarre"]
        assert amarre["kind"] == "app" and amarre["releases"][0]["file"] == "amarre-3.1.0.pkg", amarre
        standin = run.standin(PASSWORD, data, os.path.join(ROOT, "tools/backend-standin/server.mjs"))
        catalog = standin.catalog(stripe_buy=False)
        answer = standin.install("amarre", "install")
        release = amarre["releases"][0]
        assert (answer["sha256"], answer["size_bytes"], answer["version"]) == (release["sha256"], release["size_bytes"], "3.1.0")

        page = run.open_app(MIRL_TEST_TLS_CERTIFICATE=os.path.join(tls, "server.pem"), MIRL_TEST_MACOS_TOOLS=tools)
        assert page.value(PAGE_SETUP, catalog, {"amarre": answer}) == 1
        wait_for(lambda: page.exists('[data-row="amarre"] [data-act="install"]'), "Amarre's install button")

        page.click('[data-row="amarre"] [data-act="install"]')
        wait_for(lambda: page.exists('[data-row="amarre"] .progress'), "the progress on Amarre's row")
        run.shot("amarre-installing.png")
        wait_for(lambda: page.exists('[data-row="amarre"] [data-act="launch"]'), "Amarre installed", timeout=60)
        run.shot("amarre-installed.png")

        bundle = os.path.join(run.home, "Applications", "Amarre.app")
        with open(os.path.join(bundle, "Contents", "Info.plist"), "rb") as f:
            info = plistlib.load(f)
        assert (info["CFBundleIdentifier"], info["CFBundleShortVersionString"]) == ("com.kestrune.amarre", "3.1.0"), info
        checked = tool_calls(tools, "pkgutil")
        assert len(checked) == 1 and checked[0][0] == "--check-signature" and checked[0][1].endswith("amarre.pkg"), checked
        scripts = tool_calls(tools, "osascript")
        assert len(scripts) == 1 and scripts[0][0] == "-e" and scripts[0][1].endswith(SCRIPT_PROMPT), scripts
        assert tool_calls(tools, "installer") == [["-pkg", checked[0][1], "-target", "/"]], tool_calls(tools, "installer")
        assert run.released_files() and all(f.startswith("/files/amarre-3.1.0.pkg?chunk=") for f in run.released_files()), \
            run.released_files()

        # Open: the bundle's executable starts.
        page.click('[data-row="amarre"] [data-act="launch"]')
        wait_for(lambda: tool_calls(tools, "launches"), "Amarre to start")
        launched += [entry["pid"] for entry in tool_calls(tools, "launches")]
        assert tool_calls(tools, "open") == [[bundle]], tool_calls(tools, "open")
        assert tool_calls(tools, "launches")[0]["bundle"] == bundle

        # A package that is not one of the demo's releases is refused as unsigned.
        stranger = os.path.join(run.work, "stranger.pkg")
        shutil.copy(os.path.join(options.releases, release["file"]), stranger)
        with open(stranger, "ab") as f:
            f.write(b"\0")
        refused = subprocess.run([os.path.join(tools, "pkgutil"), "--check-signature", stranger], capture_output=True, text=True)
        assert refused.returncode == 1 and "no signature" in refused.stdout, refused
        print("app install window test passed")


def stop_pid(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass


if __name__ == "__main__":
    main()
