#!/usr/bin/env python3
"""One user's road through the whole application, and the failures the stand-ins inject.

The application is the test main checkout_app_main.cpp (the real start-up, shell and commands
with the settings file's test profile) showing the page built for the test profile from a
loopback server; around it, on loopback: the backend stand-in (its install answers point at
the release server, which serves the demo's release packages: real ZIPs of VST3 and Audio Unit
bundles), the local payment pages. HOME is a fresh folder; Greve 1.0.2 and Brume 2.3.0 are
on this Mac already, and an older installer left a machine-wide copy of Brume in the system's
plug-in folders (a folder of the work folder, handed to the test main with stand-ins of the
macOS tools: osascript carries out an administrator script's removal as a granted prompt does,
killall only logs).

The road, each step checked on screen and on disk, a screenshot of every screen kept in the
output folder: the sign-in screen (its language switch: the tray follows); signing in by
typing into the form; the home screen; the plug-in screen with the catalogue's rows (Brume's
offers to remove its machine-wide copy); Sillage installed from its row (progress shown on the
row; its bundles in the per-user VST3 and Components folders with the release's version);
Greve updated from 1.0.2 to 1.0.3; update all (Brume from 2.3.0 to 2.4.1); Greve uninstalled;
Brume's machine-wide copy removed from its row (the removal script run through osascript, the
Audio Units refreshed, the copy gone, the notice gone, the toast says so, the per-user copy
kept); a download cut short and a package whose digest does not match (the error's text on
screen, the plug-in folders unchanged); a checkout window closed without paying (the wait says
so and ends); a credit pack paid in the checkout window (the page thanks the user); the
settings screen's language (the tray follows) and appearance; signing out from the account
screen and in again; the backend down at the start (the fatal screen; its retry works once the
backend answers); last, the application's own update: run from a copy in the work folder, it
offers the next version served by the demo's update server (the same test main built to report
that version, marked and signed with a minisign key made here); its update button replaces the
copy with the served build, the process execs it, a new WebDriver session attaches to the
restarted application, whose page shows no offer, reports the new version and finds itself up
to date.
"""
import json
import os
import shutil
import subprocess
import sys
import urllib.request

from window_page import (DEMO, THANKS, Page, Run, bundle_version, command_line, credits, digest, end, ended,
                         inspector_address, minisign_key, pay_in_checkout, place, plugin_folders,
                         process_running, quit_from_tray, runs_file, test_profile, tool_calls, tray_language,
                         wait_for, windows_by_role)

PASSWORD = "e2e-road-password"
DAMAGED = {"en": "The downloaded file is damaged (checksum mismatch). Try again.",
           "fr": "Le fichier téléchargé est abîmé (empreinte différente). Réessaie."}
LEGACY_REMOVED = {"en": "Old installation removed", "fr": "Ancienne installation supprimée"}
UP_TO_DATE = {"en": "Kestrune Mirl is up to date (version {v}).",
              "fr": "Kestrune Mirl est à jour (version {v})."}
SHELL = "return !!document.querySelector('nav.side');"
SIGN_IN = "return !!document.querySelector('#loginForm');"
EXISTS = "return !!document.querySelector(arguments[0]);"


class Road:
    """The page of the run's application, driven as a user does, with the screenshots of the road."""

    def __init__(self, run, backend_url, bus):
        self.run, self.backend_url, self.bus = run, backend_url, bus
        self.shots = 0

    @property
    def page(self):
        return Page(self.run.web)

    def shot(self, name):
        """Keeps a screenshot of the screen on show, once its transitions have ended."""
        self.shots += 1
        print(f"screenshot: {self.run.shot(f'{self.shots:02d}-{name}.png')}")

    def js(self, source, *args):
        return self.run.web.script(source, *args)

    def type_into(self, selector, text):
        """Real key events into a field, as a user types."""
        web = self.run.web
        element = web.element(selector)
        web.call("POST", f"/session/{web.session}/element/{element}/clear", {})
        web.call("POST", f"/session/{web.session}/element/{element}/value", {"text": text})

    def click(self, selector):
        wait_for(lambda: self.exists(selector), selector)
        self.page.click(selector)

    def hide_toast(self):
        self.js("document.getElementById('toast')?.setAttribute('hidden', ''); return true;")

    def toast(self):
        return self.page.toast()

    def lang(self):
        return self.page.lang()

    def exists(self, selector):
        return self.page.exists(selector)

    def standin(self, method, path, body=None):
        request = urllib.request.Request(self.backend_url + "/__standin/" + path, method=method,
                                         data=None if body is None else json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.read()

    def sign_in(self):
        wait_for(lambda: self.js(SIGN_IN), "the sign-in screen", timeout=60)
        self.type_into("#email", DEMO)
        self.type_into("#password", PASSWORD)
        self.click("#loginSubmit")
        wait_for(lambda: self.js(SHELL), "the shell after signing in", timeout=60)

    def installed(self, product, version, release=None):
        """Waits for PRODUCT's row to say it is up to date; its bundles in HOME's plug-in folders
        report VERSION and its row the RELEASE (VERSION too by default)."""
        wait_for(lambda: self.page.text(f'[data-row="{product}"] .ok'), f"{product} up to date", timeout=60)
        name = product.capitalize()
        for folder, ext in zip(plugin_folders(self.run.home), ("vst3", "component")):
            assert bundle_version(folder, name, ext) == version, (product, ext, bundle_version(folder, name, ext))
        shown = self.page.text(f'[data-row="{product}"] .ver')
        assert shown.startswith(release or version), (product, shown)

    def quit_from_tray(self):
        quit_from_tray(self.run.web, self.bus)

    def yselle_picker(self):
        """The Yselle credit picker shown; its pack (the plan at position 1 of the demo's list) clicked."""
        self.page.value("const m = await import(document.querySelector('script[type=module]').src);"
                        " m.ui.yselPicker = {annual: false}; m.render(); return true;")
        self.click('[data-yselplan="1"]')


def macos_tools(folder, system_root):
    """Stand-ins of the macOS tools that the application runs, in FOLDER; each one logs its
    arguments (a JSON list a line in NAME.log). osascript answers an administrator script as a
    granted prompt does: it carries out the script's `/bin/rm -rf` when every path lies in the
    machine-wide plug-in folders under SYSTEM_ROOT, and fails on any other script. killall only
    logs. pkgutil and open are left out (a call to them fails as on a machine without them)."""
    os.makedirs(folder, exist_ok=True)
    head = (f"#!{sys.executable}\nimport json, os, re, shlex, shutil, sys\n"
            f"with open(os.path.join({folder!r}, os.path.basename(sys.argv[0]) + '.log'), 'a') as log:\n"
            "    log.write(json.dumps(sys.argv[1:]) + '\\n')\n")
    osascript = head + f"""
root = os.path.realpath({system_root!r}) + os.sep
script = sys.argv[2] if sys.argv[1:2] == ['-e'] and len(sys.argv) == 3 else ''
found = re.fullmatch(r'do shell script "(.*)" with administrator privileges', script, re.S)
command = shlex.split(found.group(1)) if found else []
paths = command[2:]
if command[:2] != ['/bin/rm', '-rf'] or not paths or not all(os.path.realpath(p).startswith(root) for p in paths):
    sys.exit('osascript stand-in: only a removal in the machine-wide plug-in folders is granted')
for path in paths:
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)
"""
    for name, text in (("osascript", osascript), ("killall", head)):
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, 0o755)


def tree(folders):
    """Every path and size under the folders (what a failed installation must leave alone)."""
    seen = {}
    for folder in folders:
        for parent, dirs, files in os.walk(folder):
            for name in dirs + files:
                path = os.path.join(parent, name)
                seen[os.path.relpath(path, folder)] = os.path.getsize(path) if name in files else None
    return seen


def main():
    with Run("e2e", "executable", "settings", "node", "release-server", "releases", "close-tool",
             update_server={"required": True, "help": "tools/update-demo/server.py"},
             next_executable={"required": True, "help": "the same test main built to report --next-version"},
             version={"required": True, "help": "the version --executable reports"},
             next_version={"required": True}) as run:
        profile = test_profile(run.options.settings)
        road = Road(run, profile["backendUrl"], profile["bundleIdentifier"])
        try:
            road_through(run, road, profile)
        except BaseException:
            if run.web and run.web.session:
                try:
                    road.shot("failure")
                except Exception:  # noqa: BLE001 - the window may be gone
                    pass
            raise


def road_through(run, road, profile):
    options, work, home = run.options, run.work, run.home
    for old in os.listdir(options.output):
        if old.endswith(".png"):
            os.remove(os.path.join(options.output, old))
    data = run.folder("data")
    # The machine-wide plug-in folders (/Library/Audio/Plug-Ins on a Mac) and the stand-ins of
    # the macOS tools, which the test main takes from the environment.
    system, tools = run.folder("system"), os.path.join(work, "tools")
    system_vst3, system_components = plugin_folders(system)
    system_root = os.path.dirname(system_vst3)
    vst3, components = plugin_folders(home)
    macos_tools(tools, system_root)

    # Greve 1.0.2 and Brume 2.3.0 are on this Mac already, as their packages placed them, and
    # an older installer left a machine-wide copy of Brume 2.3.0 too.
    for pid, version, where in (("greve", "1.0.2", home), ("brume", "2.3.0", home), ("brume", "2.3.0", system)):
        place(options.releases, pid, version, where)
    legacy = [os.path.join(system_vst3, "Brume.vst3"), os.path.join(system_components, "Brume.component")]
    for folder in (vst3, components):  # the application's own folders, even when empty
        os.makedirs(folder, exist_ok=True)

    # The stand-in's install answers: the stable release of each product on the release server
    # (Sillage's in small pieces, so that its progress shows on the row).
    base, _, answers = run.serve_releases(data, pace={"sillage": {"chunk": 16384, "pause_ms": 25}})
    page_url = run.serve_test_page()
    pay = run.payment_standins(profile, PASSWORD, page_url, data=[data])

    run.isolate(MIRL_TEST_TLS_CERTIFICATE=pay["certificate"], MIRL_TEST_CA_FILE=pay["ca"],
                MIRL_TEST_PAGE_URL=page_url + "/", MIRL_TEST_MACOS_TOOLS=tools,
                MIRL_TEST_SYSTEM_PLUGINS=system_root, LANG="en_US.UTF-8", LANGUAGE="en")
    run.start_webdriver()
    run.start_app()
    pid = process_running(os.path.realpath(options.executable))
    assert pid, "the application is not running"

    # The sign-in screen; its language switch changes the page and the tray.
    wait_for(lambda: road.js(SIGN_IN), "the sign-in screen", timeout=60)
    first = road.lang()
    assert first in ("en", "fr"), first
    wait_for(lambda: tray_language(road.bus) == first, f"the tray to speak {first}")
    road.shot(f"sign-in-{first}")
    other = "fr" if first == "en" else "en"
    road.click(f'#loginForm [data-lang="{other}"], [data-lang="{other}"]')
    wait_for(lambda: road.lang() == other, "the page to speak the other language")
    wait_for(lambda: tray_language(road.bus) == other, f"the tray to speak {other}")
    road.shot(f"sign-in-{other}")
    road.click(f'[data-lang="{first}"]')
    wait_for(lambda: tray_language(road.bus) == first, f"the tray to speak {first} again")

    # Signing in by typing into the form: the shell and its home screen.
    road.sign_in()
    road.shot("home")

    # The catalogue on the plug-in screen: Greve on disk at 1.0.2 offers 1.0.3; Brume's row
    # offers to remove its machine-wide copy.
    road.click('[data-view="plugins"]')
    wait_for(lambda: road.page.text('[data-row="greve"] .ver'), "Greve's row")
    wait_for(lambda: road.js("return !!document.querySelector('[data-row=\"greve\"] [data-act=\"update\"]');"),
             "Greve's update button")
    assert "1.0.2" in road.page.text('[data-row="greve"] .ver'), road.page.text('[data-row="greve"] .ver')
    assert road.js("return document.querySelectorAll('[data-row]').length;") >= 3
    remove_old = '[data-row="brume"] p.legacy [data-menu="legacy"]'
    assert road.exists(remove_old), "Brume's row does not offer to remove its machine-wide copy"
    assert not road.exists('[data-row]:not([data-row="brume"]) p.legacy'), "another row offers a removal"
    road.shot("plugins")

    # Install Sillage from its row: progress on the row, bundles with the release's version.
    road.js("window.__progress = false; new MutationObserver(() => { if (document.querySelector("
            "'[data-row=\"sillage\"] .progress')) window.__progress = true; })"
            ".observe(document.body, {subtree: true, childList: true}); return true;")
    road.click('[data-row="sillage"] [data-act="install"]')
    wait_for(lambda: road.js("return window.__progress;"), "the progress on Sillage's row")
    road.shot("install-progress")
    road.installed("sillage", "1.2", "1.2.0")
    road.shot("installed")

    # Update Greve to the newer release.
    road.click('[data-row="greve"] [data-act="update"]')
    road.installed("greve", "1.0.3")
    road.shot("updated")

    # Update all: Brume, the one update left, to its stable release.
    assert road.page.text('[data-row="brume"] .ver').startswith("2.3.0")
    road.click("#updateAll")
    road.installed("brume", "2.4.1")
    road.shot("updated-all")

    # Uninstall Greve from its row's menu.
    road.click('[data-more="greve"]')
    road.click('[data-menu="uninstall"][data-id="greve"]')
    wait_for(lambda: road.exists('[data-row="greve"] [data-act="install"]'), "Greve offered again", timeout=30)
    assert not os.path.exists(os.path.join(vst3, "Greve.vst3"))
    assert not os.path.exists(os.path.join(components, "Greve.component"))
    assert bundle_version(vst3, "Sillage", "vst3") == "1.2"
    road.shot("uninstalled")

    # Brume's machine-wide copy removed from its row: the removal runs with administrator
    # rights through osascript (the stand-in carries out the script as a granted prompt
    # does), the Audio Units are refreshed; the copy is gone, the per-user one stays.
    road.js("document.querySelector(arguments[0]).scrollIntoView({block: 'center'}); return true;",
            '[data-row="brume"]')
    road.shot("legacy-offered")
    refreshes = tool_calls(tools, "killall").count(["-9", "AudioComponentRegistrar"])
    road.hide_toast()
    road.click(remove_old)
    text = wait_for(road.toast, "the removal's toast", timeout=30)
    assert text == LEGACY_REMOVED[road.lang()], text
    wait_for(lambda: not road.exists('[data-row="brume"] p.legacy'), "Brume's notice to go")
    assert all(not os.path.lexists(path) for path in legacy), os.listdir(system_vst3) + os.listdir(system_components)
    script = "do shell script \"/bin/rm -rf " + " ".join(f"'{path}'" for path in legacy) + \
        "\" with administrator privileges"
    assert tool_calls(tools, "osascript") == [["-e", script]], tool_calls(tools, "osascript")
    assert tool_calls(tools, "killall").count(["-9", "AudioComponentRegistrar"]) == refreshes + 1
    assert bundle_version(vst3, "Brume", "vst3") == "2.4.1"
    assert bundle_version(components, "Brume", "component") == "2.4.1"
    assert road.page.text('[data-row="brume"] .ver').startswith("2.4.1")
    road.shot("legacy-removed")

    # Failed installations: the error's text on screen; the plug-in folders unchanged.
    greve = dict(answers["greve"]["stable"], product_id="greve")
    cut = dict(greve, url=f"{base}/cut/{os.path.basename(greve['url'])}?sent=20000")
    bad = dict(greve, sha256="0" * 64)
    for name, answer in (("download-cut", cut), ("digest-mismatch", bad)):
        before = tree(plugin_folders(home))
        road.standin("POST", "faults", {"path": "/functions/v1/mirl-install", "method": "POST", "status": 200,
                                        "body": answer, "times": 1})
        road.hide_toast()
        road.click('[data-row="greve"] [data-act="install"]')
        # A download that ends short is judged by its checksum, as a wrong package is.
        text = wait_for(road.toast, f"the error of the {name}", timeout=60)
        assert text == DAMAGED[road.lang()], text
        wait_for(lambda: road.js("return !!document.querySelector('[data-row=\"greve\"] [data-act=\"install\"]');"),
                 "Greve's install button again", timeout=30)
        road.shot(name)
        assert tree(plugin_folders(home)) == before, f"{name}: the plug-in folders changed"
        print(f"{name}: {text}")
        road.standin("DELETE", "faults")

    # A checkout window closed without paying: the wait says so; the user ends it.
    # (The demo catalogue's offers name the release payment hosts, which the test build
    # refuses; the Yselle credit picker asks the billing service for its address, as the
    # purchase test does.)
    road.yselle_picker()
    checkout = wait_for(lambda: windows_by_role(pid).get("checkout"), "the checkout window", timeout=30)
    wait_for(lambda: road.js("return !!document.querySelector('[data-wait]');"), "the checkout wait")
    road.shot("checkout-wait")
    subprocess.run([options.close_tool, checkout[0]], check=True)
    wait_for(lambda: "checkout" not in windows_by_role(pid), "the checkout window to close")
    wait_for(lambda: road.js("return !!document.querySelector('[data-checkout-stop].primary');"),
             "the wait to say the window closed", timeout=20)
    road.shot("checkout-closed")
    road.click("[data-checkout-stop]")
    wait_for(lambda: road.js("return !document.querySelector('[data-wait]');"), "the wait to end")

    # The same pack bought: "Payer" clicked in the checkout window (again until the page has
    # loaded and the payment reached the stand-in); the page thanks the user.
    road.yselle_picker()
    checkout = wait_for(lambda: windows_by_role(pid).get("checkout"), "the checkout window again", timeout=30)
    before = credits(profile["backendUrl"])
    pay_in_checkout(checkout[0], lambda: credits(profile["backendUrl"]) != before)
    try:
        wait_for(lambda: road.toast() == THANKS[road.lang()], "the thanks", timeout=20)
    except AssertionError:
        raise AssertionError(f"no thanks; the toast says {road.toast()!r}") from None
    wait_for(lambda: "checkout" not in windows_by_role(pid, visible=False), "the checkout window to go")
    road.shot("thanks")

    # Signing out and in again.
    # The settings: the language (the tray follows) and the appearance.
    road.click('[data-view="settings"]')
    wait_for(lambda: road.js("return !!document.querySelector('[data-theme-pick]');"), "the settings screen")
    road.shot("settings")
    road.click(f'[data-lang="{other}"]')
    wait_for(lambda: road.lang() == other, "the settings in the other language")
    wait_for(lambda: tray_language(road.bus) == other, f"the tray to speak {other} from the settings")
    for theme in ("light", "dark"):
        road.click(f'[data-theme-pick="{theme}"]')
        wait_for(lambda: road.js("return document.documentElement.dataset.theme;") == theme, f"the {theme} theme")
        assert road.js("return localStorage.getItem('kestrune-mirl-theme');") == theme
        road.shot(f"settings-{other}-{theme}")
    road.click(f'[data-lang="{first}"]')
    wait_for(lambda: tray_language(road.bus) == first, f"the tray to speak {first} again")

    road.click('[data-view="account"]')
    road.shot("account")
    road.click("#logout")
    wait_for(lambda: road.js(SIGN_IN), "the sign-in screen after signing out", timeout=30)
    road.shot("signed-out")
    road.sign_in()

    # The backend down at the start: the fatal screen; its retry works once it answers.
    road.quit_from_tray()
    road.standin("POST", "faults", {"path": "/functions/v1/*", "drop": True})
    road.standin("POST", "faults", {"path": "/rest/v1/*", "drop": True})
    run.start_app()
    wait_for(lambda: road.js("return !!document.querySelector('.fatal #retry');"), "the fatal screen", timeout=60)
    road.shot("fatal")
    road.standin("DELETE", "faults")
    road.click("#retry")
    wait_for(lambda: road.js(SHELL), "the shell after retrying", timeout=60)
    road.shot("shell-after-retry")

    # The application's own update. It runs from a copy in the work folder (the file the
    # update replaces); the demo's update server offers the next version (the same test
    # main built to report it), marked and signed with a minisign key made here, which the
    # test main trusts in place of the profile's. MIRL_AUTOMATION lets the restarted
    # application (started without the automation switch) be driven again.
    road.quit_from_tray()
    # (Under its own file name: the web view keeps the page's storage, and so the session,
    # in a folder named after the program.)
    installed = os.path.join(work, "app", os.path.basename(options.executable))
    os.makedirs(os.path.dirname(installed))
    shutil.copy2(options.executable, installed)
    public_key, secret_key = minisign_key(os.path.join(work, "update-key"))
    served = os.path.join(work, "update")
    updates = run.process(subprocess.Popen(
        [sys.executable, options.update_server, "--executable", options.next_executable,
         "--secret-key", secret_key, "--cert", pay["certificate"], "--key", os.path.join(work, "tls", "server.key"),
         "--folder", served, "--version", options.next_version, "--current", options.version],
        stdout=subprocess.PIPE, stderr=run.log("update-server.log"), text=True))
    line = updates.stdout.readline().split()
    assert line[:1] == ["PORT"], f"the update server did not start: {line}"
    origin = f"https://127.0.0.1:{line[1]}"
    os.environ.update(KESTRUNE_MIRL_LATEST_URL=f"{origin}/mirl/latest.json",
                      KESTRUNE_MIRL_UPDATE_URL=origin + "/mirl/update-{{target}}.json",
                      MIRL_TEST_UPDATER_KEY=public_key, MIRL_AUTOMATION="1")
    run.start_webdriver(log_name="webdriver-update.log")
    run.start_app(installed)
    pid = process_running(installed)
    assert pid, "the application is not running from its copy"
    # After its restart no longer the child of a driver: ended at the end unless it has.
    run.callback(end, pid)
    wait_for(lambda: road.js(SHELL), "the shell from the copy", timeout=60)

    # The banner offers the next version, naming the running one; its button installs it.
    wait_for(lambda: road.exists(".app-update [data-mirl-download]"), "the update banner", timeout=60)
    title, lead = road.page.text(".app-update h3"), road.page.text(".app-update p")
    assert options.next_version in title and options.version in lead, (title, lead)
    road.shot("app-update-offered")
    old_inode = os.stat(installed).st_ino
    build = os.path.join(served, f"kestrune-mirl-{options.next_version}")
    road.click(".app-update [data-mirl-download]")

    # On disk the copy becomes the served build (the next build with the server's marker);
    # the process execs it: the same process id runs the new file, with the installed path
    # alone on its command line.
    served_digest = digest(build)
    wait_for(lambda: digest(installed) == served_digest, "the copy to become the served build", timeout=60)
    with open(installed, "rb") as f:
        assert f.read().endswith(f"\nkestrune mirl demo build {options.next_version}\n".encode())

    wait_for(lambda: runs_file(pid, installed), "the application to restart into the new build", timeout=60)
    assert os.stat(installed).st_ino != old_inode
    assert os.listdir(os.path.dirname(installed)) == [os.path.basename(installed)], os.listdir(os.path.dirname(installed))
    assert command_line(pid) == [installed.encode()], command_line(pid)

    # The page comes back in the restarted application, driven over a new WebDriver session
    # attached to it: no banner; the settings show the new version and a check finds it
    # up to date.
    run.attach(inspector_address(pid), "webdriver-restarted.log", timeout=60)
    wait_for(lambda: road.js(SHELL), "the shell after the restart", timeout=60)
    road.shot("app-restarted")
    road.click('[data-view="settings"]')
    wait_for(lambda: options.next_version in (road.page.text(".settings") or ""),
             f"the settings to show version {options.next_version}")
    road.hide_toast()
    road.click("[data-mirl-check]")
    text = wait_for(road.toast, "the update check's answer", timeout=30)
    assert text == UP_TO_DATE[road.lang()].format(v=options.next_version), text
    assert not road.exists(".app-update"), "the banner still offers an update"
    road.shot("app-updated")
    road.quit_from_tray()
    wait_for(lambda: ended(pid), "the restarted application to end")
    print("end-to-end test passed")


if __name__ == "__main__":
    main()
