#!/usr/bin/env python3
"""vkt.exe window under Wine, used over HTTP from Linux: started as a command
and through vived-window.cmd (wine cmd /c), it must print its address, refuse
a request without the token, list an add-on of a scratch game folder, plan it,
install it with a choice per replaced file, and quit when asked.

  tests/wine_window_test.py --vkt build-win64/src/vkt.exe --linux-vkt build/src/vkt \
      --cmd packaging/vived-window.cmd --prefix WINEPREFIX

Exits 0 when all holds, 1 when something does not, and 0 with a message when
Wine is missing.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

WINE = "/usr/lib/wine/wine64"
ADDRESS = re.compile(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})")


def game_folder(root, linux_vkt):
    for name in ("tarnholm.exe", "ijl15.dll", "data/tarnid.dat"):
        write(root, name, b"m")
    write(root, "a.txt", b"old a")
    write(root, "b.txt", b"old b")
    with tempfile.TemporaryDirectory() as source:
        for name, data in (("a.txt", b"new a"), ("b.txt", b"new b"), ("c.txt", b"new c")):
            write(source, name, data)
        os.makedirs(os.path.join(root, "addons"))
        subprocess.run([linux_vkt, "pack", source, "-o", os.path.join(root, "addons", "mod.vkt")],
                       check=True, stdout=subprocess.DEVNULL)


def write(root, relative, data):
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)


def read(root, relative):
    with open(os.path.join(root, relative), "rb") as file:
        return file.read()


class Window:
    """vkt window under Wine, and its address once printed."""

    def __init__(self, command, folder, environment):
        self.process = subprocess.Popen(command, cwd=folder, env=environment,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.port = None
        self.token = None
        found = threading.Event()

        def watch():
            for line in self.process.stdout:
                match = ADDRESS.search(line.decode("latin-1"))
                if match and not self.port:
                    self.port, self.token = int(match.group(1)), match.group(2)
                    found.set()

        threading.Thread(target=watch, daemon=True).start()
        if not found.wait(120):
            self.process.kill()
            raise AssertionError("vkt.exe window printed no address")

    def request(self, path, form=None, token=True):
        headers = {}
        if token:
            headers["Authorization"] = "Bearer " + self.token
        data = None
        if form is not None:
            headers["Origin"] = "http://127.0.0.1:%d" % self.port
            data = urllib.parse.urlencode(form, doseq=True).encode()
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data,
                                         headers=headers)
        try:
            with urllib.request.urlopen(request, timeout=60) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def settled(self, path):
        """A read the server may do in the background (under Wine the first
        listing or a plan can take longer than it waits): asked again with its
        number until the answer is there."""
        status, body = self.request(path)
        for _ in range(600):
            answer = json.loads(body)
            if not answer.get("running"):
                break
            time.sleep(0.1)
            separator = "&" if "?" in path else "?"
            status, body = self.request("%s%sread=%d" % (path, separator, answer["read"]))
        return status, body

    def ended(self, seconds):
        try:
            self.process.wait(seconds)
            return True
        except subprocess.TimeoutExpired:
            self.process.kill()
            return False


def check(condition, what, failures):
    print(("ok      " if condition else "FAILED  ") + what)
    if not condition:
        failures.append(what)


def session(window, folder, failures, label):
    status, body = window.request("/api/state", token=False)
    check(status == 403 and body == b"", label + ": no token, refused", failures)
    status, body = window.request("/api/state")
    state = json.loads(body)
    check(status == 200 and state["gameFolder"], label + ": the state says game folder", failures)
    status, body = window.settled("/api/addons")
    addons = json.loads(body)["addons"]
    check(status == 200 and [a["file"] for a in addons] == ["addons/mod.vkt"],
          label + ": the add-on is listed", failures)
    if not addons:
        return
    addon = addons[0]["id"]
    status, body = window.settled("/api/addons/%s/plan" % addon)
    entries = [e for archive in json.loads(body)["archives"] for e in archive["entries"]]
    check([(e["index"], e["path"], e["outcome"]) for e in entries] ==
          [(0, "a.txt", "replace"), (1, "b.txt", "replace"), (2, "c.txt", "create")],
          label + ": the plan has its indexes", failures)
    status, body = window.request("/api/addons/%s/install" % addon,
                                  {"replace": "never", "overwrite": "1"})
    check(status == 202, label + ": the install starts", failures)
    job = json.loads(body)["job"]
    for _ in range(600):
        status, body = window.request("/api/job?job=%d" % job)
        result = json.loads(body)
        if result["state"] in ("done", "failed"):
            break
        time.sleep(0.1)
    check(result["state"] == "done", label + ": the install is done", failures)
    check((read(folder, "a.txt"), read(folder, "b.txt"), read(folder, "c.txt")) ==
          (b"old a", b"new b", b"new c"), label + ": kept a.txt, replaced b.txt", failures)
    status, body = window.request("/api/installations")
    check(status == 200 and json.loads(body)["total"] == 1, label + ": one installation", failures)
    status, _ = window.request("/api/quit", {})
    check(status == 200, label + ": quit answered", failures)
    check(window.ended(60), label + ": the server ended", failures)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vkt", required=True)
    parser.add_argument("--linux-vkt", required=True)
    parser.add_argument("--cmd", required=True)
    parser.add_argument("--prefix", required=True)
    options = parser.parse_args()
    if not os.path.exists(WINE):
        print("wine window test: skipped, no Wine")
        return 0
    environment = dict(os.environ, WINEPREFIX=os.path.abspath(options.prefix), WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=")
    environment.pop("DISPLAY", None)
    environment.pop("WAYLAND_DISPLAY", None)
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        direct = os.path.join(scratch, "direct")
        game_folder(direct, options.linux_vkt)
        window = Window([WINE, os.path.abspath(options.vkt), "window", "--no-browser"], direct,
                        environment)
        session(window, direct, failures, "vkt.exe window")

        # The .cmd beside vkt.exe in the game folder, as a player starts it.
        started = os.path.join(scratch, "started")
        game_folder(started, options.linux_vkt)
        shutil.copy(options.vkt, os.path.join(started, "vkt.exe"))
        shutil.copy(options.cmd, os.path.join(started, "vived-window.cmd"))
        window = Window([WINE, "cmd", "/c", "vived-window.cmd"], started, environment)
        session(window, started, failures, "vived-window.cmd")
    if failures:
        print("wine window test: %d failed" % len(failures))
        return 1
    print("wine window test: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
