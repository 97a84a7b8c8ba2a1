#!/usr/bin/env python3
"""The real executable in a real window, driven through WebKitWebDriver.

Checks: the main window maps and its page loads from the asset table (origin, version, the
security policy header, a screenshot that is not blank); closing hides it; a second start
brings it forward, hands over its deep link and ends; arguments of another scheme are not
deep links; the page's command channel answers unknown commands with the not-found text;
window.close() from the page only hides the window (a second start shows it again); when the
page's web process is killed, a new one loads the page and the window shows it again.
Runs under its own session bus (and its own virtual display when there is none), so it does
not meet other instances.
"""
import argparse
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

FIRST_LINK = "kestrunemirl://auth?code=first"
SECOND_LINK = "kestrunemirl://auth?code=second&x=%C3%A9"


def wrap_in_session(argv):
    """Re-runs this script inside a private session bus (and a virtual display if needed)."""
    if os.environ.get("MIRL_WINDOW_TEST_INNER") == "1":
        return
    env = dict(os.environ, MIRL_WINDOW_TEST_INNER="1")
    command = ["dbus-run-session", "--", sys.executable] + argv
    if not env.get("DISPLAY"):
        command = ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24"] + command
    sys.exit(subprocess.call(command, env=env))


# WebKit answers a screenshot with the next frame the page draws, and a page painted in
# software (the main window's, as in a normal start) draws none while nothing on it changes:
# the screenshot of a still screen would wait for ever. A transparent outline that changes
# colour for a moment makes those frames without changing a pixel.
DRAW_FRAMES = """
const html = document.documentElement;
let frames = 0;
const step = () => {
  html.style.outlineColor = frames % 2 ? 'rgba(0, 0, 0, 0)' : 'rgba(255, 255, 255, 0)';
  if (++frames < 90) requestAnimationFrame(step);
  else html.style.removeProperty('outline');
};
html.style.outline = '1px solid rgba(0, 0, 0, 0)';
requestAnimationFrame(step);
return true;
"""


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read() or b"null")["value"]
        except urllib.error.HTTPError as error:
            raise AssertionError(f"{method} {path}: {error.code} {error.read().decode()}") from None

    def start(self, binary, args):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        self.session = self.call("POST", "/session", caps)["sessionId"]

    def attach(self):
        """A session on the running application (for a driver started with a target)."""
        self.session = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {}}})["sessionId"]

    def script(self, source, *args):
        return self.call("POST", f"/session/{self.session}/execute/sync",
                         {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        return self.call("POST", f"/session/{self.session}/execute/async",
                         {"script": source, "args": list(args)})

    def screenshot(self):
        self.script(DRAW_FRAMES)
        return base64.b64decode(self.call("GET", f"/session/{self.session}/screenshot"))

    def stop(self):
        if self.session:
            try:
                self.call("DELETE", f"/session/{self.session}", timeout=20)
            except Exception:  # noqa: BLE001 - the process may already be gone
                pass


def stop(process):
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()


def isolate_home(home, **variables):
    """Points HOME and the XDG folders of the application (and of its web view) into `home`,
    with further environment `variables`."""
    os.environ.update(HOME=home, XDG_CACHE_HOME=os.path.join(home, ".cache"),
                      XDG_CONFIG_HOME=os.path.join(home, ".config"),
                      XDG_DATA_HOME=os.path.join(home, ".local/share"), **variables)


def start_webdriver(output, target=None, log_name="webdriver.log"):
    """Starts WebKitWebDriver on a free port, its log in OUTPUT/LOG_NAME; answers the process
    and a client once it answers. With TARGET ("ip:port" of the inspector server of an
    application that allows automation) its sessions attach to that running application
    instead of starting one."""
    port = free_port()
    log = open(os.path.join(output, log_name), "w")
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"] + ([f"--target={target}"] if target else []),
                              stdout=log, stderr=subprocess.STDOUT)
    web = WebDriver(port)
    try:
        wait_for(lambda: _ready(web), "WebKitWebDriver")
    except BaseException:
        stop(driver)
        raise
    return driver, web


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, what, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def visible_windows(title):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                            capture_output=True, text=True)
    return [w for w in result.stdout.split() if w]


def all_windows(title):
    result = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], capture_output=True, text=True)
    return [w for w in result.stdout.split() if w]


def png_pixels(data):
    """Decodes an 8-bit RGB or RGBA PNG (no interlace) into rows of bytes."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    depth, colour = header[8], header[9]
    assert depth == 8 and colour in (2, 6), f"unexpected PNG form {depth}/{colour}"
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        kind = raw[i]
        line = bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, bpp, rows


def distinct_colours(png):
    width, height, bpp, rows = png_pixels(png)
    colours = set()
    for row in rows[::max(1, height // 60)]:
        for x in range(0, width * bpp, bpp * max(1, width // 80)):
            colours.add(row[x:x + 3])
    return colours


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--executable", required=True)
    parser.add_argument("--close-tool", required=True)
    parser.add_argument("--output", required=True)
    options = parser.parse_args()
    wrap_in_session(sys.argv)

    os.makedirs(options.output, exist_ok=True)
    home = tempfile.mkdtemp(prefix="mirl-window-home-")
    isolate_home(home)
    driver, web = start_webdriver(options.output)
    try:
        web.start(options.executable, ["--automation", FIRST_LINK, "https://example.com/not-a-link"])

        # The page loads from the asset table under the shell's origin.
        state = wait_for(lambda: _page_state(web), "the page to load")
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
        answer = web.async_script(
            "window.__MIRL__.invoke('scan_Installed', {products: []})"
            ".then(v => arguments[0]({ok: v}), e => arguments[0]({err: e}));")
        assert answer == {"err": "command scan_Installed not found"}, answer
        answer = web.async_script(
            "window.__MIRL__.invoke('set_tray_language', {lang: 'en'})"
            ".then(v => arguments[0]({ok: v}), e => arguments[0]({err: e}));")
        assert answer == {"ok": None}, answer
        answer = web.async_script(
            "window.__MIRL__.invoke('set_tray_language', {})"
            ".then(v => arguments[0]({ok: v}), e => arguments[0]({err: e}));")
        assert "lang" in answer.get("err", ""), answer

        # The main window is mapped and shows the page as its style sheet paints it: the
        # screenshot holds the page's own background colour (the browser default is white).
        windows = wait_for(lambda: visible_windows("Kestrune Mirl"), "the main window to map")
        shot = web.screenshot()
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
        wait_for(lambda: not visible_windows("Kestrune Mirl"), "the main window to hide")
        assert all_windows("Kestrune Mirl"), "the main window was destroyed instead of hidden"
        web.script("window.__links = []; window.__MIRL__.listen('deep-link://new-url',"
                   " e => window.__links.push(e.payload)); return true;")
        time.sleep(0.2)

        # A second start brings it forward, hands over its link and ends.
        second = subprocess.run([options.executable, "--flag", SECOND_LINK, "KESTRUNEMIRL://caps"],
                                capture_output=True, text=True, timeout=30)
        assert second.returncode == 0, (second.returncode, second.stderr)
        wait_for(lambda: visible_windows("Kestrune Mirl"), "the main window to come back")
        received = wait_for(lambda: web.script("return window.__links.length ? window.__links : null;"),
                            "the deep link to reach the page")
        assert received == [[SECOND_LINK]], received

        # Arguments of another scheme are no deep links, but the window still comes forward.
        subprocess.run([options.close_tool, visible_windows("Kestrune Mirl")[0]], check=True)
        wait_for(lambda: not visible_windows("Kestrune Mirl"), "the main window to hide again")
        third = subprocess.run([options.executable, "https://example.com/"], capture_output=True, timeout=30)
        assert third.returncode == 0
        wait_for(lambda: visible_windows("Kestrune Mirl"), "the main window to come back again")
        time.sleep(0.5)
        assert web.script("return window.__links;") == [[SECOND_LINK]]

        # window.close() from the page hides the window; a second start shows it again.
        web.script("window.close(); return true;")
        wait_for(lambda: not visible_windows("Kestrune Mirl"), "window.close() to hide the window")
        assert all_windows("Kestrune Mirl"), "window.close() destroyed the main window"
        fourth = subprocess.run([options.executable], capture_output=True, timeout=30)
        assert fourth.returncode == 0
        wait_for(lambda: visible_windows("Kestrune Mirl"), "the main window to come back after window.close()")
        assert web.script("return window.__links;") == [[SECOND_LINK]], "the page was not kept"

        # The page's web process dies: a new one loads the page again. (WebDriver ends its
        # session with the crash, so the window's own pixels show the page.)
        app = application_pid(options.executable)
        web_processes = children_named(app, "WebKitWebProces")
        assert web_processes, "no web process under the application"
        main_window = visible_windows("Kestrune Mirl")[0]
        assert bytes(background) in window_colours(main_window), "the page is not on screen"
        for pid in web_processes:
            os.kill(pid, signal.SIGKILL)
        wait_for(lambda: [p for p in children_named(app, "WebKitWebProces") if p not in web_processes],
                 "a new web process for the page", timeout=60)
        wait_for(lambda: bytes(background) in window_colours(main_window),
                 "the page to be painted again", timeout=60)
        print("window test passed")
    finally:
        web.stop()
        stop(driver)
        shutil.rmtree(home, ignore_errors=True)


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


def application_pid(executable):
    """The process running `executable` (as /proc names it)."""
    target = os.path.realpath(executable)
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == target:
                    return int(entry)
            except OSError:
                continue
    raise AssertionError(f"{executable} is not running")


def children_named(parent, name):
    """The processes whose parent is `parent` and whose command name is `name`."""
    return [pid for pid, (comm, _) in children(parent).items() if comm == name]


def children(parent):
    """The processes whose parent is `parent`: {pid: (command name, state letter)}; "Z" is a
    process that has ended and was not reaped."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        state, ppid = stat[stat.rindex(")") + 2:].split()[:2]
        if int(ppid) == parent:
            found[int(entry)] = (comm, state)
    return found


def _ready(web):
    try:
        return web.call("GET", "/status", timeout=2)["ready"]
    except Exception:  # noqa: BLE001 - not listening yet
        return False


def _page_state(web):
    state = web.script("return {href: location.href, ready: document.readyState,"
                       " bridge: typeof window.__MIRL__ === 'object',"
                       " marker: document.documentElement.dataset.mirlPage || null};")
    return state if state["ready"] == "complete" else None


if __name__ == "__main__":
    main()
