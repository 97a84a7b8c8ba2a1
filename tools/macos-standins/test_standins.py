#!/usr/bin/env python3
"""The demo's stand-ins of the macOS tools and its flat installer packages: a package that
libarchive reads as the xar archive it is, installed by the administrator script into the
home's Applications folder and started; unsigned packages, other scripts and payloads that
leave the install location refused without touching anything."""

import gzip
import hashlib
import json
import os
import plistlib
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "packages"))
import flat_package  # noqa: E402
sys.path.insert(0, HERE)
import standins  # noqa: E402

PRODUCTS = {"products": [{"id": "quay", "name": "Quay", "kind": "app", "bundle_id": "com.example.quay",
                          "versions": ["1.2.0"], "stable": "1.2.0", "kib": 16}]}


def script(package, name="Quay"):
    escape = lambda t: t.replace("\\", "\\\\").replace('"', '\\"')  # noqa: E731
    return (f'do shell script "/usr/sbin/installer -pkg " & quoted form of "{escape(package)}" & " -target /" '
            f'with prompt "Kestrune Mirl veut installer {escape(name)}." with administrator privileges')


def xar_with_toc(toc):
    """A xar archive whose table of contents is TOC, its checksum right."""
    packed = zlib.compress(toc)
    return (flat_package.HEADER.pack(flat_package.XAR_MAGIC, flat_package.HEADER.size, 1, len(packed), len(toc),
                                     flat_package.SHA1) + packed + hashlib.sha1(packed).digest())


class Standins(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="mirl-standins-")
        self.releases, self.tools, self.home = (os.path.join(self.tmp, n) for n in ("releases", "tools", "home"))
        os.makedirs(self.home)
        spec = os.path.join(self.tmp, "products.json")
        with open(spec, "w", encoding="utf-8") as f:
            json.dump(PRODUCTS, f)
        subprocess.run([sys.executable, os.path.join(ROOT, "tools/packages/make_demo_packages.py"), "--products", spec,
                        "--out", self.releases], check=True)
        subprocess.run([sys.executable, os.path.join(HERE, "make_tools.py"), "--out", self.tools, "--settings",
                        os.path.join(ROOT, "config/settings.json"), "--profile", "demo",
                        "--releases", os.path.join(self.releases, "index.json")], check=True)
        # A package path with a quote and a backslash, as the application escapes it.
        self.package = os.path.join(self.tmp, 'dl "x\\y', "quay.pkg")
        os.makedirs(os.path.dirname(self.package))
        shutil.copy(os.path.join(self.releases, "quay-1.2.0.pkg"), self.package)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def tool(self, name, *args, **env):
        return subprocess.run([os.path.join(self.tools, name), *args], capture_output=True, text=True,
                              env=dict(os.environ, HOME=self.home, DISPLAY="", **env), timeout=30)

    def test_package_is_a_xar_archive_with_the_bundle_in_its_payload(self):
        listed = subprocess.run(["bsdtar", "-tf", self.package], capture_output=True, text=True, check=True).stdout
        self.assertEqual(listed.split(), ["PackageInfo", "Payload"])
        files = flat_package.read_package(self.package)
        self.assertEqual(flat_package.package_identity(files), ("com.example.quay.pkg", "1.2.0", "/Applications"))
        payload = subprocess.run(["bsdtar", "-tvf", "-"], input=gzip.decompress(files["Payload"]),
                                 capture_output=True, check=True).stdout.decode()
        self.assertIn("./Quay.app/Contents/MacOS/Quay", payload)
        self.assertRegex(payload, r"-rwxr-xr-x .*\./Quay\.app/Contents/MacOS/Quay")

    def test_signed_package_installs_into_home_applications_and_opens(self):
        signed = self.tool("pkgutil", "--check-signature", self.package)
        self.assertEqual(signed.returncode, 0, signed)
        self.assertIn("Developer ID Installer: Kestrune Audio (TESTTEAM01)", signed.stdout)
        done = self.tool("osascript", "-e", script(self.package))
        self.assertEqual(done.returncode, 0, done)
        bundle = os.path.join(self.home, "Applications", "Quay.app")
        executable = os.path.join(bundle, "Contents", "MacOS", "Quay")
        self.assertTrue(os.stat(executable).st_mode & stat.S_IXUSR)
        self.assertEqual(os.listdir(os.path.join(self.home, "Applications")), ["Quay.app"])
        # Installing again replaces the bundle whole.
        with open(os.path.join(bundle, "stale"), "w") as f:
            f.write("x")
        self.assertEqual(self.tool("osascript", "-e", script(self.package)).returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(bundle, "stale")))
        # open by path and by identifier start the bundle's executable.
        self.assertEqual(self.tool("open", bundle).returncode, 0)
        self.assertEqual(self.tool("open", "-g", "-b", "com.example.quay").returncode, 0)
        self.assertNotEqual(self.tool("open", "-g", "-b", "com.example.other").returncode, 0)
        launches = os.path.join(self.tools, "launches.log")
        for _ in range(50):
            with open(os.path.join(self.tools, "launched.log"), encoding="utf-8") as f:
                if f.read().count("Quay 1.2.0 is running") == 2:
                    break
            time.sleep(0.1)
        with open(launches, encoding="utf-8") as f:
            self.assertEqual([json.loads(line)["bundle"] for line in f], [bundle, bundle])

    def test_a_demo_keeps_its_logs_and_stops_what_open_started(self):
        # An application that keeps running, as a real one does.
        bundle = os.path.join(self.home, "Applications", "Slow.app")
        os.makedirs(os.path.join(bundle, "Contents", "MacOS"))
        with open(os.path.join(bundle, "Contents", "Info.plist"), "wb") as f:
            plistlib.dump({"CFBundleExecutable": "Slow", "CFBundleIdentifier": "com.example.slow"}, f)
        executable = os.path.join(bundle, "Contents", "MacOS", "Slow")
        with open(executable, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\nsleep 300 & wait\n")
        os.chmod(executable, 0o755)
        state = os.path.join(self.tmp, "state", "macos-tools")
        for opened in ([bundle], ["-g", "-b", "com.example.slow"]):
            self.assertEqual(self.tool("open", *opened, MIRL_MACOS_TOOLS_LOG=state).returncode, 0)
        # Every log is the demo's, none in the tools folder the build wrote.
        with open(os.path.join(state, "open.log"), encoding="utf-8") as f:
            self.assertEqual([json.loads(line) for line in f], [[bundle], ["-g", "-b", "com.example.slow"]])
        self.assertEqual(sorted(n for n in os.listdir(self.tools) if n.endswith(".log")), [])
        with open(os.path.join(state, "launches.log"), encoding="utf-8") as f:
            launched = [json.loads(line)["pid"] for line in f]
        self.assertEqual(len(launched), 2)
        # A process that only has the id of a recorded start is someone else's: left alone.
        bystander = subprocess.Popen(["sleep", "300"], start_new_session=True)
        try:
            with open(os.path.join(state, "launches.log"), "a", encoding="utf-8") as f:
                f.write(json.dumps({"bundle": bundle, "pid": bystander.pid,
                                    "start": standins.started_at(bystander.pid) + 1}) + "\n")
            for pid in launched:
                self.assertIsNotNone(standins.started_at(pid), f"the application {pid} runs")
            subprocess.run([sys.executable, os.path.join(HERE, "standins.py"), "--stop-launched", state], check=True,
                           timeout=60)
            self.assertEqual([pid for pid in launched if standins.started_at(pid) is not None], [])
            # Their children went with them (each application's whole process group).
            # Their children went with them (each application's whole process group; what is
            # left waits for its parent to collect it).
            states = subprocess.run(["ps", "-o", "stat=", "--sid", ",".join(map(str, launched))], capture_output=True,
                                    text=True).stdout.split()
            self.assertEqual([state for state in states if not state.startswith("Z")], [])
            self.assertIsNone(bystander.poll())
        finally:
            bystander.kill()
            bystander.wait()

    def test_refusals_leave_everything_alone(self):
        # Not one of the demo's releases: unsigned.
        other = os.path.join(self.tmp, "other.pkg")
        with open(self.package, "rb") as f, open(other, "wb") as g:
            g.write(f.read() + b"\0")
        refused = self.tool("pkgutil", "--check-signature", other)
        self.assertEqual((refused.returncode, "no signature" in refused.stdout), (1, True))
        # Any other administrator script is refused.
        rm = self.tool("osascript", "-e", 'do shell script "/bin/rm -rf /tmp/x" with administrator privileges')
        self.assertNotEqual(rm.returncode, 0)
        # A payload that leaves the install location installs nothing.
        evil = os.path.join(self.tmp, "evil.pkg")
        flat_package.make_package(evil, identifier="x", version="1", location="/Applications", bundle="../../escape",
                                  files=[("Contents/", 0o755, b"")])
        failed = self.tool("osascript", "-e", script(evil))
        self.assertEqual(failed.returncode, 1)
        self.assertIn("leaves the install location", failed.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "escape")))
        self.assertEqual(os.listdir(os.path.join(self.home, "Applications")), [])

    def test_a_damaged_package_is_refused_in_one_line(self):
        with open(self.package, "rb") as f:
            good = f.read()
        flipped = bytearray(good)
        flipped[200:208] = b"\xff" * 8
        info = flat_package.package_info("x", "1", "/Applications", "./Q.app", "x", 1, 0)
        payload = gzip.compress(b"070707" + b"z" * 70)  # a cpio header whose fields are no numbers
        cases = [
            ("bytes changed in the table of contents", bytes(flipped), "damaged table of contents: "),
            ("a table of contents that is no XML", xar_with_toc(b"<xar><toc>"), "damaged table of contents: "),
            ("no <toc>", xar_with_toc(b"<xar/>"), "damaged table of contents: no <toc>"),
            ("a checksum without its place", xar_with_toc(b"<xar><toc><checksum/></toc></xar>"),
             "damaged table of contents: no number in <offset>"),
            ("a PackageInfo that is no XML", flat_package._xar([("PackageInfo", b"<pkg-info"), ("Payload", b"")]),
             "damaged PackageInfo: "),
            ("a payload that is no cpio archive", flat_package._xar([("PackageInfo", info), ("Payload", payload)]),
             "the payload is not a cpio archive"),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                with open(self.package, "wb") as f:
                    f.write(data)
                failed = self.tool("osascript", "-e", script(self.package))
                self.assertEqual(failed.returncode, 1)
                self.assertEqual(failed.stdout, "")
                self.assertTrue(failed.stderr.startswith(
                    "installer: Error - the package quay.pkg could not be installed: " + message), failed.stderr)
                self.assertEqual(failed.stderr.count("\n"), 1, failed.stderr)
                checked = self.tool("pkgutil", "--check-signature", self.package)
                self.assertEqual((checked.returncode, checked.stdout, checked.stderr),
                                 (1, 'Package "quay.pkg":\n   Status: no signature\n', ""))
                self.assertFalse(os.path.exists(os.path.join(self.home, "Applications", "Q.app")))


if __name__ == "__main__":
    unittest.main()
