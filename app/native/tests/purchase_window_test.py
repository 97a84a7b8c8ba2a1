#!/usr/bin/env python3
"""A purchase in the real application, end to end.

The application is the test main checkout_app_main.cpp (the real start-up, shell and commands
with the settings file's test profile), showing the page built for the test profile from a
loopback server. Around it: the backend stand-in on the test profile's backend address, and
the local payment pages and billing service over https (their certificate made at their first
run, trusted by this application through the test main only).

Checks: the signed-in page buys a Yselle credit pack; the native billing checkout asks the
billing stand-in for the payment address with the user's token; the checkout window opens on
the local payment page and the page shows its wait; a click on "Payer" in that window pays; the
return page is blocked and reported, the page closes the window, and as soon as the stand-in
shows the new credits the wait ends and the page thanks the user.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
from functools import partial
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, HERE)
from checkout_window_test import windows_by_role  # noqa: E402
from restart_test import process_running  # noqa: E402
from window_page import DEMO, click, close_app, open_app, start_json_server  # noqa: E402
from window_test import stop, wait_for, wrap_in_session  # noqa: E402

PASSWORD = "window-test-password"
# The page's texts in the interface language it chose (French or English).
WINDOW_TITLE = {"fr": "Paiement sécurisé", "en": "Secure checkout"}
# The payment page's pay button in the 560 x 780 checkout window (the page keeps its layout
# at fixed heights; its e-mail field, when the address names no account, above it).
PAY_BUTTON = ("280", "420")
EMAIL_FIELD = ("280", "320")
THANKS = {"fr": "Merci ! Tes crédits YSELLE sont arrivés.",
          "en": "Thank you! Your YSELLE credits have arrived."}
PRODUCT_THANKS = {"fr": "Merci ! Sillage est à toi.", "en": "Thank you! Sillage is yours."}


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


def serve_page(folder):
    server = ThreadingHTTPServer(("127.0.0.1", 0), partial(Quiet, directory=folder))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


def start_node(node, script, args, log):
    """Starts a stand-in and reads the JSON line it prints once it listens."""
    return start_json_server([node, os.path.join(ROOT, script), *args], log, f"{script} (see {log.name})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--executable", required=True)
    parser.add_argument("--settings", required=True)
    parser.add_argument("--node", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--payment-state", default=None,
                        help="the payment pages' certificate folder (a fresh one by default); the "
                             "demo build trusts the one in its build-demo/demo/payment-tls")
    options = parser.parse_args()
    wrap_in_session(sys.argv)

    with open(options.settings, encoding="utf-8") as f:
        profile = json.load(f)["profiles"]["test"]
    os.makedirs(options.output, exist_ok=True)
    work = tempfile.mkdtemp(prefix="mirl-purchase-")
    home, page_dir = os.path.join(work, "home"), os.path.join(work, "page")
    os.makedirs(home)
    log = open(os.path.join(options.output, "standins.log"), "w")
    processes, server, driver, web = [], None, None, None
    try:
        build_page(options.node, page_dir)
        server, page_url = serve_page(page_dir)
        backend, _ = start_node(options.node, "tools/backend-standin/server.mjs", [
            "--port", "54321", "--anon-key", profile["backendAnonKey"], "--demo-password", PASSWORD,
            "--origin", page_url, "--site", profile["siteUrl"],
            # The stand-in is plain http here: its buy addresses go to the https front of its
            # purchase function that the local payment pages serve.
            "--purchase-url", "https://127.0.0.1:54342",
            "--data", os.path.join(ROOT, "tools", "backend-standin", "local-payment")], log)
        processes.append(backend)
        payment, pay = start_node(options.node, "tools/payment-standin/server.mjs", [
            "--state", options.payment_state or os.path.join(work, "tls"), "--standin", profile["backendUrl"],
            "--site", profile["siteUrl"]], log)
        processes.append(payment)
        assert pay["billingUrl"] == profile["billingUrl"], pay

        driver, web = open_app(options.executable, options.output, home, MIRL_TEST_TLS_CERTIFICATE=pay["certificate"],
                               MIRL_TEST_CA_FILE=pay["ca"], MIRL_TEST_PAGE_URL=page_url + "/")
        pid = process_running(os.path.realpath(options.executable))
        assert pid, "the application is not running"

        # Sign in (the sign-in screen is another part's) and load the catalogue.
        signed = web.async_script(
            "const done = arguments[arguments.length - 1];"
            "const src = document.querySelector('script[type=module]').src;"
            "import(src).then(async (m) => { window.__m = m;"
            "  await m.services.backend.signIn(arguments[0], arguments[1]);"
            "  await m.hooks.startSession(); done({ok: !!m.state.catalog}); })"
            ".catch((e) => done({err: String(e && e.message || e)}));", DEMO, PASSWORD)
        assert signed == {"ok": True}, signed
        web.script("window.__m.ui.yselPicker = {annual: false}; window.__m.render(); return true;")
        wait_for(lambda: web.script("return !!document.querySelector('[data-yselplan=\"1\"]');"),
                 "the Yselle picker")
        # A real click on the pack (the plan at position 1 of the demo's list).
        click(web, '[data-yselplan="1"]')

        checkout = wait_for(lambda: windows_by_role(pid).get("checkout"), "the checkout window")
        wait = wait_for(lambda: web.script(
            "const p = document.querySelector('[data-wait]'); return p && p.getAttribute('data-wait');"),
            "the wait dialog")
        assert wait == "paying", wait
        title = subprocess.run(["xdotool", "getwindowname", checkout[0]], capture_output=True,
                               text=True).stdout.strip()
        lang = web.script("return document.documentElement.lang;")
        assert lang in WINDOW_TITLE, lang
        assert title == WINDOW_TITLE[lang] + " \u00b7 " + profile["paymentHosts"]["hostedCheckout"], title

        # Pay: a click on the payment page's pay button (again until the page has loaded and
        # the payment reached the stand-in).
        before = credits(profile["backendUrl"])
        clicked = False
        for _ in range(50):
            subprocess.run(["xdotool", "mousemove", "--window", checkout[0], *PAY_BUTTON, "click", "1"],
                           check=True)
            if wait_for_quietly(lambda: credits(profile["backendUrl"]) != before, 1.0):
                clicked = True
                break
        assert clicked, "the payment page never paid"

        thanks = wait_for(lambda: web.script(
            "const t = document.getElementById('toast'); return t && !t.hidden && t.textContent;"),
            "the thanks", timeout=20)
        assert thanks == THANKS[lang], thanks
        assert web.script("return document.querySelector('[data-wait]') === null;")
        wait_for(lambda: "checkout" not in windows_by_role(pid, visible=False), "the checkout window to go")

        # A product from its row's menu on the plug-in screen, through its buy dialog.
        click(web, '[data-view="plugins"]')
        wait_for(lambda: web.script("return !!document.querySelector('[data-more=\"sillage\"]');"), "Sillage's row")
        click(web, '[data-more="sillage"]')
        wait_for(lambda: web.script("return !!document.querySelector('[data-menu=\"buy\"][data-id=\"sillage\"]');"),
                 "Sillage's buy entry")
        click(web, '[data-menu="buy"][data-id="sillage"]')
        wait_for(lambda: web.script("return !!document.getElementById('payButton');"), "the buy dialog")
        click(web, "#payButton")
        checkout = wait_for(lambda: windows_by_role(pid).get("checkout"), "the checkout window of the product")
        title = subprocess.run(["xdotool", "getwindowname", checkout[0]], capture_output=True,
                               text=True).stdout.strip()
        assert title == WINDOW_TITLE[lang] + " \u00b7 " + profile["paymentHosts"]["hostedCheckout"], title
        # The address names no account: it is typed into the page's field, then paid.
        shot = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(options.executable))), "mirl_window_shot")
        shot = shot if os.path.exists(shot) else None
        paid = False
        for _ in range(30):
            subprocess.run(["xdotool", "mousemove", "--window", checkout[0], *EMAIL_FIELD, "click", "1"], check=True)
            subprocess.run(["xdotool", "key", "ctrl+a"], check=True)
            subprocess.run(["xdotool", "type", "--delay", "5", DEMO], check=True)
            if shot:
                # The payment page as the buyer sees it, kept in the output folder.
                subprocess.run([shot, checkout[0], os.path.join(options.output, "payment-page.png")], check=False)
            subprocess.run(["xdotool", "mousemove", "--window", checkout[0], *PAY_BUTTON, "click", "1"], check=True)
            if wait_for_quietly(lambda: "sillage" in owned(profile["backendUrl"]), 1.5):
                paid = True
                break
        assert paid, "the product's payment page never paid"
        wait_for(lambda: web.script(
            "const t = document.getElementById('toast'); return t && !t.hidden && t.textContent;") == PRODUCT_THANKS[lang],
            "the thanks for the product", timeout=20)
        assert web.script("return document.querySelector('[data-wait]') === null;")
        wait_for(lambda: "checkout" not in windows_by_role(pid, visible=False), "the product's checkout window to go")
        print("purchase window test passed")
    finally:
        close_app(driver, web)
        for process in processes:
            stop(process)
        if server:
            server.shutdown()
            server.server_close()
        log.close()
        shutil.rmtree(work, ignore_errors=True)


def wait_for_quietly(predicate, timeout):
    try:
        return wait_for(predicate, "", timeout=timeout)
    except AssertionError:
        return False


def demo_account(backend_url):
    """The demo account as the stand-in holds it."""
    import urllib.request
    with urllib.request.urlopen(f"{backend_url}/__standin/state", timeout=5) as response:
        users = json.loads(response.read())["users"]
    return next(u for u in users if u["email"] == DEMO)["account"]


def credits(backend_url):
    """The demo account's credit balance as the stand-in holds it."""
    return (demo_account(backend_url).get("credits") or {}).get("balance_remaining")


def owned(backend_url):
    """The products the demo account owns on the stand-in."""
    return demo_account(backend_url).get("owned") or []


if __name__ == "__main__":
    main()
