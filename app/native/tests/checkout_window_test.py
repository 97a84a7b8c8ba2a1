#!/usr/bin/env python3
"""The checkout window, for real: the page opens it through its bridge on a loopback payment page.

The application is the test main checkout_app_main.cpp: the real start-up, shell and commands,
with the hosts of the settings file's test profile (loopback addresses: a payment host such as
127.0.0.11, the maker's site on 127.0.0.1) and its remote windows accepting the certificate of
the loopback HTTPS server made here (a certificate authority and a server certificate for those
two addresses, made by openssl at test time). Two servers, one per address, serve a payment page
and record every request; the pages' own scripts report what they see.

Checks: open_checkout answers null and the checkout window (X window role "checkout") shows the
payment page; that page has no bridge and no message handler; a click on it opens a pop-up,
which is a window "checkout-popup-0" (the first of the run) whose page has its opener; the
page's navigation to a return page on the maker's site is blocked (the site never gets the
request) and reaches the main page as "checkout-returned" with the address; a close by the
window manager takes the pop-up along and the main page gets "checkout-closed" once. A second
checkout window starts without the first one's cookie (web-site data of its own) and
close_checkout ends it with "checkout-closed" again. A page of the checkout window that answers
with an attachment writes nothing: no file appears in the home folder and a file of the same
name in the download folder stays as it was.
"""
import json
import os
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from window_page import HERE, Run, click_at, process_running, test_profile, wait_for, window_title, windows_by_role

sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "platform", "http", "tests"))
from server import make_certificates  # noqa: E402

TITLE = "Achat"
RETURN_PATH = "/compte/?achat=ok"

PAY_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Paiement</title></head>
<body style="margin:0">
<button id="pay" style="width:100vw;height:100vh;font-size:32px">Payer</button>
<script>
const seen = {
  bridge: typeof window.__MIRL__,
  webkit: typeof window.webkit,
  handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mirl),
  cookie: document.cookie,
};
document.cookie = "visited=1; Secure; Max-Age=3600";
fetch("/report?page=pay", {method: "POST", body: JSON.stringify(seen)});
document.getElementById("pay").addEventListener("click", () => {
  window.open("/popup", "verification", "width=320,height=240,left=20,top=20");
  location.href = %(return_address)s;
});
</script>
</body></html>
"""

POPUP_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Verification</title></head>
<body><p>Verification</p>
<script>
fetch("/report?page=popup", {method: "POST", body: JSON.stringify({
  opener: window.opener !== null,
  bridge: typeof window.__MIRL__,
})});
</script>
</body></html>
"""


DOWNLOAD_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Recu</title></head>
<body><script>location.href = "/attachment";</script></body></html>
"""

ATTACHMENT_NAME = "receipt.txt"


class Site:
    """Loopback HTTPS servers, one per address, sharing one certificate; records requests and
    the reports of the pages' scripts."""

    def __init__(self, folder, payment_host, site_host):
        pem, key = make_certificates(folder, [payment_host, site_host])
        self.certificate = pem
        self.lock = threading.Lock()
        self.requests = []
        self.reports = []
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pem, key)
        self.servers = {}
        for host in (payment_host, site_host):
            server = ThreadingHTTPServer((host, 0), self.handler(host))
            server.daemon_threads = True
            server.socket = context.wrap_socket(server.socket, server_side=True)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            self.servers[host] = server
        self.payment = f"https://{payment_host}:{self.servers[payment_host].server_address[1]}"
        self.site = f"https://{site_host}:{self.servers[site_host].server_address[1]}"
        self.site_host = site_host

    def handler(self, host):
        site = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self, code, body=""):
                data = body.encode()
                self.send_response(code)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                site.record(host, "GET", self.path)
                path = urlsplit(self.path).path
                if host != site.site_host and path == "/pay":
                    address = json.dumps(site.site + RETURN_PATH)
                    self.answer(200, PAY_PAGE % {"return_address": address})
                elif host != site.site_host and path == "/popup":
                    self.answer(200, POPUP_PAGE)
                elif host != site.site_host and path == "/download":
                    self.answer(200, DOWNLOAD_PAGE)
                elif host != site.site_host and path == "/attachment":
                    data = b"written by the page"
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Disposition", f'attachment; filename="{ATTACHMENT_NAME}"')
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data)
                else:
                    self.answer(404, "not here")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                site.record(host, "POST", self.path)
                url = urlsplit(self.path)
                if url.path == "/report":
                    page = parse_qs(url.query).get("page", ["?"])[0]
                    with site.lock:
                        site.reports.append((page, json.loads(body)))
                self.answer(204)

        return Handler

    def record(self, host, method, path):
        with self.lock:
            self.requests.append((host, method, path))

    def reports_of(self, page):
        with self.lock:
            return [seen for name, seen in self.reports if name == page]

    def requests_to(self, host):
        with self.lock:
            return [r for r in self.requests if r[0] == host]

    def stop(self):
        for server in self.servers.values():
            server.shutdown()
            server.server_close()


def checkout_events(web):
    return web.script("return window.__checkout;")


def main():
    with Run("checkout", "executable", "settings", "close-tool") as run:
        # The hosts the application checks addresses against: the test profile's.
        profile = test_profile(run.options.settings)
        payment_host = profile["paymentHosts"]["hostedCheckout"]
        site_host = urlsplit(profile["siteUrl"]).hostname
        home = run.home
        site = Site(run.folder("tls"), payment_host, site_host)
        run.callback(site.stop)
        run.open_app(MIRL_TEST_TLS_CERTIFICATE=site.certificate)
        web = run.web
        pid = process_running(os.path.realpath(run.options.executable))
        assert pid, "the application is not running"
        # The page closes the checkout window after every return page; this test watches the
        # window itself stay open, so the page's own reaction to the two events is taken out.
        assert web.async_script(
            "import(document.querySelector('script[type=module][src]').src)"
            ".then(m => { m.hooks.onCheckoutReturned = null; m.hooks.onCheckoutClosed = null;"
            " arguments[0](true); }, e => arguments[0](String(e)));") is True
        web.script(
            "window.__checkout = [];"
            " window.__MIRL__.listen('checkout-returned', e => window.__checkout.push(['returned', e.payload]));"
            " window.__MIRL__.listen('checkout-closed', e => window.__checkout.push(['closed', e.payload]));"
            " return true;")

        def open_checkout(path="/pay"):
            return web.async_script(
                "window.__MIRL__.invoke('open_checkout', {url: arguments[0], title: arguments[1]})"
                ".then(v => arguments[2]({ok: v}), e => arguments[2]({err: e}));",
                site.payment + path, TITLE)

        # The page opens the checkout window on the payment page.
        assert open_checkout() == {"ok": None}
        checkout = wait_for(lambda: windows_by_role(pid).get("checkout"), "the checkout window")
        seen = wait_for(lambda: site.reports_of("pay"), "the payment page")[0]
        title = window_title(checkout[0])
        assert title == f"{TITLE} \u00b7 {payment_host}", title
        # Nothing of the application's reaches the payment page.
        assert seen == {"bridge": "undefined", "webkit": "undefined", "handler": False,
                        "cookie": ""}, seen

        # A click on the page opens a pop-up and leads to a return page.
        click_at(checkout[0], 200, 300)
        popup_seen = wait_for(lambda: site.reports_of("popup"), "the pop-up's page")[0]
        assert popup_seen == {"opener": True, "bridge": "undefined"}, popup_seen
        popup = wait_for(lambda: windows_by_role(pid).get("checkout-popup-0"), "the pop-up window")
        returned = wait_for(lambda: checkout_events(web), "checkout-returned")
        assert returned == [["returned", site.site + RETURN_PATH]], returned
        # Blocked: the site never got the request, and the window stays open.
        assert site.requests_to(site_host) == [], site.requests_to(site_host)
        assert windows_by_role(pid).get("checkout") == checkout

        # The window manager's close takes the pop-up along and tells the page once.
        subprocess.run([run.options.close_tool, checkout[0]], check=True)
        wait_for(lambda: len(checkout_events(web)) == 2, "checkout-closed")
        wait_for(lambda: not {"checkout", "checkout-popup-0"} & set(windows_by_role(pid, visible=False)),
                 "the checkout window and its pop-up to go")
        assert checkout_events(web)[1] == ["closed", None], checkout_events(web)
        assert popup[0] not in sum(windows_by_role(pid, visible=False).values(), [])

        # A second checkout window has web-site data of its own: the first one's cookie is gone.
        assert open_checkout() == {"ok": None}
        wait_for(lambda: windows_by_role(pid).get("checkout"), "the second checkout window")
        second = wait_for(lambda: site.reports_of("pay")[1:], "the second payment page")[0]
        assert second["cookie"] == "", second
        answer = web.async_script(
            "window.__MIRL__.invoke('close_checkout', {})"
            ".then(v => arguments[0]({ok: v}), e => arguments[0]({err: e}));")
        assert answer == {"ok": None}, answer
        wait_for(lambda: len(checkout_events(web)) == 3, "checkout-closed after close_checkout")
        assert checkout_events(web)[2] == ["closed", None], checkout_events(web)
        wait_for(lambda: "checkout" not in windows_by_role(pid, visible=False), "the second window to go")
        assert site.requests_to(site_host) == [], site.requests_to(site_host)

        # A page that answers with an attachment: nothing is written, nothing is replaced.
        # (WebKit's download folder is the home folder here: no user folders are set up.)
        os.makedirs(os.path.join(home, "Downloads"), exist_ok=True)
        mine = [os.path.join(home, ATTACHMENT_NAME), os.path.join(home, "Downloads", ATTACHMENT_NAME)]
        for path in mine:
            with open(path, "w", encoding="utf-8") as f:
                f.write("the user's own file")
        assert open_checkout("/download") == {"ok": None}
        wait_for(lambda: any(r[2] == "/attachment" for r in site.requests_to(payment_host)),
                 "the attachment to be asked for")
        # (No event tells of a download that does not happen: a download that went on would
        # have replaced the user's file within this time.)
        time.sleep(2)
        for path in mine:
            with open(path, encoding="utf-8") as f:
                assert f.read() == "the user's own file", path
        written = [os.path.join(root, name) for root, _, names in os.walk(home) for name in names
                   if ATTACHMENT_NAME.split(".")[0] in name and os.path.join(root, name) not in mine]
        assert written == [], written
        web.async_script("window.__MIRL__.invoke('close_checkout', {}).then(arguments[0], arguments[0]);")
        print("checkout window test passed")


if __name__ == "__main__":
    main()
