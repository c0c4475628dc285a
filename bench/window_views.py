#!/usr/bin/env python3
"""The journal's views at the window's sizes: 2,000 installations and
200,000 recorded files.

Makes a game folder whose journal is written directly with sqlite3 in the
schema that vkt itself makes (one real `vkt install` first), with every
recorded file on disk, then times each view through vived_views_bench.

    bench/window_views.py [--folder DIR] [--rounds N]

Installation 1 records 10,000 files (for the pages of `show`); the 1,999
after it 95 each: 90 of their own and 5 from a pool of 1,000 shared paths,
so that many paths have several writers. Every tenth installation is
undone; half of them carry the add-on's hash.
"""

import argparse
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build"
SEED = 20261216
INSTALLATIONS = 2000
BIG = 10000
OWN = 90
SHARED_PER = 5
SHARED_POOL = 1000
MARKERS = ("tarnholm.exe", "ijl15.dll", "data/tarnid.dat")


def make_schema(game):
    """One real install, so that the journal has the program's own schema."""
    source = game.parent / "source"
    (source / "seed").mkdir(parents=True)
    (source / "seed" / "x.dat").write_bytes(b"x")
    archive = game.parent / "seed.vkt"
    vkt = str(BUILD / "src" / "vkt")
    subprocess.run([vkt, "pack", str(source), "-o", str(archive)], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([vkt, "install", "--replace=always", "-C", str(game), str(archive)],
                   check=True, stdout=subprocess.DEVNULL)


def write_file(game, path, content):
    full = game / path
    full.parent.mkdir(parents=True, exist_ok=True)
    full.write_bytes(content)
    st = full.stat()
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns // 1_000_000_000, st.st_ctime_ns // 1_000_000_000)


def make_folder(game):
    for marker in MARKERS:
        (game / marker).parent.mkdir(parents=True, exist_ok=True)
        (game / marker).write_bytes(b"")
    make_schema(game)
    rng = random.Random(SEED)
    db = sqlite3.connect(game / ".vived" / "journal.db")
    db.execute("DELETE FROM changes")
    db.execute("DELETE FROM installations")
    db.execute("DELETE FROM passed")
    db.execute("DELETE FROM folders")
    installations = []
    changes = []
    last_writer = {}  # path -> index into changes
    change_id = 0
    for inst in range(1, INSTALLATIONS + 1):
        undone = inst % 10 == 0
        hashed = inst % 2 == 0
        installations.append((inst, f"addons/a{inst}.vkt", 1_700_000_000 + inst,
                              3 if undone else 1,
                              f"addons/a{inst}.vkt" if hashed else None,
                              inst if hashed else None, 1000 + inst if hashed else None))
        if inst == 1:
            paths = [f"big/d{n // 100:03d}/f{n:05d}.dat" for n in range(BIG)]
        else:
            paths = [f"i{inst:04d}/f{n:02d}.dat" for n in range(OWN)]
            paths += [f"shared/s{rng.randrange(SHARED_POOL):04d}.dat" for _ in range(SHARED_PER)]
            paths = list(dict.fromkeys(paths))
        for path in paths:
            change_id += 1
            before = 1 if path in last_writer else 0
            identity = write_file(game, path, f"{inst}:{path}".encode()) if not undone else None
            dev, ino, size, mtime, ctime = identity or (None, None, None, None, None)
            changes.append((change_id, inst, path, "", before, 1, 1 if undone else 0,
                            7 if before else None, dev, ino, size, mtime, ctime))
            if not undone:
                last_writer[path] = len(changes) - 1
    db.executemany("INSERT INTO installations(id, archive, started, state, addon_name, addon_crc,"
                   " addon_size) VALUES(?, ?, ?, ?, ?, ?, ?)", installations)
    db.executemany("INSERT INTO changes(id, installation, path, key, before, after, undone,"
                   " b_size, a_dev, a_ino, a_size, a_mtime, a_ctime)"
                   " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", changes)
    db.commit()
    db.close()
    return len(changes)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--folder", help="make the game folder here (default: a temporary one)")
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    base = Path(args.folder) if args.folder else Path(tempfile.mkdtemp(prefix="vived-views-"))
    game = base / "game"
    if game.exists():
        shutil.rmtree(base / "game")
        shutil.rmtree(base / "source", ignore_errors=True)
    game.mkdir(parents=True)
    started = time.monotonic()
    recorded = make_folder(game)
    print(f"{INSTALLATIONS} installations, {recorded} recorded files,"
          f" made in {time.monotonic() - started:.0f} s")
    bench = str(BUILD / "bench" / "vived_views_bench")
    # The first reader of the journal builds its indexes, once.
    first = time.monotonic()
    subprocess.run([bench, "1", "1", "0"], cwd=game, check=True, stdout=subprocess.DEVNULL)
    print(f"first view of the journal (builds its indexes): "
          f"{(time.monotonic() - first) * 1000:.0f} ms in all")
    print(f"{'view':28s} {'median ms':>9s} {'worst ms':>9s} {'CPU ms':>9s} {'JSON bytes':>10s}")
    sys.stdout.flush()
    subprocess.run([bench, str(args.rounds), "1", "200"], cwd=game, check=True)
    if not args.folder:
        shutil.rmtree(base)


if __name__ == "__main__":
    main()
