#!/usr/bin/env python3
"""scripts/isolated runs its command in a network of its own: a port taken outside is free
inside, nothing listening outside is reachable, ports given out inside stay below the tests'
fixed ports, the command runs as the caller's own user and group (with no more rights than
outside), its arguments and exit status pass through unchanged.

Where no namespace can be made (unshare refused, a /proc/sys that cannot be written), the
command still runs, told why in MIRL_NOT_ISOLATED and not told it is isolated, and one line
on standard error gives the reason. There the network tests are skipped with that reason:
this program then ends with status 77, which CTest shows as a skipped test."""
import os
import socket
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.abspath(__file__)
ISOLATED = os.path.join(os.path.dirname(HERE), "..", "isolated")
SKIPPED = 77  # the status CTest is told means "skipped"
NOT_ISOLATED = "not isolated: "  # how a network test's skip reason starts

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

# Who the command runs as, what it is told and its effective capabilities, in the shell (the
# ordinary user may not reach this test's Python).
WHO = ["sh", "-c", 'echo "$(id -u) $(id -g) ${MIRL_ISOLATED:--} $(grep CapEff /proc/self/status | cut -f2)'
       ' ${MIRL_NOT_ISOLATED:--}"']

DROP = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def fresh_env(**changes):
    """The environment of a first call, even when this test itself runs inside a namespace."""
    env = {k: v for k, v in os.environ.items() if k not in ("MIRL_ISOLATED", "MIRL_NOT_ISOLATED")}
    env.update(changes)
    return env


def refusing_unshare(folder, message):
    """An environment whose unshare (in FOLDER) fails with MESSAGE, as where namespaces are refused."""
    unshare = os.path.join(folder, "unshare")
    with open(unshare, "w") as f:
        f.write(f"#!/bin/sh\necho '{message}' >&2\nexit 1\n")
    os.chmod(unshare, 0o755)
    return fresh_env(PATH=folder + os.pathsep + os.environ["PATH"])


def isolated(*command, env=None, prefix=()):
    return subprocess.run([*prefix, ISOLATED, *command], env=env or fresh_env(), capture_output=True, text=True,
                          timeout=30)


class Network(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        who = isolated(*WHO)
        if who.returncode != 0:
            raise AssertionError(who.stderr)
        reason = who.stdout.rstrip("\n").split(" ", 4)[4]
        if reason != "-":
            raise unittest.SkipTest(NOT_ISOLATED + reason)

    def test_a_port_taken_outside_is_free_inside(self):
        outside = socket.socket()
        outside.bind(("127.0.0.1", 0))
        outside.listen()
        port = outside.getsockname()[1]
        run = isolated(sys.executable, "-c", INSIDE, str(port), "two words; $HOME", "3")
        outside.close()
        self.assertEqual(run.returncode, 3, run.stderr)
        self.assertEqual(run.stdout, "alone two words; $HOME\n", run.stderr)

    def test_the_command_runs_as_its_caller(self):
        callers = [("this test's user", (), os.getuid(), os.getgid())]
        if os.getuid() == 0:
            callers.append(("an ordinary user", DROP, 65534, 65534))
        for what, prefix, uid, gid in callers:
            with self.subTest(what):
                if prefix and subprocess.run([*prefix, "test", "-r", ISOLATED]).returncode != 0:
                    self.skipTest(f"uid 65534 cannot read {os.path.dirname(ISOLATED)}")
                run = isolated(*WHO, prefix=prefix)
                self.assertEqual(run.returncode, 0, run.stderr)
                got_uid, got_gid, told, caps, reason = run.stdout.split()
                self.assertEqual((int(got_uid), int(got_gid), told, reason), (uid, gid, "1", "-"))
                if uid != 0:
                    self.assertEqual(int(caps, 16), 0)


class Probe(unittest.TestCase):
    def assert_runs_unisolated(self, run, reason):
        """The command ran, told why it is not isolated, after one line on standard error."""
        self.assertEqual(run.returncode, 4, run.stderr)
        self.assertEqual(run.stdout.split("\n")[0], f"- {reason}")
        self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
        self.assertTrue(run.stderr.startswith(f"isolated: NOT ISOLATED: no network namespace can be made here ({reason})"),
                        run.stderr)

    TOLD = 'print(os.environ.get("MIRL_ISOLATED", "-"), os.environ.get("MIRL_NOT_ISOLATED", "-")); sys.exit(4)'

    def test_unshare_refused(self):
        with tempfile.TemporaryDirectory(prefix="mirl-isolated-") as fake:
            run = isolated(sys.executable, "-c", "import os, sys; " + self.TOLD,
                           env=refusing_unshare(fake, "unshare: unshare failed: Operation not permitted"))
        self.assert_runs_unisolated(run, "unshare: unshare failed: Operation not permitted")

    def test_a_port_range_that_cannot_be_written(self):
        # /proc/sys read-only, as in many containers: the namespace is made, its setup is not.
        mount = ["unshare", "--user", "--map-root-user", "--mount", "--", "sh", "-c",
                 'mount --bind -o ro /proc/sys /proc/sys && exec "$@"', "sh"]
        if subprocess.run([*mount, "true"], capture_output=True).returncode != 0:
            self.skipTest("no mount namespace can be made here to make /proc/sys read-only")
        run = isolated(sys.executable, "-c", "import os, sys; " + self.TOLD, prefix=mount)
        self.assert_runs_unisolated(
            run, "isolated: line 2: /proc/sys/net/ipv4/ip_local_port_range: Read-only file system")

    def test_the_network_tests_are_skipped_with_the_reason(self):
        with tempfile.TemporaryDirectory(prefix="mirl-isolated-") as fake:
            run = subprocess.run([sys.executable, HERE, "Network"], capture_output=True, text=True, timeout=60,
                                 env=refusing_unshare(fake, "unshare: no namespaces today"))
        self.assertEqual(run.returncode, SKIPPED, run.stderr)
        self.assertIn(f"\nisolated_test: skipped, {NOT_ISOLATED}unshare: no namespaces today\n", run.stderr)

    def test_a_nested_call_runs_the_command_as_it_is(self):
        outside = socket.socket()
        outside.bind(("127.0.0.1", 0))
        outside.listen()
        port = outside.getsockname()[1]
        for told in ({"MIRL_ISOLATED": "1"}, {"MIRL_NOT_ISOLATED": "no namespace"}):
            with self.subTest(told):
                run = isolated(sys.executable, "-c",
                               "import socket,sys; print(socket.socket().connect_ex(('127.0.0.1', int(sys.argv[1]))))",
                               str(port), env=fresh_env(**told))
                self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "0\n", ""))
        outside.close()


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    reasons = {reason for _, reason in result.skipped if reason.startswith(NOT_ISOLATED)}
    for reason in reasons:
        print(f"isolated_test: skipped, {reason}", file=sys.stderr)
    if reasons:
        sys.exit(SKIPPED)
