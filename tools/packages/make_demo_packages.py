#!/usr/bin/env python3
"""Makes the demo's release packages: for a plug-in, real ZIP archives holding a VST3 bundle
and an Audio Unit bundle per product version; for an application ("kind": "app"), a flat
installer package (ID-VERSION.pkg, see flat_package.py) installing its application bundle
into /Applications, as the maker ships them.

Usage:
  make_demo_packages.py --products demo-products.json --out DIR [--base-url URL]

Writes into DIR one package per product and version (ID-VERSION.zip) and index.json:
  {"products": {ID: {"name": NAME, "releases": [{"version", "file", "sha256",
   "size_bytes"}], "stable": VERSION, "beta": VERSION or null}}}
With --base-url (the release server's address, e.g. http://127.0.0.1:8123) it also writes
releases.json, the backend stand-in's install answers by product id and channel:
  {ID: {"stable": {"version", "url", "sha256", "size_bytes"}, "beta": {...}}}
where url is BASE/files/FILE (the release server's route). The same file can be written
later from index.json alone with --releases-from DIR --base-url URL [--releases-out FILE]
(the demo does so once its release server listens).

A product's "pace" ({"chunk": BYTES, "pause_ms": MS}) makes the release server send its
package in pieces with pauses (its url carries them), so that a download takes long enough
on loopback for its progress to show.

An application bundle holds Contents/Info.plist (package type APPL, its bundle identifier
"bundle_id"), an executable Contents/MacOS/NAME (a shell script that shows a small window
naming the application and its version, with xmessage when there is one, and else prints
that line) and a resource file of pseudo-random bytes of "kib" KiB.

Each plug-in bundle holds Contents/Info.plist (XML, with CFBundleShortVersionString,
CFBundleIdentifier, CFBundleName), the version marker Contents/kestrune-mirl-version.txt,
an executable Contents/MacOS/NAME (mode 755) whose bytes are pseudo-random, seeded by the
product and version so that every build makes the same archives, and a resource file.
Entries carry a fixed date, so the packages' SHA-256 are stable from build to build.
"""

import argparse
import hashlib
import json
import os
import sys
import zipfile
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flat_package  # noqa: E402

DATE = (2026, 1, 1, 0, 0, 0)
FORMATS = (("vst3", "BNDL", "vst3"), ("component", "BNDL", "audiounit"))


def info_plist(name, ident, version, package_type="BNDL"):
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
        '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
        '<plist version="1.0">\n<dict>\n'
        f"\t<key>CFBundleExecutable</key>\n\t<string>{escape(name)}</string>\n"
        f"\t<key>CFBundleIdentifier</key>\n\t<string>{escape(ident)}</string>\n"
        f"\t<key>CFBundleName</key>\n\t<string>{escape(name)}</string>\n"
        f"\t<key>CFBundlePackageType</key>\n\t<string>{package_type}</string>\n"
        f"\t<key>CFBundleShortVersionString</key>\n\t<string>{escape(version)}</string>\n"
        f"\t<key>CFBundleVersion</key>\n\t<string>{escape(version)}</string>\n"
        "</dict>\n</plist>\n"
    ).encode("utf-8")


def pseudo_random(seed, size):
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(f"{seed}/{counter}".encode()).digest()
        counter += 1
    return bytes(out[:size])


def add(archive, name, data, mode):
    info = zipfile.ZipInfo(name, date_time=DATE)
    info.create_system = 3
    if name.endswith("/"):
        info.external_attr = (0o040755 << 16) | 0x10
        archive.writestr(info, b"")
        return
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = (0o100000 | mode) << 16
    archive.writestr(info, data)


def make_package(path, product, version):
    name = product["name"]
    bundle_version = product.get("plist_versions", {}).get(version, version)
    size = int(product.get("kib", 512)) * 1024
    with zipfile.ZipFile(path, "w") as archive:
        for ext, _, kind in FORMATS:
            bundle = f"{name}.{ext}/"
            ident = f"com.kestrune.{product['id']}.{kind}"
            add(archive, bundle, b"", 0)
            add(archive, bundle + "Contents/", b"", 0)
            add(archive, bundle + "Contents/Info.plist", info_plist(name, ident, bundle_version), 0o644)
            add(archive, bundle + "Contents/kestrune-mirl-version.txt", (bundle_version + "\n").encode(), 0o644)
            add(archive, bundle + "Contents/MacOS/", b"", 0)
            binary = pseudo_random(f"{product['id']}/{version}/{ext}", size // 2)
            add(archive, bundle + f"Contents/MacOS/{name}", binary, 0o755)
            add(archive, bundle + "Contents/Resources/", b"", 0)
            add(archive, bundle + "Contents/Resources/presets.txt",
                f"{name} {version}: factory presets\n".encode(), 0o644)


APP_EXECUTABLE = """#!/bin/sh
# {name} {version}, as the Kestrune Mirl demo installs it: shows that it runs.
text="{name} {version} is running (Kestrune Mirl demo)."
if command -v xmessage >/dev/null 2>&1 && [ -n "$DISPLAY" ]; then
  exec xmessage -center -title "{name}" "$text"
fi
echo "$text"
"""


def make_app_package(path, product, version):
    name = product["name"]
    size = int(product.get("kib", 512)) * 1024
    files = [
        ("Contents/", 0o755, b""),
        ("Contents/Info.plist", 0o644, info_plist(name, product["bundle_id"], version, "APPL")),
        ("Contents/MacOS/", 0o755, b""),
        (f"Contents/MacOS/{name}", 0o755, APP_EXECUTABLE.format(name=name, version=version).encode()),
        ("Contents/Resources/", 0o755, b""),
        ("Contents/Resources/content.bin", 0o644, pseudo_random(f"{product['id']}/{version}/app", size)),
    ]
    flat_package.make_package(path, identifier=f"{product['bundle_id']}.pkg", version=version,
                              location="/Applications", bundle=f"{name}.app", files=files)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(65536), b""):
            h.update(chunk)
    return h.hexdigest()


def releases_for(index, base_url):
    base = base_url.rstrip("/")
    answers = {}
    for pid, product in index["products"].items():
        by_version = {r["version"]: r for r in product["releases"]}
        channels = {}
        for channel in ("stable", "beta"):
            version = product.get(channel)
            if version and version in by_version:
                r = by_version[version]
                pace = product.get("pace")
                query = f"?chunk={int(pace['chunk'])}&pause_ms={int(pace['pause_ms'])}" if pace else ""
                channels[channel] = {"version": version, "url": f"{base}/files/{r['file']}{query}",
                                     "sha256": r["sha256"], "size_bytes": r["size_bytes"]}
        answers[pid] = channels
    return answers


def write_json(path, value):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=2, sort_keys=True)
        f.write("\n")
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--products")
    parser.add_argument("--out")
    parser.add_argument("--base-url")
    parser.add_argument("--releases-from", metavar="DIR")
    parser.add_argument("--releases-out", metavar="FILE", help="where releases.json goes (default: beside index.json)")
    args = parser.parse_args()

    if args.releases_from:
        if not args.base_url:
            parser.error("--releases-from needs --base-url")
        with open(os.path.join(args.releases_from, "index.json"), encoding="utf-8") as f:
            index = json.load(f)
        out = args.releases_out or os.path.join(args.releases_from, "releases.json")
        os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
        write_json(out, releases_for(index, args.base_url))
        return 0

    if not args.products or not args.out:
        parser.error("--products and --out are needed")
    with open(args.products, encoding="utf-8") as f:
        products = json.load(f)["products"]
    os.makedirs(args.out, exist_ok=True)
    index = {"products": {}}
    for product in products:
        versions = list(product["versions"])
        for channel in ("stable", "beta"):
            if product.get(channel) and product[channel] not in versions:
                versions.append(product[channel])
        releases = []
        app = product.get("kind") == "app"
        for version in versions:
            file = f"{product['id']}-{version}.{'pkg' if app else 'zip'}"
            path = os.path.join(args.out, file)
            (make_app_package if app else make_package)(path, product, version)
            releases.append({"version": version, "file": file, "sha256": digest(path),
                             "size_bytes": os.path.getsize(path)})
        index["products"][product["id"]] = {
            "name": product["name"], "releases": releases,
            "stable": product.get("stable"), "beta": product.get("beta"),
        }
        if app:
            index["products"][product["id"]]["kind"] = "app"
        if product.get("pace"):
            index["products"][product["id"]]["pace"] = product["pace"]
    made = {r["file"] for p in index["products"].values() for r in p["releases"]}
    for old in os.listdir(args.out):
        if old.endswith((".zip", ".pkg")) and old not in made:
            os.remove(os.path.join(args.out, old))  # a package of an earlier product list
    write_json(os.path.join(args.out, "index.json"), index)
    if args.base_url:
        write_json(os.path.join(args.out, "releases.json"), releases_for(index, args.base_url))
    return 0


if __name__ == "__main__":
    sys.exit(main())
