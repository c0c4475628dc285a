#!/usr/bin/env python3
"""Install throughput of vived against GNU tar, unzip and bsdtar.

Called by bench/run.sh, which installs the peers and builds vived first.
Every command runs under /usr/bin/time (for its own peak memory) in a fresh
game folder, with standard output going nowhere and no terminal, so that
vived's final key read gives -1 at once (exit status 255). The replace run
alone gets a pseudo-terminal, which types 'a' at the first replace prompt
and 'q' at the end.
"""

import argparse
import csv
import datetime
import json
import os
import platform
import pty
import random
import select
import shutil
import statistics
import subprocess
import sys
import threading
import time
import tty
from pathlib import Path

SEED = 20240611
GENERATOR_VERSION = 1
MIB = 1024 * 1024
MARKERS = ("tarnholm.exe", "ijl15.dll", "data/tarnid.dat")
REPLACE_PROMPT = b"FILE ALREADY EXISTS"
COMPLETION = b"VKT Extraction complete press a key"
END_KEY = b"q"
TIME = "/usr/bin/time"
COMMAND_TIMEOUT = 1800


# --- Payloads ---------------------------------------------------------------


def payload_plans(quick):
    """Name -> what the generator makes."""
    big_file = 16 * MIB if quick else 256 * MIB
    many_files, many_folders = (2000, 20) if quick else (20000, 200)
    scale = (100, 1000, 10000) if quick else (1000, 10000, 100000)
    plans = {
        "big": {"kind": "big", "files": 8, "file_size": big_file},
        "many": {"kind": "many", "files": many_files, "folders": many_folders, "max_size": 8192},
        # Entries that go to a different folder than the one before (entry i
        # in folder i mod folders), as archives made by other tools can be.
        "scattered": {"kind": "scattered", "files": 2000 if quick else 20000,
                      "folders": 20 if quick else 200, "max_size": 8192},
    }
    for count in scale:
        plans["scale-" + count_label(count)] = {"kind": "scale", "files": count, "per_folder": 1000}
    return plans


def count_label(count):
    return f"{count // 1000}k" if count >= 1000 and count % 1000 == 0 else str(count)


class TextMaker:
    """Compressible text from a fixed vocabulary, reproducible from the seed."""

    def __init__(self, rng):
        letters = "etaoinshrdlcumwfgypbvkjxqz"
        weights = [26 - i for i in range(26)]
        words = ["".join(rng.choices(letters, weights, k=rng.randint(2, 10))) for _ in range(3000)]
        self.lines = []
        for _ in range(8192):
            line = " ".join(rng.choices(words, k=rng.randint(4, 14)))
            self.lines.append((line.capitalize() + ".\n").encode())
        self.rng = rng

    def make(self, size):
        parts, total = [], 0
        while total < size:
            chunk = b"".join(self.rng.choices(self.lines, k=max(1, (size - total) // 60 + 1)))
            parts.append(chunk)
            total += len(chunk)
        return b"".join(parts)[:size]


def write_file(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def make_big(root, plan, rng):
    text = TextMaker(rng)
    for i in range(plan["files"]):
        random_part = i % 2 == 0
        path = root / "data" / "big" / (f"part{i}.bin" if random_part else f"part{i}.txt")
        path.parent.mkdir(parents=True, exist_ok=True)
        with open(path, "wb") as out:
            left = plan["file_size"]
            while left > 0:
                step = min(left, 4 * MIB)
                out.write(rng.randbytes(step) if random_part else text.make(step))
                left -= step


def make_many(root, plan, rng):
    text = TextMaker(rng)
    folders = [Path("data/many")]
    for i in range(plan["folders"] - 1):
        parent = rng.choice(folders)
        # Keep nesting to a game-like depth.
        while len(parent.parts) > 7:
            parent = parent.parent
        folders.append(parent / f"d{i:03d}")
    for i in range(plan["files"]):
        folder = folders[i % len(folders)] if i < len(folders) else rng.choice(folders)
        size = rng.randint(0, plan["max_size"])
        data = rng.randbytes(size) if rng.random() < 0.5 else text.make(size)
        write_file(root / folder / f"f{i:05d}.dat", data)


def make_scattered(root, plan, rng):
    for i in range(plan["files"]):
        size = rng.randint(0, plan["max_size"])
        write_file(root / "data" / "scattered" / f"d{i % plan['folders']:03d}" / f"f{i:05d}.dat",
                   rng.randbytes(size))


def write_vkt_in_order(root, names, out_path):
    """A VKT archive of the files named (paths relative to root, with '/'),
    its entries in the order given: vkt pack sorts them by path."""
    import struct
    with open(out_path, "wb") as out:
        out.write(b"VKT\0" + struct.pack("<HIIIh", 0, 0, 0, 0, 0) + struct.pack("<iB", len(names), 0))
        for name in names:
            stored = b"\\" + name.encode()
            size = (root / name).stat().st_size
            out.write(struct.pack("<h", len(stored)) + stored + struct.pack("<iIHIb", size, 0, 0, 0, 1))
        for name in names:
            out.write((root / name).read_bytes())


def make_scale(root, plan, rng):
    for i in range(plan["files"]):
        size = rng.randint(1, 100)
        write_file(root / "data" / "scale" / f"s{i // plan['per_folder']:03d}" / f"t{i:06d}.dat",
                   rng.randbytes(size))


def make_payload(name, plan, folder):
    rng = random.Random(f"{SEED}-{name}")
    {"big": make_big, "many": make_many, "scale": make_scale,
     "scattered": make_scattered}[plan["kind"]](folder, plan, rng)


def tree_of(root, skip=()):
    """Relative path -> size for every file below root, but for the install
    journal's folder (.vived at the top)."""
    found = {}
    for folder, folders, files in os.walk(root):
        if Path(folder) == Path(root):
            folders[:] = [name for name in folders if name != ".vived"]
        for name in files:
            full = os.path.join(folder, name)
            relative = os.path.relpath(full, root)
            if relative not in skip:
                found[relative] = os.path.getsize(full)
    return found


# --- Helpers ----------------------------------------------------------------


def log(text):
    print(text, flush=True)


def run(argv, cwd=None, stdin=None, quiet=True):
    result = subprocess.run(argv, cwd=cwd, input=stdin,
                            stdout=subprocess.DEVNULL if quiet else None,
                            stderr=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit(f"failed ({result.returncode}): {' '.join(map(str, argv))}\n"
                 f"{result.stderr.decode(errors='replace')}")


def remove_tree(path):
    if path.exists() or path.is_symlink():
        run(["rm", "-rf", "--", str(path)])


def read_whole(path):
    with open(path, "rb") as source:
        while source.read(8 * MIB):
            pass


def files_equal(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(4 * MIB), fb.read(4 * MIB)
            if x != y:
                return False
            if not x:
                return True


def first_line(argv):
    try:
        out = subprocess.run(argv, capture_output=True, text=True).stdout
        return out.strip().splitlines()[0] if out.strip() else "?"
    except OSError:
        return "?"


def wait_for(child, argv):
    """Waits for a Popen child; gives its exit status and resource usage."""
    timer = threading.Timer(COMMAND_TIMEOUT, child.kill)
    timer.start()
    try:
        _, status, usage = os.wait4(child.pid, 0)
    finally:
        timer.cancel()
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode < 0:
        sys.exit(f"{' '.join(map(str, argv))} was killed (signal {-child.returncode})")
    return child.returncode, usage


# --- The bench --------------------------------------------------------------


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = Path(args.work).resolve()
        self.payloads = self.work / "payloads"
        self.archives = self.work / "archives"
        self.game = self.work / "game"
        self.vived = str(Path(args.vived).resolve())
        # Other vived binaries timed beside it: (label, path).
        self.others = []
        for also in args.also or []:
            label, _, path = also.partition("=")
            self.others.append((label, str(Path(path).resolve())))
        self.pack = str(Path(args.pack).resolve())
        self.plans = payload_plans(args.quick)
        self.results = []
        for folder in (self.payloads, self.archives, self.work / "stamps"):
            folder.mkdir(parents=True, exist_ok=True)

    # Payloads and archives are made once and reused while their stamp holds.
    def stamp_path(self, name, what):
        return self.work / "stamps" / f"{name}.{what}.json"

    def stamp_holds(self, name, what, value):
        path = self.stamp_path(name, what)
        return path.exists() and json.loads(path.read_text()) == value

    def prepare_payload(self, name):
        plan = self.plans[name]
        folder = self.payloads / name
        stamp = {"version": GENERATOR_VERSION, "seed": SEED, "plan": plan}
        if not (folder.is_dir() and self.stamp_holds(name, "payload", stamp)):
            log(f"[{name}] making the payload (seed {SEED})")
            remove_tree(folder)
            self.stamp_path(name, "archives").unlink(missing_ok=True)
            folder.mkdir(parents=True)
            make_payload(name, plan, folder)
            self.stamp_path(name, "payload").write_text(json.dumps(stamp))
        files = tree_of(folder)
        archives = {
            "vkt": self.archives / f"{name}.vkt",
            "tar": self.archives / f"{name}.tar",
            "container": self.archives / f"{name}-container.zip",
            "zip": self.archives / f"{name}.zip",
        }
        pack_stamp = {"payload": stamp, "pack": os.path.getmtime(self.pack)}
        if not (all(p.exists() for p in archives.values())
                and self.stamp_holds(name, "archives", pack_stamp)):
            log(f"[{name}] packing: VKT, tar, ZIP container, plain ZIP")
            for path in archives.values():
                path.unlink(missing_ok=True)
            if plan["kind"] == "scattered":
                in_order = sorted(files, key=lambda path: Path(path).name)
                write_vkt_in_order(folder, in_order, archives["vkt"])
            else:
                run([self.pack, "pack", str(folder), "-o", str(archives["vkt"])])
            run(["tar", "-cf", str(archives["tar"]), "--sort=name", "-C", str(folder), "."])
            # -j: the member is stored under its base name.
            run(["zip", "-q", "-j", "-X", str(archives["container"]), str(archives["vkt"])])
            names = "\n".join(sorted(files)).encode() + b"\n"
            run(["zip", "-q", "-X", "-D", "-@", str(archives["zip"])], cwd=folder, stdin=names)
            self.stamp_path(name, "archives").write_text(json.dumps(pack_stamp))
        return folder, files, archives

    # --- Game folders

    def fresh_game(self, copy_of=None):
        remove_tree(self.game)
        for marker in MARKERS:
            write_file(self.game / marker, b"marker\n")
        if copy_of is not None:
            run(["tar", "-xf", str(copy_of)], cwd=self.game)
        os.sync()

    def check_game(self, folder, files, what):
        found = tree_of(self.game, skip=set(MARKERS))
        if found != files:
            missing = sorted(set(files) - set(found))[:5]
            extra = sorted(set(found) - set(files))[:5]
            wrong = sorted(p for p in files if p in found and found[p] != files[p])[:5]
            sys.exit(f"{what}: the game folder does not match the payload "
                     f"(missing {missing}, extra {extra}, wrong size {wrong})")
        names = sorted(files)
        sample = names if len(names) <= 64 else random.Random(SEED).sample(names, 64)
        for name in sample:
            if not files_equal(folder / name, self.game / name):
                sys.exit(f"{what}: {name} differs from the payload")

    # --- Running one command

    def timed(self, argv, typed=None, terminal=False, expect=0):
        """Runs argv in the game folder; gives (wall seconds, CPU seconds, max RSS in KiB).

        The peak memory comes from /usr/bin/time: the command's own, not this
        process's, which a child forked from here would carry until its exec.
        The CPU time (user + system) is the command's and that small wrapper's.
        """
        rss_file = self.work / "rss.txt"
        full = [TIME, "-f", "%M", "-o", str(rss_file)] + argv
        err_file = self.work / "stderr.txt"
        start = time.perf_counter()
        if terminal:
            status, usage = self.run_in_terminal(full)
        else:
            with open(err_file, "wb") as err:
                child = subprocess.Popen(full, cwd=self.game, stdout=subprocess.DEVNULL,
                                         stderr=err, start_new_session=True,
                                         stdin=subprocess.PIPE if typed else subprocess.DEVNULL)
                if typed:
                    child.stdin.write(typed)
                    child.stdin.close()
                status, usage = wait_for(child, argv)
        seconds = time.perf_counter() - start
        if status != expect:
            detail = err_file.read_text(errors="replace")[-2000:] if err_file.exists() else ""
            sys.exit(f"{' '.join(argv)} ended with {status}, not {expect}\n{detail}")
        rss = int(rss_file.read_text().split()[-1])
        return seconds, usage.ru_utime + usage.ru_stime, rss

    def run_in_terminal(self, full):
        master, slave = pty.openpty()
        tty.setraw(slave)  # keys arrive as typed, whatever the program's mode
        child = subprocess.Popen(full, cwd=self.game, stdin=slave, stdout=slave, stderr=slave,
                                 start_new_session=True)
        os.close(slave)
        tail, answered, ended = b"", False, False
        deadline = time.monotonic() + COMMAND_TIMEOUT
        try:
            while True:
                if time.monotonic() > deadline:
                    child.kill()
                    sys.exit(f"timed out in the terminal: {' '.join(full)}")
                ready, _, _ = select.select([master], [], [], 1.0)
                if not ready:
                    continue
                try:
                    data = os.read(master, 1 << 16)
                except OSError:  # the terminal closed with the program
                    break
                if not data:
                    break
                tail = (tail + data)[-256:]
                if not answered and REPLACE_PROMPT in tail:
                    os.write(master, b"a")
                    answered, tail = True, b""
                if answered and not ended and COMPLETION in tail:
                    os.write(master, END_KEY)
                    ended = True
            status, usage = wait_for(child, full)
        finally:
            os.close(master)
        if not answered:
            sys.exit("the replace run never asked before replacing")
        return status, usage

    # --- Cases

    def run_case(self, name, case, commands, folder, files, prepare):
        """commands: (label, argv, options); interleaved A B A B ... after a warm-up.

        Each round starts one command later than the one before (A B C,
        B C A, C A B, ...): the run that follows the previous round is
        slower more often, and no command should always be the one."""
        log(f"[{name}] {case}: " + ", ".join(label for label, _, _ in commands))
        times = {label: [] for label, _, _ in commands}
        rss = {label: [] for label, _, _ in commands}
        cpu = {label: [] for label, _, _ in commands}
        for round_number in range(self.args.runs + 1):
            first = round_number % len(commands)
            for label, argv, options in commands[first:] + commands[:first]:
                prepare()
                seconds, cpu_seconds, peak = self.timed(argv, **options)
                if round_number == 0:
                    self.check_game(folder, files, f"{name} {case} {label}")
                    continue
                times[label].append(seconds)
                rss[label].append(peak)
                cpu[label].append(cpu_seconds)
            if round_number > 0:
                log("    run %d: %s" % (round_number, "  ".join(
                    f"{label} {times[label][-1]:.3f}s" for label, _, _ in commands)))
        vived_label = commands[0][0]
        for label, _, _ in commands:
            pairs = [a / b for a, b in zip(times[vived_label], times[label])]
            cpu_pairs = [a / b for a, b in zip(cpu[vived_label], cpu[label])]
            self.results.append({
                "payload": name,
                "entries": len(files),
                "bytes": sum(files.values()),
                "case": case,
                "command": label,
                "runs": len(times[label]),
                "median_s": statistics.median(times[label]),
                "min_s": min(times[label]),
                "max_s": max(times[label]),
                "cpu_s": statistics.median(cpu[label]),
                "max_rss_kib": max(rss[label]),
                "vived_ratio": None if label == vived_label else statistics.median(pairs),
                "cpu_ratio": None if label == vived_label else statistics.median(cpu_pairs),
                "times_s": times[label],
            })
        remove_tree(self.game)

    def bench_payload(self, name):
        folder, files, archives = self.prepare_payload(name)
        for path in archives.values():
            read_whole(path)  # into the page cache
        vkt, tar_file = str(archives["vkt"]), str(archives["tar"])
        container, zip_file = str(archives["container"]), str(archives["zip"])
        plain = {}
        cases = self.args.cases or (["vkt", "zip", "replace"] if not name.startswith("scale")
                                    else ["vkt"])
        def vived_runs(label, arguments, options):
            return [(f"vived{label}", [self.vived] + arguments, options)] + [
                (f"{other}{label}", [path] + arguments, options) for other, path in self.others]

        if "vkt" in cases:
            self.run_case(name, "vkt", vived_runs(" ARCHIVE.vkt", [vkt], {"expect": 255}) + [
                ("tar -xf", ["tar", "-xf", tar_file], plain),
            ], folder, files, self.fresh_game)
        if "zip" in cases:
            self.run_case(name, "zip", vived_runs(
                " (typed .zip)", [], {"typed": container.encode() + b"\n", "expect": 255}) + [
                ("unzip -q -o", ["unzip", "-q", "-o", zip_file], plain),
                ("bsdtar -xf", ["bsdtar", "-xf", zip_file], plain),
            ], folder, files, self.fresh_game)
        if "replace" in cases:
            # vived makes every replacement durable before it is in place;
            # tar followed by a flush of the file system is the fair peer.
            self.run_case(name, "replace", vived_runs(
                ", answer A (pty)", [vkt], {"terminal": True, "expect": END_KEY[0]}) + [
                ("tar -xf over, sync -f .",
                 ["sh", "-c", 'tar -xf "$1" && sync -f .', "sh", tar_file], plain),
                ("tar -xf over", ["tar", "-xf", tar_file], plain),
            ], folder, files, lambda: self.fresh_game(copy_of=archives["tar"]))

    def cleanup(self, names):
        remove_tree(self.game)
        if self.args.keep:
            return
        for name in names:
            remove_tree(self.payloads / name)
            for path in self.archives.glob(f"{name}[.-]*"):
                path.unlink()
            for path in (self.work / "stamps").glob(f"{name}.*"):
                path.unlink()


# --- Reporting --------------------------------------------------------------


def machine_facts(work):
    fs = subprocess.run(["df", "-T", str(work)], capture_output=True, text=True).stdout
    fs_type = fs.splitlines()[-1].split()[1] if fs.strip() else "?"
    free = subprocess.run(["free", "-h"], capture_output=True, text=True).stdout.rstrip()
    return {
        "nproc": str(os.cpu_count()),
        "kernel": platform.release(),
        "file system": fs_type,
        "free -h": free,
        "tar": first_line(["tar", "--version"]),
        "unzip": first_line(["unzip", "-v"]),
        "bsdtar": first_line(["bsdtar", "--version"]),
    }


def format_table(results):
    header = ("payload", "entries", "case", "command", "median", "min", "max", "per entry",
              "CPU", "max RSS", "vived / this", "same, CPU")
    rows = [header]
    for r in results:
        per_entry = r["median_s"] / r["entries"] * 1e6 if r["entries"] else 0
        rows.append((
            r["payload"], str(r["entries"]), r["case"], r["command"],
            f"{r['median_s']:.3f} s", f"{r['min_s']:.3f} s", f"{r['max_s']:.3f} s",
            f"{per_entry:.1f} µs", f"{r['cpu_s']:.3f} s", f"{r['max_rss_kib'] / 1024:.1f} MiB",
            "" if r["vived_ratio"] is None else f"{r['vived_ratio']:.2f}",
            "" if r["cpu_ratio"] is None else f"{r['cpu_ratio']:.2f}",
        ))
    widths = [max(len(row[i]) for row in rows) for i in range(len(header))]
    lines = ["| " + " | ".join(cell.ljust(w) for cell, w in zip(row, widths)) + " |"
             for row in rows]
    lines.insert(1, "|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return "\n".join(lines)


def find(results, payload, case, prefix):
    for r in results:
        if r["payload"] == payload and r["case"] == case and r["command"].startswith(prefix):
            return r
    return None


def check_targets(results):
    """(target, measured, holds) for every target the results can speak to."""
    checks = []

    def ratio(payload, case, peer, limit, text):
        r = find(results, payload, case, peer)
        if r is not None:
            checks.append((f"{payload}: {text}", f"{r['vived_ratio']:.2f}",
                           r["vived_ratio"] <= limit))

    ratio("big", "vkt", "tar", 0.35, "vived <= 0.35 x tar -xf")
    ratio("many", "vkt", "tar", 0.85, "vived <= 0.85 x tar -xf")
    ratio("big", "zip", "bsdtar", 1.3, "ZIP container: vived <= 1.3 x bsdtar -xf")
    for payload in ("big", "many"):
        ratio(payload, "zip", "unzip", 0.5, "ZIP container: vived <= 0.5 x unzip -q -o")
        ratio(payload, "replace", "tar -xf over, sync", 1.3,
              "replace: vived <= 1.3 x tar -xf over, sync -f .")
    scale = sorted({r["payload"] for r in results if r["payload"].startswith("scale-")},
                   key=lambda p: find(results, p, "vkt", "vived")["entries"])
    if len(scale) >= 2:
        small = find(results, scale[0], "vkt", "vived")
        large = find(results, scale[-1], "vkt", "vived")
        growth = (large["median_s"] / large["entries"]) / (small["median_s"] / small["entries"])
        checks.append((f"scale: time per entry at {scale[-1]} <= 1.5 x at {scale[0]}",
                       f"{growth:.2f}", growth <= 1.5))
    for payload in ("big", "many", "scattered"):
        peaks = [r["max_rss_kib"] for r in results
                 if r["payload"] == payload and r["command"].startswith("vived")]
        if peaks:
            checks.append((f"{payload}: vived peak memory <= 10 MiB",
                           f"{max(peaks) / 1024:.1f} MiB", max(peaks) <= 10 * 1024))
    return checks


def load_average():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def write_reports(args, bench, facts):
    out = Path(args.results).resolve()
    out.mkdir(parents=True, exist_ok=True)
    csv_path, text_path = out / f"{args.name}.csv", out / f"{args.name}.md"
    with open(csv_path, "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["payload", "entries", "bytes", "case", "command", "runs", "median_s",
                         "min_s", "max_s", "per_entry_us", "cpu_s", "max_rss_kib", "vived_over_this",
                         "vived_over_this_cpu",
                         "times_s"])
        for r in bench.results:
            writer.writerow([
                r["payload"], r["entries"], r["bytes"], r["case"], r["command"], r["runs"],
                f"{r['median_s']:.4f}", f"{r['min_s']:.4f}", f"{r['max_s']:.4f}",
                f"{r['median_s'] / max(r['entries'], 1) * 1e6:.2f}", f"{r['cpu_s']:.4f}",
                r["max_rss_kib"],
                "" if r["vived_ratio"] is None else f"{r['vived_ratio']:.3f}",
                "" if r["cpu_ratio"] is None else f"{r['cpu_ratio']:.3f}",
                ";".join(f"{t:.4f}" for t in r["times_s"]),
            ])
    table = format_table(bench.results)
    checks = check_targets(bench.results)
    lines = [
        f"vived: {bench.vived}" + (f" ({args.note})" if args.note else ""),
        f"finished: {datetime.datetime.now().isoformat(timespec='seconds')}, "
        f"{args.runs} timed runs per command after a warm-up"
        + (", quick sizes" if args.quick else ""),
        "machine: " + ", ".join(f"{k} {v}" for k, v in facts.items() if k != "free -h"),
        f"load average: {bench.load_at_start} at the start, {load_average()} at the end",
        "",
        "median/min/max: wall time; per entry: median / entries; CPU: median user + system "
        "time; max RSS: the largest over the runs; vived / this: the median of the per-run "
        "ratios, of wall time and of CPU time.",
        "",
        "```",
        facts["free -h"],
        "```",
        "",
        table,
        "",
        "| target | measured | holds |",
        "|---|---|---|",
    ] + [f"| {t} | {m} | {'yes' if ok else 'NO'} |" for t, m, ok in checks]
    text_path.write_text("\n".join(lines) + "\n")
    log("\n" + "\n".join(lines))
    log(f"\nwritten: {csv_path}\n         {text_path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("payloads", nargs="*",
                        help="big, many, scattered, scale or scale-N (default: all)")
    parser.add_argument("--quick", action="store_true", help="smaller payloads, to try it out")
    parser.add_argument("--work", help="work folder (default: build/bench-work[-quick])")
    parser.add_argument("--vived", required=True, help="the vived binary to time")
    parser.add_argument("--pack", required=True, help="the vkt program, whose pack command makes the VKT archives")
    parser.add_argument("--runs", type=int, default=5, help="timed runs per command (default 5)")
    parser.add_argument("--cases", type=lambda text: text.split(","),
                        help="comma-separated cases out of vkt, zip, replace (default: all "
                        "three for big and many, vkt for scale)")
    parser.add_argument("--results", help="folder for NAME.csv and NAME.md")
    parser.add_argument("--name", default="latest", help="report name (default: latest)")
    parser.add_argument("--note", help="a word on the vived binary, for the report")
    parser.add_argument("--also", action="append", metavar="LABEL=PATH",
                        help="another vived binary to time beside it, in the same interleaved "
                        "runs (say, the build before a change); its rows' ratio is vived / it")
    parser.add_argument("--keep", action="store_true",
                        help="keep payloads and archives for the next run")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    if args.cases and not set(args.cases) <= {"vkt", "zip", "replace"}:
        parser.error("--cases: pick from vkt, zip, replace")

    plans = payload_plans(args.quick)
    names = []
    for wanted in args.payloads or ["big", "many", "scattered", "scale"]:
        matches = [n for n in plans if n == wanted or (wanted == "scale" and n.startswith("scale-"))]
        if not matches:
            parser.error(f"unknown payload {wanted}; pick from big, many, scattered, scale, "
                         + ", ".join(n for n in plans if n.startswith("scale-")))
        names += [n for n in matches if n not in names]
    root = Path(__file__).resolve().parent
    if args.work is None:
        args.work = str(root.parent / "build" / ("bench-work-quick" if args.quick else "bench-work"))
    if args.results is None:
        args.results = args.work if args.quick else str(root / "results")
    for tool in ("tar", "unzip", "bsdtar", "zip", TIME):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing; bench/run.sh installs it")

    bench = Bench(args)
    bench.load_at_start = load_average()
    facts = machine_facts(bench.work)
    log(f"vived: {bench.vived}\nwork folder: {bench.work} ({facts['file system']})")
    try:
        for name in names:
            bench.bench_payload(name)
    finally:
        bench.cleanup(names)
    write_reports(args, bench, facts)


if __name__ == "__main__":
    main()
