#!/usr/bin/env python3
"""The icns and ico files the build makes hold the application's PNG icons, each declared with
its true size, and nothing else.

Usage: icons_test.py ICNS ICO PNG...
"""
import struct
import sys

SIZES_OF_TYPES = {b"icp4": 16, b"icp5": 32, b"icp6": 64, b"ic07": 128, b"ic08": 256, b"ic13": 256,
                  b"ic09": 512, b"ic14": 512, b"ic10": 1024}


def png_width(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "an entry is not PNG data"
    width, height = struct.unpack(">II", data[16:24])
    assert width == height
    return width


def read_icns(data):
    assert data[:4] == b"icns", "not an icns file"
    assert struct.unpack(">I", data[4:8])[0] == len(data), "icns length"
    entries, pos = [], 8
    while pos < len(data):
        kind, length = data[pos:pos + 4], struct.unpack(">I", data[pos + 4:pos + 8])[0]
        assert length >= 8 and pos + length <= len(data), "icns entry length"
        entries.append((kind, data[pos + 8:pos + length]))
        pos += length
    return entries


def read_ico(data):
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    assert (reserved, kind) == (0, 1), "not an ico file"
    entries = []
    for i in range(count):
        width, height, colours, _, planes, bpp, size, offset = struct.unpack(
            "<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        assert (colours, planes, bpp) == (0, 1, 32)
        assert offset + size <= len(data), "ico entry outside the file"
        entries.append((width or 256, height or 256, data[offset:offset + size]))
    return entries


def main():
    icns_path, ico_path, pngs = sys.argv[1], sys.argv[2], sys.argv[3:]
    sources = {}
    for name in pngs:
        with open(name, "rb") as f:
            data = f.read()
        sources[png_width(data)] = data
    with open(icns_path, "rb") as f:
        icns = read_icns(f.read())
    with open(ico_path, "rb") as f:
        ico = read_ico(f.read())

    for kind, data in icns:
        assert kind in SIZES_OF_TYPES, kind
        assert sources.get(SIZES_OF_TYPES[kind]) == data, f"icns {kind} is not the {SIZES_OF_TYPES[kind]} px image"
    assert {SIZES_OF_TYPES[k] for k, _ in icns} == set(sources), "icns misses an image"
    for width, height, data in ico:
        assert width == height == png_width(data) and sources.get(width) == data, f"ico {width} px"
    assert sorted(w for w, _, _ in ico) == sorted(s for s in sources if s <= 256), "ico misses an image"
    print("icons test passed:", ", ".join(f"{s} px" for s in sorted(sources)))


if __name__ == "__main__":
    main()
