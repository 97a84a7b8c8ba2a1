#!/usr/bin/env python3
"""Loopback HTTP(S) server for the client's tests.

Binds 127.0.0.1 on a free port and prints "PORT <n>" on its first line of output.
With --tls DIR it first makes a certificate authority and a server certificate for the
names given with --names (host names or address literals; openssl), writes DIR/ca.pem and
serves https.

Routes (GET unless stated):
  /bytes?n=N&chunk=C&pause_ms=P&length=1|0   N bytes ("0123456789" repeated), written in
                                             pieces of C with a pause between them; with
                                             Content-Length when length=1, else chunked
  /status/CODE                               answers CODE with a short body
  /text?body=T&type=CT                       answers 200 with the text T (UTF-8), of type CT
  /redirect?to=URL&code=302                  redirect to URL (also for a POST)
  /loop                                      redirects to itself
  /stall?sent=N&status=S                     answers S (200 by default), announces 1000
                                             bytes, sends N, then goes silent (also a POST)
  /cut?sent=N&status=S                       the same, then closes (also a POST)
  /silent                                    reads the request, never answers
  /echo (POST)                               JSON of the method, some headers and the body
  /echo (GET)                                the same for a GET (after a redirect)
"""

import argparse
import ipaddress
import json
import os
import ssl
import subprocess
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

PATTERN = b"0123456789"


def subject_name(name):
    """A certificate's alternative name for a host: an address literal or a DNS name."""
    try:
        ipaddress.ip_address(name)
        return "IP:" + name
    except ValueError:
        return "DNS:" + name


def make_certificates(folder, names):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, pem = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *curve, "-keyout", ca_key, "-out", ca_pem, "-days", "2",
        "-subj", "/CN=Mirl Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *curve, "-keyout", key, "-out", csr, "-subj", "/CN=" + names[0])
    with open(ext, "w", encoding="ascii") as f:
        f.write("subjectAltName=" + ",".join(subject_name(n) for n in names) + "\n")
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
        "-out", pem, "-days", "2", "-extfile", ext)
    return pem, key


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, code, body, content_type="text/plain"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urlsplit(self.path)
        query = {k: v[-1] for k, v in parse_qs(url.query).items()}
        if url.path == "/bytes":
            self.bytes(int(query.get("n", "0")), int(query.get("chunk", "65536")),
                       int(query.get("pause_ms", "0")), query.get("length", "1") == "1")
        elif url.path == "/text":
            self.send_body(200, query.get("body", "").encode(), query.get("type", "text/plain"))
        elif url.path.startswith("/status/"):
            code = int(url.path.rsplit("/", 1)[1])
            self.send_body(code, ("status %d" % code).encode())
        elif url.path == "/redirect":
            self.redirect(int(query.get("code", "302")), query["to"])
        elif url.path == "/loop":
            self.redirect(302, "/loop")
        elif url.path in ("/stall", "/cut"):
            self.short_body(url.path == "/stall", query)
        elif url.path == "/silent":
            time.sleep(30)
        elif url.path == "/echo":
            self.echo(b"")
        else:
            self.send_body(404, b"no such route")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        url = urlsplit(self.path)
        query = {k: v[-1] for k, v in parse_qs(url.query).items()}
        if url.path == "/redirect":
            self.redirect(int(query.get("code", "302")), query["to"])
        elif url.path in ("/stall", "/cut"):
            self.short_body(url.path == "/stall", query)
        else:
            self.echo(body)

    def short_body(self, stall, query):
        """Announces 1000 bytes and sends fewer; then stays silent or closes."""
        self.send_response(int(query.get("status", "200")))
        self.send_header("Content-Length", "1000")
        self.end_headers()
        self.wfile.write(PATTERN * (int(query.get("sent", "0")) // len(PATTERN)))
        self.wfile.flush()
        if stall:
            time.sleep(30)
        else:
            self.close_connection = True

    def redirect(self, code, target):
        body = b"moved"
        self.send_response(code)
        self.send_header("Location", target)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def echo(self, body):
        answer = {
            "method": self.command,
            "authorization": self.headers.get("Authorization"),
            "content_type": self.headers.get("Content-Type"),
            "expect": self.headers.get("Expect"),
            "body": body.decode("utf-8", "replace"),
        }
        self.send_body(200, json.dumps(answer).encode(), "application/json")

    def bytes(self, total, chunk, pause_ms, with_length):
        data = (PATTERN * (total // len(PATTERN) + 1))[:total]
        send_body(self, data, chunk, pause_ms, with_length)

def send_body(handler, data, chunk, pause_ms=0, with_length=True):
    """Answers 200 with `data` in pieces of `chunk` bytes, a pause of `pause_ms` between them;
    with Content-Length, or else chunked."""
    handler.send_response(200)
    if with_length:
        handler.send_header("Content-Length", str(len(data)))
    else:
        handler.send_header("Transfer-Encoding", "chunked")
    handler.end_headers()
    for start in range(0, len(data), chunk):
        piece = data[start:start + chunk]
        if with_length:
            handler.wfile.write(piece)
        else:
            handler.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        handler.wfile.flush()
        if pause_ms:
            time.sleep(pause_ms / 1000)
    if not with_length:
        handler.wfile.write(b"0\r\n\r\n")


def serve(handler, add_arguments=None, use_arguments=None):
    """Serves `handler` as described above (--tls, --names, "PORT <n>"); other loopback
    stand-ins of the tests reuse it with handlers of their own. `add_arguments(parser)` adds
    their options, `use_arguments(args)` takes them before the first request."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", metavar="DIR")
    parser.add_argument("--names", default="localhost")
    if add_arguments:
        add_arguments(parser)
    args = parser.parse_args()
    if use_arguments:
        use_arguments(args)
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    if args.tls:
        pem, key = make_certificates(args.tls, args.names.split(","))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pem, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()

def main():
    serve(Handler)


if __name__ == "__main__":
    sys.exit(main())
