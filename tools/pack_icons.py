#!/usr/bin/env python3
"""Packs the application's PNG icons into the macOS (icns) and Windows (ico) icon files.

Usage: pack_icons.py --icns OUT.icns --ico OUT.ico PNG...

Each PNG must be square, 8-bit RGBA; its size says where it goes. The PNG data is stored as it
is in both files (both formats accept PNG entries), so the three files show the same images.
"""
import argparse
import struct
import sys

# icns entry types that hold PNG data, by pixel size (ic13 is the 128-point image at 2x).
ICNS_TYPES = {16: [b"icp4"], 32: [b"icp5"], 64: [b"icp6"], 128: [b"ic07"], 256: [b"ic08", b"ic13"],
              512: [b"ic09", b"ic14"], 1024: [b"ic10"]}


def png_size(data, name):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise SystemExit(f"{name} is not a PNG")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if width != height or depth != 8 or colour != 6:
        raise SystemExit(f"{name} is not a square 8-bit RGBA image")
    return width


def icns(images):
    body = b""
    for size, data in images:
        for kind in ICNS_TYPES.get(size, []):
            body += kind + struct.pack(">I", 8 + len(data)) + data
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def ico(images):
    images = [(size, data) for size, data in images if size <= 256]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, payload = b"", b""
    for size, data in images:
        # A width or height of 0 stands for 256.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        payload += data
        offset += len(data)
    return header + entries + payload


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--icns", required=True)
    parser.add_argument("--ico", required=True)
    parser.add_argument("pngs", nargs="+")
    options = parser.parse_args()
    images = {}
    for name in options.pngs:
        with open(name, "rb") as f:
            data = f.read()
        images[png_size(data, name)] = data
    ordered = sorted(images.items())
    with open(options.icns, "wb") as f:
        f.write(icns(ordered))
    with open(options.ico, "wb") as f:
        f.write(ico(ordered))


if __name__ == "__main__":
    sys.exit(main())
