#!/usr/bin/env python3
"""The demo's application update, served over https on loopback (scripts/run starts it).

It offers a newer build of the demo application: the executable given with --executable (the
demo build's kestrune-mirl-next, the application reporting the next patch version), with a
marker appended (an ELF file runs with trailing bytes; it tells the served file from the
build's), signed at start with the demo's minisign key (--secret-key, made by the demo build in
build-demo/demo/update-key).
The certificate is the local payment pages' (--cert, --key; the demo build trusts their
certificate authority).

  GET /mirl/latest.json          the latest-release manifest: --version, the release page and
                                 its notes in French and English
  GET /mirl/update-<target>.json the update feed: --version, and for the platform keys
                                 "<target>-<machine>-app" and "<target>-<machine>" the build's
                                 address and signature
  GET /mirl/files/<name>         the signed build, with its Content-Length, sent in pieces
  GET /mirl/                     the release page (what the application opens in the browser
                                 when it cannot update itself)

Once the build has been sent in full the server stops offering it: the manifest then names
--current (no banner) and the feed answers 204 (no update), as the maker's site does for an
application that is up to date; the restarted application, which reports --version, finds
itself up to date either way. (The end-to-end test hands it the next build of its test main.)
Binds 127.0.0.1 on --port (0: a free one) and prints "PORT <n>" on its first line.
"""
import argparse
import base64
import json
import os
import platform
import ssl
import subprocess
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

# What the release brings, as its notes tell the user (the banner shows the first line).
NOTES = {
    "fr": ["Les mises à jour de plugins reprennent là où une connexion coupée les avait laissées",
           "L'historique des installations s'ouvre plus vite",
           "Corrections de stabilité"],
    "en": ["Plug-in updates resume where a dropped connection left them",
           "The installation history opens faster",
           "Stability fixes"],
}
PIECE = 256 * 1024


class Offer:
    def __init__(self, build, signature, version, current):
        self.build = build
        self.signature = signature
        self.version = version
        self.current = current
        self.delivered = False
        self.lock = threading.Lock()

    def offering(self):
        with self.lock:
            return not self.delivered

    def mark_delivered(self):
        with self.lock:
            self.delivered = True


def make_build(executable, secret_key, folder, version):
    """Writes the marked copy of the executable and signs it; answers (bytes, signature)."""
    os.makedirs(folder, exist_ok=True)
    with open(executable, "rb") as f:
        data = f.read() + f"\nkestrune mirl demo build {version}\n".encode()
    path = os.path.join(folder, f"kestrune-mirl-{version}")
    with open(path, "wb") as f:
        f.write(data)
    subprocess.run(["minisign", "-S", "-s", secret_key, "-x", path + ".minisig",
                    "-t", f"kestrune mirl {version} (demo)", "-m", path],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)
    with open(path + ".minisig", "rb") as f:
        return data, base64.b64encode(f.read()).decode("ascii")


def handler_for(offer, origin_box):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            sys.stderr.write("update-demo: " + (fmt % args) + "\n")

        def send(self, code, body=b"", kind="application/json"):
            self.send_response(code)
            self.send_header("Cache-Control", "no-store")
            if code != 204:
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if code != 204:
                self.wfile.write(body)

        def send_json(self, value):
            self.send(200, json.dumps(value, ensure_ascii=False).encode())

        def do_GET(self):  # noqa: N802 - the name http.server calls
            path = urlsplit(self.path).path
            origin = origin_box[0]
            name = f"kestrune-mirl-{offer.version}"
            if path == "/mirl/latest.json":
                version = offer.version if offer.offering() else offer.current
                return self.send_json({"version": version, "url": f"{origin}/mirl/", "notes": NOTES})
            if path.startswith("/mirl/update-") and path.endswith(".json"):
                if not offer.offering():
                    return self.send(204)
                target = path[len("/mirl/update-"):-len(".json")]
                entry = {"url": f"{origin}/mirl/files/{name}", "signature": offer.signature}
                machine = platform.machine()
                return self.send_json({
                    "version": offer.version, "notes": NOTES["en"][0], "pub_date": None,
                    "platforms": {f"{target}-{machine}-app": entry, f"{target}-{machine}": entry}})
            if path == f"/mirl/files/{name}":
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(offer.build)))
                self.end_headers()
                for start in range(0, len(offer.build), PIECE):
                    self.wfile.write(offer.build[start:start + PIECE])
                    self.wfile.flush()
                offer.mark_delivered()
                return None
            if path == "/mirl/":
                page = (f"<!doctype html><meta charset=utf-8><title>Kestrune Mirl {offer.version}"
                        f"</title><h1>Kestrune Mirl {offer.version}</h1><p>{NOTES['en'][0]}.</p>")
                return self.send(200, page.encode(), "text/html; charset=utf-8")
            return self.send(404, b'{"error":"not found"}')

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--executable", required=True)
    parser.add_argument("--secret-key", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--folder", required=True, help="where the signed build is written")
    parser.add_argument("--version", required=True, help="the version offered")
    parser.add_argument("--current", required=True, help="the running version")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    data, signature = make_build(args.executable, args.secret_key, args.folder, args.version)
    offer = Offer(data, signature, args.version, args.current)
    origin_box = [""]
    server = ThreadingHTTPServer(("127.0.0.1", args.port), handler_for(offer, origin_box))
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    origin_box[0] = f"https://127.0.0.1:{port}"
    print(f"PORT {port}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
