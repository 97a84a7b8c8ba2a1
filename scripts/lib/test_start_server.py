#!/usr/bin/env python3
"""The demo's server start (scripts/lib/start-server.sh, sourced by scripts/run): the start
line is taken only once it is whole, after any other output; a server that ends first or
prints nothing in time stops the caller with a message naming the server, how it failed and
its log."""
import os
import subprocess
import tempfile
import unittest

LIB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "start-server.sh")


def start(server, wait=None):
    """Runs start_server on the shell command SERVER in bash; answers (status, stdout, stderr)."""
    script = """
set -euo pipefail
source "$1"
server_pids=()
trap 'kill "${server_pids[@]}" 2>/dev/null || true' EXIT
start_server "test server" "$2" '^\\{' bash -c "$3"
printf 'LINE %s\\n' "$server_line"
"""
    env = dict(os.environ)
    env.pop("MIRL_RUN_SERVER_WAIT", None)
    if wait is not None:
        env["MIRL_RUN_SERVER_WAIT"] = str(wait)
    with tempfile.TemporaryDirectory() as work:
        done = subprocess.run(["bash", "-c", script, "bash", LIB, os.path.join(work, "server.log"), server],
                              capture_output=True, text=True, env=env, timeout=60)
    return done.returncode, done.stdout, done.stderr


class StartServer(unittest.TestCase):
    def test_the_start_line_is_taken_whole_after_other_output(self):
        # A line written in two pieces, after a warning on the error stream.
        status, out, _ = start("""echo 'warning: something' >&2; printf '{"url": "http://127.0.0.1:1",'; sleep 0.6
                                  echo ' "demo": {"email": "a@b.c"}}'; exec sleep 30""")
        self.assertEqual(status, 0)
        self.assertEqual(out, 'LINE {"url": "http://127.0.0.1:1", "demo": {"email": "a@b.c"}}\n')

    def test_a_server_that_fails_stops_the_caller_with_its_log(self):
        for server, wait, why in (
            ("echo 'port 54321 is taken' >&2; exit 3", None, "it ended with status 3"),
            ("printf '{\"url\": '; exec sleep 30", 1, "it printed no start line within 1 seconds"),
        ):
            status, out, err = start(server, wait)
            self.assertEqual(status, 1, err)
            self.assertEqual(out, "", "the caller goes no further")
            self.assertIn(f"run: the test server did not start: {why}.", err)
            self.assertIn("port 54321 is taken" if "exit" in server else '{"url": ', err)


if __name__ == "__main__":
    unittest.main()
