#!/usr/bin/env python3
"""The demo's application update: the server's manifest, feed and signed build, and the demo
build's settings carrying the key made for it.

A real minisign key and a real certificate authority (openssl) are made in a temporary folder;
the server runs on loopback. Checks: the manifest offers the next version with an https release
page and notes in both languages; the feed names the build for both platform keys; the build
downloaded from it is the program with its marker and its signature verifies with the key
(minisign -V); once it has been sent, the manifest names the running version and the feed
answers 204. The settings generator puts the given key file in place of the profile's key, and
keeps the profile's key without one.
"""
import base64
import json
import os
import platform
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))


def run(*args, **kwargs):
    return subprocess.run(list(args), check=True, capture_output=True, **kwargs)


def make_certificates(folder):
    ca_key, ca, key, csr, cert = (os.path.join(folder, n) for n in ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem"))
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("openssl", "req", "-x509", *curve, "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=update demo test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", *curve, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w", encoding="ascii") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
        "-days", "2", "-extfile", ext)
    return ca, cert, key


class UpdateDemoTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="mirl-update-demo-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.public, self.secret = os.path.join(self.work, "key.pub"), os.path.join(self.work, "key.sec")
        run("minisign", "-G", "-W", "-f", "-p", self.public, "-s", self.secret)
        self.program = os.path.join(self.work, "kestrune-mirl")
        with open(self.program, "wb") as f:
            f.write(os.urandom(700_000))

    def test_offer_then_up_to_date(self):
        ca, cert, key = make_certificates(self.work)
        server = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "server.py"), "--executable", self.program, "--secret-key", self.secret,
             "--cert", cert, "--key", key, "--folder", os.path.join(self.work, "out"), "--version", "0.2.47",
             "--current", "0.2.46"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(server.wait, 10)
        self.addCleanup(server.terminate)
        line = server.stdout.readline().split()
        self.assertEqual(line[0], "PORT", line)
        origin = f"https://127.0.0.1:{line[1]}"
        context = ssl.create_default_context(cafile=ca)

        def get(path):
            with urllib.request.urlopen(origin + path, context=context, timeout=30) as answer:
                return answer.status, answer.read()

        status, body = get("/mirl/latest.json?t=1797555297")
        manifest = json.loads(body)
        self.assertEqual(status, 200)
        self.assertEqual(manifest["version"], "0.2.47")
        self.assertEqual(manifest["url"], f"{origin}/mirl/")
        self.assertTrue(manifest["notes"]["fr"][0] and manifest["notes"]["en"][0])
        # The notes speak to the application's users, as a release's notes do: nothing of the
        # demo, its key or how the build was made.
        for line in manifest["notes"]["fr"] + manifest["notes"]["en"]:
            self.assertNotRegex(line.lower(), r"d[ée]mo|cl[ée]|key|sign|build")
        self.assertEqual(get("/mirl/")[0], 200)

        status, body = get("/mirl/update-linux.json")
        feed = json.loads(body)
        self.assertEqual(feed["version"], "0.2.47")
        machine = platform.machine()
        entry = feed["platforms"][f"linux-{machine}-app"]
        self.assertEqual(feed["platforms"][f"linux-{machine}"], entry)

        status, build = get(entry["url"][len(origin):])
        self.assertEqual(status, 200)
        with open(self.program, "rb") as f:
            program = f.read()
        self.assertTrue(build.startswith(program) and build != program, "the program with its marker")
        downloaded, signature = os.path.join(self.work, "build"), os.path.join(self.work, "build.minisig")
        with open(downloaded, "wb") as f:
            f.write(build)
        with open(signature, "wb") as f:
            f.write(base64.b64decode(entry["signature"]))
        run("minisign", "-V", "-p", self.public, "-m", downloaded, "-x", signature)
        with open(downloaded, "ab") as f:
            f.write(b"x")
        refused = subprocess.run(["minisign", "-V", "-p", self.public, "-m", downloaded, "-x", signature],
                                 capture_output=True)
        self.assertNotEqual(refused.returncode, 0, "a changed build does not verify")

        # Sent in full: up to date.
        for _ in range(50):
            if json.loads(get("/mirl/latest.json")[1])["version"] == "0.2.46":
                break
            time.sleep(0.05)
        self.assertEqual(json.loads(get("/mirl/latest.json")[1])["version"], "0.2.46")
        self.assertEqual(get("/mirl/update-linux.json"), (204, b""))

    def test_settings_take_the_demo_key(self):
        generator = os.path.join(ROOT, "tools", "gen_settings.py")
        settings = os.path.join(ROOT, "config", "settings.json")
        header = os.path.join(self.work, "build_settings.hpp")
        with open(self.public, "rb") as f:
            demo_key = base64.b64encode(f.read()).decode()
        with open(settings, encoding="utf-8") as f:
            profile_key = json.load(f)["profiles"]["demo"]["updaterPublicKey"]
        run(sys.executable, generator, settings, "demo", header, self.public)
        with open(header, encoding="utf-8") as f:
            text = f.read()
        self.assertIn(f'kUpdaterPublicKey = "{demo_key}"', text)
        run(sys.executable, generator, settings, "demo", header)
        with open(header, encoding="utf-8") as f:
            self.assertIn(f'kUpdaterPublicKey = "{profile_key}"', f.read())
        bad = os.path.join(self.work, "bad.pub")
        with open(bad, "w", encoding="ascii") as f:
            f.write("not a key\n")
        self.assertNotEqual(subprocess.run([sys.executable, generator, settings, "demo", header, bad],
                                           capture_output=True).returncode, 0)


if __name__ == "__main__":
    unittest.main()
