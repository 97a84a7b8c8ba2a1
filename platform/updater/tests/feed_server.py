#!/usr/bin/env python3
"""Loopback HTTPS server for the update service's tests: serves a folder of feeds and updates.

Binds 127.0.0.1 on a free port and prints "PORT <n>" on its first line of output.
--root DIR      the folder served; every request line's target is appended to DIR/requests.log
--tls DIR       makes a certificate authority (DIR/ca.pem) and a server certificate for the
                names of --names, as the HTTP client's test server does, and serves https

GET /some/path answers:
  - the status written in DIR/some/path.status (one number), with an empty body, when that
    file exists;
  - a 302 redirect to the address written in DIR/some/path.redirect, when that file exists;
  - with the query "trickle=1": announces the length of DIR/some/path (or 1000000 bytes when
    it does not exist) and sends two bytes a second until the client goes away;
  - otherwise the file DIR/some/path with Content-Length, or, with the query "chunked=N",
    without it, in chunks of N bytes;
  - otherwise 404.
"""

import os
import sys
import time
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qs, unquote, urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "http",
                                "tests"))
from server import send_body, serve  # noqa: E402  (the HTTP client's test server)

ROOT = "."


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, body=b""):
        self.send_response(code)
        if code not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(os.path.join(ROOT, "requests.log"), "a", encoding="utf-8") as log:
            log.write(self.path + "\n")
        url = urlsplit(self.path)
        query = {k: v[-1] for k, v in parse_qs(url.query).items()}
        path = os.path.realpath(os.path.join(ROOT, unquote(url.path).lstrip("/")))
        if not path.startswith(os.path.realpath(ROOT) + os.sep):
            return self.answer(404)
        if os.path.isfile(path + ".status"):
            with open(path + ".status", encoding="ascii") as f:
                return self.answer(int(f.read().strip()))
        if os.path.isfile(path + ".redirect"):
            with open(path + ".redirect", encoding="utf-8") as f:
                self.send_response(302)
                self.send_header("Location", f.read().strip())
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        if "trickle" in query:
            return trickle(self, os.path.getsize(path) if os.path.isfile(path) else 1000000)
        if not os.path.isfile(path):
            return self.answer(404, b"no such file")
        with open(path, "rb") as f:
            data = f.read()
        if "chunked" not in query:
            return self.answer(200, data)
        send_body(self, data, int(query["chunked"]), with_length=False)

def trickle(handler, length):
    """Announces `length` bytes and sends two a second until the client goes away."""
    handler.send_response(200)
    handler.send_header("Content-Length", str(length))
    handler.end_headers()
    try:
        for _ in range(length // 2):
            handler.wfile.write(b"{ ")
            handler.wfile.flush()
            time.sleep(1)
    except OSError:
        pass
    handler.close_connection = True


def main():
    def add_arguments(parser):
        parser.add_argument("--root", required=True)

    def use_arguments(args):
        global ROOT
        ROOT = args.root

    serve(Handler, add_arguments, use_arguments)

if __name__ == "__main__":
    sys.exit(main())
