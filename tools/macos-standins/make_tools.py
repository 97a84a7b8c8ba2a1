#!/usr/bin/env python3
"""Writes the demo's folder of macOS tool stand-ins (see standins.py): one small program per
tool (pkgutil, osascript, installer, killall, open) that runs standins.py with its name, and
config.json with the signing team of the settings profile, the demo's release index and the
folder of the call logs (the tools folder itself).

Usage: make_tools.py --out DIR --settings config/settings.json --profile demo --releases INDEX
"""

import argparse
import json
import os
import shlex
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = ("pkgutil", "osascript", "installer", "killall", "open")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--out", "--settings", "--profile", "--releases"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    with open(args.settings, encoding="utf-8") as f:
        team = json.load(f)["profiles"][args.profile]["installerTeamId"]
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    config = os.path.join(out, "config.json")
    with open(config, "w", encoding="utf-8") as f:
        json.dump({"team": team, "releases": os.path.abspath(args.releases), "log": out}, f, indent=2)
        f.write("\n")
    script = os.path.join(HERE, "standins.py")
    for name in TOOLS:
        path = os.path.join(out, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\nexec {shlex.quote(sys.executable)} {shlex.quote(script)} {name} "
                    f"{shlex.quote(config)} \"$@\"\n")
        os.chmod(path, 0o755)
    return 0


if __name__ == "__main__":
    sys.exit(main())
