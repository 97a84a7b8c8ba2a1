#!/usr/bin/env python3
"""The application's own executable, as a self-update must replace and restart it.

Started directly and through a copy of the dynamic loader (where /proc/self/exe names the
loader copy), the probe resolves its own file both times, and the restart's command line is
that file alone: the first start's arguments are not handed on.
"""
import os
import shutil
import subprocess
import sys
import tempfile


def loader_of(program):
    """The dynamic loader that the program names (PT_INTERP)."""
    out = subprocess.run(["readelf", "-l", program], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if "Requesting program interpreter:" in line:
            return line.split(":", 1)[1].strip().rstrip("]").strip()
    raise AssertionError("no program interpreter in " + program)


def main():
    probe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="mirl-own-exe-")
    try:
        installed = os.path.join(work, "app", "kestrune-mirl")
        os.makedirs(os.path.dirname(installed))
        shutil.copy2(probe, installed)
        loader_copy = os.path.join(work, "ld.so")
        shutil.copy2(loader_of(probe), loader_copy)

        for command in ([installed, "kestrunemirl://auth?code=x", "--automation"],
                        [loader_copy, installed, "kestrunemirl://auth?code=x", "--automation"]):
            done = subprocess.run(command, capture_output=True, text=True, timeout=30)
            assert done.returncode == 0, (command, done.stderr)
            assert done.stdout.splitlines() == [installed, installed], (command, done.stdout)

        print("own executable test passed")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
