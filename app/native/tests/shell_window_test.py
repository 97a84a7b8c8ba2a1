#!/usr/bin/env python3
"""The desktop shell's own behaviour around the page, in the real application.

Checks: the tray's template icon is drawn in the theme's foreground colour (light on a dark
theme, dark on a light one), as the panel shows its own symbols; the application menu's keys:
Ctrl+W closes the main window as its close button does (it hides), also from a text field of
the page, which still gets every other key, and Ctrl+Q quits as the tray's Quit does (status
0); deep links handed over while the window appears, or right after a start with a link of its
own, reach the page's deep-link route once each and in the order they came.
"""
import os
import subprocess
import time

from window_page import (BOOTED, ROOT, Run, all_windows, attach_to, bus_name, close_app, click, launch_app, name_owned,
                         png_pixels, stop, tray_icon, visible_windows, wait_for)

LINK = "kestrunemirl://auth?code="
# A second start this long after a first start with a link of its own. (Two starts at the same
# instant have no order: the one that claims the single-instance name first is the first.)
START_DELAYS = (0.05, 0.1)

# A page that takes deep links as the application's page does (its desktop bridge, from the
# sources) and keeps them in order.
RECORDING_PAGE = """<!doctype html>
<meta charset="utf-8">
<title>deep links</title>
<script type="module">
import { DesktopBridge } from '/app/web/src/bridge/desktop.js';
window.__seen = [];
new DesktopBridge().onDeepLink((url) => window.__seen.push(url));
</script>
"""


def glyph_colour(path):
    """The mean colour (R, G, B) of the icon's opaque pixels."""
    with open(path, "rb") as f:
        width, _, bpp, rows = png_pixels(f.read())
    assert bpp == 4, "the tray icon has no alpha channel"
    opaque = [row[x:x + 3] for row in rows for x in range(0, width * 4, 4) if row[x + 3] >= 128]
    assert opaque, "the tray icon is empty"
    return tuple(sum(p[i] for p in opaque) / len(opaque) for i in range(3))


def check_tray_colours(executable, bus):
    for theme, light in (("Adwaita:dark", True), ("Adwaita", False)):
        process = subprocess.Popen([executable], env=dict(os.environ, GTK_THEME=theme))
        try:
            icon = wait_for(lambda: tray_icon(bus), f"the tray icon under {theme}")
            colour = glyph_colour(icon)
            luminance = (0.2126 * colour[0] + 0.7152 * colour[1] + 0.0722 * colour[2]) / 255
            assert (luminance > 0.6) if light else (luminance < 0.4), (theme, colour)
        finally:
            stop(process)
        wait_for(lambda: not name_owned(bus), "the application to end")


def key(window, keys):
    """Real key presses (XTest) into WINDOW, once it has the keyboard focus."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
    subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True, timeout=10)


def check_keys(executable, output):
    process = launch_app(executable)
    driver = web = None
    try:
        driver, web = attach_to(process.inspector, output)
        wait_for(lambda: web.script(BOOTED), "the page to boot")
        window = wait_for(lambda: visible_windows(pid=process.pid), "the main window to map")[0]

        def hidden():
            return not visible_windows(pid=process.pid) and all_windows(pid=process.pid)

        def show_again():
            again = subprocess.run([executable], capture_output=True, timeout=30)
            assert again.returncode == 0, again
            return wait_for(lambda: visible_windows(pid=process.pid), "the main window to come back")[0]

        # Ctrl+W: the window hides, as from its close button; the process stays.
        key(window, "ctrl+w")
        wait_for(hidden, "Ctrl+W to hide the main window")
        window = show_again()

        # In a text field of the page: typing still reaches the field; Ctrl+W still closes.
        click(web, "input")
        assert web.script("return document.activeElement?.localName;") == "input"
        key(window, "a")
        key(window, "b")
        wait_for(lambda: web.script("return document.activeElement.value;") == "ab", "the field to get the keys")
        key(window, "ctrl+w")
        wait_for(hidden, "Ctrl+W in a text field to hide the main window")
        assert web.script("return document.activeElement.value;") == "ab"
        window = show_again()

        # Ctrl+Q: the application quits with status 0.
        key(window, "ctrl+q")
        assert process.wait(timeout=30) == 0
    finally:
        close_app(driver, web)
        stop(process)


def check_deep_links(run, executable):
    site = run.folder("links-page")
    with open(os.path.join(site, "index.html"), "w", encoding="utf-8") as f:
        f.write(RECORDING_PAGE)
    for part in (("app", "web", "src"), ("platform", "shell", "js")):
        os.makedirs(os.path.join(site, *part[:-1]), exist_ok=True)
        os.symlink(os.path.join(ROOT, *part), os.path.join(site, *part))
    page_url = run.serve_folder(site)
    # No remote window is opened here: the certificate is never read.
    variables = dict(MIRL_TEST_PAGE_URL=page_url + "/", MIRL_TEST_TLS_CERTIFICATE=os.devnull)

    def hand_over(link):
        second = subprocess.run([executable, link], capture_output=True, text=True, timeout=15,
                                env=dict(os.environ, **variables))
        assert second.returncode == 0, (second.returncode, second.stderr)

    def scenario(name, first_links, when, delay, links):
        """Starts the application with FIRST_LINKS; DELAY seconds after WHEN ("start" or
        "window": the main window appears) hands LINKS over one start after the other."""
        process = launch_app(executable, first_links, **variables)
        driver = web = None
        try:
            if when == "window":
                deadline = time.monotonic() + 30
                while not visible_windows(pid=process.pid):
                    assert time.monotonic() < deadline, "the main window did not appear"
            time.sleep(delay)
            for link in links:
                hand_over(link)
            driver, web = attach_to(process.inspector, run.output)
            expected = first_links + links
            wait_for(lambda: len(web.script("return window.__seen ?? [];")) >= len(expected),
                     f"{name}: every link to reach the page")
            # A last link after them all: nothing arrives twice or late.
            hand_over(LINK + "last")
            wait_for(lambda: (web.script("return window.__seen;") or [])[-1:] == [LINK + "last"],
                     f"{name}: the last link to reach the page")
            seen = web.script("return window.__seen;")
            assert seen == expected + [LINK + "last"], (name, seen)
        finally:
            close_app(driver, web)
            stop(process)
            process.wait(timeout=30)

    for delay in (0, 0.02):
        scenario(f"window+{delay}", [], "window", delay, [LINK + f"w{delay}-1", LINK + f"w{delay}-2"])
    for delay in START_DELAYS:
        scenario(f"start+{delay}", [LINK + f"first-{delay}"], "start", delay, [LINK + f"second-{delay}"])


def main():
    with Run("shell", "executable", "settings", "profile",
             page_executable={"required": True,
                              "help": "the application's test build that shows the page at MIRL_TEST_PAGE_URL"},
             only={"choices": ("tray", "keys", "links")}) as run:
        options = run.options
        run.isolate()
        if options.only in (None, "tray"):
            check_tray_colours(options.executable, bus_name(options.settings, options.profile))
        if options.only in (None, "keys"):
            check_keys(options.executable, options.output)
        if options.only in (None, "links"):
            check_deep_links(run, options.page_executable)
        print("shell window test passed")


if __name__ == "__main__":
    main()
