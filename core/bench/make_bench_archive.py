#!/usr/bin/env python3
"""Writes the benchmark's package tree: a few large incompressible binaries and many small
compressible resources, about 200 MiB in about 3,000 files.

Usage: make_bench_archive.py FOLDER
"""
import os
import random
import sys


def main() -> None:
    root = os.path.join(sys.argv[1], "Bench.vst3", "Contents")
    rng = random.Random(7)
    binaries = os.path.join(root, "MacOS")
    os.makedirs(binaries, exist_ok=True)
    for i in range(4):
        with open(os.path.join(binaries, f"part{i}.bin"), "wb") as f:
            f.write(os.urandom(47 * 1024 * 1024))
        os.chmod(os.path.join(binaries, f"part{i}.bin"), 0o755)
    words = ["gain", "filter", "preset", "voice", "cutoff", "resonance", "delay", "reverb"]
    for i in range(3000):
        folder = os.path.join(root, "Resources", f"group{i % 30:02d}")
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(4 * 1024, 24 * 1024)
        text = []
        length = 0
        while length < size:
            line = f"{rng.choice(words)}={rng.randint(0, 1000)} {rng.choice(words)}\n"
            text.append(line)
            length += len(line)
        with open(os.path.join(folder, f"res{i:04d}.txt"), "w") as f:
            f.write("".join(text))


if __name__ == "__main__":
    main()
