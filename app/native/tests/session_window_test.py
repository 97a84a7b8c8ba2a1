#!/usr/bin/env python3
"""The session's screens in the real application: a failed load and a sign-out mid-read.

The real executable in a real window (WebKitWebDriver), its HOME a fresh folder. The embedded
page is built with the release settings, so its backend calls are answered in the page by a
small stand-in object that hands on the demo account's catalogue, fetched by this test from
the backend stand-in; the answers the test wants late are held in the page until it lets them
go. The native side is real: the scan of installed products and the sign-in screen.

Checks: when the scan fails at the start of the session (the native side refuses a product
reference whose name is not text), the fatal screen with its retry and sign-out buttons stays
on screen while the purchase list, the services and the credit account answer afterwards,
while the window is focused again and while the page renders; its retry then reaches the
shell. Signed in again, a refresh whose catalogue read is still on its way when the user
signs out (the backend out of reach: no sign-out event comes) leaves the sign-in screen in
place when that read answers, and the sign-in screen's language buttons still work.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from window_page import ANSWERED_BACKEND, FIND_PAGE_MODULE, Page, Standin, close_app, keep_png, open_app  # noqa: E402
from window_test import wait_for, wrap_in_session  # noqa: E402

PASSWORD = "demo-password-session"

# In the page: a backend that answers with the given catalogue; `window.__hold` names the
# reads that wait for the test (`window.__letGo()` answers them all); sign-out ends the
# session here without any event, as when the backend cannot be reached.
PAGE_SETUP = """
const [catalog] = args;
""" + FIND_PAGE_MODULE + ANSWERED_BACKEND + """
const m = await import(script);
window.__page = m;
window.__held = [];
window.__hold = new Set();
window.__catalog = catalog;
const later = (name, value) => () => window.__hold.has(name)
  ? new Promise((resolve) => window.__held.push(() => resolve(structuredClone(value()))))
  : Promise.resolve(structuredClone(value()));
window.__letGo = () => { for (const go of window.__held.splice(0)) go(); };
m.services.backend = answeredBackend(catalog, {
  catalog: later('catalog', () => window.__catalog),
  purchases: later('purchases', () => [401001]),
  services: later('services', () => ({ pennith: null, nimbreth: null, sylque: null })),
  yselleAccount: later('yselle', () => null),
  journal: async () => [],
});
return true;
"""

SCREEN = """
const root = document.getElementById('root');
return {
  fatal: !!root.querySelector(':scope > .fatal'),
  shell: !!root.querySelector(':scope > .app'),
  signIn: !!root.querySelector('#loginForm'),
  buttons: [...root.querySelectorAll(':scope > .fatal button')].map((b) => b.id),
  catalog: window.__page.state.catalog !== null,
};
"""


def screen(page):
    return page.value(SCREEN)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--executable", required=True)
    parser.add_argument("--node", required=True)
    parser.add_argument("--standin", required=True, help="tools/backend-standin/server.mjs")
    parser.add_argument("--output", required=True)
    options = parser.parse_args()
    wrap_in_session(sys.argv)

    os.makedirs(options.output, exist_ok=True)
    home = tempfile.mkdtemp(prefix="mirl-session-home-")
    standin = None
    driver = web = None
    try:
        standin = Standin(options.node, options.standin, options.output, PASSWORD)
        catalog = standin.function("mirl-catalog", {"platform": "macos", "apps": True, "stripe_buy": True})
        plugins = [p for p in catalog["products"] if not p.get("category")]
        assert len(plugins) >= 2, catalog["products"]

        driver, web = open_app(options.executable, options.output, home)
        page = Page(web)
        wait_for(lambda: page.value("return !!document.querySelector('#root > *');"), "the page's first screen")
        assert page.value(PAGE_SETUP, catalog) is True

        # 1. The scan fails at the start: a plug-in whose name the native side cannot read.
        broken = dict(catalog, products=[dict(plugins[0], name=42)] + catalog["products"][1:])
        page.value("window.__catalog = args[0]; window.__hold = new Set(['purchases', 'services', 'yselle']);"
                   " window.__page.hooks.startSession(); return true;", broken)
        wait_for(lambda: screen(page)["fatal"], "the fatal screen")
        fatal = screen(page)
        # The account's reads answer now; the window is focused again; the page renders.
        assert page.value("const n = window.__held.length; window.__letGo(); return n;") == 3
        page.value("window.__page.spine.shellVars.lastFocusRefresh = 0;"
                   " window.dispatchEvent(new Event('focus')); window.__page.render(); return true;")
        time.sleep(1.0)
        assert screen(page) == fatal, screen(page)
        # Nothing of the failed load is kept; the screen offers a retry and a sign-out.
        assert fatal == {"fatal": True, "shell": False, "signIn": False, "buttons": ["retry", "logout"],
                         "catalog": False}, fatal
        keep_png(options.output, "session-fatal.png", web.screenshot())
        # The retry, with a catalogue that scans, reaches the shell.
        page.value("window.__catalog = args[0]; window.__hold = new Set(); return true;", catalog)
        page.click("#retry")
        wait_for(lambda: screen(page)["shell"], "the shell after the retry")

        # 2. A refresh reads the catalogue; the user signs out before it answers.
        page.value("const { state, render } = window.__page; state.view = 'account'; render(); return true;")
        wait_for(lambda: page.value("return !!document.getElementById('logout');"), "the account screen")
        page.value("window.__hold = new Set(['catalog']); window.__page.spine.shellVars.lastFocusRefresh = 0;"
                   " window.dispatchEvent(new Event('focus')); return true;")
        wait_for(lambda: page.value("return window.__held.length;") >= 1, "the refresh's catalogue read")
        page.click("#logout")
        wait_for(lambda: screen(page)["signIn"], "the sign-in screen")
        page.value("window.__letGo(); return true;")
        time.sleep(1.0)
        after = screen(page)
        assert after["signIn"] and not after["shell"] and not after["catalog"], after
        # The sign-in screen still answers: the other language redraws it.
        lang = page.value("return document.documentElement.lang;")
        other = "en" if lang == "fr" else "fr"
        submit = page.text("#loginSubmit")
        page.click(f'.lang-switch [data-lang="{other}"]')
        wait_for(lambda: page.value("return document.documentElement.lang;") == other, "the other language")
        assert page.text("#loginSubmit") != submit, submit
        keep_png(options.output, "session-signed-out.png", web.screenshot())
        print("session window test passed")
    finally:
        close_app(driver, web)
        if standin:
            standin.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
