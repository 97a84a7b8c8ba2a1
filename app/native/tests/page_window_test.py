#!/usr/bin/env python3
"""The real page in the real application, through the real bridge.

Checks: the page boots in the main window and reaches the shell through its desktop bridge;
the page is drawn as in a normal start (no GL compositing, which the automation leaves as is);
the interface language reaches the tray's menu (read back
over D-Bus, where the tray publishes it), also after the user's language changes; a tray item
reaches the page; a deep link handed over by a second start reaches the page's deep-link
route; the page's browser storage (language, appearance) on its own origin survives quitting
the application from the tray and starting it again.
"""
import subprocess

from window_page import BOOTED, OPEN_LABEL, Run, bus_name, quit_from_tray, tray_click, tray_language, wait_for

FIRST_LINK = "kestrunemirl://auth?code=first"
SECOND_LINK = "kestrunemirl://auth?code=second"
UPDATES_LABEL = {"en": "Check for Updates", "fr": "Rechercher les mises"}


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
    with Run("page", "executable", "settings", "profile") as run:
        options = run.options
        # The application owns its bundle identifier on the session bus; the tray's menu is there.
        bus = bus_name(options.settings, options.profile)
        run.open_app([FIRST_LINK])
        web = run.web
        wait_for(lambda: web.script(BOOTED), "the page to boot")
        assert web.script("return typeof window.__MIRL__ === 'object';")
        # WebKit answers this query with whether it composites the page's layers with GL.
        assert web.script("return matchMedia('(-webkit-transform-3d)').matches;") is False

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
        quit_from_tray(web, bus)
        run.start_app()
        wait_for(lambda: web.script(BOOTED), "the page to boot again")
        kept = web.script("return [localStorage.getItem('kestrune-mirl-lang'), localStorage.getItem('kestrune-mirl-theme'),"
                          " localStorage.getItem('mirl-seen'), document.documentElement.lang,"
                          " document.documentElement.dataset.theme];")
        assert kept == [other, "light", '["a1"]', other, "light"], kept
        wait_for(lambda: tray_language(bus) == other, f"the tray to speak {other} after the restart")
        print(f"screenshot: {run.shot('page-booted.png')}")
        print("page window test passed")


if __name__ == "__main__":
    main()
