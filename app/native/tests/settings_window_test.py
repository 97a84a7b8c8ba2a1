#!/usr/bin/env python3
"""The settings screen in the real application: language (the tray follows) and appearance.

The real executable in a real window (WebKitWebDriver), its HOME a fresh folder. The embedded
page is built with the release settings, so its backend calls are answered in the page by a
small stand-in object that hands on the demo account's catalogue, services and journal, which
this test fetched from the backend stand-in; the bridge, the tray and the application version
are the application's own.

Checks: the settings screen shows the running version read through the bridge; a click on
"EN" redraws the screen in English, stores the choice, tells the account, and the tray's menu
(read back over D-Bus) turns English; "FR" turns both back; a click on the light appearance
sets the document's theme, stores it, and the window's pixels turn light; the dark one turns
them dark again. Screenshots of both themes are kept in the output folder.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from window_test import _page_state, isolate_home, png_pixels, start_webdriver, stop, wait_for, wrap_in_session  # noqa: E402
from page_window_test import tray_language  # noqa: E402

DEMO = "demo@kestrune.test"
PASSWORD = "demo-password-settings"


class Standin:
    def __init__(self, node, server, output):
        self.log = open(os.path.join(output, "standin.log"), "w")
        self.process = subprocess.Popen([node, server, "--port", "0", "--demo-password", PASSWORD],
                                        stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.process.stdout.readline()
        assert line, "the backend stand-in did not start"
        started = json.loads(line)
        self.url, self.anon_key = started["url"], started["anonKey"]
        self.token = None
        self.token = self.post("/auth/v1/token?grant_type=password", {"email": DEMO, "password": PASSWORD})["access_token"]

    def post(self, path, body):
        headers = {"Content-Type": "application/json", "apikey": self.anon_key}
        if self.token:
            headers["Authorization"] = f"Bearer {self.token}"
        request = urllib.request.Request(self.url + path, data=json.dumps(body).encode(), headers=headers, method="POST")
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

    def value(self, source, *args):
        answer = self.web.async_script(
            "const done = arguments[arguments.length - 1];"
            f"(async (...args) => {{ {source} }})(...Array.from(arguments).slice(0, -1))"
            ".then(v => done({ok: v === undefined ? null : v}), e => done({err: String(e && e.stack || e)}));",
            *args)
        assert "err" not in answer, answer.get("err")
        return answer["ok"]

    def click(self, selector):
        session = self.web.session
        found = self.web.call("POST", f"/session/{session}/element", {"using": "css selector", "value": selector})
        element = next(iter(found.values()))
        self.web.call("POST", f"/session/{session}/element/{element}/click", {})

    def text(self, selector):
        return self.value("return document.querySelector(args[0])?.innerText ?? null;", selector)


# In the page: its backend answered with what the test fetched; then the session starts on the
# settings screen.
PAGE_SETUP = """
const [catalog, services, journal] = args;
const script = [...document.scripts].map((s) => s.src).find((s) => /\\/assets\\/index-/.test(s))
  ?? [...document.querySelectorAll('link[rel=modulepreload]')].map((l) => l.href).find((s) => /\\/assets\\/index-/.test(s));
const m = await import(script);
window.__locales = [];
m.services.backend = {
  platformTag: 'macos',
  currentEmail: async () => catalog.user.email,
  catalog: async () => structuredClone(catalog),
  purchases: async () => [],
  services: async () => structuredClone(services),
  yselleAccount: async () => null,
  journal: async () => structuredClone(journal),
  syncLocale: async (lang) => { window.__locales.push(lang); },
  signOut: async () => {},
  onSignedOut: () => {},
};
m.state.view = 'settings';
await m.hooks.startSession();
await new Promise((r) => setTimeout(r, 0));
window.__locales = [];  // the session's start sends its own
return document.querySelector('#root .main h2')?.textContent ?? null;
"""

STATE = ("return [document.documentElement.lang, document.documentElement.dataset.theme ?? null,"
         " localStorage.getItem('kestrune-mirl-lang'), localStorage.getItem('kestrune-mirl-theme'),"
         " document.querySelector('#root .main h2')?.textContent ?? null];")


def mean_brightness(png):
    """The mean of the red, green and blue values of the main area's middle band (0-255)."""
    width, height, bpp, rows = png_pixels(png)
    total, count = 0, 0
    for y in range(height // 3, 2 * height // 3, 7):
        row = rows[y]
        for x in range(width // 3, width - 20, 11):
            total += sum(row[x * bpp:x * bpp + 3])
            count += 3
    return total / count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--executable", required=True)
    parser.add_argument("--settings", required=True, help="config/settings.json")
    parser.add_argument("--profile", default="release")
    parser.add_argument("--node", required=True)
    parser.add_argument("--standin", required=True, help="tools/backend-standin/server.mjs")
    parser.add_argument("--output", required=True)
    options = parser.parse_args()
    wrap_in_session(sys.argv)

    os.makedirs(options.output, exist_ok=True)
    with open(options.settings, encoding="utf-8") as f:
        bus = json.load(f)["profiles"][options.profile]["bundleIdentifier"]
    home = tempfile.mkdtemp(prefix="mirl-settings-home-")
    standin, driver, web = None, None, None
    try:
        standin = Standin(options.node, options.standin, options.output)
        catalog = standin.function("mirl-catalog", {"platform": "macos", "apps": True, "stripe_buy": True})
        services = standin.function("mirl-services", {})
        journal = standin.function("mirl-account", {"action": "journal"})["entries"]

        isolate_home(home)
        driver, web = start_webdriver(options.output)
        web.start(options.executable, ["--automation"])
        wait_for(lambda: _page_state(web), "the page to load")
        page = Page(web)
        # The page starts in French (no stored choice, a French or unknown system language).
        page.value("localStorage.setItem('kestrune-mirl-lang', 'fr'); localStorage.setItem('kestrune-mirl-theme', 'dark');"
                   " location.reload();")
        wait_for(lambda: _page_state(web) and page.value("return !!document.querySelector('#root')?.childElementCount;"),
                 "the page to boot again")
        assert page.value(PAGE_SETUP, catalog, services, journal) == "Réglages"
        version = page.value("return (await window.__MIRL__.app.version());")
        wait_for(lambda: f"Version {version}." in (page.text("#root .panel.settings") or ""), "the running version")
        wait_for(lambda: tray_language(bus) == "fr", "the tray to speak French")

        # English: the screen, the stored choice, the account's locale and the tray.
        page.click('[data-lang="en"]')
        wait_for(lambda: page.value(STATE)[4] == "Settings", "the settings in English")
        assert page.value(STATE)[:3] == ["en", "dark", "en"], page.value(STATE)
        assert page.value('return document.querySelector(\'[data-lang="en"]\').getAttribute("aria-pressed");') == "true"
        assert page.value("return window.__locales;") == ["en"]
        wait_for(lambda: tray_language(bus) == "en", "the tray to speak English")
        page.click('[data-lang="fr"]')
        wait_for(lambda: page.value(STATE)[4] == "Réglages", "the settings in French again")
        wait_for(lambda: tray_language(bus) == "fr", "the tray to speak French again")
        assert page.value("return window.__locales;") == ["en", "fr"]
        page.click('[data-lang="fr"]')
        assert page.value("return window.__locales;") == ["en", "fr"], "the current language sends nothing"

        # Appearance: light, then dark again; stored, and seen in the window's pixels.
        dark_shot = web.screenshot()
        page.click('[data-theme-pick="light"]')
        wait_for(lambda: page.value(STATE)[1] == "light", "the light appearance")
        assert page.value(STATE)[3] == "light"
        pressed = page.value("return [...document.querySelectorAll('[data-theme-pick]')]"
                             ".map((b) => b.dataset.themePick + '=' + b.getAttribute('aria-pressed'));")
        assert pressed == ["light=true", "dark=false", "system=false"], pressed
        page.value("await new Promise((r) => setTimeout(r, 400));")  # the colours' transition
        light_shot = web.screenshot()
        assert mean_brightness(light_shot) > mean_brightness(dark_shot) + 80, (
            mean_brightness(light_shot), mean_brightness(dark_shot))
        for name, shot in (("settings-dark.png", dark_shot), ("settings-light.png", light_shot)):
            with open(os.path.join(options.output, name), "wb") as f:
                f.write(shot)
        page.click('[data-theme-pick="dark"]')
        wait_for(lambda: page.value(STATE)[1] == "dark", "the dark appearance")
        assert page.value(STATE)[3] == "dark"
        print(f"screenshots: {options.output}")
        print("settings window test passed")
    finally:
        if web:
            web.stop()
        stop(driver)
        if standin:
            standin.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
