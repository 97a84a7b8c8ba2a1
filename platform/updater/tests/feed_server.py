#!/usr/bin/env python3
"""Loopback HTTPS server for the update service's tests: serves a folder of feeds and updates.

Binds 127.0.0.1 on a free port and prints "PORT <n>" on its first line of output.
--root DIR      the folder served; every request line's target is appended to DIR/requests.log
--tls DIR       makes a certificate authority (DIR/ca.pem) and a server certificate for the
                names of --names, as the HTTP client's test server does, and serves https

GET /some/path answers:
  - the status written in DIR/some/path.status (one number), with an empty body, when that
    file exists;
  - otherwise the file DIR/some/path with Content-Length, or, with the query "chunked=N",
    without it, in chunks of N bytes;
  - otherwise 404.
"""

import os
import sys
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
        if not os.path.isfile(path):
            return self.answer(404, b"no such file")
        with open(path, "rb") as f:
            data = f.read()
        if "chunked" not in query:
            return self.answer(200, data)
        send_body(self, data, int(query["chunked"]), with_length=False)

def main():
    def add_arguments(parser):
        parser.add_argument("--root", required=True)

    def use_arguments(args):
        global ROOT
        ROOT = args.root

    serve(Handler, add_arguments, use_arguments)

if __name__ == "__main__":
    sys.exit(main())
