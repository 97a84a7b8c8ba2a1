#!/usr/bin/env python3
"""Every catalogue screen drawn from the backend stand-in's demo data, in the real application.

The real executable in a real window (WebKitWebDriver), its HOME a fresh folder. The embedded
page is built with the release settings, so its backend calls are answered in the page by a
small stand-in object that hands on what this test read from the backend stand-in (signed in
as the demo account): the catalogue function's answer and the three listed tables. Scanning and
detection are the application's own (nothing is installed in the fresh HOME). The demo's
pictures sit at an https address on loopback where nothing answers: every picture takes its
fallback (cards their tile, banners their no-picture form, posts and panels "no-shot").

Checks, for home, plug-ins, apps, tools, ecosystem, news and betas in French and in English:
the screen's head is drawn, its list or cards are there, nothing says "undefined"; the
carousel and its dots; a failed picture leaves no image behind; a screenshot of each screen.
Then the buy dialog in the dark and the light theme, as the window paints it: its check box
unchecked shows the dialog's surface inside a visible frame, checked (toggled with the space
key) it is filled, and with the keyboard's focus it has the focus ring around it.
"""
import json
import urllib.parse
import urllib.request

from window_page import ANSWERED_PAGE, Run, keep_png, png_pixels, settled_screenshot, wait_for, wait_quietly

PASSWORD = "demo-password-views"

TABLES = (
    ("showcase", "mirl_showcase", "id,category,name,tagline,tagline_en,accent,accent_deep,about,link", "sort_order.asc", None),
    ("news", "mirl_news", "id,product,published_at,fr,en,image,image_large", "published_at.desc", 60),
    ("banners", "mirl_banners", "id,section,product,fr,en,image,url,style,home", "sort_order.asc", None),
)


def read_table(standin, table, columns, order, limit):
    query = {"select": columns, "listed": "eq.true", "order": order}
    if limit:
        query["limit"] = str(limit)
    request = urllib.request.Request(f"{standin.url}/rest/v1/{table}?{urllib.parse.urlencode(query)}",
                                     headers={"apikey": standin.anon_key, "Authorization": f"Bearer {standin.token}"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read())


PAGE_SETUP = """
const [catalog, lang] = args;
""" + ANSWERED_PAGE + """
m.services.backend = answeredBackend(catalog, {
  yselleAccount: async () => ({ balance: 140, monthly_grant: 100, subscription_balance: 90, pack_balance: 50, interval: 'month', renews_at: null }),
});
await m.spine.switchLanguage(lang);
await m.hooks.startSession();
return m.state.catalog.products.length;
"""

SHOW = """
const m = window.__page;
m.state.view = args[0];
m.render();
"""

MEASURE = """
const main = document.querySelector('#root .main');
return {
  head: main?.querySelector('.main-head h2')?.textContent ?? null,
  text: main?.innerText ?? '',
  rows: main ? main.querySelectorAll('[data-row], .beta-list .row').length : 0,
  cards: main ? main.querySelectorAll('.card').length : 0,
  posts: main ? main.querySelectorAll('.post').length : 0,
  slides: main ? main.querySelectorAll('.hero > .hero-slide').length : 0,
  dots: main ? main.querySelectorAll('.hero-dots [data-hero-go]').length : 0,
  banners: main ? main.querySelectorAll('.bn').length : 0,
  images: main ? [...main.querySelectorAll('img')].filter((i) => i.src.startsWith('https://127.0.0.1:54399/')).length : 0,
};
"""

# What each screen must at least show from the demo data.
EXPECT = {
    "home": lambda s: s["slides"] >= 2 and s["dots"] == s["slides"] and s["cards"] >= 3,
    "plugins": lambda s: s["rows"] == 3 and s["slides"] >= 2,
    "apps": lambda s: s["rows"] >= 3 and s["banners"] == 1 and s["slides"] == 0,
    "tools": lambda s: s["rows"] >= 3 and s["slides"] >= 2,
    "ecosystem": lambda s: s["rows"] >= 3 and s["slides"] >= 2,
    "news": lambda s: s["posts"] == 60,
    "beta": lambda s: s["rows"] == 1,
}


# The focus ring's colour in each theme (--focus).
FOCUS = {"dark": (0xff, 0xc9, 0x4d), "light": (0xff, 0x6a, 0x55)}

BOX = """
const box = document.querySelector('#newsOptout').getBoundingClientRect();
return [box.left, box.top, box.width, box.height, window.innerWidth];
"""


def distance(a, b):
    return sum(abs(x - y) for x, y in zip(a, b))


def check_box_look(png, box):
    """What the window painted of the check box at BOX (CSS pixels: left, top, width, height,
    and the window's width): the dialog's surface beside it, the mean colour of its middle, the
    colour of its frame farthest from the surface, and every colour of a ring 2 to 5 pixels
    outside it (where the focus ring is drawn)."""
    width, height, bpp, rows = png_pixels(png)
    scale = width / box[4]
    left, top, w, h = (round(v * scale) for v in box[:4])
    at = lambda x, y: tuple(rows[y][x * bpp:x * bpp + 3])  # noqa: E731
    surface = at(left - round(12 * scale), top + h // 2)
    middle = [at(x, y) for y in range(top + h * 3 // 10, top + h * 7 // 10) for x in range(left + w * 3 // 10, left + w * 7 // 10)]
    mean = tuple(sum(p[i] for p in middle) // len(middle) for i in range(3))
    frame = max((at(left + i, top + h // 2) for i in range(round(3 * scale))), key=lambda p: distance(p, surface))
    ring = [at(x, y) for d in range(round(2 * scale), round(6 * scale))
            for x, y in ((left - d, top + h // 2), (left + w - 1 + d, top + h // 2), (left + w // 2, top - d), (left + w // 2, top + h - 1 + d))]
    return surface, mean, frame, ring


def shown(page, view, ok):
    """What VIEW shows once it is drawn and every demo picture's load has failed (the loads
    fail at once on loopback) and left the screen, or what it shows after a while."""
    page.value(SHOW, view)
    seen = []

    def settled():
        seen.append(page.value(MEASURE))
        return seen[-1]["head"] and seen[-1]["images"] == 0 and ok(seen[-1])
    wait_quietly(settled, 30)
    return seen[-1]


def main():
    with Run("views", "executable", "node", "standin") as run:
        standin = run.standin(PASSWORD, run.folder("data"))
        catalog = standin.catalog()
        for key, table, columns, order, limit in TABLES:
            catalog[key] = read_table(standin, table, columns, order, limit)

        page = run.open_app()
        web = run.web
        for lang in ("fr", "en"):
            assert page.value(PAGE_SETUP, catalog, lang) >= 4
            wait_for(lambda: page.exists("#root .main .main-head"), "the home screen")
            for view, ok in EXPECT.items():
                screen = shown(page, view, ok)
                assert screen["head"], (lang, view, screen)
                assert ok(screen), (lang, view, {k: v for k, v in screen.items() if k != "text"})
                for bad in ("undefined", "[object", "NaN"):
                    assert bad not in screen["text"], (lang, view, bad)
                # Every demo picture failed and none is left in the screen.
                assert screen["images"] == 0, (lang, view, screen["images"])
                run.shot(f"{view}-{lang}.png")
        assert page.value("return window.__page.views.failedImages.size;") > 0

        # The buy dialog's check box, as the window paints it in each theme.
        page.value("window.__page.state.view = 'plugins'; window.__page.render();")
        for theme in ("dark", "light"):
            page.value("window.__page.spine.setTheme(args[0]);", theme)
            page.value("const m = window.__page; const offer = m.state.catalog.offers[0];"
                       " m.hooks.openBuyDialog(offer, offer.price_eur, true);")
            wait_for(lambda: page.value("return !!document.querySelector('#newsOptout');"), "the buy dialog")
            box = page.value(BOX)
            unchecked = settled_screenshot(web)  # the theme's colour transitions ended
            keep_png(run.output, f"buy-dialog-{theme}-unchecked.png", unchecked)
            surface, mean, frame, _ = check_box_look(unchecked, box)
            assert distance(mean, surface) < 60, (theme, "unchecked looks filled", mean, surface)
            assert distance(frame, surface) > 90, (theme, "no frame around the box", frame, surface)
            # The space key on the box: checked, with the keyboard's focus.
            web.call("POST", f"/session/{web.session}/element/{web.element('#newsOptout')}/value", {"text": " "})
            wait_for(lambda: page.value("return document.querySelector('#newsOptout').checked;"), "the box checked")
            checked = settled_screenshot(web)
            keep_png(run.output, f"buy-dialog-{theme}-checked.png", checked)
            surface, mean, _, ring = check_box_look(checked, box)
            assert distance(mean, surface) > 150, (theme, "checked looks empty", mean, surface)
            assert any(distance(p, FOCUS[theme]) < 90 for p in ring), (theme, "no focus ring", ring)
            page.click("#root .modal [data-pay-cancel]")
            wait_for(lambda: page.value("return !document.querySelector('#newsOptout');"), "the dialog closed")
        print("views window test passed")


if __name__ == "__main__":
    main()
