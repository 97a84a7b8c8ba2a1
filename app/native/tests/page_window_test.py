#!/usr/bin/env python3
"""The real page in the real application, through the real bridge.

Checks: the page boots in the main window and reaches the shell through its desktop bridge;
the interface language reaches the tray's menu (read back
over D-Bus, where the tray publishes it), also after the user's language changes; a tray item
reaches the page; a deep link handed over by a second start reaches the page's deep-link
route; the page's browser storage (language, appearance) on its own origin survives quitting
the application from the tray and starting it again.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import (_page_state, isolate_home, start_webdriver, stop,  # noqa: E402
                         wait_for, wrap_in_session)

FIRST_LINK = "kestrunemirl://auth?code=first"
SECOND_LINK = "kestrunemirl://auth?code=second"
MENU_PATH = "/org/ayatana/NotificationItem/kestrune_mirl/Menu"
OPEN_LABEL = {"en": "Open Kestrune Mirl", "fr": "Ouvrir Kestrune Mirl"}
QUIT_LABEL = {"en": "Quit Kestrune Mirl", "fr": "Quitter Kestrune Mirl"}
UPDATES_LABEL = {"en": "Check for Updates", "fr": "Rechercher les mises"}


def gdbus(bus_name, *args):
    result = subprocess.run(["gdbus", "call", "--session", "--dest", bus_name, *args],
                            capture_output=True, text=True, timeout=10)
    return result.stdout if result.returncode == 0 else None


def tray_items(bus_name):
    """The tray menu's items as (id, label), read over D-Bus; None while it is not there."""
    out = gdbus(bus_name, "--object-path", MENU_PATH, "--method", "com.canonical.dbusmenu.GetLayout",
                "--", "0", "-1", "@as []")
    if out is None:
        return None
    return [(int(i), label) for i, label in re.findall(r"\((\d+), \{[^}]*'label': <'([^']*)'>", out)]


def tray_click(bus_name, label_start):
    items = tray_items(bus_name) or []
    ids = [i for i, label in items if label.startswith(label_start)]
    assert ids, f"no tray item {label_start!r} in {items}"
    assert gdbus(bus_name, "--object-path", MENU_PATH, "--method", "com.canonical.dbusmenu.Event",
                 "--", str(ids[0]), "clicked", "<int32 0>", "0") is not None


def name_owned(bus_name):
    out = gdbus("org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                "--method", "org.freedesktop.DBus.NameHasOwner", bus_name)
    return out is not None and "true" in out


def tray_language(bus_name):
    for lang, label in OPEN_LABEL.items():
        if any(l == label for _, l in tray_items(bus_name) or []):
            return lang
    return None


BOOTED = ("return document.readyState === 'complete' && !!document.querySelector('#root')"
          " && document.querySelector('#root').childElementCount > 0;")

# Fills two of the page's hooks with recorders (the parts that fill them are not what is tested).
RECORD_HOOKS = """
const done = arguments[0];
import(document.querySelector('script[type=module]').src).then((m) => {
  window.__routed = []; window.__checks = [];
  m.hooks.routeDeepLink = (url) => window.__routed.push(url);
  m.hooks.checkForUpdate = (manual) => { window.__checks.push(manual); return Promise.resolve(); };
  done(true);
}, (e) => done(String(e)));
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--executable", required=True)
    parser.add_argument("--settings", required=True, help="config/settings.json")
    parser.add_argument("--profile", default="release")
    parser.add_argument("--output", required=True)
    options = parser.parse_args()
    wrap_in_session(sys.argv)

    os.makedirs(options.output, exist_ok=True)
    home = tempfile.mkdtemp(prefix="mirl-page-home-")
    isolate_home(home)
    # The application owns its bundle identifier on the session bus; the tray's menu is there.
    with open(options.settings, encoding="utf-8") as f:
        bus = json.load(f)["profiles"][options.profile]["bundleIdentifier"]
    driver, web = start_webdriver(options.output)
    try:
        web.start(options.executable, ["--automation", FIRST_LINK])
        wait_for(lambda: _page_state(web), "the page to load")
        wait_for(lambda: web.script(BOOTED), "the page to boot")
        assert web.script("return typeof window.__MIRL__ === 'object';")

        # The page's language reaches the tray; a new choice of language reaches it after a reload.
        lang = web.script("return document.documentElement.lang;")
        assert lang in OPEN_LABEL, lang
        wait_for(lambda: tray_language(bus) == lang, f"the tray to speak {lang}")
        other = "fr" if lang == "en" else "en"
        web.script("localStorage.setItem('kestrune-mirl-lang', arguments[0]); location.reload(); return true;", other)
        wait_for(lambda: web.script(BOOTED + " /* */") and web.script("return document.documentElement.lang;") == other,
                 "the page to boot in the other language")
        wait_for(lambda: tray_language(bus) == other, f"the tray to speak {other}")

        # A tray item reaches the page: "updates" asks for a manual update check.
        assert web.async_script(RECORD_HOOKS) is True
        tray_click(bus, UPDATES_LABEL[other])
        checks = wait_for(lambda: web.script("return window.__checks.length ? window.__checks : null;"),
                          "the tray's update item to reach the page")
        assert checks == [True], checks

        # A second start hands its deep link over; the page routes it.
        second = subprocess.run([options.executable, SECOND_LINK], capture_output=True, text=True, timeout=30)
        assert second.returncode == 0, (second.returncode, second.stderr)
        routed = wait_for(lambda: web.script("return window.__routed.length ? window.__routed : null;"),
                          "the deep link to reach the page's route")
        assert routed == [SECOND_LINK], routed

        # Storage on the page's origin survives quitting and starting again.
        web.script("localStorage.setItem('kestrune-mirl-theme', 'light');"
                   " localStorage.setItem('mirl-seen', JSON.stringify(['a1'])); return true;")
        tray_click(bus, QUIT_LABEL[other])
        wait_for(lambda: not name_owned(bus), "the application to quit")
        web.stop()
        web.start(options.executable, ["--automation"])
        wait_for(lambda: _page_state(web), "the page to load again")
        wait_for(lambda: web.script(BOOTED), "the page to boot again")
        kept = web.script("return [localStorage.getItem('kestrune-mirl-lang'), localStorage.getItem('kestrune-mirl-theme'),"
                          " localStorage.getItem('mirl-seen'), document.documentElement.lang,"
                          " document.documentElement.dataset.theme];")
        assert kept == [other, "light", '["a1"]', other, "light"], kept
        wait_for(lambda: tray_language(bus) == other, f"the tray to speak {other} after the restart")
        shot = web.screenshot()
        path = os.path.join(options.output, "page-booted.png")
        with open(path, "wb") as f:
            f.write(shot)
        print(f"screenshot: {path}")
        print("page window test passed")
    finally:
        web.stop()
        stop(driver)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
