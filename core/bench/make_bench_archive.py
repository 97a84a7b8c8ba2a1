#!/usr/bin/env python3
"""Writes one of the benchmark's package trees, Bench.vst3 in FOLDER.

Shapes:
  small  20,000 small compressible resources (1-8 KiB) in 400 folders, about 87 MiB
  large  3 binaries of 100 MiB each, half incompressible and half compressible
  mix    4 incompressible binaries of 47 MiB and 3,000 compressible resources of 4-24 KiB,
         about 200 MiB

Usage: make_bench_archive.py SHAPE FOLDER
"""
import os
import random
import sys

WORDS = ["gain", "filter", "preset", "voice", "cutoff", "resonance", "delay", "reverb"]


def text(rng, size):
    lines = []
    length = 0
    while length < size:
        line = f"{rng.choice(WORDS)}={rng.randint(0, 1000)} {rng.choice(WORDS)}\n"
        lines.append(line)
        length += len(line)
    return "".join(lines)


def resources(root, rng, count, folders, low, high):
    for i in range(count):
        folder = os.path.join(root, "Resources", f"group{i % folders:03d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"res{i:05d}.txt"), "w") as f:
            f.write(text(rng, rng.randint(low, high)))


def binary(path, size, compressible, rng):
    """Writes `size` bytes in 1 MiB pieces, every other one compressible when asked."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    piece = 1024 * 1024
    pool = [text(rng, piece).encode()[:piece] for _ in range(8)] if compressible else []
    with open(path, "wb") as f:
        for i in range(size // piece):
            f.write(pool[i % len(pool)] if compressible and i % 2 == 0 else os.urandom(piece))
    os.chmod(path, 0o755)


def main() -> None:
    shape, folder = sys.argv[1], sys.argv[2]
    root = os.path.join(folder, "Bench.vst3", "Contents")
    rng = random.Random(7)
    if shape == "small":
        resources(root, rng, 20000, 400, 1024, 8 * 1024)
    elif shape == "large":
        for i in range(3):
            binary(os.path.join(root, "MacOS", f"part{i}.bin"), 100 * 1024 * 1024, True, rng)
    elif shape == "mix":
        for i in range(4):
            binary(os.path.join(root, "MacOS", f"part{i}.bin"), 47 * 1024 * 1024, False, rng)
        resources(root, rng, 3000, 30, 4 * 1024, 24 * 1024)
    else:
        sys.exit(f"unknown shape {shape}")


if __name__ == "__main__":
    main()
