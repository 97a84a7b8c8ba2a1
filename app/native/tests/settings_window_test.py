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
from window_page import ANSWERED_PAGE, Run, keep_png, bus_name, page_state, png_pixels, settled_screenshot, tray_language, wait_for

PASSWORD = "demo-password-settings"


# In the page: its backend answered with what the test fetched; then the session starts on the
# settings screen.
PAGE_SETUP = """
const [catalog, services, journal] = args;
""" + ANSWERED_PAGE + """
window.__locales = [];
m.services.backend = answeredBackend(catalog, {
  services: async () => structuredClone(services),
  journal: async () => structuredClone(journal),
  syncLocale: async (lang) => { window.__locales.push(lang); },
});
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
    with Run("settings", "executable", "settings", "profile", "node", "standin") as run:
        options = run.options
        bus = bus_name(options.settings, options.profile)
        standin = run.standin(PASSWORD)
        catalog = standin.catalog()
        services = standin.function("mirl-services", {})
        journal = standin.function("mirl-account", {"action": "journal"})["entries"]

        page = run.open_app()
        web = run.web
        # The page starts in French (no stored choice, a French or unknown system language).
        page.value("localStorage.setItem('kestrune-mirl-lang', 'fr'); localStorage.setItem('kestrune-mirl-theme', 'dark');"
                   " location.reload();")
        wait_for(lambda: page_state(web) and page.value("return !!document.querySelector('#root')?.childElementCount;"),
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
        # The dark appearance as painted (a repaint under load may still be on its way).
        dark_shot = wait_for(lambda: (lambda shot: shot if mean_brightness(shot) < 150 else None)(web.screenshot()),
                             "the dark appearance on screen")
        page.click('[data-theme-pick="light"]')
        wait_for(lambda: page.value(STATE)[1] == "light", "the light appearance")
        assert page.value(STATE)[3] == "light"
        pressed = page.value("return [...document.querySelectorAll('[data-theme-pick]')]"
                             ".map((b) => b.dataset.themePick + '=' + b.getAttribute('aria-pressed'));")
        assert pressed == ["light=true", "dark=false", "system=false"], pressed
        light_shot = settled_screenshot(web)  # the colours' transition ended
        for name, shot in (("settings-dark.png", dark_shot), ("settings-light.png", light_shot)):
            keep_png(options.output, name, shot)
        assert mean_brightness(light_shot) > mean_brightness(dark_shot) + 80, (
            mean_brightness(light_shot), mean_brightness(dark_shot))
        page.click('[data-theme-pick="dark"]')
        wait_for(lambda: page.value(STATE)[1] == "dark", "the dark appearance")
        assert page.value(STATE)[3] == "dark"
        print(f"screenshots: {options.output}")
        print("settings window test passed")


if __name__ == "__main__":
    main()
