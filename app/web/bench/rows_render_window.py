#!/usr/bin/env python3
"""Benchmark (not a test): the plug-in screen with 200 products in the application's real
WebKitGTK window. Times a render that changes one row and one that changes nothing (medians
of N runs each), with the page code of rows-render-page.js.

Usage: bench/rows_render_window.py --executable build/app/native/kestrune-mirl [--runs N]
(runs under its own virtual display and session bus when there is none)."""
import argparse
import json
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "native", "tests"))
from window_page import FIND_PAGE_MODULE, close_app, open_app, wrap_in_session  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--executable", required=True)
    parser.add_argument("--runs", type=int, default=200)
    options = parser.parse_args()
    wrap_in_session(sys.argv)
    with open(os.path.join(HERE, "rows-render-page.js"), encoding="utf-8") as f:
        code = f.read()
    work = tempfile.mkdtemp(prefix="mirl-bench-")
    driver = web = None
    try:
        driver, web = open_app(os.path.abspath(options.executable), work, work)
        answer = web.async_script(
            code + "\nconst done = arguments[arguments.length - 1];" + FIND_PAGE_MODULE +
            "benchRowsRender(script, arguments[0]).then((r) => done({ok: r}), (e) => done({err: String(e)}));",
            options.runs)
        if "err" in answer:
            raise SystemExit(answer["err"])
        print(json.dumps({"engine": "webkitgtk", **answer["ok"]}))
    finally:
        close_app(driver, web)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
