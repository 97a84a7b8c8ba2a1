"""The surroundings every whole-application benchmark runs in.

The benchmarks start the backend stand-in on the address the demo settings are built with
(127.0.0.1:54321) and the application against it. Each one runs itself again inside a network
namespace of its own (scripts/isolated), a session bus and, without a display, a virtual one,
so a running demo or a test run on the same machine keeps its ports and its windows.
"""
import os
import subprocess
import sys

TOP = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))


def enter_session(argv, flag):
    """Runs argv again inside the benchmark's own network, bus and display unless the
    environment variable flag says this process is that run; exits with its status."""
    if os.environ.get(flag) == "1":
        return
    env = dict(os.environ, **{flag: "1"})
    command = ["dbus-run-session", "--", sys.executable] + argv
    if not env.get("DISPLAY"):
        command = ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24"] + command
    sys.exit(subprocess.call([os.path.join(TOP, "scripts", "isolated")] + command, env=env))
