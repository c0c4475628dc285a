#!/usr/bin/env python3
"""vkt window at size: its resident memory when idle, and how long each of the
page's requests takes with 200 add-ons listed (and one more of 20,000
entries), a journal of 2,000 installations and 200,000 files installed (100
per installation, each its own add-on). The targets: under 16 MiB resident
when idle, under 300 ms a request (an install and an undo aside, which are
timed too). Reads that the server does in the background (the add-ons'
listing, a plan, verify) are timed per request, the polls included, and
until their answer is there. Every request is timed twice: alone, and while
32 slow connections are open; the run ends 1 when a single request took
300 ms or more.

  bench/window.py --vkt build/src/vkt [--installations N] [--files-each N]
                  [--addons N] [--large-entries N] [--out bench/results/window.md]

The game folder is made once in --work (default: a folder under /tmp) and
kept for later runs of the same sizes.
"""

import argparse
import datetime
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

ADDRESS = re.compile(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})")
MARKERS = ("tarnholm.exe", "ijl15.dll", "data/tarnid.dat")
REPEATS = 5
SLOW_CONNECTIONS = 32
# What a single request of the page may take.
TARGET_MS = 300


def make_game(vkt, folder, installations, files_each, addons):
    """The game folder, with installations made by vkt install, one add-on
    each; the last `addons` of them stay listed in addons/."""
    done = os.path.join(folder, ".made")
    if os.path.exists(done):
        return
    os.makedirs(os.path.join(folder, "data"), exist_ok=True)
    os.makedirs(os.path.join(folder, "addons"), exist_ok=True)
    for marker in MARKERS:
        open(os.path.join(folder, marker), "wb").close()
    spare = os.path.join(folder, "..", "bench-window-archives")
    os.makedirs(spare, exist_ok=True)
    for number in range(installations):
        with tempfile.TemporaryDirectory() as source:
            mod = os.path.join(source, "mods", "mod%04d" % number)
            os.makedirs(mod)
            for index in range(files_each):
                # Empty files: the journal's rows are what is measured, not the disk.
                open(os.path.join(mod, "file%03d.dat" % index), "wb").close()
            # Every installation also writes one shared file: conflicts to list.
            with open(os.path.join(source, "shared.txt"), "w") as shared:
                shared.write("mod %d\n" % number)
            listed = number >= installations - addons
            archive = os.path.join(folder if listed else spare, "addons" if listed else "",
                                   "mod%04d.vkt" % number)
            subprocess.run([vkt, "pack", source, "-o", archive], check=True,
                           stdout=subprocess.DEVNULL)
        subprocess.run([vkt, "install", "--replace=always", os.path.abspath(archive)],
                       cwd=folder, check=True, stdout=subprocess.DEVNULL)
        if number % 100 == 99:
            print("made %d installations" % (number + 1), file=sys.stderr)
    open(done, "w").close()


def make_large_addon(vkt, folder, entries):
    """addons/large.vkt, of entries empty files: the plan that is timed at size."""
    archive = os.path.join(folder, "addons", "large.vkt")
    if os.path.exists(archive):
        return
    with tempfile.TemporaryDirectory() as source:
        for index in range(entries):
            part = os.path.join(source, "large", "part%03d" % (index // 200))
            os.makedirs(part, exist_ok=True)
            open(os.path.join(part, "file%05d.dat" % index), "wb").close()
        subprocess.run([vkt, "pack", source, "-o", archive], check=True, stdout=subprocess.DEVNULL)


class Window:
    def __init__(self, vkt, folder):
        self.process = subprocess.Popen([vkt, "window", "--no-browser"], cwd=folder,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        line = self.process.stdout.readline()
        match = ADDRESS.search(line)
        if not match:
            raise SystemExit("vkt window printed no address: %r" % line)
        self.port, self.token = int(match.group(1)), match.group(2)

    def request(self, path, form=None):
        headers = {"Authorization": "Bearer " + self.token}
        data = None
        if form is not None:
            headers["Origin"] = "http://127.0.0.1:%d" % self.port
            data = urllib.parse.urlencode(form, doseq=True).encode()
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data,
                                         headers=headers)
        start = time.perf_counter()
        try:
            with urllib.request.urlopen(request, timeout=600) as answer:
                body = answer.read()
                status = answer.status
        except urllib.error.HTTPError as error:
            body, status = error.read(), error.code
        return status, body, (time.perf_counter() - start) * 1000

    def resident_kib(self):
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def settled(self, path):
        """A background read: asked, then polled with its number until it is
        there. The slowest single request, their count, and the time until
        the answer was there."""
        start = time.perf_counter()
        separator = "&" if "?" in path else "?"
        status, body, slowest = self.request(path)
        requests = 1
        while True:
            answer = json.loads(body)
            if not answer.get("running"):
                break
            status, body, ms = self.request("%s%sread=%d" % (path, separator, answer["read"]))
            slowest = max(slowest, ms)
            requests += 1
        return status, body, slowest, requests, (time.perf_counter() - start) * 1000

    def wait_for_job(self, job):
        start = time.perf_counter()
        while True:
            _, body, _ = self.request("/api/job?job=%d" % job)
            if json.loads(body)["state"] in ("done", "failed"):
                return (time.perf_counter() - start) * 1000, json.loads(body)
            time.sleep(0.01)

    def stop(self):
        self.request("/api/quit", {})
        self.process.wait(60)


class SlowClients:
    """Connections that each drip a byte of a request's head every 0.6 s
    (half of them) or send nothing (the other half); one the server cuts off
    is opened again at once."""

    def __init__(self, port, count):
        import socket
        self.socket = socket
        self.port = port
        self.connections = [self.connect(i) for i in range(count)]
        self.running = True
        self.thread = threading.Thread(target=self.drip, daemon=True)
        self.thread.start()

    def connect(self, index):
        connection = self.socket.create_connection(("127.0.0.1", self.port))
        if index % 2 == 0:
            connection.sendall(b"GET /api/state HTTP/1.1\r\nX-Slow: ")
        return connection

    def drip(self):
        while self.running:
            for index in range(0, len(self.connections), 2):
                try:
                    self.connections[index].sendall(b"x")
                except OSError:
                    self.connections[index].close()
                    self.connections[index] = self.connect(index)
            time.sleep(0.6)

    def close(self):
        self.running = False
        self.thread.join()
        for connection in self.connections:
            connection.close()


def timed(window, path, rows, note=""):
    times = []
    status = 0
    for _ in range(REPEATS):
        status, _, ms = window.request(path)
        times.append(ms)
    rows.append((path, status, min(times), statistics.median(times), max(times), note))


def timed_read(window, path, rows, note=""):
    """Rows for a background read: its requests' times, and until it was there."""
    slowest, until, status, requests = [], [], 0, 0
    for _ in range(REPEATS):
        status, _, ms, requests, total = window.settled(path)
        slowest.append(ms)
        until.append(total)
    rows.append((path + " (slowest request)", status, min(slowest), statistics.median(slowest),
                 max(slowest), note))
    rows.append((path + " (until answered)", status, min(until), statistics.median(until),
                 max(until), "%s; the last time in %d request%s" % (note, requests, "" if requests == 1 else "s")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vkt", required=True)
    parser.add_argument("--installations", type=int, default=2000)
    parser.add_argument("--files-each", type=int, default=100)
    parser.add_argument("--addons", type=int, default=200)
    parser.add_argument("--large-entries", type=int, default=20000)
    parser.add_argument("--work", default=None)
    parser.add_argument("--out", default=None)
    options = parser.parse_args()
    vkt = os.path.abspath(options.vkt)
    work = options.work or os.path.join(
        tempfile.gettempdir(), "vived-bench-window-%d-%d-%d" % (
            options.installations, options.files_each, options.addons))
    folder = os.path.join(work, "game")
    os.makedirs(folder, exist_ok=True)
    made = time.perf_counter()
    make_game(vkt, folder, options.installations, options.files_each, options.addons)
    make_large_addon(vkt, folder, options.large_entries)
    print("game folder ready (%.0f s)" % (time.perf_counter() - made), file=sys.stderr)

    window = Window(vkt, folder)
    time.sleep(1)
    idle_before = window.resident_kib()
    rows = []
    # The server examines the add-ons from its start; the first listing
    # answers with what is known and is polled until all are examined.
    status, body, slowest, requests, until = window.settled("/api/addons")
    rows.append(("/api/addons (first, slowest request)", status, slowest, slowest, slowest,
                 "%d request%s" % (requests, "" if requests == 1 else "s")))
    rows.append(("/api/addons (first, until answered)", status, until, until, until,
                 "reads every add-on"))
    addons = json.loads(body)["addons"]
    addon = next(a["id"] for a in addons if a["file"] == "addons/mod%04d.vkt" % (
        options.installations - 1))
    large = next(a["id"] for a in addons if a["file"] == "addons/large.vkt")
    _, body, _ = window.request("/api/installations?offset=0&limit=1")
    newest = json.loads(body)["installations"][0]["id"]

    def page_requests(note):
        """Every request the page makes, timed, with note said of each."""
        def said(what):
            return "; ".join(part for part in (what, note) if part)
        timed_read(window, "/api/addons", rows, said("%d add-ons" % len(addons)))
        timed(window, "/api/state", rows, said(""))
        timed_read(window, "/api/addons/%s/plan" % addon, rows,
                   said("%d entries" % (options.files_each + 1)))
        timed_read(window, "/api/addons/%s/plan" % large, rows,
                   said("%d entries" % options.large_entries))
        timed(window, "/api/installations?offset=0&limit=100", rows, said(""))
        timed(window, "/api/installations?offset=1900&limit=100", rows, said(""))
        timed(window, "/api/installations/%d?offset=0&limit=500" % newest, rows, said(""))
        timed(window, "/api/installations/%d/undo" % newest, rows, said(""))
        timed(window, "/api/conflicts", rows, said(""))
        timed_read(window, "/api/verify?offset=0&limit=500", rows, said("changed files only"))
        timed(window, "/api/job", rows, said(""))
        for name in ("/", "/app.js", "/style.css"):
            timed(window, name, rows, said("the page"))

    page_requests("")
    # The same while slow clients hold connections.
    slow = SlowClients(window.port, SLOW_CONNECTIONS)
    time.sleep(1)
    page_requests("%d slow connections open" % SLOW_CONNECTIONS)
    slow_resident = window.resident_kib()
    slow.close()

    status, body, _ = window.request("/api/addons/%s/install" % addon, {"replace": "always"})
    install_ms, install = window.wait_for_job(json.loads(body)["job"])
    installed = install["result"]["installation"]
    status, body, _ = window.request("/api/installations/%d/undo" % installed, {})
    undo_ms, undo = window.wait_for_job(json.loads(body)["job"])
    time.sleep(1)
    idle_after = window.resident_kib()
    window.stop()

    lines = [
        "# vkt window at size",
        "",
        "%s, %s; %d installations of %d files each (%d files), %d add-ons listed and one "
        "of %d entries." % (
            datetime.date.today().isoformat(), os.uname().machine, options.installations,
            options.files_each, options.installations * options.files_each, options.addons,
            options.large_entries),
        "Made by `bench/window.py`; each request %d times, times in ms." % REPEATS,
        "",
        "Idle resident memory: %.1f MiB after start, %.1f MiB after all the requests below "
        "(target: under 16 MiB); %.1f MiB with %d slow connections open." % (
            idle_before / 1024, idle_after / 1024, slow_resident / 1024, SLOW_CONNECTIONS),
        "",
        "| request | status | min | median | max | note |",
        "|---|---|---|---|---|---|",
    ]
    for path, status, low, middle, high, note in rows:
        lines.append("| `%s` | %d | %.1f | %.1f | %.1f | %s |" % (path, status, low, middle, high,
                                                                  note))
    lines.append("| install of %d files (job) | %s | %.0f | | | until the job is done |" % (
        options.files_each + 1, install["state"], install_ms))
    lines.append("| undo of it (job) | %s | %.0f | | | until the job is done |" % (
        undo["state"], undo_ms))
    # Each single request of the page, slow connections open or not; the
    # time until a background read is answered is not one request.
    over = [(path, high, note) for path, _, _, _, high, note in rows
            if "until answered" not in path and "(first" not in path and high >= TARGET_MS]
    lines.append("")
    lines.append("Every single request under %d ms, with and without %d slow connections: %s." % (
        TARGET_MS, SLOW_CONNECTIONS, "no, %d over" % len(over) if over else "yes"))
    for path, high, note in over:
        lines.append("- `%s` took %.0f ms (%s)" % (path, high, note))
    text = "\n".join(lines) + "\n"
    print(text)
    if options.out:
        with open(options.out, "w") as out:
            out.write(text)
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
