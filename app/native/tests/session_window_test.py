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
place once that read has answered and the refresh has ended, and the sign-in screen's
language buttons still work.
"""
from window_page import ANSWERED_PAGE, Run, wait_for

PASSWORD = "demo-password-session"

# In the page: a backend that answers with the given catalogue; `window.__hold` names the
# reads that wait for the test (`window.__letGo()` answers them all); sign-out ends the
# session here without any event, as when the backend cannot be reached. The catalogue
# refreshes are recorded as they end (window.__refreshes).
PAGE_SETUP = """
const [catalog] = args;
""" + ANSWERED_PAGE + """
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
const loadCatalog = m.hooks.loadCatalog;
window.__refreshes = [];
m.hooks.loadCatalog = () => {
  const load = loadCatalog();
  load.then(() => window.__refreshes.push('ended'), () => window.__refreshes.push('failed'));
  return load;
};
return true;
"""

# In the page: answers after the reactions to what has happened so far have run (a task
# queued now runs after them) and the next frame is drawn.
AFTER_REACTIONS = """
await new Promise((r) => setTimeout(r, 0));
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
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
    with Run("session", "executable", "node", "standin") as run:
        standin = run.standin(PASSWORD)
        catalog = standin.catalog()
        plugins = [p for p in catalog["products"] if not p.get("category")]
        assert len(plugins) >= 2, catalog["products"]

        page = run.open_app()
        wait_for(lambda: page.exists("#root > *"), "the page's first screen")
        assert page.value(PAGE_SETUP, catalog) is True

        # 1. The scan fails at the start: a plug-in whose name the native side cannot read.
        broken = dict(catalog, products=[dict(plugins[0], name=42)] + catalog["products"][1:])
        page.value("window.__catalog = args[0]; window.__hold = new Set(['purchases', 'services', 'yselle']);"
                   " window.__page.hooks.startSession(); return true;", broken)
        wait_for(lambda: screen(page)["fatal"], "the fatal screen")
        fatal = screen(page)
        # The account's reads answer now; the window is focused again; the page renders (with
        # no catalogue, the focus starts no refresh: the reactions are all in the page).
        assert page.value("const n = window.__held.length; window.__letGo(); return n;") == 3
        page.value("window.__page.spine.shellVars.lastFocusRefresh = 0;"
                   " window.dispatchEvent(new Event('focus')); window.__page.render();" + AFTER_REACTIONS)
        assert screen(page) == fatal, screen(page)
        assert page.value("return window.__refreshes;") == []
        # Nothing of the failed load is kept; the screen offers a retry and a sign-out.
        assert fatal == {"fatal": True, "shell": False, "signIn": False, "buttons": ["retry", "logout"],
                         "catalog": False}, fatal
        run.shot("session-fatal.png")
        # The retry, with a catalogue that scans, reaches the shell.
        page.value("window.__catalog = args[0]; window.__hold = new Set(); return true;", catalog)
        page.click("#retry")
        wait_for(lambda: screen(page)["shell"], "the shell after the retry")

        # 2. A refresh reads the catalogue; the user signs out before it answers.
        page.value("const { state, render } = window.__page; state.view = 'account'; render(); return true;")
        wait_for(lambda: page.exists("#logout"), "the account screen")
        page.value("window.__hold = new Set(['catalog']); window.__page.spine.shellVars.lastFocusRefresh = 0;"
                   " window.dispatchEvent(new Event('focus')); return true;")
        wait_for(lambda: page.value("return window.__held.length;") >= 1, "the refresh's catalogue read")
        page.click("#logout")
        wait_for(lambda: screen(page)["signIn"], "the sign-in screen")
        page.value("window.__letGo(); return true;")
        wait_for(lambda: page.value("return window.__refreshes.length;"), "the refresh to end")
        page.value(AFTER_REACTIONS)
        after = screen(page)
        assert after["signIn"] and not after["shell"] and not after["catalog"], after
        # The sign-in screen still answers: the other language redraws it.
        lang = page.lang()
        other = "en" if lang == "fr" else "fr"
        submit = page.text("#loginSubmit")
        page.click(f'.lang-switch [data-lang="{other}"]')
        wait_for(lambda: page.lang() == other, "the other language")
        assert page.text("#loginSubmit") != submit, submit
        run.shot("session-signed-out.png")
        print("session window test passed")


if __name__ == "__main__":
    main()
