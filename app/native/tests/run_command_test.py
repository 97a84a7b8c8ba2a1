#!/usr/bin/env python3
"""The run command as a new user meets it: `./scripts/run` started headless (no display) on a
demo with no HOME yet, then checked from outside while it runs, and stopped.

Checks: the demo comes up (it prints that it keeps running), built in its own tree
(build-demo/, with the demo settings) while the test's build tree (build/: its CMake cache and
its application) stays as it was; every server it started runs with
sane arguments (no "undefined", "NaN" or empty value; the release server's packages, the
backend stand-in over https on the demo profile's port with the images' port, the payment pages pointing at it, the update
server offering the next patch version of the CMake project's version to it, with the build
reporting that version); the update manifest and feed name the next version; the first start
placed Brume 2.3.0 in the demo HOME; the screenshots of the sign-in screen and of the
signed-in shell are drawn (window-sized, many colours, two different screens); a password
reset's mail is printed with a link that hands the reset to the application. Then, over
WebDriver (the application is given an inspector server and allowed automation through its
environment): the home screen shows the catalogue's images; a plug-in from its row, the bundle
and Greve's Premium are each bought in French and in English with one click on the payment
page's pay button (nothing typed), each buy address carrying the account and the language,
and end in the page's thanks; Brume's row on the plug-in screen shows 2.3.0 and offers its update; Amarre
installs from the apps screen through the demo build's stand-ins of the macOS tools and its
Open button starts it, the stand-ins logging into the demo's state folder, not the build's; the
application's update banner offers the next version, and its button replaces the demo's copy
of the application and restarts it; the restarted application's settings show the next
version, no banner shows and a check for updates finds it up to date.

Then the demo is stopped as a process manager would (SIGTERM to scripts/run alone): every
process it started (servers, application, virtual display, session bus) and the application
the stand-in of `open` started end with it. Last, the same demo runs again on a display the
test holds (as a desktop's outlives the demo), Amarre is opened, and SIGTERM to scripts/run
ends everything it started, Amarre's window included. Whatever happened, anything left is ended after.
Prints one line with the result; the demo's output, its state folder and the screenshots stay
in the output folder (a demo running from build-demo/demo is left alone).
scripts/test runs it last, as the CTest test app.window.run_command: it builds the demo tree
and uses the demo's fixed ports, so it runs in a network namespace of its own
(scripts/isolated) when other demos may hold them.

Usage: run_command_test.py --build-tree BUILD --output DIR
"""
import argparse
import base64
import hashlib
import json
import os
import plistlib
import re
import shutil
import signal
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

from window_page import (ROOT, Page, attach_to, close_app, digest, distinct_colours, free_port, keep_png, pay_in_checkout,
                         png_pixels, process_stat, settled_screenshot, wait_for, windows_by_role)

sys.path.insert(0, os.path.join(ROOT, "tools", "macos-standins"))
from standins import started_at, stop_launched  # noqa: E402

# The demo's build tree, and what its build made for the demo.
TREE = os.path.join(ROOT, "build-demo")
BUILT = os.path.join(TREE, "demo")
OUTPUT = DEMO = None  # set by main(): the output folder, and the checked demo's state folder in it
READY = "run: the application keeps running"
SHOTS = ("main-window.png", "signed-in.png")
UP_TO_DATE = {"en": "Kestrune Mirl is up to date (version {v}).",
              "fr": "Kestrune Mirl est à jour (version {v})."}
THANKS = {"en": "Thank you! {name} is yours.", "fr": "Merci ! {name} est à toi."}
IMAGES = "https://127.0.0.1:54399/"
# The mail of a password reset, as scripts/run prints it.
RESET_MAIL = re.compile(r"^run: mail: to (\S+) · (Choisis un nouveau mot de passe|Choose a new password) · (https://\S+)$", re.M)
FOREIGN = re.compile(r"(^|[^A-Za-z0-9])(undefined|NaN|null|\[object \w+\])([^A-Za-z0-9]|$)")


class Failed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failed(what)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*\w+\s+VERSION\s+(\d+)\.(\d+)\.(\d+)", f.read())
    major, minor, patch = found.groups()
    return f"{major}.{minor}.{patch}", f"{major}.{minor}.{int(patch) + 1}"


def demo_profile():
    with open(os.path.join(ROOT, "config", "settings.json"), encoding="utf-8") as f:
        return json.load(f)["profiles"]["demo"]


def processes():
    """Every live process: {pid: (parent, argument list, executable, start time)}."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = process_stat(entry)
            if stat is None or stat[1][0] == "Z":
                continue
            fields = stat[1]
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0")[:-1]]
            try:
                exe = os.readlink(f"/proc/{entry}/exe")
            except OSError:
                exe = ""
            found[int(entry)] = (int(fields[1]), argv, exe, int(fields[19]))
        except (OSError, IndexError, ValueError):
            continue
    return found


def processes_of(root):
    """The processes started by ROOT, itself included: {pid: (parent, argument list,
    executable, start time)}."""
    every = processes()
    tree, grown = {root} & every.keys(), True
    while grown:
        more = {pid for pid, (parent, *_rest) in every.items() if parent in tree} - tree
        tree |= more
        grown = bool(more)
    return {pid: every[pid] for pid in tree}


def option(argv, name):
    check(name in argv[:-1], f"{name} missing from {argv}")
    return argv[argv.index(name) + 1]


def server(processes, script):
    """The argument list of the one process running SCRIPT (a path under the tree)."""
    found = [argv for _, argv, _, _ in processes.values() if any(a.endswith(script) for a in argv[1:2])]
    check(len(found) == 1, f"one process runs {script}: {found}")
    return found[0]


def check_servers(processes, printed, current, nxt):
    profile = demo_profile()
    for _, argv, _, _ in processes.values():
        if any(part in " ".join(argv) for part in ("tools/", "scripts/")):
            for arg in argv:
                check(arg != "" and not FOREIGN.search(arg), f"a sane argument list: {argv}")

    releases = option(server(processes, "tools/servers/release_server.py"), "--root")
    with open(os.path.join(ROOT, releases, "index.json"), encoding="utf-8") as f:
        check(json.load(f)["products"]["brume"]["releases"], "the release server's packages")
    port = re.search(r"^run: release server on http://127\.0\.0\.1:(\d+)$", printed, re.M)
    check(port, "the release server's address printed")

    backend = server(processes, "tools/backend-standin/server.mjs")
    backend_url = profile["backendUrl"].rstrip("/")
    check(option(backend, "--port") == backend_url.rsplit(":", 1)[1], f"the stand-in's port: {backend}")
    check(option(backend, "--anon-key") == profile["backendAnonKey"], "the stand-in's key is the demo's")
    check(backend_url.startswith("https://"), f"the demo's backend is served over https: {backend_url}")
    check(re.search(rf"^run: backend stand-in on {re.escape(backend_url)} \(images on {re.escape(IMAGES)}media/\)$", printed, re.M),
          "the stand-in's address printed")
    for name in ("--cert", "--key"):
        check(os.path.isfile(os.path.join(ROOT, option(backend, name))), f"the stand-in's {name}")
    check(option(backend, "--media-port") == IMAGES.rsplit(":", 1)[1].rstrip("/"), f"the images' port: {backend}")
    with open(os.path.join(DEMO, "backend-data", "releases.json"), encoding="utf-8") as f:
        url = json.load(f)["brume"]["stable"]["url"]
    check(url.startswith(f"http://127.0.0.1:{port.group(1)}/files/"), f"the install answers point at the release server: {url}")

    payment = server(processes, "tools/payment-standin/server.mjs")
    check(option(payment, "--standin").rstrip("/") == backend_url, f"the payment pages reach the stand-in: {payment}")
    check(option(payment, "--site") == profile["siteUrl"], f"the payment pages' site: {payment}")

    update = server(processes, "tools/update-demo/server.py")
    check((option(update, "--current"), option(update, "--version")) == (current, nxt), f"the update from {current} to {nxt}: {update}")
    executable = os.path.join(ROOT, option(update, "--executable"))
    check(os.access(executable, os.X_OK) and os.path.basename(executable) == "kestrune-mirl-next"
          and executable.startswith(TREE + os.sep), f"the update serves the next build of the demo tree: {executable}")
    for name in ("--secret-key", "--cert", "--key"):
        check(os.path.isfile(os.path.join(ROOT, option(update, name))), f"the update server's {name}")
    offered = re.search(rf"^run: application update {re.escape(current)} -> {re.escape(nxt)} offered on (https://127\.0\.0\.1:\d+)/mirl/latest\.json$",
                        printed, re.M)
    check(offered, "the application update printed")
    return offered.group(1)


def check_offer(origin, nxt):
    context = ssl.create_default_context(cafile=os.path.join(BUILT, "payment-tls", "ca.pem"))

    def get(path):
        with urllib.request.urlopen(origin + path, context=context, timeout=30) as answer:
            return json.loads(answer.read())

    check(get("/mirl/latest.json")["version"] == nxt, "the manifest names the next version")
    feed = get("/mirl/update-linux.json")
    check(feed["version"] == nxt and feed["platforms"], f"the feed offers the next version: {feed}")


def backend_call(method, path, body=None, headers=None):
    """A call to the demo's backend stand-in over https, trusting the demo's certificate only;
    answers (status, headers, body text) without following a redirection."""
    import http.client
    url = urllib.parse.urlsplit(demo_profile()["backendUrl"])
    context = ssl.create_default_context(cafile=os.path.join(BUILT, "payment-tls", "ca.pem"))
    connection = http.client.HTTPSConnection(url.hostname, url.port, context=context, timeout=30)
    try:
        data = None if body is None else json.dumps(body)
        connection.request(method, path, body=data, headers={"content-type": "application/json", **(headers or {})})
        answer = connection.getresponse()
        return answer.status, dict(answer.getheaders()), answer.read().decode()
    finally:
        connection.close()


def check_mail(lines):
    """A password reset of the demo account: its mail is printed (recipient, subject, link) and
    its link leads back into the application."""
    profile = demo_profile()
    # Asked as the page asks it: with the challenge of a code verifier (PKCE).
    verifier = base64.urlsafe_b64encode(os.urandom(32)).rstrip(b"=")
    challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier).digest()).rstrip(b"=").decode()
    status, _, _ = backend_call("POST", "/auth/v1/recover?redirect_to=" + urllib.parse.quote(profile["siteUrl"] + "/mirl/mot-de-passe/"),
                                {"email": "demo@kestrune.test", "code_challenge": challenge, "code_challenge_method": "s256"},
                                {"apikey": profile["backendAnonKey"]})
    check(status == 200, f"the reset asked: {status}")
    found = wait_for(lambda: RESET_MAIL.search("\n".join(lines)), "the reset mail printed", timeout=30)
    check(found.group(1) == "demo@kestrune.test", f"the mail's recipient: {found.group(0)}")
    status, headers, _ = backend_call("GET", found.group(3)[len(profile["backendUrl"]):])
    check(status in (302, 303) and headers.get("Location", "").startswith("kestrunemirl://reset?code="),
          f"the mail's link hands the reset to the application: {status} {headers.get('Location')}")


def check_images(page, web):
    """The home screen shows the catalogue's images, served over https by the demo."""
    page.click('[data-view="home"]')
    loaded = ("return [...document.images].filter((i) => i.src.startsWith(args[0]) && i.complete && i.naturalWidth > 0)"
              ".map((i) => i.src);")
    shown = wait_for(lambda: (lambda found: found if len(found) >= 3 else None)(page.value(loaded, IMAGES)),
                     "the catalogue's images on the home screen", timeout=30)
    check(not page.value("return !!document.querySelector('.bn-noimg');"), "no banner without its image")
    keep_png(OUTPUT, "home.png", settled_screenshot(web))
    return shown


def demo_account():
    _, _, body = backend_call("GET", "/__standin/state")
    return next(u for u in json.loads(body)["users"] if u["email"] == "demo@kestrune.test")["account"]


def check_purchases(page, web, pid):
    """Each purchase the demo makes from the page (a plug-in from its row, the bundle and
    Greve's Premium), in French then in English: the payment page shows the signed-in account
    and its language, one click on its pay button with nothing typed pays, and the page thanks
    the user; the payment went to the signed-in account."""
    start = demo_account()
    paths = [
        ("Sillage", ['[data-view="plugins"]', '[data-more="sillage"]', '[data-menu="buy"][data-id="sillage"]'],
         lambda a: "sillage" in a["owned"]),
        ("Bundle Kestrune", ['[data-view="home"]', '[data-hero-go="0"]', '[data-offer="bundle-2026"]'],
         lambda a: "sillage" in a["owned"]),
        ("Greve Premium", ['[data-view="account"]', '[data-premium="greve"]'],
         lambda a: any(p["lemon_product_id"] == 401030 and p["status"] == "active" for p in a["purchases"])),
    ]
    shot = os.path.join(TREE, "app", "native", "mirl_window_shot")
    for lang in ("fr", "en"):
        page.click('[data-view="settings"]')
        page.click(f'[data-lang="{lang}"]')
        wait_for(lambda: page.value("return document.documentElement.lang;") == lang, f"the page in {lang}")
        for name, clicks, paid in paths:
            # The account as it was: nothing of this check bought yet.
            backend_call("PATCH", "/__standin/account?email=demo%40kestrune.test",
                         {"owned": start["owned"], "purchases": start["purchases"]})
            page.value("const m = await import(document.querySelector('script[type=module]').src);"
                       "await m.hooks.loadCatalog(); m.render();")
            backend_call("DELETE", "/__standin/log")
            check(not paid(demo_account()), f"{name} not bought before")
            page.value("document.getElementById('toast')?.setAttribute('hidden', '');")
            for selector in clicks:
                wait_for(lambda: page.exists(selector), selector, timeout=30)
                page.click(selector)
            wait_for(lambda: page.exists("#payButton"), f"the buy dialog of {name}")
            page.click("#payButton")
            window = wait_for(lambda: windows_by_role(pid).get("checkout"), f"the checkout window of {name}")[0]
            # The payment page drawn (kept as payment-LANG.png), then one click on its pay button
            # with nothing typed (again should the click come before the page takes it).
            picture = os.path.join(OUTPUT, f"payment-{lang}.png")

            def drawn():
                subprocess.run([shot, window, picture], check=False, capture_output=True)
                try:
                    with open(picture, "rb") as f:
                        return len(distinct_colours(f.read())) >= 20
                except (OSError, ValueError, AssertionError):
                    return False
            wait_for(drawn, f"the payment page of {name}", timeout=30)
            pay_in_checkout(window, lambda: paid(demo_account()), tries=40)
            thanks = wait_for(page.toast, f"the thanks for {name}", timeout=30)
            check(thanks == THANKS[lang].format(name=name), f"the thanks for {name} ({lang}): {thanks!r}")
            _, _, log = backend_call("GET", "/__standin/log")
            buys = [e["query"] for e in json.loads(log) if e["path"] == "/functions/v1/mirl-buy"]
            check(buys and all(q.get("e") == "demo@kestrune.test" and q.get("l") == lang for q in buys),
                  f"the buy address of {name} carried the account and the language: {buys}")
    keep_png(OUTPUT, "purchased.png", settled_screenshot(web))


def check_placed_plugin():
    check(os.path.exists(os.path.join(DEMO, "first-start-done")), "the first start is marked")
    root = os.path.join(DEMO, "home", "Library", "Audio", "Plug-Ins")
    for folder, ext in (("VST3", "vst3"), ("Components", "component")):
        with open(os.path.join(root, folder, f"Brume.{ext}", "Contents", "Info.plist"), "rb") as f:
            check(plistlib.load(f)["CFBundleShortVersionString"] == "2.3.0", f"Brume 2.3.0 in {folder}")


def check_screenshots(started):
    shots = []
    for name in SHOTS:
        path = os.path.join(OUTPUT, name)
        check(os.path.exists(path) and os.path.getmtime(path) >= started, f"{name} written by this run")
        with open(path, "rb") as f:
            data = f.read()
        width, height, _, rows = png_pixels(data)
        check(width >= 700 and height >= 500, f"{name} is the window's size ({width}x{height})")
        colours = len(distinct_colours(data))
        check(colours >= 40, f"{name} is drawn ({colours} colours)")
        shots.append(rows)
    differing = sum(a != b for a, b in zip(*shots))
    check(differing > len(shots[0]) // 4, f"the signed-in screen differs from the sign-in screen ({differing} rows)")


def demo_display(root):
    """The virtual display the demo runs on: its application's DISPLAY and XAUTHORITY."""
    for pid in processes_of(root):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                variables = dict(v.decode(errors="replace").split("=", 1) for v in f.read().split(b"\0") if b"=" in v)
        except OSError:
            continue
        if "DISPLAY" in variables:
            return {k: variables[k] for k in ("DISPLAY", "XAUTHORITY") if k in variables}
    raise Failed("the demo's display")


def application(root, path):
    for pid, (_, _, exe, _) in processes_of(root).items():
        if exe == path:
            return pid
    return None


def launches(folder):
    """The starts that the demo's stand-in of `open` logged in FOLDER (launches.log)."""
    try:
        with open(os.path.join(folder, "launches.log"), encoding="utf-8") as f:
            return [json.loads(line) for line in f]
    except FileNotFoundError:
        return []


def build_logs():
    """The stand-ins' logs in the folder the build wrote them to, with their sizes."""
    folder = os.path.join(BUILT, "macos-tools")
    return {n: os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder) if n.endswith(".log")}


def check_app_install(page, web):
    """The apps screen: Amarre installs from the demo's installer package through the demo
    build's stand-ins of the macOS tools, its row ends installed, and Open starts it."""
    tools = os.path.join(DEMO, "macos-tools")
    logged = build_logs()
    started = len(launches(tools))
    page.click('[data-view="apps"]')
    wait_for(lambda: page.exists('[data-row="amarre"] [data-act="install"]'), "Amarre's install button", timeout=30)
    page.click('[data-row="amarre"] [data-act="install"]')
    wait_for(lambda: page.exists('[data-row="amarre"] [data-act="launch"]'), "Amarre installed", timeout=120)
    bundle = os.path.join(DEMO, "home", "Applications", "Amarre.app")
    with open(os.path.join(bundle, "Contents", "Info.plist"), "rb") as f:
        check(plistlib.load(f)["CFBundleShortVersionString"] == "3.1.0", "Amarre 3.1.0 in the demo HOME's Applications")
    keep_png(OUTPUT, "apps.png", settled_screenshot(web))
    page.click('[data-row="amarre"] [data-act="launch"]')
    wait_for(lambda: len(launches(tools)) > started, "Amarre to start in the demo's state folder", timeout=30)
    check(launches(tools)[-1]["bundle"] == bundle, f"Open starts the installed Amarre: {launches(tools)[-1]}")
    with open(os.path.join(tools, "osascript.log"), encoding="utf-8") as f:
        check(any("amarre" in line for line in f), "the installation logged in the demo's state folder")
    check(build_logs() == logged, f"nothing logged in the build's folder of the stand-ins: {logged} then {build_logs()}")


def check_app_update(root, inspector, current, nxt):
    """Installs the offered update from the banner over WebDriver; the restarted application
    shows the next version."""
    installed = os.path.join(DEMO, "app", "kestrune-mirl")
    pid = application(root, installed)
    check(pid, "the demo runs its copy of the application")
    old_inode = os.stat(installed).st_ino
    driver = web = None
    try:
        driver, web = attach_to(inspector, OUTPUT)
        page = Page(web)
        check_images(page, web)
        check_purchases(page, web, pid)
        # The plug-in screen: Brume's row shows the placed release and offers its update.
        page.click('[data-view="plugins"]')
        wait_for(lambda: page.exists('[data-row="brume"] [data-act="update"]'), "Brume's row to offer its update", timeout=30)
        version = page.text('[data-row="brume"] .ver') or ""
        check(version.startswith("2.3.0"), f"Brume's row shows 2.3.0: {version!r}")
        keep_png(OUTPUT, "plugins.png", settled_screenshot(web))
        check_app_install(page, web)
        wait_for(lambda: page.exists(".app-update [data-mirl-download]"), "the update banner", timeout=60)
        title = page.text(".app-update h3") or ""
        check(nxt in title, f"the banner offers {nxt}: {title!r}")
        page.click(".app-update [data-mirl-download]")

        def restarted():
            try:
                return os.stat(f"/proc/{pid}/exe").st_ino == os.stat(installed).st_ino != old_inode
            except OSError:
                return False
        wait_for(restarted, "the application to restart into the served build", timeout=90)
        close_app(driver, web)
        driver = web = None
        driver, web = attach_to(inspector, OUTPUT, "webdriver-restarted.log", timeout=60)
        page = Page(web)
        wait_for(lambda: page.exists("nav.side"), "the shell after the restart", timeout=60)
        page.click('[data-view="settings"]')
        wait_for(lambda: nxt in (page.text(".settings") or ""), f"the settings to show version {nxt}", timeout=30)
        check(current not in (page.text(".settings") or ""), "the settings no longer show the old version")
        # No banner, and a check finds the application up to date.
        check(not page.exists(".app-update"), "no update offered after the update")
        page.value("document.getElementById('toast')?.setAttribute('hidden', '');")
        page.click("[data-mirl-check]")
        answer = wait_for(page.toast, "the update check's answer", timeout=30)
        check(answer in (UP_TO_DATE["en"].format(v=nxt), UP_TO_DATE["fr"].format(v=nxt)), f"up to date: {answer!r}")
        keep_png(OUTPUT, "app-updated.png", settled_screenshot(web))
    except (Failed, AssertionError):
        # The window as it was when a check failed, for whoever reads the failure.
        if web is not None:
            try:
                keep_png(OUTPUT, "failed.png", web.screenshot())
            except (OSError, ValueError, AssertionError):
                pass
        raise
    finally:
        close_app(driver, web)


def stop_demo(process, started):
    """Stops the demo as a process manager would, with SIGTERM to scripts/run alone, and waits
    for it. Answers what it left running of STARTED (its processes, {pid: (..., start time)})
    and of the applications the stand-in of `open` started; then ends all of that, and any
    process scripts/run still has."""
    try:
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        pass
    launched = {entry["pid"]: (None, [entry["bundle"]], "", entry.get("start"))
                for entry in launches(os.path.join(DEMO, "macos-tools"))}
    left = {}
    deadline = time.monotonic() + 20
    while True:
        left = {pid: info for pid, info in {**started, **launched}.items()
                if info[3] is not None and started_at(pid) == info[3]}
        if not left or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in [*left, *processes_of(process.pid)]:
            try:
                os.kill(pid, sig)
            except (ProcessLookupError, PermissionError):
                pass
        time.sleep(1)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
    return {pid: argv for pid, (_, argv, _, _) in left.items()}


def check_stop_on_a_display():
    """The demo on a display of its own (one the test holds, as a desktop's outlives the demo):
    with the first run's state folder, Amarre opened from its row, then SIGTERM to scripts/run.
    What it started, the opened Amarre (its window on that display) included, ends with it."""
    display = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    demo = driver = web = None
    try:
        number = display.stdout.readline().strip()
        check(number.isdigit(), "a display for the demo")
        inspector = f"127.0.0.1:{free_port()}"
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "MIRL_RUN_INNER")}
        env.update(DISPLAY=f":{number}", WEBKIT_INSPECTOR_SERVER=inspector, MIRL_AUTOMATION="1", MIRL_DEMO_DIR=DEMO,
                   MIRL_RUN_SHOTS=OUTPUT)
        log_path = os.path.join(OUTPUT, "run-on-display.log")
        with open(log_path, "w", encoding="utf-8") as log:
            demo = subprocess.Popen(["dbus-run-session", "--", os.path.join(ROOT, "scripts", "run")], cwd=ROOT, env=env,
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        run = wait_for(lambda: next((pid for pid, (_, argv, _, _) in processes_of(demo.pid).items()
                                     if argv[1:2] == [os.path.join(ROOT, "scripts", "run")]), None), "scripts/run")
        wait_for(lambda: application(demo.pid, os.path.join(DEMO, "app", "kestrune-mirl")), "the application", timeout=120)
        driver, web = attach_to(inspector, OUTPUT, "webdriver-display.log", timeout=60)
        page = Page(web)
        # The stand-in starts afresh: sign in again with the password the demo printed.
        wait_for(lambda: page.exists("#loginForm"), "the sign-in screen", timeout=60)
        with open(log_path, encoding="utf-8") as f:
            printed = f.read()
        email, password = (re.search(rf"^run: {name}: +(\S+)$", printed, re.M).group(1)
                           for name in ("demo account", "password"))
        page.value("document.querySelector('#email').value = args[0];"
                   " document.querySelector('#password').value = args[1];"
                   " document.querySelector('#loginSubmit').click();", email, password)
        wait_for(lambda: page.exists("nav.side"), "the shell after signing in", timeout=60)
        tools = os.path.join(DEMO, "macos-tools")
        opened = len(launches(tools))
        page.click('[data-view="apps"]')
        wait_for(lambda: page.exists('[data-row="amarre"] [data-act="launch"]'), "Amarre's Open button", timeout=30)
        page.click('[data-row="amarre"] [data-act="launch"]')
        launch = wait_for(lambda: launches(tools)[opened:], "Amarre to start", timeout=30)[0]
        check(started_at(launch["pid"]) == launch["start"], f"Amarre runs: {launch}")
        started = {**processes_of(run), launch["pid"]: (None, [launch["bundle"]], "", launch["start"])}
        os.kill(run, signal.SIGTERM)
        wait_for(lambda: started_at(run) is None, "scripts/run to stop", timeout=60)
        try:
            wait_for(lambda: not {pid for pid, info in started.items() if started_at(pid) == info[3]},
                     "the demo's processes to end", timeout=20)
        except AssertionError:
            left = {pid: info[1] for pid, info in started.items() if started_at(pid) == info[3]}
            raise Failed(f"processes of the demo on a display left running once it stopped: {left}") from None
    finally:
        close_app(driver, web)
        stop_launched(os.path.join(DEMO, "macos-tools"))
        if demo:
            for pid in processes_of(demo.pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            demo.wait(timeout=10)
        display.terminate()
        display.wait(timeout=10)


def tree_state(tree):
    """What a build of TREE changes: its CMake cache and the application's build."""
    state = {}
    for name in ("CMakeCache.txt", os.path.join("app", "native", "kestrune-mirl")):
        path = os.path.join(tree, name)
        state[name] = (os.stat(path).st_mtime_ns, digest(path))
    return state


def check_demo_tree(build_tree, before):
    check(tree_state(build_tree) == before, f"the run command left {build_tree} as it was (its cache and application)")
    check(os.path.realpath(TREE) != os.path.realpath(build_tree), "the demo builds in a tree of its own")
    with open(os.path.join(TREE, "CMakeCache.txt"), encoding="utf-8") as f:
        check("MIRL_SETTINGS_PROFILE:STRING=demo" in f.read().splitlines(), "the demo tree is built with the demo settings")


def main():
    global OUTPUT, DEMO
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-tree", required=True, help="the tests' build tree, which the demo leaves alone")
    parser.add_argument("--output", required=True)
    options = parser.parse_args()
    OUTPUT = os.path.abspath(options.output)
    # The checked demo's own state folder (its HOME, logs, copy of the application), apart
    # from a demo a developer may be running from build-demo/demo; made anew at each check.
    DEMO = os.path.join(OUTPUT, "demo")
    os.makedirs(OUTPUT, exist_ok=True)
    shutil.rmtree(DEMO, ignore_errors=True)
    current, nxt = project_version()
    before = tree_state(options.build_tree)
    inspector = f"127.0.0.1:{free_port()}"
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "MIRL_RUN_INNER")}
    env.update(WEBKIT_INSPECTOR_SERVER=inspector, MIRL_AUTOMATION="1", MIRL_DEMO_DIR=DEMO, MIRL_RUN_SHOTS=OUTPUT)
    started = time.time()
    log_path = os.path.join(OUTPUT, "run.log")
    lines, ready = [], threading.Event()
    process = subprocess.Popen([os.path.join(ROOT, "scripts", "run")], cwd=ROOT, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)

    def read():
        with open(log_path, "w", encoding="utf-8") as log:
            for line in process.stdout:
                log.write(line)
                log.flush()
                lines.append(line.rstrip("\n"))
                if line.startswith(READY):
                    ready.set()
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    result, left, demo = None, {}, {}
    try:
        deadline = time.monotonic() + 1500  # the demo build included
        while not ready.wait(0.5):
            check(process.poll() is None, f"scripts/run ended with status {process.returncode} before the demo was up")
            check(time.monotonic() < deadline, "scripts/run did not bring the demo up in time")
        printed = "\n".join(lines)
        check_demo_tree(options.build_tree, before)
        origin = check_servers(processes_of(process.pid), printed, current, nxt)
        check_offer(origin, nxt)
        check_placed_plugin()
        check_screenshots(started)
        check_mail(lines)
        os.environ.update(demo_display(process.pid))
        check_app_update(process.pid, inspector, current, nxt)
    except (Failed, AssertionError, OSError, ValueError, KeyError) as error:
        result = f"{type(error).__name__}: {error}" if not isinstance(error, Failed) else str(error)
    finally:
        demo = processes_of(process.pid)
        left = stop_demo(process, demo)
        reader.join(timeout=10)
    if result is None and not demo:
        result = "no process of the demo found"
    if result is None and left:
        result = f"processes of the demo left running once it stopped: {left}"
    if result is None:
        try:
            check_stop_on_a_display()
        except (Failed, AssertionError, OSError, ValueError, KeyError) as error:
            result = f"{type(error).__name__}: {error}" if not isinstance(error, Failed) else str(error)
    if result is not None:
        print("".join(f"  | {line}\n" for line in lines[-40:]), end="", file=sys.stderr)
        print(f"run command test: FAILED: {result} (the demo's output: {log_path})")
        return 1
    print(f"run command test: passed: ./scripts/run came up headless in its own tree; its servers, the update to {nxt}, "
          f"Brume 2.3.0, a mail's link, the catalogue's images, the purchases in both languages, Amarre installed and opened "
          f"and the screenshots checked; the application updated itself to "
          f"{nxt}; stopping it, headless or on a display, ended all it started ({OUTPUT})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
