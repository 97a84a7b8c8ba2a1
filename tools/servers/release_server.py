#!/usr/bin/env python3
"""Loopback server of release packages for the installation tests.

Binds 127.0.0.1 on a free port and prints "PORT <n>" on its first line of output. Serves
the files of --root; every request's path is appended to --log (one line each) when given.

Routes (GET); files are streamed from disk, never read whole:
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
from server import serve  # noqa: E402  (the HTTP client's test server)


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
        f = self.file(rest)
        if f is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with f:
            self.answer(route, query, f)

    def answer(self, route, query, f):
        size = os.fstat(f.fileno()).st_size
        if route == "files":
            self.send_file(f, size, int(query.get("chunk", "65536")),
                           int(query.get("pause_ms", "0")), query.get("length", "1") == "1")
        elif route == "trickle":
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            try:
                while True:
                    piece = f.read(2)
                    if not piece:
                        break
                    self.wfile.write(piece)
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
                while True:
                    data = f.read(65536)
                    if not data:
                        break
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                while True:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            except OSError:
                pass
            self.close_connection = True
        elif route in ("cut", "stall"):
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.write(f.read(int(query.get("sent", "0"))))
            self.wfile.flush()
            if route == "stall":
                time.sleep(3600)
            self.close_connection = True
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    def send_file(self, f, size, chunk, pause_ms, with_length):
        """The file's bytes as they are read from disk, in pieces of `chunk` bytes with a
        pause between them; with Content-Length, or else chunked. The file is never held
        whole in memory."""
        self.send_response(200)
        if with_length:
            self.send_header("Content-Length", str(size))
        else:
            self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        while True:
            piece = f.read(chunk)
            if not piece:
                break
            if with_length:
                self.wfile.write(piece)
            else:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.flush()
            if pause_ms:
                time.sleep(pause_ms / 1000)
        if not with_length:
            self.wfile.write(b"0\r\n\r\n")

    def file(self, name):
        """The named file of the root, open for reading, or None."""
        if not name or "/" in name or name in (".", ".."):
            return None
        try:
            return open(os.path.join(self.root, name), "rb")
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
