#!/usr/bin/env python3
"""The real executable in a real window, driven through WebKitWebDriver.

Checks: the main window maps and its page loads from the asset table (origin, version, the
security policy header, a screenshot that is not blank); closing hides it; a second start
brings it forward, hands over its deep link and ends; arguments of another scheme are not
deep links; the page's command channel answers unknown commands with the not-found text;
window.close() from the page only hides the window (a second start shows it again, and its
link reaches the page after the earlier ones: a start without one handed nothing over); when the
page's web process is killed, a new one loads the page and the window shows it again.
Runs under its own session bus (and its own virtual display when there is none), so it does
not meet other instances.
"""
import os
import signal
import subprocess

from window_page import Run, all_windows, children, distinct_colours, process_running, settled_screenshot, visible_windows, wait_for

FIRST_LINK = "kestrunemirl://auth?code=first"
SECOND_LINK = "kestrunemirl://auth?code=second&x=%C3%A9"
# The last start's link: once it has reached the page, what the starts before it handed over has too.
LAST_LINK = "kestrunemirl://auth?code=last"


def main():
    with Run("window", "executable", "close-tool") as run:
        options = run.options
        run.isolate()
        web = run.start_webdriver()

        # The page loads from the asset table under the shell's origin.
        state = run.start_app(args=[FIRST_LINK, "https://example.com/not-a-link"])
        assert state["href"] == "mirl://localhost/index.html", state
        assert state["bridge"], state
        version = web.async_script("window.__MIRL__.app.version().then(arguments[0]);")
        assert version == "0.2.46", version
        links = web.async_script("window.__MIRL__.deepLinks.current().then(arguments[0]);")
        assert links == [FIRST_LINK], links
        csp = web.async_script(
            "fetch(location.href).then(r => arguments[0](r.headers.get('content-security-policy')),"
            " e => arguments[0]('error ' + e));")
        assert csp and csp.startswith("default-src 'self'; connect-src 'self' ipc:") \
            and "; script-src 'self' 'sha256-" in csp, csp
        styled = web.script("return document.styleSheets.length > 0 && document.scripts.length > 0;")
        assert styled, "the page's style sheet or script did not load"
        for command, args, expected in (
                ("scan_Installed", {"products": []}, lambda a: a == {"err": "command scan_Installed not found"}),
                ("set_tray_language", {"lang": "en"}, lambda a: a == {"ok": None}),
                ("set_tray_language", {}, lambda a: "lang" in a.get("err", ""))):
            answer = web.async_script(
                "window.__MIRL__.invoke(arguments[0], arguments[1])"
                ".then(v => arguments[2]({ok: v}), e => arguments[2]({err: e}));", command, args)
            assert expected(answer), (command, args, answer)

        # The main window is mapped and shows the page as its style sheet paints it: the
        # screenshot holds the page's own background colour (the browser default is white).
        windows = wait_for(visible_windows, "the main window to map")
        shot = settled_screenshot(web)
        path = os.path.join(options.output, "main-window.png")
        with open(path, "wb") as f:
            f.write(shot)
        colours = distinct_colours(shot)
        background = web.script(
            "const c = getComputedStyle(document.body).backgroundColor.match(/\\d+/g);"
            " return c ? c.slice(0, 3).map(Number) : null;")
        assert background and background != [255, 255, 255], background
        assert bytes(background) in colours, \
            f"the screenshot does not show the page's background {background}: {len(colours)} colours"
        print(f"screenshot: {path}")

        # A close request hides the main window; the process and the page stay.
        subprocess.run([options.close_tool, windows[0]], check=True)
        wait_for(lambda: not visible_windows(), "the main window to hide")
        assert all_windows(), "the main window was destroyed instead of hidden"
        web.script("window.__links = []; window.__MIRL__.listen('deep-link://new-url',"
                   " e => window.__links.push(e.payload)); return true;")

        # A second start brings it forward, hands over its link and ends.
        second = subprocess.run([options.executable, "--flag", SECOND_LINK, "KESTRUNEMIRL://caps"],
                                capture_output=True, text=True, timeout=30)
        assert second.returncode == 0, (second.returncode, second.stderr)
        wait_for(visible_windows, "the main window to come back")
        received = wait_for(lambda: web.script("return window.__links.length ? window.__links : null;"),
                            "the deep link to reach the page")
        assert received == [[SECOND_LINK]], received

        # Arguments of another scheme are no deep links, but the window still comes forward.
        subprocess.run([options.close_tool, visible_windows()[0]], check=True)
        wait_for(lambda: not visible_windows(), "the main window to hide again")
        third = subprocess.run([options.executable, "https://example.com/"], capture_output=True, timeout=30)
        assert third.returncode == 0
        wait_for(visible_windows, "the main window to come back again")

        # window.close() from the page hides the window; a second start shows it again, and
        # its link follows the earlier ones: the start with no link handed over nothing.
        web.script("window.close(); return true;")
        wait_for(lambda: not visible_windows(), "window.close() to hide the window")
        assert all_windows(), "window.close() destroyed the main window"
        fourth = subprocess.run([options.executable, LAST_LINK], capture_output=True, timeout=30)
        assert fourth.returncode == 0
        wait_for(visible_windows, "the main window to come back after window.close()")
        received = wait_for(lambda: web.script("return window.__links.length > 1 ? window.__links : null;"),
                            "the last start's link to reach the page")
        assert received == [[SECOND_LINK], [LAST_LINK]], received

        # The page's web process dies: a new one loads the page again. (WebDriver ends its
        # session with the crash, so the window's own pixels show the page.)
        app = process_running(os.path.realpath(options.executable))
        assert app, f"{options.executable} is not running"
        web_processes = children_named(app, "WebKitWebProces")
        assert web_processes, "no web process under the application"
        main_window = visible_windows()[0]
        assert bytes(background) in window_colours(main_window), "the page is not on screen"
        for pid in web_processes:
            os.kill(pid, signal.SIGKILL)
        wait_for(lambda: [p for p in children_named(app, "WebKitWebProces") if p not in web_processes],
                 "a new web process for the page", timeout=60)
        wait_for(lambda: bytes(background) in window_colours(main_window),
                 "the page to be painted again", timeout=60)
        print("window test passed")


def window_colours(window):
    """The colours (RGB bytes) of a grid of points of an X window, read from the display."""
    import ctypes
    import ctypes.util
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XGetImage.restype = ctypes.c_void_p
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetPixel.restype = ctypes.c_ulong
    x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                              capture_output=True, text=True).stdout
    size = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
    width, height = int(size.get("WIDTH", "0")), int(size.get("HEIGHT", "0"))
    if not width or not height:
        return set()
    display = x11.XOpenDisplay(None)
    try:
        image = x11.XGetImage(display, int(window), 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return set()
        colours = set()
        for y in range(0, height, max(1, height // 40)):
            for x in range(0, width, max(1, width // 40)):
                pixel = x11.XGetPixel(image, x, y)
                colours.add(bytes(((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF)))
        return colours
    finally:
        x11.XCloseDisplay(display)


def children_named(parent, name):
    """The processes whose parent is `parent` and whose command name is `name`."""
    return [pid for pid, (comm, _) in children(parent).items() if comm == name]


if __name__ == "__main__":
    main()
