#!/usr/bin/env python3
"""Stand-ins of the macOS tools that Kestrune Mirl runs, for the demo on Linux.

make_tools.py writes a folder of small programs named as the tools (pkgutil, osascript,
installer, killall, open), each running this file with the tool's name and the folder's
config.json: {"team": the signing team the build accepts, "releases": the demo's index.json,
"log": the folder of the call logs}. The environment's MIRL_MACOS_TOOLS_LOG names another
folder for the logs (scripts/run gives the demo's state folder, so that every demo keeps its
own). Every call is logged, its argument list a JSON line in LOG/NAME.log, and answered as the
tool would:

  pkgutil --check-signature PKG   a well-formed flat package whose SHA-256 is one of the demo's
                                  application releases is reported signed by a Developer ID
                                  Installer certificate of the team; any other file as unsigned
                                  (exit 1). No cryptographic signature is checked.
  osascript -e SCRIPT             the administrator script that runs /usr/sbin/installer on a
                                  package: the prompt is taken as granted (no password is asked)
                                  and the installer stand-in runs; any other script fails as a
                                  refused one does.
  installer -pkg PKG -target /    unpacks the package's Payload into its install location, with
                                  /Applications taken as the Applications folder of HOME (the
                                  demo's home): an application bundle there is replaced whole.
  open PATH | open -g -b ID       starts the application bundle's executable (found by path,
                                  or by bundle identifier in HOME/Applications) in a session of
                                  its own, not waited for; LOG/launches.log records each start
                                  with its process id and start time.
  killall ARGS                    only logged.

`standins.py --stop-launched LOG` ends every application started by `open` (with LOG as its
log folder) that still runs: scripts/run does when the demo stops.
"""

import json
import os
import plistlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "packages"))
import flat_package  # noqa: E402
from make_demo_packages import digest  # noqa: E402

INSTALLER_SCRIPT = re.compile(
    r'do shell script "/usr/sbin/installer -pkg " & quoted form of "((?:[^"\\]|\\.)*)" & " -target /" '
    r'with prompt "((?:[^"\\]|\\.)*)" with administrator privileges', re.S)


def unescape(text):
    return re.sub(r"\\(.)", r"\1", text, flags=re.S)


def applications_folder():
    return os.path.join(os.environ.get("HOME") or ".", "Applications")


def pkgutil(config, args):
    if len(args) != 2 or args[0] != "--check-signature":
        print("usage: pkgutil --check-signature PKG", file=sys.stderr)
        return 1
    path = args[1]
    name = os.path.basename(path)
    try:
        flat_package.read_package(path)
        with open(config["releases"], encoding="utf-8") as f:
            index = json.load(f)["products"]
        known = {r["sha256"] for p in index.values() if p.get("kind") == "app" for r in p["releases"]}
        signed = digest(path) in known
    except (OSError, ValueError, KeyError, flat_package.PackageError):
        signed = False
    if not signed:
        print(f'Package "{name}":\n   Status: no signature')
        return 1
    print(f'Package "{name}":\n'
          "   Status: signed by a developer certificate issued by Apple for distribution\n"
          "   Signed with a trusted timestamp on: 2026-01-01 00:00:00 +0000\n"
          "   Certificate Chain:\n"
          f"    1. Developer ID Installer: Kestrune Audio ({config['team']})\n"
          "       Expires: 2031-01-01 00:00:00 +0000\n"
          "    2. Developer ID Certification Authority\n"
          "    3. Apple Root CA")
    return 0


def installer(config, args):
    if len(args) != 4 or args[0] != "-pkg" or args[2] != "-target" or args[3] != "/":
        print("installer: usage: installer -pkg PKG -target /", file=sys.stderr)
        return 1
    log(config, "installer", args)
    path = args[1]
    try:
        files = flat_package.read_package(path)
        identifier, _, location = flat_package.package_identity(files)
        if location.rstrip("/") != "/Applications":
            raise flat_package.PackageError(f"install location {location} is not /Applications")
        destination = applications_folder()
        os.makedirs(destination, exist_ok=True)
        # Unpacked beside the destination first, then each top-level item replaces its old copy.
        with tempfile.TemporaryDirectory(dir=destination, prefix=".installing-") as work:
            placed = flat_package.extract_payload(files, work)
            for item in placed:
                target = os.path.join(destination, item)
                if os.path.isdir(target) and not os.path.islink(target):
                    shutil.rmtree(target)
                elif os.path.lexists(target):
                    os.remove(target)
                os.rename(os.path.join(work, item), target)
    except (OSError, flat_package.PackageError) as e:
        print(f"installer: Error - the package {os.path.basename(path)} could not be installed: {e}", file=sys.stderr)
        return 1
    print(f"installer: Package name is {identifier}\ninstaller: Installing at base path /\n"
          "installer: The install was successful.")
    return 0


def osascript(config, args):
    script = args[1] if len(args) == 2 and args[0] == "-e" else ""
    found = INSTALLER_SCRIPT.fullmatch(script)
    if not found:
        print("execution error: The demo grants only the installation of a package. (-10004)", file=sys.stderr)
        return 1
    return installer(config, ["-pkg", unescape(found.group(1)), "-target", "/"])


def bundle_executable(bundle):
    with open(os.path.join(bundle, "Contents", "Info.plist"), "rb") as f:
        info = plistlib.load(f)
    return os.path.join(bundle, "Contents", "MacOS", info["CFBundleExecutable"]), info.get("CFBundleIdentifier")


def started_at(pid):
    """The start time of the process PID (clock ticks since boot), None when it has ended: with
    the process id, it tells the process apart from a later one given the same id."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return None if fields[0] == "Z" else int(fields[19])
    except (OSError, IndexError, ValueError):
        return None


def start(config, bundle):
    """Starts the bundle's executable in a session of its own, as an application opened on
    macOS outlives the program that opened it; its output goes to LOG/launched.log, and
    {bundle, pid, start} to LOG/launches.log."""
    executable, _ = bundle_executable(bundle)
    folder = log_folder(config)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "launched.log"), "a", encoding="utf-8") as out:
        child = subprocess.Popen([executable], stdin=subprocess.DEVNULL, stdout=out, stderr=out, start_new_session=True)
    with open(os.path.join(folder, "launches.log"), "a", encoding="utf-8") as f:
        f.write(json.dumps({"bundle": os.path.abspath(bundle), "pid": child.pid, "start": started_at(child.pid)}) + "\n")


def stop_launched(folder, grace=10.0):
    """Ends the process group of every start in FOLDER/launches.log whose process still runs
    (the same process: same id and start time), SIGTERM first, then SIGKILL. Answers the
    process ids it found running."""
    try:
        with open(os.path.join(folder, "launches.log"), encoding="utf-8") as f:
            starts = [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []
    running = [s["pid"] for s in starts if s.get("start") is not None and started_at(s["pid"]) == s["start"]]
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in running:
            try:
                os.killpg(pid, sig)  # a session of its own: its group is its process id
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline and any(started_at(pid) is not None for pid in running):
            time.sleep(0.1)
    return running


def open_tool(config, args):
    try:
        if len(args) == 3 and args[:2] == ["-g", "-b"]:
            folder = applications_folder()
            for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
                bundle = os.path.join(folder, name)
                if name.endswith(".app") and bundle_executable(bundle)[1] == args[2]:
                    start(config, bundle)
                    return 0
            print(f"Unable to find application with identifier {args[2]}.", file=sys.stderr)
            return 1
        if len(args) == 1 and args[0].rstrip("/").endswith(".app") and os.path.isdir(args[0]):
            start(config, args[0])
            return 0
    except (OSError, KeyError, plistlib.InvalidFileException) as e:
        print(f"LSOpenURLsWithRole() failed: {e}", file=sys.stderr)
        return 1
    print(f"The file {' '.join(args)} does not exist.", file=sys.stderr)
    return 1


def log_folder(config):
    return os.environ.get("MIRL_MACOS_TOOLS_LOG") or config["log"]


def log(config, name, args):
    folder = log_folder(config)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"{name}.log"), "a", encoding="utf-8") as f:
        f.write(json.dumps(args) + "\n")


TOOLS = {"pkgutil": pkgutil, "osascript": osascript, "installer": installer, "open": open_tool,
         "killall": lambda config, args: 0}


def main(argv):
    if argv[1:2] == ["--stop-launched"] and len(argv) == 3:
        stop_launched(argv[2])
        return 0
    name, config_path, args = argv[1], argv[2], argv[3:]
    with open(config_path, encoding="utf-8") as f:
        config = json.load(f)
    if name != "installer":
        log(config, name, args)
    return TOOLS[name](config, args)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
