#!/usr/bin/env python3
"""Loopback server of release packages for the installation tests.

Binds 127.0.0.1 on a free port and prints "PORT <n>" on its first line of output. Serves
the files of --root; every request's path is appended to --log (one line each) when given.

Routes (GET):
  /files/NAME?length=1|0&chunk=C&pause_ms=P   the file NAME of the root, in pieces of C bytes
                                              with a pause between them; with
                                              Content-Length when length=1 (default), else
                                              chunked
  /cut/NAME?sent=N                            announces the file's length, sends its first N
                                              bytes and closes the connection
  /stall/NAME?sent=N                          announces the file's length, sends its first N
                                              bytes, then goes silent
  /trickle/NAME                               announces the file's length, then sends two bytes
                                              a second until the client goes away
  /endless/NAME                               sends the file chunked, then more bytes without
                                              end until the client goes away
  /status/CODE                                answers CODE with a short body
"""

import os
import sys
import time
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qs, unquote, urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "platform", "http", "tests"))
from server import send_body, serve  # noqa: E402  (the HTTP client's test server)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    log = None

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.log:
            with open(self.log, "a", encoding="utf-8") as f:
                f.write(self.path + "\n")
        url = urlsplit(self.path)
        query = {k: v[-1] for k, v in parse_qs(url.query).items()}
        parts = url.path.split("/", 2)
        route = parts[1] if len(parts) > 1 else ""
        rest = unquote(parts[2]) if len(parts) > 2 else ""
        if route == "status":
            body = b"status " + rest.encode()
            self.send_response(int(rest))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        data = self.file(rest)
        if data is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif route == "files":
            send_body(self, data, int(query.get("chunk", "65536")),
                      int(query.get("pause_ms", "0")), query.get("length", "1") == "1")
        elif route == "trickle":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            try:
                for start in range(0, len(data), 2):
                    self.wfile.write(data[start:start + 2])
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass
            self.close_connection = True
        elif route == "endless":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            piece = b"0123456789" * 6554
            try:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                while True:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            except OSError:
                pass
            self.close_connection = True
        elif route in ("cut", "stall"):
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:int(query.get("sent", "0"))])
            self.wfile.flush()
            if route == "stall":
                time.sleep(3600)
            self.close_connection = True
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    def file(self, name):
        if not name or "/" in name or name in (".", ".."):
            return None
        try:
            with open(os.path.join(self.root, name), "rb") as f:
                return f.read()
        except OSError:
            return None



def main():
    def add_arguments(parser):
        parser.add_argument("--root", required=True)
        parser.add_argument("--log")

    def use_arguments(args):
        Handler.root = args.root
        Handler.log = args.log

    serve(Handler, add_arguments, use_arguments)

if __name__ == "__main__":
    sys.exit(main())
