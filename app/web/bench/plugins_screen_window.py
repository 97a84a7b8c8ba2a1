#!/usr/bin/env python3
"""Benchmark (not a test): the plug-in screen with large catalogues in the application's real
WebKitGTK window, with the page code of plugins-screen-page.js.

For each catalogue size (1,000 and 10,000 plug-ins by default) the application starts with a
fresh HOME holding the bundles (VST3 and Audio Unit) of every other plug-in, found by the real
native scan; the catalogue is answered by a backend object in the page (no server, no port but
WebDriver's free one). Times the session start to a drawn plug-in screen, the full renders of
that screen, "go to" its last row, the return to the screen after it and the scroll to its end
(see plugins-screen-page.js), medians of N rounds, with the peak memory of the application's
processes, and checks the goals: each full render of 10,000 products within 15 times the
1,000-product one and under one second; "go to", the return after it and the scroll to the end
at 10,000 products within 12 times their 1,000-product figures, and under ten seconds at any
size. The application is stopped when its processes pass --memory-limit MiB together.

Usage: bench/plugins_screen_window.py --executable build/app/native/kestrune-mirl [--rounds N]
       [--counts 1000,10000,30000,100000] [--memory-limit 4096]
(runs under its own virtual display and session bus when there is none)."""
import argparse
import importlib.machinery
import importlib.util
import json
import os
import shutil
import signal
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(TOP, "app", "native", "tests"))
from window_page import FIND_PAGE_MODULE, close_app, open_app, wrap_in_session  # noqa: E402

GOAL_RATIO = 15
GOAL_MS = 1000
# The renders the goals apply to (plugins-screen-page.js): each draws the whole screen anew.
RENDERS = ("enter", "redraw", "filter")
# The moves through a long list: "go to" its last row, the return after it, the scroll to its end.
MOVES = ("goto", "back", "end")
MOVES_RATIO = 12
MOVES_MS = 10000
SCRIPT_TIMEOUT_S = 3600
PAGE = 4096


class MemoryWatch(threading.Thread):
    """Samples the resident memory of a process and of everything it started, five times a
    second; keeps the peak, and kills them all when together they pass `limit` bytes."""

    def __init__(self, pid, limit):
        super().__init__(daemon=True)
        self.pid = pid
        self.limit = limit
        self.peak = 0
        self.killed = False
        self.done = threading.Event()

    def tree(self):
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat", encoding="utf-8") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            children.setdefault(ppid, []).append(int(entry))
        pids, todo = [], [self.pid]
        while todo:
            pid = todo.pop()
            pids.append(pid)
            todo.extend(children.get(pid, []))
        return pids

    def resident(self, pids):
        total = 0
        for pid in pids:
            try:
                with open(f"/proc/{pid}/statm", encoding="utf-8") as f:
                    total += int(f.read().split()[1]) * PAGE
            except (OSError, ValueError, IndexError):
                pass
        return total

    def run(self):
        while not self.done.wait(0.2):
            pids = self.tree()
            size = self.resident(pids)
            self.peak = max(self.peak, size)
            if size > self.limit:
                self.killed = True
                for pid in reversed(pids):
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
                return

    def stop(self):
        self.done.set()
        self.join()


def catalog_bench():
    """The catalogue benchmark's helpers (app/native/bench/run-catalog-bench)."""
    path = os.path.join(TOP, "app", "native", "bench", "run-catalog-bench")
    loader = importlib.machinery.SourceFileLoader("run_catalog_bench", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


def make_products(count):
    products = []
    for i in range(count):
        product = {"id": f"bench{i:06d}", "name": f"Bench{i:06d}", "kind": "paid" if i % 9 == 0 else "free",
                   "accent": "#336699", "accent_deep": "#112233",
                   "tagline": f"Le plugin numéro {i}, pour le banc d'essai",
                   "stable": {"version": "1.2.0", "published_at": "2026-11-28T09:00:00Z", "notes": ["Une note"]}}
        if i % 10 == 0:
            product["beta"] = {"version": "1.3.0-beta.1", "notes": []}
        if i % 13 == 0:
            product["detect"] = {"premium_lemon_id": 400000 + i}
        products.append(product)
    return products


def measure(executable, count, rounds, helpers, code, memory_limit):
    work = tempfile.mkdtemp(prefix="mirl-plugins-bench-")
    home = os.path.join(work, "home")
    os.makedirs(home)
    products = make_products(count)
    # Every other plug-in installed; every fourth one at an older version (an update).
    installed = []
    for i, product in enumerate(products[::2]):
        copy = json.loads(json.dumps(product))
        if i % 2 == 0:
            copy["stable"]["version"] = "1.1.0"
        installed.append(copy)
    helpers.INSTALLED = len(installed)
    helpers.place_bundles(home, installed)
    driver = web = watch = None
    try:
        driver, web = open_app(os.path.abspath(executable), work, home)
        watch = MemoryWatch(driver.pid, memory_limit)
        watch.start()
        # A slow page may take minutes: WebDriver's script timeout and the client's wait are raised.
        web.call("POST", f"/session/{web.session}/timeouts", {"script": SCRIPT_TIMEOUT_S * 1000})
        try:
            answer = web.call("POST", f"/session/{web.session}/execute/async", {"script":
                code + "\nconst done = arguments[arguments.length - 1];" + FIND_PAGE_MODULE +
                "(async () => { const m = await import(script); m.ui.signInShown = false; m.ui.newPasswordOpen = false;"
                " return benchPluginsScreen(script, arguments[0], arguments[1], arguments[2]); })()"
                ".then((r) => done({ok: r}), (e) => done({err: String(e && e.stack || e)}));",
                "args": [count, rounds, products]}, timeout=SCRIPT_TIMEOUT_S + 30)
        except Exception:
            if watch.killed:
                raise SystemExit(f"{count} products: the application passed {memory_limit >> 20} MiB and was stopped")
            raise
        if "err" in answer:
            raise SystemExit(answer["err"])
        result = answer["ok"]
        if result["listed"] != count or result["installed"] != len(installed):
            raise SystemExit(f"the plug-in screen lists {result['listed']} rows, {result['installed']} installed")
        result["peakMiB"] = round(watch.peak / (1 << 20))
        return result
    finally:
        if watch:
            watch.stop()
        close_app(driver, web)
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--executable", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--counts", default="1000,10000")
    parser.add_argument("--memory-limit", type=int, default=4096, help="MiB")
    options = parser.parse_args()
    wrap_in_session(sys.argv)
    with open(os.path.join(HERE, "plugins-screen-page.js"), encoding="utf-8") as f:
        code = f.read()
    helpers = catalog_bench()
    counts = [int(c) for c in options.counts.split(",")]
    results = {}
    for count in counts:
        results[count] = measure(options.executable, count, options.rounds, helpers, code, options.memory_limit << 20)
        print(json.dumps({"engine": "webkitgtk", **results[count]}), flush=True)
    met = True
    for count, result in results.items():
        for name in MOVES:
            ok = result[name] < MOVES_MS
            met = met and ok
            print(f"{name}: {count:,} products {result[name]:.0f} ms (goal < {MOVES_MS} ms): {'met' if ok else 'MISSED'}")
    if 1000 in results and 10000 in results:
        small, large = results[1000], results[10000]
        for name in RENDERS:
            ratio = large[name] / max(small[name], 0.1)
            ok = ratio <= GOAL_RATIO and large[name] < GOAL_MS
            met = met and ok
            print(f"{name}: 1,000 products {small[name]:.0f} ms, 10,000 products {large[name]:.0f} ms"
                  f" ({ratio:.1f}x; goal <= {GOAL_RATIO}x and < {GOAL_MS} ms): {'met' if ok else 'MISSED'}")
        for name in MOVES:
            ratio = large[name] / max(small[name], 0.1)
            ok = ratio <= MOVES_RATIO
            met = met and ok
            print(f"{name}: 1,000 products {small[name]:.0f} ms, 10,000 products {large[name]:.0f} ms"
                  f" ({ratio:.1f}x; goal <= {MOVES_RATIO}x): {'met' if ok else 'MISSED'}")
        print(f"session start to a drawn screen: 1,000 products {small['start']:.0f} ms,"
              f" 10,000 products {large['start']:.0f} ms ({large['start'] / small['start']:.1f}x)")
    print("peak memory of the application's processes: " +
          ", ".join(f"{count:,} products {result['peakMiB']} MiB" for count, result in results.items()))
    print("goals met" if met else "goals MISSED")


if __name__ == "__main__":
    main()
