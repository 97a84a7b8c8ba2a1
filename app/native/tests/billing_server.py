#!/usr/bin/env python3
"""Loopback stand-in for the billing service, driven by the test.

Binds 127.0.0.1 on a free port and prints "PORT <n>" on its first line of output. With
--tls DIR it makes a certificate authority and a certificate for the names given with
--names, writes DIR/ca.pem and serves https (the HTTP client tests' server does this).

  POST /__answer    sets the answer to every later request and forgets the requests
                    received: a JSON object with status (number), body (text), location
                    (text, optional: a Location header), delay_ms (number, optional: a
                    pause before answering) and short ("stall" or "cut", optional: the
                    body is announced 1000 bytes longer than sent, then the connection stays
                    silent or is closed)
  GET  /__requests  the requests received so far (control requests excepted), as a JSON
                    list of {method, path, authorization, content_type, body}
  anything else     recorded, then answered as set
"""

import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "platform", "http", "tests"))
from server import serve  # noqa: E402

LOCK = threading.Lock()
STATE = {"answer": {"status": 500, "body": "no answer set"}, "requests": []}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, code, body, headers=(), short=None):
        data = body.encode()
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data) + (1000 if short else 0)))
        self.end_headers()
        self.wfile.write(data)
        if short:
            self.wfile.flush()
        if short == "stall":
            time.sleep(30)
        elif short == "cut":
            self.close_connection = True

    def read_body(self):
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def do_GET(self):
        if self.path == "/__requests":
            with LOCK:
                listed = json.dumps(STATE["requests"])
            self.send_body(200, listed, [("Content-Type", "application/json")])
        else:
            self.answer(b"")

    def do_POST(self):
        body = self.read_body()
        if self.path == "/__answer":
            with LOCK:
                STATE["answer"] = json.loads(body)
                STATE["requests"] = []
            self.send_body(200, "{}", [("Content-Type", "application/json")])
        else:
            self.answer(body)

    def answer(self, body):
        with LOCK:
            STATE["requests"].append({
                "method": self.command,
                "path": self.path,
                "authorization": self.headers.get("Authorization"),
                "content_type": self.headers.get("Content-Type"),
                "body": body.decode("utf-8", "replace"),
            })
            answer = dict(STATE["answer"])
        if answer.get("delay_ms"):
            time.sleep(answer["delay_ms"] / 1000)
        headers = [("Content-Type", "application/json")]
        if answer.get("location"):
            headers.append(("Location", answer["location"]))
        try:
            self.send_body(answer["status"], answer.get("body", ""), headers, answer.get("short"))
        except OSError:  # the client went away (a time-out)
            pass


if __name__ == "__main__":
    sys.exit(serve(Handler))
