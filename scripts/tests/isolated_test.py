#!/usr/bin/env python3
"""scripts/isolated runs its command in a network of its own: a port taken outside is free
inside, nothing listening outside is reachable, ports given out inside stay below the tests'
fixed ports, the command's arguments and exit status pass through unchanged."""
import os
import socket
import subprocess
import sys
import unittest

ISOLATED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "isolated")

INSIDE = """
import socket, sys
with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
    low, high = map(int, f.read().split())
# Ports given out for port 0 stay below the fixed ports of the tests' servers.
assert high < 54321, (low, high)
given = socket.socket()
given.bind(("127.0.0.1", 0))
assert given.getsockname()[1] <= high
port = int(sys.argv[1])
probe = socket.socket()
reached = probe.connect_ex(("127.0.0.1", port)) == 0
mine = socket.socket()
mine.bind(("127.0.0.1", port))
mine.listen()
print("reached" if reached else "alone", sys.argv[2])
sys.exit(int(sys.argv[3]))
"""


class IsolatedTest(unittest.TestCase):
    def test_a_port_taken_outside_is_free_inside(self):
        outside = socket.socket()
        outside.bind(("127.0.0.1", 0))
        outside.listen()
        port = outside.getsockname()[1]
        # A fresh namespace even when this test itself runs inside one.
        env = {k: v for k, v in os.environ.items() if k != "MIRL_ISOLATED"}
        run = subprocess.run([ISOLATED, sys.executable, "-c", INSIDE, str(port), "two words; $HOME", "3"],
                             env=env, capture_output=True, text=True, timeout=30)
        outside.close()
        self.assertEqual(run.returncode, 3, run.stderr)
        self.assertEqual(run.stdout, "alone two words; $HOME\n", run.stderr)

    def test_a_nested_call_stays_in_the_namespace_it_is_in(self):
        env = dict(os.environ, MIRL_ISOLATED="1")
        outside = socket.socket()
        outside.bind(("127.0.0.1", 0))
        outside.listen()
        port = outside.getsockname()[1]
        run = subprocess.run([ISOLATED, sys.executable, "-c",
                              "import socket,sys; print(socket.socket().connect_ex(('127.0.0.1', int(sys.argv[1]))))",
                              str(port)], env=env, capture_output=True, text=True, timeout=30)
        outside.close()
        self.assertEqual((run.returncode, run.stdout), (0, "0\n"), run.stderr)


if __name__ == "__main__":
    unittest.main()
