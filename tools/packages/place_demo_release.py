#!/usr/bin/env python3
"""Places one release of a demo product in a HOME's per-user plug-in folders, as an earlier
installation by the application left it: each bundle of the product's package (made by
make_demo_packages.py) goes to HOME/Library/Audio/Plug-Ins/VST3 or .../Components with its
files' modes, Info.plist and version marker as in the package.

Usage:
  place_demo_release.py --releases DIR --product ID --version VERSION --home HOME

DIR is the packages' folder (its index.json names the file and digest of each release; the
package is checked against the digest first). A bundle already in its folder is left as it
is (a newer installation is never replaced). Prints one line per bundle.
"""

import argparse
import json
import os
import shutil
import sys
import tempfile
import zipfile

from make_demo_packages import digest

FOLDERS = {".vst3": "VST3", ".component": "Components"}


def release_of(releases, product, version):
    with open(os.path.join(releases, "index.json"), encoding="utf-8") as f:
        index = json.load(f)["products"]
    if product not in index:
        raise SystemExit(f"place: no product {product} in {releases}/index.json")
    for release in index[product]["releases"]:
        if release["version"] == version:
            return release
    raise SystemExit(f"place: no release {version} of {product} in {releases}/index.json")


def checked_package(releases, release):
    path = os.path.join(releases, release["file"])
    if digest(path) != release["sha256"]:
        raise SystemExit(f"place: {path} does not match its digest in index.json")
    return path


def extract(package, into):
    """Extracts the package into `into` with the modes its entries carry; answers the names of
    its top-level bundles."""
    bundles = []
    with zipfile.ZipFile(package) as archive:
        for entry in archive.infolist():
            target = archive.extract(entry, into)
            mode = (entry.external_attr >> 16) & 0o7777
            if mode:
                os.chmod(target, mode)
            top = entry.filename.split("/", 1)[0]
            if top not in bundles:
                bundles.append(top)
    return bundles


def place(releases, product, version, home):
    release = release_of(releases, product, version)
    package = checked_package(releases, release)
    root = os.path.join(home, "Library", "Audio", "Plug-Ins")
    lines = []
    with tempfile.TemporaryDirectory(prefix=".mirl-place-", dir=home) as work:
        for bundle in extract(package, work):
            folder = FOLDERS.get(os.path.splitext(bundle)[1])
            if folder is None:
                continue
            destination = os.path.join(root, folder, bundle)
            if os.path.lexists(destination):
                lines.append(f"place: {destination} is there already; left as it is")
                continue
            os.makedirs(os.path.dirname(destination), exist_ok=True)
            shutil.move(os.path.join(work, bundle), destination)
            lines.append(f"place: {product} {version} in {destination}")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--releases", required=True)
    parser.add_argument("--product", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--home", required=True)
    args = parser.parse_args()
    os.makedirs(args.home, exist_ok=True)
    for line in place(args.releases, args.product, args.version, args.home):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
