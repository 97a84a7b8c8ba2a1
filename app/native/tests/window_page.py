"""The window tests' harness: what every test of the real application in its real window shares.

A test names its command-line arguments and gets a `Run`: inside its own session bus (and a
virtual display when there is none), with a work folder and a fresh HOME, and with every
server, application and WebDriver it starts through the run stopped again at the end, in the
reverse order. Beside it: the WebDriver client, the page driven through it (with the page's
backend answered by a small object built from what the test fetched), the backend stand-in,
the release server, the page built for the test profile, the tray read over D-Bus, windows
and processes found on the display and in /proc, and settled screenshots.
"""
import argparse
import base64
import contextlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
import zlib
from functools import partial
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "packages"))
from make_demo_packages import digest, releases_for  # noqa: E402,F401  (digest: for the tests)
from place_demo_release import place  # noqa: E402,F401  (for the tests)

DEMO = "demo@kestrune.test"
TITLE = "Kestrune Mirl"

# The arguments the tests share, by name; a test adds its own as keyword arguments of `Run`.
ARGUMENTS = {
    "executable": {"required": True, "help": "the application, or a test main of it"},
    "settings": {"required": True, "help": "config/settings.json"},
    "profile": {"default": "release", "help": "the settings file's profile the application was built with"},
    "node": {"required": True},
    "standin": {"required": True, "help": "tools/backend-standin/server.mjs"},
    "release-server": {"required": True, "help": "tools/servers/release_server.py"},
    "releases": {"required": True, "help": "the demo's packages and index.json"},
    "close-tool": {"required": True, "help": "sends a window the close request of a window manager"},
    "output": {"required": True, "help": "where the screenshots and logs go"},
}


def wrap_in_session(argv):
    """Re-runs this script inside a private session bus (and a virtual display if needed)."""
    if os.environ.get("MIRL_WINDOW_TEST_INNER") == "1":
        return
    env = dict(os.environ, MIRL_WINDOW_TEST_INNER="1")
    command = ["dbus-run-session", "--", sys.executable] + argv
    if not env.get("DISPLAY"):
        command = ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24"] + command
    sys.exit(subprocess.call(command, env=env))


def parse_options(names, more):
    """The options NAMES of ARGUMENTS and MORE (name: argparse keywords) from the command line;
    then this script runs again in its own session, and the output folder is made."""
    parser = argparse.ArgumentParser(description=(sys.modules["__main__"].__doc__ or "").strip().split("\n")[0])
    for name in names:
        parser.add_argument("--" + name, **ARGUMENTS[name])
    for name, keywords in more.items():
        parser.add_argument("--" + name.replace("_", "-"), **keywords)
    options = parser.parse_args()
    wrap_in_session(sys.argv)
    os.makedirs(options.output, exist_ok=True)
    return options


class Run(contextlib.ExitStack):
    """One window test's run (use it in a `with`): its options, a work folder removed at the end
    with a fresh HOME in it, and what is started through it, stopped at the end."""

    def __init__(self, name, *arguments, **more):
        super().__init__()
        self.options = parse_options(("output", *arguments), more)
        self.output = self.options.output
        self.work = tempfile.mkdtemp(prefix=f"mirl-{name}-")
        self.callback(shutil.rmtree, self.work, ignore_errors=True)
        self.home = self.folder("home")
        self.driver = self.web = None
        self.callback(lambda: close_app(self.driver, self.web))

    def folder(self, *parts):
        """A folder of the work folder, made when missing."""
        path = os.path.join(self.work, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def process(self, process):
        """Stops PROCESS at the end; answers it."""
        self.callback(stop, process)
        return process

    def log(self, name):
        """OUTPUT/NAME opened for writing, closed at the end."""
        return self.enter_context(open(os.path.join(self.output, name), "w"))

    def json_server(self, command, log, what):
        """Starts a server that prints one JSON line once it listens; answers that line."""
        process, started = start_json_server(command, log, what)
        self.process(process)
        return started

    def node_server(self, script, args, log):
        """Starts a node stand-in of ROOT/SCRIPT; answers the JSON line it prints once it listens."""
        return self.json_server([self.options.node, os.path.join(ROOT, script), *args], log,
                                f"{script} (see {log.name})")

    def standin(self, password, data=None, server=None):
        """The backend stand-in on a free port, signed in as the demo account."""
        standin = Standin(self.options.node, server or self.options.standin, self.output, password, data)
        self.callback(standin.stop)
        return standin

    def serve_releases(self, data=None, pace=None):
        """The release server on a free port serving the demo's packages, its requests in
        OUTPUT/release-requests.log (emptied first); with DATA, the backend stand-in's install
        answers for each product's releases on it go to DATA/releases.json (PACE: the pieces and
        pauses of products' downloads, by product). Answers the server's address, the packages'
        index and the install answers."""
        self.release_log = os.path.join(self.output, "release-requests.log")
        if os.path.exists(self.release_log):  # the server adds to it
            os.remove(self.release_log)
        process, base = start_release_server(self.options.release_server, self.options.releases, self.release_log)
        self.process(process)
        with open(os.path.join(self.options.releases, "index.json"), encoding="utf-8") as f:
            index = json.load(f)
        for product, paced in (pace or {}).items():
            index["products"][product]["pace"] = paced
        answers = releases_for(index, base)
        if data:
            with open(os.path.join(data, "releases.json"), "w", encoding="utf-8") as f:
                json.dump(answers, f)
        return base, index["products"], answers

    def released_files(self):
        """The release files asked of the release server so far, in order."""
        with open(self.release_log, encoding="utf-8") as f:
            return [line.strip() for line in f if "/files/" in line]

    def serve_test_page(self):
        """The page built for the test profile, served on a free loopback port; answers its address."""
        folder = os.path.join(self.work, "page")
        build_page(self.options.node, folder)
        return self.serve_folder(folder)

    def serve_folder(self, folder):
        """FOLDER's files served on a free loopback port; answers its address."""
        server = ThreadingHTTPServer(("127.0.0.1", 0), partial(Quiet, directory=folder))
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.callback(server.server_close)
        self.callback(server.shutdown)
        return f"http://127.0.0.1:{server.server_address[1]}"

    def payment_standins(self, profile, password, page_url, data=(), tls=None, purchase_url=None):
        """The backend stand-in on the test PROFILE's backend address (its data from the folders
        DATA and the local payment pages' one; its buy addresses on PURCHASE_URL when given) and
        the local payment pages with the billing service (their certificate in TLS, a fresh one
        by default), their output in OUTPUT/standins.log; answers the payment stand-in's line
        (its certificate and authority)."""
        log = self.log("standins.log")
        folders = [*data, os.path.join(ROOT, "tools", "backend-standin", "local-payment")]
        self.node_server("tools/backend-standin/server.mjs", [
            "--port", "54321", "--anon-key", profile["backendAnonKey"], "--demo-password", password,
            "--origin", page_url, "--site", profile["siteUrl"], *(a for d in folders for a in ("--data", d)),
            *(["--purchase-url", purchase_url] if purchase_url else [])], log)
        pay = self.node_server("tools/payment-standin/server.mjs", [
            "--state", tls or os.path.join(self.work, "tls"), "--standin", profile["backendUrl"],
            "--site", profile["siteUrl"]], log)
        assert pay["billingUrl"] == profile["billingUrl"], pay
        return pay

    def isolate(self, **variables):
        """HOME and the XDG folders in the run's home, and further environment VARIABLES."""
        isolate_home(self.home, **variables)

    def start_webdriver(self, target=None, log_name="webdriver.log"):
        """A WebKitWebDriver of this run (the one before it ended with its session)."""
        close_app(self.driver, self.web)
        self.driver = self.web = None
        self.driver, self.web = start_webdriver(self.output, target, log_name)
        return self.web

    def start_app(self, executable=None, args=()):
        """The application started through the run's WebDriver, once its page has loaded."""
        self.web.start(executable or self.options.executable, ["--automation", *args])
        return wait_for(lambda: page_state(self.web), "the page to load")

    def open_app(self, args=(), executable=None, **variables):
        """The application with the run's home and further environment VARIABLES, once its page
        has loaded; answers the page."""
        close_app(self.driver, self.web)
        self.driver = self.web = None
        self.driver, self.web = open_app(executable or self.options.executable, self.output, self.home, args,
                                         **variables)
        return Page(self.web)

    def attach(self, target, log_name="webdriver.log", timeout=30.0):
        """A WebDriver of this run (the one before it ended with its session) attached to the
        running application whose inspector server is at TARGET, once its page has loaded."""
        close_app(self.driver, self.web)
        self.driver = self.web = None
        self.driver, self.web = attach_to(target, self.output, log_name, timeout)
        return self.web

    def shot(self, name):
        """Keeps a screenshot of the window once its transitions have ended; answers its path."""
        return keep_png(self.output, name, settled_screenshot(self.web))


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

    def element(self, selector):
        """The WebDriver reference of the first element the CSS selector finds."""
        found = self.call("POST", f"/session/{self.session}/element", {"using": "css selector", "value": selector})
        return next(iter(found.values()))

    def screenshot(self):
        self.script(DRAW_FRAMES)
        return base64.b64decode(self.call("GET", f"/session/{self.session}/screenshot"))

    def stop(self):
        if self.session:
            try:
                self.call("DELETE", f"/session/{self.session}", timeout=20)
            except Exception:  # noqa: BLE001 - the process may already be gone
                pass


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

# In the page: answers once the transitions and animations that end have ended and two more
# frames are drawn (the last frame of a transition is on screen).
SETTLED = """
const done = arguments[arguments.length - 1];
const ending = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
Promise.all(ending.map((a) => a.finished.catch(() => null)))
  .then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
  .then(() => done(true));
"""


def settled_screenshot(web):
    web.async_script(SETTLED)
    return web.screenshot()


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
    log.close()
    web = WebDriver(port)
    try:
        wait_for(lambda: _ready(web), "WebKitWebDriver")
    except BaseException:
        stop(driver)
        raise
    return driver, web


def open_app(executable, output, home, args=(), **variables):
    """The application started through WebKitWebDriver with HOME (and its XDG folders) in HOME
    and further environment VARIABLES, once its page has loaded; answers the driver process and
    the client (both stopped again when the page does not load)."""
    isolate_home(home, **variables)
    driver, web = start_webdriver(output)
    try:
        web.start(executable, ["--automation", *args])
        wait_for(lambda: page_state(web), "the page to load")
    except BaseException:
        close_app(driver, web)
        raise
    return driver, web


def launch_app(executable, args=(), **variables):
    """The application started by the test itself (so that the test has its process and its exit
    status), open to a WebDriver session attached later (attach_to its `inspector`); further
    environment VARIABLES. Answers the process."""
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
        wait_for(lambda: page_state(web), "the page to load", timeout=timeout)
    except BaseException:
        close_app(driver, web)
        raise
    return driver, web


def close_app(driver, web):
    """Ends the WebDriver session (the application with it) and the driver; either may be None."""
    if web:
        web.stop()
    stop(driver)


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


def wait_quietly(predicate, timeout):
    """What `wait_for` answers, or False once TIMEOUT has passed."""
    try:
        return wait_for(predicate, "", timeout=timeout)
    except AssertionError:
        return False


def _ready(web):
    try:
        return web.call("GET", "/status", timeout=2)["ready"]
    except Exception:  # noqa: BLE001 - not listening yet
        return False


# In the page: whether it has booted (its root holds a screen).
BOOTED = ("return document.readyState === 'complete' && !!document.querySelector('#root')"
          " && document.querySelector('#root').childElementCount > 0;")


def page_state(web):
    """The page's address and whether it has the bridge, once it has loaded; else None."""
    state = web.script("return {href: location.href, ready: document.readyState,"
                       " bridge: typeof window.__MIRL__ === 'object',"
                       " marker: document.documentElement.dataset.mirlPage || null};")
    return state if state["ready"] == "complete" else None


# In the page: `script` is the address of the built page's entry module.
FIND_PAGE_MODULE = """
const script = [...document.scripts].map((s) => s.src).find((s) => /\\/assets\\/index-/.test(s))
  ?? [...document.querySelectorAll('link[rel=modulepreload]')].map((l) => l.href).find((s) => /\\/assets\\/index-/.test(s));
"""

# In the page (the body of a `Page.run` script): `m` is the page's entry module, also kept as
# window.__page. answeredBackend(catalog, more) is a backend for the page's services that
# answers a session start with the catalogue the test fetched (no purchases, services or
# credits) and whatever `more` adds or replaces (install answers, held reads, recorders).
# showRowsOf(keep) draws the plug-in screen as the list of the rows of the products KEEP takes;
# startOn(view) starts the session on that screen and answers how many rows it shows.
ANSWERED_PAGE = FIND_PAGE_MODULE + """
const m = await import(script);
window.__page = m;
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
const showRowsOf = (keep) => {
  m.hooks.views.plugins = () => {
    const rows = m.state.catalog.products.filter(keep).map((p) => m.rows.productRow(p));
    return new rows[0].constructor(`<div class="list">${rows.join('')}</div>`);
  };
};
const startOn = async (view) => {
  m.state.view = view;
  await m.hooks.startSession();
  return document.querySelectorAll('[data-row]').length;
};
"""


class Page:
    """The page in the application's window, through WebDriver."""

    def __init__(self, web):
        self.web = web

    def run(self, source, *args):
        """Runs SOURCE as the body of an async function of `args`; answers {ok: value} or {err}."""
        return self.web.async_script(
            "const done = arguments[arguments.length - 1];"
            f"(async (...args) => {{ {source} }})(...Array.from(arguments).slice(0, -1))"
            ".then(v => done({ok: v === undefined ? null : v}), e => done({err: String(e && e.stack || e)}));",
            *args)

    def value(self, source, *args):
        answer = self.run(source, *args)
        assert "err" not in answer, answer.get("err")
        return answer["ok"]

    def js(self, source, *args):
        """SOURCE run as a synchronous script of `arguments`."""
        return self.web.script(source, *args)

    def exists(self, selector):
        return self.web.script("return !!document.querySelector(arguments[0]);", selector)

    def click(self, selector):
        click(self.web, selector)

    def text(self, selector):
        return self.value("return document.querySelector(args[0])?.innerText ?? null;", selector)

    def press(self, selector):
        """The mouse moved to the middle of the first element the CSS selector finds, and its
        button pressed (and held until release)."""
        pointer(self.web, {"type": "pointerMove", "x": 0, "y": 0, "origin": {ELEMENT: self.web.element(selector)}},
                {"type": "pointerDown", "button": 0})

    def release(self):
        """The mouse button released where the mouse is."""
        pointer(self.web, {"type": "pointerUp", "button": 0})

    def toast(self):
        """The toast's text while it shows, else None."""
        return self.web.script("const t = document.getElementById('toast');"
                               " return t && !t.hidden && t.textContent || null;")

    def lang(self):
        return self.web.script("return document.documentElement.lang;")


# WebDriver's key for an element reference.
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def click(web, selector):
    """A real click on the first element the CSS selector finds."""
    web.call("POST", f"/session/{web.session}/element/{web.element(selector)}/click", {})


def pointer(web, *actions):
    """Real mouse actions, one after the other (the mouse keeps its place and button between calls)."""
    web.call("POST", f"/session/{web.session}/actions",
             {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                           "actions": list(actions)}]})


def keep_png(output, name, png):
    """Writes the PNG bytes to OUTPUT/NAME; answers the path."""
    path = os.path.join(output, name)
    with open(path, "wb") as f:
        f.write(png)
    return path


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
        try:
            self.process, started = start_json_server(command, self.log, "the backend stand-in")
        except BaseException:
            self.log.close()
            raise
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

    def catalog(self, **more):
        """The demo account's catalogue for a Mac, with its applications."""
        return self.function("mirl-catalog", {"platform": "macos", "apps": True, "stripe_buy": True, **more})

    def install(self, product, action):
        """The install answer of PRODUCT's stable release for a Mac."""
        return self.function("mirl-install", {"product_id": product, "channel": "stable", "action": action,
                                              "platform": "macos"})

    def stop(self):
        stop(self.process)
        self.log.close()


def demo_account(backend_url):
    """The demo account as the stand-in at BACKEND_URL holds it."""
    with urllib.request.urlopen(f"{backend_url}/__standin/state", timeout=5) as response:
        users = json.loads(response.read())["users"]
    return next(u for u in users if u["email"] == DEMO)["account"]


def credits(backend_url):
    """The demo account's credit balance as the stand-in holds it."""
    return (demo_account(backend_url).get("credits") or {}).get("balance_remaining")


# The payment page's pay button in the 560 x 780 checkout window (the page keeps its layout at
# fixed heights), and the page's thanks for a credit pack in its languages.
PAY_BUTTON = (280, 420)
THANKS = {"fr": "Merci ! Tes crédits YSELLE sont arrivés.",
          "en": "Thank you! Your YSELLE credits have arrived."}


def pay_in_checkout(window, paid, before_each=None, tries=50, each=1.0):
    """Clicks the payment page's pay button in the checkout WINDOW (again until the page has
    loaded and the payment reached the stand-in: until PAID() answers true)."""
    for _ in range(tries):
        if before_each:
            before_each()
        click_at(window, *PAY_BUTTON)
        if wait_quietly(paid, each):
            return
    raise AssertionError("the payment page never paid")


def build_page(node, out):
    """The page built for the test profile (its backend is the stand-in's address)."""
    web = os.path.join(ROOT, "app", "web")
    env = dict(os.environ, MIRL_SETTINGS_PROFILE="test")
    subprocess.run([node, os.path.join(web, "node_modules", "vite", "bin", "vite.js"), "build",
                    "--outDir", out, "--emptyOutDir", "--logLevel", "error"],
                   cwd=web, env=env, check=True, timeout=120)


class Quiet(SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def test_profile(settings):
    """The settings file's test profile."""
    with open(settings, encoding="utf-8") as f:
        return json.load(f)["profiles"]["test"]


def bus_name(settings, profile):
    """The application's bundle identifier in the settings file's profile: the name it owns on
    the session bus, where the tray's menu is."""
    with open(settings, encoding="utf-8") as f:
        return json.load(f)["profiles"][profile]["bundleIdentifier"]


# The tray's menu, as the application publishes it on the session bus.
ITEM_PATH = "/org/ayatana/NotificationItem/kestrune_mirl"
MENU_PATH = ITEM_PATH + "/Menu"
OPEN_LABEL = {"en": "Open Kestrune Mirl", "fr": "Ouvrir Kestrune Mirl"}
QUIT_LABEL = {"en": "Quit Kestrune Mirl", "fr": "Quitter Kestrune Mirl"}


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


def quit_from_tray(web, bus):
    """Quits the application from the tray's menu, in the page's language; ends its session."""
    tray_click(bus, QUIT_LABEL[web.script("return document.documentElement.lang;")])
    wait_for(lambda: not name_owned(bus), "the application to quit")
    web.stop()


def visible_windows(title=TITLE, pid=None):
    """The visible X windows named TITLE (of process PID when given)."""
    command = ["xdotool", "search", "--onlyvisible"] + (["--pid", str(pid)] if pid else []) + ["--name", f"^{title}$"]
    return subprocess.run(command, capture_output=True, text=True).stdout.split()


def all_windows(title=TITLE, pid=None):
    """The X windows named TITLE, visible or not (of process PID when given)."""
    command = ["xdotool", "search"] + (["--pid", str(pid)] if pid else []) + ["--name", f"^{title}$"]
    return subprocess.run(command, capture_output=True, text=True).stdout.split()


def window_title(window):
    return subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True).stdout.strip()


def windows_by_role(pid, visible=True):
    """The X windows of process `pid`, by their role (the shell's window label)."""
    command = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--pid", str(pid), ""]
    ids = subprocess.run(command, capture_output=True, text=True).stdout.split()
    roles = {}
    for window in ids:
        out = subprocess.run(["xprop", "-id", window, "WM_WINDOW_ROLE"], capture_output=True,
                             text=True).stdout
        if "=" in out:
            roles.setdefault(json.loads(out.split("=", 1)[1].strip()), []).append(window)
    return roles


def click_at(window, x, y):
    """A real mouse click at (X, Y) of the X window."""
    subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"], check=True)


def process_running(path):
    """The one process whose executable is `path` (as /proc names it), or None."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
        except OSError:
            continue
        if exe in (path, path + " (deleted)"):
            found.append(int(entry))
    assert len(found) <= 1, f"several processes run {path}: {found}"
    return found[0] if found else None


def process_stat(pid):
    """Process PID's command name and the fields of /proc/PID/stat after it (state, parent, ...),
    or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()


def ended(pid):
    """Whether process PID has ended (gone, or a zombie not reaped yet)."""
    stat = process_stat(pid)
    return stat is None or stat[1][0] == "Z"


def end(pid):
    """Ends process PID unless it has ended."""
    try:
        if not ended(pid):
            os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass


def children(parent):
    """The processes whose parent is `parent`: {pid: (command name, state letter)}; "Z" is a
    process that has ended and was not reaped."""
    found = {}
    for entry in os.listdir("/proc"):
        stat = process_stat(entry) if entry.isdigit() else None
        if stat and int(stat[1][1]) == parent:
            found[int(entry)] = (stat[0], stat[1][0])
    return found


def runs_file(pid, path):
    """Whether process PID now runs the file at PATH (its /proc entry names that file, with its inode)."""
    try:
        return os.readlink(f"/proc/{pid}/exe") == path and os.stat(f"/proc/{pid}/exe").st_ino == os.stat(path).st_ino
    except OSError:
        return False


def command_line(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return f.read().split(b"\0")[:-1]


def minisign_key(folder):
    """A new minisign key pair in FOLDER; answers the public key (base64) and the secret key's path."""
    os.makedirs(folder, exist_ok=True)
    public, secret = os.path.join(folder, "key.pub"), os.path.join(folder, "key.sec")
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", public, "-s", secret], check=True,
                   capture_output=True)
    with open(public, "rb") as f:
        return base64.b64encode(f.read()).decode(), secret


def tool_calls(folder, name):
    """The argument lists a stand-in of a macOS tool in FOLDER was called with, oldest first."""
    path = os.path.join(folder, name + ".log")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def bundle_version(folder, name, ext):
    """The version a plug-in bundle FOLDER/NAME.EXT reports, or None when it is not there."""
    import plistlib
    path = os.path.join(folder, f"{name}.{ext}", "Contents", "Info.plist")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return plistlib.load(f)["CFBundleShortVersionString"]


def plugin_folders(home):
    """The per-user VST3 and Audio Unit folders of HOME."""
    return (os.path.join(home, "Library/Audio/Plug-Ins/VST3"), os.path.join(home, "Library/Audio/Plug-Ins/Components"))


def distinct_colours(png):
    """The colours (RGB bytes) of a grid of points of the PNG."""
    width, height, bpp, rows = png_pixels(png)
    colours = set()
    for row in rows[::max(1, height // 60)]:
        for x in range(0, width * bpp, bpp * max(1, width // 80)):
            colours.add(row[x:x + 3])
    return colours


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
