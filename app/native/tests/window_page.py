"""What the window tests share on top of window_test.py: the application opened on its page,
the page driven through WebDriver, the servers they start (backend stand-in, release server),
the tray read over D-Bus, and the screenshots they keep."""
import json
import os
import re
import subprocess
import sys
import urllib.request

from window_test import _page_state, free_port, isolate_home, start_webdriver, stop, wait_for

DEMO = "demo@kestrune.test"

# In the page: `script` is the address of the built page's entry module.
FIND_PAGE_MODULE = """
const script = [...document.scripts].map((s) => s.src).find((s) => /\\/assets\\/index-/.test(s))
  ?? [...document.querySelectorAll('link[rel=modulepreload]')].map((l) => l.href).find((s) => /\\/assets\\/index-/.test(s));
"""

# In the page: answeredBackend(catalog, more) is a backend for the page's services that answers
# a session start with the catalogue the test fetched (no purchases, services or credits) and
# whatever `more` adds or replaces (install answers, held reads, recorders).
ANSWERED_BACKEND = """
const answeredBackend = (catalog, more = {}) => ({
  platformTag: 'macos',
  currentEmail: async () => catalog.user.email,
  catalog: async () => structuredClone(catalog),
  purchases: async () => [],
  services: async () => null,
  yselleAccount: async () => null,
  syncLocale: async () => {},
  signOut: async () => {},
  onSignedOut: () => {},
  ...more,
});
"""


def read_line(process, what):
    """The first line the process prints (servers print one once they listen)."""
    line = process.stdout.readline()
    if not line:
        raise AssertionError(f"{what} did not start")
    return line


def start_json_server(command, log, what):
    """Starts a server that prints one JSON line once it listens; answers the process and that
    line. The process is stopped when it does not start."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=log, text=True)
    try:
        return process, json.loads(read_line(process, what))
    except BaseException:
        stop(process)
        raise


def start_release_server(release_server, root, log_path):
    """The release server on a free port serving ROOT, its requests in LOG_PATH; answers the
    process and its base address."""
    process = subprocess.Popen([sys.executable, release_server, "--root", root, "--log", log_path],
                               stdout=subprocess.PIPE, text=True)
    try:
        port = int(read_line(process, "the release server").split()[1])
    except BaseException:
        stop(process)
        raise
    return process, f"http://127.0.0.1:{port}"


class Standin:
    """The backend stand-in (tools/backend-standin/server.mjs) on a free port, signed in as the
    demo account; its log in OUTPUT/standin.log."""

    def __init__(self, node, server, output, password, data_dir=None):
        self.log = open(os.path.join(output, "standin.log"), "w")
        command = [node, server, "--port", "0"]
        if data_dir:
            command += ["--data", data_dir]
        command += ["--demo-password", password]
        self.process, started = start_json_server(command, self.log, "the backend stand-in")
        self.url, self.anon_key = started["url"], started["anonKey"]
        self.token = None
        self.token = self.post("/auth/v1/token?grant_type=password", {"email": DEMO, "password": password})["access_token"]

    def post(self, path, body):
        headers = {"Content-Type": "application/json", "apikey": self.anon_key}
        if self.token:
            headers["Authorization"] = f"Bearer {self.token}"
        request = urllib.request.Request(self.url + path, data=json.dumps(body).encode(), headers=headers,
                                         method="POST")
        with urllib.request.urlopen(request, timeout=30) as answer:
            return json.loads(answer.read())

    def function(self, name, body):
        return self.post(f"/functions/v1/{name}", body)

    def stop(self):
        stop(self.process)
        self.log.close()


def open_app(executable, output, home, args=(), **variables):
    """The application started through WebKitWebDriver with HOME (and its XDG folders) in HOME
    and further environment VARIABLES, once its page has loaded; answers the driver process and
    the client (both stopped again when the page does not load)."""
    isolate_home(home, **variables)
    driver, web = start_webdriver(output)
    try:
        web.start(executable, ["--automation", *args])
        wait_for(lambda: _page_state(web), "the page to load")
    except BaseException:
        web.stop()
        stop(driver)
        raise
    return driver, web


def start_app(executable, args=(), **variables):
    """The application started by the test itself (so that the test has its process and its exit
    status), open to a WebDriver session attached later (attach_app); further environment
    VARIABLES. Answers the process (its inspector server's address in `inspector`)."""
    address = f"127.0.0.1:{free_port()}"
    env = dict(os.environ, WEBKIT_INSPECTOR_SERVER=address, **variables)
    process = subprocess.Popen([executable, "--automation", *args], env=env)
    process.inspector = address
    return process


def inspector_address(pid):
    """The address of the inspector server that the application was given (its environment
    keeps it across the restart's exec)."""
    with open(f"/proc/{pid}/environ", "rb") as f:
        variables = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
    return variables[b"WEBKIT_INSPECTOR_SERVER"].decode()


def attach_app(process, output):
    """A WebDriver session on the application that start_app started, once its page has loaded;
    answers the driver process and the client."""
    return attach_to(process.inspector, output)


def attach_to(target, output, log_name="webdriver.log", timeout=30.0):
    """A WebDriver session on the running application whose inspector server is at TARGET, once
    its page has loaded; answers the driver process and the client."""
    driver, web = start_webdriver(output, target=target, log_name=log_name)

    def attached():
        try:
            web.attach()
            return True
        except (AssertionError, OSError):
            return False
    try:
        wait_for(attached, "a WebDriver session on the application", timeout=timeout)
        wait_for(lambda: _page_state(web), "the page to load", timeout=timeout)
    except BaseException:
        close_app(driver, web)
        raise
    return driver, web


def close_app(driver, web):
    """Ends the WebDriver session (the application with it) and the driver; either may be None."""
    if web:
        web.stop()
    stop(driver)


class Page:
    """The page in the application's window, through WebDriver."""

    def __init__(self, web):
        self.web = web

    def run(self, source, *args):
        return self.web.async_script(
            "const done = arguments[arguments.length - 1];"
            f"(async (...args) => {{ {source} }})(...Array.from(arguments).slice(0, -1))"
            ".then(v => done({ok: v === undefined ? null : v}), e => done({err: String(e && e.stack || e)}));",
            *args)

    def value(self, source, *args):
        answer = self.run(source, *args)
        assert "err" not in answer, answer.get("err")
        return answer["ok"]

    def click(self, selector):
        click(self.web, selector)

    def text(self, selector):
        return self.value("return document.querySelector(args[0])?.innerText ?? null;", selector)

    def press(self, selector):
        """The mouse moved to the middle of the first element the CSS selector finds, and its
        button pressed (and held until release)."""
        pointer(self.web, {"type": "pointerMove", "x": 0, "y": 0, "origin": {ELEMENT: find(self.web, selector)}},
                {"type": "pointerDown", "button": 0})

    def release(self):
        """The mouse button released where the mouse is."""
        pointer(self.web, {"type": "pointerUp", "button": 0})


# WebDriver's key for an element reference.
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def find(web, selector):
    """The WebDriver reference of the first element the CSS selector finds."""
    found = web.call("POST", f"/session/{web.session}/element", {"using": "css selector", "value": selector})
    return next(iter(found.values()))


def click(web, selector):
    """A real click on the first element the CSS selector finds."""
    web.call("POST", f"/session/{web.session}/element/{find(web, selector)}/click", {})


def pointer(web, *actions):
    """Real mouse actions, one after the other (the mouse keeps its place and button between calls)."""
    web.call("POST", f"/session/{web.session}/actions",
             {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": list(actions)}]})


def keep_png(output, name, png):
    """Writes the PNG bytes to OUTPUT/NAME; answers the path."""
    path = os.path.join(output, name)
    with open(path, "wb") as f:
        f.write(png)
    return path


# The tray's menu, as the application publishes it on the session bus.
ITEM_PATH = "/org/ayatana/NotificationItem/kestrune_mirl"
MENU_PATH = ITEM_PATH + "/Menu"
OPEN_LABEL = {"en": "Open Kestrune Mirl", "fr": "Ouvrir Kestrune Mirl"}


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


def tray_icon(bus_name):
    """The PNG file of the tray's icon, as the tray publishes it to the panel (its icon name in
    its icon folder); None while it is not there."""
    names = {}
    for prop in ("IconName", "IconThemePath"):
        out = gdbus(bus_name, "--object-path", ITEM_PATH, "--method", "org.freedesktop.DBus.Properties.Get",
                    "org.kde.StatusNotifierItem", prop)
        found = re.search(r"<'([^']*)'>", out or "")
        if not found or not found.group(1):
            return None
        names[prop] = found.group(1)
    path = os.path.join(names["IconThemePath"], names["IconName"] + ".png")
    return path if os.path.exists(path) else None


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


def bus_name(settings, profile):
    """The application's bundle identifier in the settings file's profile: the name it owns on
    the session bus, where the tray's menu is."""
    with open(settings, encoding="utf-8") as f:
        return json.load(f)["profiles"][profile]["bundleIdentifier"]
