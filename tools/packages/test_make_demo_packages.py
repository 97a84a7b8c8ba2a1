#!/usr/bin/env python3
"""The demo's release packages: true digests and sizes, bundles as the scan reads them, the
same bytes from build to build, and served whole by the release server."""

import hashlib
import json
import os
import plistlib
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import urllib.request
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
MAKER = os.path.join(HERE, "make_demo_packages.py")
SERVER = os.path.join(HERE, "..", "servers", "release_server.py")
PLACE = os.path.join(HERE, "place_demo_release.py")

PRODUCTS = {
    "products": [
        {"id": "quorrel", "name": "Quorrel", "versions": ["1.0.0", "2.1.0"], "stable": "2.1.0",
         "beta": "2.2.0-beta.1", "kib": 600, "plist_versions": {"2.1.0": "2.1"}},
        {"id": "tesquin", "name": "Tesquin", "versions": ["1.0.0"], "stable": "1.0.0", "kib": 64},
    ]
}


def make(out, *extra):
    spec = os.path.join(out, "products.json")
    with open(spec, "w", encoding="utf-8") as f:
        json.dump(PRODUCTS, f)
    subprocess.run([sys.executable, MAKER, "--products", spec, "--out", out, *extra], check=True)
    with open(os.path.join(out, "index.json"), encoding="utf-8") as f:
        return json.load(f)


class DemoPackages(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.out = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def test_index_holds_true_digests_and_sizes(self):
        index = make(self.out)
        quorrel = index["products"]["quorrel"]
        self.assertEqual([r["version"] for r in quorrel["releases"]], ["1.0.0", "2.1.0", "2.2.0-beta.1"])
        for product in index["products"].values():
            for r in product["releases"]:
                with open(os.path.join(self.out, r["file"]), "rb") as f:
                    data = f.read()
                self.assertEqual(hashlib.sha256(data).hexdigest(), r["sha256"])
                self.assertEqual(len(data), r["size_bytes"])
        # Large enough that a download reports progress more than once (every 256 KiB).
        self.assertGreater(quorrel["releases"][0]["size_bytes"], 2 * 262144)

    def test_bundles_carry_version_identifier_and_executable(self):
        make(self.out)
        with zipfile.ZipFile(os.path.join(self.out, "quorrel-2.1.0.zip")) as z:
            names = z.namelist()
            for ext, kind in (("vst3", "vst3"), ("component", "audiounit")):
                plist = plistlib.loads(z.read(f"Quorrel.{ext}/Contents/Info.plist"))
                self.assertEqual(plist["CFBundleShortVersionString"], "2.1")
                self.assertEqual(plist["CFBundleIdentifier"], f"com.kestrune.quorrel.{kind}")
                marker = z.read(f"Quorrel.{ext}/Contents/kestrune-mirl-version.txt").decode()
                self.assertEqual(marker.strip(), "2.1")
                info = z.getinfo(f"Quorrel.{ext}/Contents/MacOS/Quorrel")
                self.assertEqual(info.create_system, 3)
                self.assertEqual(stat.S_IMODE(info.external_attr >> 16), 0o755)
            tops = {n.split("/")[0] for n in names}
            self.assertEqual(tops, {"Quorrel.vst3", "Quorrel.component"})
        with zipfile.ZipFile(os.path.join(self.out, "quorrel-1.0.0.zip")) as z:
            self.assertEqual(plistlib.loads(z.read("Quorrel.vst3/Contents/Info.plist"))["CFBundleShortVersionString"], "1.0.0")
            self.assertIsNone(z.testzip())

    def test_same_bytes_on_every_build(self):
        first = make(self.out)
        with tempfile.TemporaryDirectory() as other:
            second = make(other)
        self.assertEqual(first, second)

    def test_install_answers_point_at_the_release_server(self):
        index = make(self.out, "--base-url", "http://127.0.0.1:1/")
        with open(os.path.join(self.out, "releases.json"), encoding="utf-8") as f:
            releases = json.load(f)
        self.assertEqual(set(releases), {"quorrel", "tesquin"})
        beta = releases["quorrel"]["beta"]
        self.assertEqual(beta["url"], "http://127.0.0.1:1/files/quorrel-2.2.0-beta.1.zip")
        self.assertEqual(beta["version"], "2.2.0-beta.1")
        self.assertEqual(releases["quorrel"]["stable"]["sha256"], index["products"]["quorrel"]["releases"][1]["sha256"])
        self.assertNotIn("beta", releases["tesquin"])
        # Written again later for another port, from the index alone.
        subprocess.run([sys.executable, MAKER, "--releases-from", self.out, "--base-url", "http://127.0.0.1:2"], check=True)
        with open(os.path.join(self.out, "releases.json"), encoding="utf-8") as f:
            self.assertTrue(json.load(f)["tesquin"]["stable"]["url"].startswith("http://127.0.0.1:2/files/"))
        elsewhere = os.path.join(self.out, "backend-data", "releases.json")
        subprocess.run([sys.executable, MAKER, "--releases-from", self.out, "--base-url", "http://127.0.0.1:3",
                        "--releases-out", elsewhere], check=True)
        with open(elsewhere, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["quorrel"]["beta"]["url"], "http://127.0.0.1:3/files/quorrel-2.2.0-beta.1.zip")

    def test_an_older_release_placed_as_the_application_leaves_it(self):
        make(self.out)
        home = os.path.join(self.out, "home")

        def place(version):
            return subprocess.run([sys.executable, PLACE, "--releases", self.out, "--product", "quorrel",
                                   "--version", version, "--home", home], capture_output=True, text=True)

        self.assertEqual(place("1.0.0").returncode, 0)
        root = os.path.join(home, "Library", "Audio", "Plug-Ins")
        for folder, ext in (("VST3", "vst3"), ("Components", "component")):
            bundle = os.path.join(root, folder, f"Quorrel.{ext}", "Contents")
            with open(os.path.join(bundle, "Info.plist"), "rb") as f:
                self.assertEqual(plistlib.load(f)["CFBundleShortVersionString"], "1.0.0")
            with open(os.path.join(bundle, "kestrune-mirl-version.txt"), encoding="utf-8") as f:
                self.assertEqual(f.read().strip(), "1.0.0")
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(bundle, "MacOS", "Quorrel")).st_mode), 0o755)
        self.assertEqual(sorted(os.listdir(home)), ["Library"], "no work folder left behind")
        # A bundle already there is never replaced; an unknown version and a package that does
        # not match its digest are refused.
        again = place("2.1.0")
        self.assertEqual((again.returncode, again.stdout.count("left as it is")), (0, 2), again.stdout)
        with open(os.path.join(root, "VST3", "Quorrel.vst3", "Contents", "Info.plist"), "rb") as f:
            self.assertEqual(plistlib.load(f)["CFBundleShortVersionString"], "1.0.0")
        self.assertNotEqual(place("9.9.9").returncode, 0)
        shutil.rmtree(root)
        with open(os.path.join(self.out, "quorrel-1.0.0.zip"), "ab") as f:
            f.write(b"x")
        refused = place("1.0.0")
        self.assertIn("digest", refused.stderr)
        self.assertFalse(os.path.exists(root))

    def test_release_server_serves_a_package_whole(self):
        index = make(self.out)
        server = subprocess.Popen([sys.executable, SERVER, "--root", self.out], stdout=subprocess.PIPE, text=True)
        try:
            port = int(server.stdout.readline().split()[1])
            release = index["products"]["quorrel"]["releases"][1]
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/files/{release['file']}", timeout=30) as answer:
                body = answer.read()
                self.assertEqual(answer.headers["Content-Length"], str(release["size_bytes"]))
            self.assertEqual(hashlib.sha256(body).hexdigest(), release["sha256"])
        finally:
            server.terminate()
            server.wait()


if __name__ == "__main__":
    unittest.main()
