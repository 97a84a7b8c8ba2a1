#!/usr/bin/env python3
"""The self-update's restart, for real: the application updates itself and execs the new build.

The application (started by WebKitWebDriver from a copy in a temporary folder) is asked through
its page's bridge for `mirl_self_update`. Its update feed is a loopback HTTPS server (the update
service's test server) that offers a newer build: a copy of the executable with a marker
appended, signed with a minisign key made here. The application trusts the server's
certificate authority and that key through its test main (restart_app_main.cpp).

Checks: the installed file becomes the signed build; the
same process now runs the new file (its /proc entry names the installed path, no longer
deleted, with the new file's inode) with a clean command line (the installed path alone: the
first start's deep link and automation switch are not handed on) and shows its main window
again (it was hidden before the update); the processes of the run before (its web processes)
end and are reaped, none stays defunct; a second start hands over to
it and ends (it owns the single-instance name again).

With --through-loader the first start goes through a copy of the dynamic loader (so that
/proc/self/exe names the loader copy): the update still replaces the application's own file,
the loader copy stays as it was, and the restart runs the application itself.
"""
import base64
import json
import os
import shutil
import subprocess
import sys

from window_page import (Run, children, command_line, end, minisign_key, page_state, process_running,
                         runs_file, visible_windows, wait_for)

def sign(secret, path):
    signature = path + ".minisig"
    subprocess.run(["minisign", "-S", "-s", secret, "-x", signature, "-t", "restart test",
                    "-m", path], check=True, capture_output=True)
    with open(signature, "rb") as f:
        return base64.b64encode(f.read()).decode()


def start_feed_server(run, script, root, tls):
    """The update feed's server (stopped with the run); answers its port."""
    server = run.process(subprocess.Popen([sys.executable, script, "--root", root, "--tls", tls,
                                           "--names", "localhost"], stdout=subprocess.PIPE, text=True))
    line = server.stdout.readline().split()
    assert len(line) == 2 and line[0] == "PORT", f"feed server did not start: {line}"
    return int(line[1])


def loader_of(program):
    """The dynamic loader that the program names (PT_INTERP)."""
    out = subprocess.run(["readelf", "-l", program], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if "Requesting program interpreter:" in line:
            return line.split(":", 1)[1].strip().rstrip("]").strip()
    raise AssertionError("no program interpreter in " + program)


def main():
    with Run("restart", "executable", "close-tool", feed_server={"required": True},
             through_loader={"action": "store_true"}) as run:
        options, work = run.options, run.work
        site, tls, app = (os.path.join(work, n) for n in ("site", "tls", "app"))
        for folder in (os.path.join(site, "mirl"), os.path.join(site, "files"), tls, app):
            os.makedirs(folder)

        # The installed application, and the newer build: the same program with a marker appended
        # (an ELF file runs with trailing bytes), signed with a key made now.
        installed = os.path.join(app, "kestrune-mirl")
        shutil.copy2(options.executable, installed)
        with open(options.executable, "rb") as f:
            old_bytes = f.read()
        new_bytes = old_bytes + b"\nmirl restart test build " + os.urandom(8).hex().encode() + b"\n"
        build = os.path.join(site, "files", "build")
        with open(build, "wb") as f:
            f.write(new_bytes)
        public_key, secret = minisign_key(os.path.join(work, "keys"))
        signature = sign(secret, build)

        feed_port = start_feed_server(run, options.feed_server, site, tls)
        origin = f"https://localhost:{feed_port}"
        platform = {"url": f"{origin}/files/build", "signature": signature}
        machine = os.uname().machine
        with open(os.path.join(site, "mirl", "update-linux.json"), "w", encoding="utf-8") as f:
            json.dump({"version": "0.3.0", "notes": "restart test", "platforms": {
                f"linux-{machine}-app": platform, f"linux-{machine}": platform}}, f)

        run.isolate(KESTRUNE_MIRL_UPDATE_URL=origin + "/mirl/update-{{target}}.json",
                    MIRL_TEST_CA_FILE=os.path.join(tls, "ca.pem"),
                    MIRL_TEST_UPDATER_KEY=public_key)
        loader_copy, loader_bytes = None, None
        first_start = [installed, "--automation", "kestrunemirl://auth?code=first-start"]
        if options.through_loader:
            loader_copy = os.path.join(work, "ld.so")
            shutil.copy2(loader_of(options.executable), loader_copy)
            with open(loader_copy, "rb") as f:
                loader_bytes = f.read()
        web = run.start_webdriver()
        if loader_copy:
            web.start(loader_copy, first_start)
        else:
            web.start(installed, first_start[1:])
        wait_for(lambda: page_state(web), "the page to load")
        # The main window is hidden (a close request hides it): a main window that shows
        # later is the restarted application's (its X window may reuse the same id).
        pid = process_running(loader_copy or installed)
        assert pid, "the application is not running from its installed path"
        # After its restart the process is no longer the child of the driver: ended at the end.
        run.callback(end, pid)
        first = wait_for(lambda: visible_windows(pid=pid), "the main window to map")
        subprocess.run([options.close_tool, first[0]], check=True)
        wait_for(lambda: not visible_windows(pid=pid), "the main window to hide")
        old_inode = os.stat(installed).st_ino
        old_children = children(pid)
        assert old_children, "the application has no web processes"

        # The page asks for the update; the call is never answered (the process restarts).
        web.script(
            "window.__update = {answer: null};"
            " window.__MIRL__.invoke('mirl_self_update', {})"
            ".then(v => { window.__update.answer = {ok: v}; }, e => { window.__update.answer = {err: e}; });"
            " return true;")

        def replaced():
            with open(installed, "rb") as f:
                if f.read() == new_bytes:
                    return True
            try:  # an answer means the update failed: show it rather than time out
                seen = web.call("POST", f"/session/{web.session}/execute/sync",
                                {"script": "return window.__update;", "args": []}, timeout=2)
            except Exception:  # noqa: BLE001 - the process may be restarting
                return False
            assert seen["answer"] is None, f"the update answered: {seen}"
            return False

        wait_for(replaced, "the installed file to become the new build", timeout=60)

        # The same process now runs the new file: exec keeps the process id.
        wait_for(lambda: runs_file(pid, installed), "the process to exec the new build", timeout=60)
        assert os.stat(installed).st_ino != old_inode
        assert os.listdir(app) == ["kestrune-mirl"], os.listdir(app)
        assert command_line(pid) == [installed.encode()], command_line(pid)
        if loader_copy:
            with open(loader_copy, "rb") as f:
                assert f.read() == loader_bytes, "the update wrote into the loader"

        # The restarted application shows a new main window.
        new_windows = wait_for(lambda: visible_windows(pid=pid),
                               "the restarted application's main window", timeout=60)
        print(f"restarted: process {pid} runs {installed}, window {sorted(new_windows)}")

        # The processes of the run before the restart end and are reaped: none stays defunct.
        wait_for(lambda: not set(children(pid)) & set(old_children),
                 f"the processes of the run before the restart to be reaped: {children(pid)}", timeout=60)
        defunct = {child: comm for child, (comm, state) in children(pid).items() if state == "Z"}
        assert not defunct, f"defunct processes of the restarted application: {defunct}"

        # It is the primary instance again: a second start hands over to it and ends.
        second = subprocess.run([installed, "kestrunemirl://auth?code=after-restart"],
                                capture_output=True, text=True, timeout=30)
        assert second.returncode == 0, (second.returncode, second.stderr)
        assert process_running(installed) == pid

        with open(os.path.join(site, "requests.log"), encoding="utf-8") as f:
            requests = f.read().split()
        assert requests[:2] == ["/mirl/update-linux.json", "/files/build"], requests
        print("restart test passed")


if __name__ == "__main__":
    main()
