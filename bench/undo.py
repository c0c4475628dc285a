#!/usr/bin/env python3
"""Times `vkt undo` of a large installation against its install.

    python3 bench/undo.py --vkt build/src/vkt [--files 20000] [--work DIR]
                          [--also LABEL=PATH ...] [--reads FILES]

Two cases, each in a fresh game folder, with the same payload (FILES small
files, 1000 to a folder, made from bench.py's seed):
  new       install the archive, then undo it: every file removed;
  replaced  install it twice, then undo the second: every file put back
            from its backup.
Each command's wall time and CPU time (user + system) are printed as a
Markdown table; the game folder is checked against what the undo must leave.
With --reads, also an install of FILES files into a journal of
window_views.py's size, then the first and second `vkt history --json`.
"""

import argparse
import os
import resource
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench  # noqa: E402  (the payload maker and helpers)


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(argv, cwd):
    """Runs argv; gives (wall seconds, CPU seconds)."""
    wall, cpu = time.monotonic(), children_cpu()
    bench.run(argv, cwd=cwd)
    return time.monotonic() - wall, children_cpu() - cpu


def fresh_game(game):
    bench.remove_tree(game)
    for marker in bench.MARKERS:
        bench.write_file(game / marker, b"marker\n")
    os.sync()


def check(game, expected, what):
    found = bench.tree_of(game, skip=set(bench.MARKERS))
    if found != expected:
        sys.exit(f"{what}: the game folder is not as the undo must leave it "
                 f"({len(found)} files, {len(expected)} expected)")


def run_cases(vkt, archive, payload_files, game):
    rows = []
    fresh_game(game)
    install = timed([vkt, "install", str(archive), "--replace=always", "-C", str(game)], None)
    os.sync()
    undo = timed([vkt, "undo", "-C", str(game), "1"], None)
    check(game, {}, "undo of new files")
    rows.append(("new", install, undo))

    fresh_game(game)
    timed([vkt, "install", str(archive), "--replace=always", "-C", str(game)], None)
    install = timed([vkt, "install", str(archive), "--replace=always", "-C", str(game)], None)
    os.sync()
    undo = timed([vkt, "undo", "-C", str(game), "2"], None)
    check(game, payload_files, "undo of replaced files")
    rows.append(("replaced", install, undo))
    return rows


def first_reads(vkts, work, files):
    """Into a journal of window_views.py's size: an install of FILES small
    files, then `vkt history --json` twice; gives rows of wall seconds."""
    import window_views
    base = work / "views"
    bench.remove_tree(base)
    # window_views.py runs build/src/vkt for the schema.
    (base / "build" / "src").mkdir(parents=True)
    (base / "build" / "src" / "vkt").symlink_to(vkts[0][1])
    window_views.BUILD = base / "build"
    game = base / "game"
    game.mkdir(parents=True)
    window_views.make_folder(game)
    source = base / "small"
    plan = {"kind": "scale", "files": files, "per_folder": 1000}
    bench.make_payload("small", plan, source)
    archive = base / "small.vkt"
    bench.run([vkts[0][1], "pack", str(source), "-o", str(archive)])
    history = ["history", "--json", "-C", str(game)]
    bench.run([vkts[0][1]] + history)  # the indexes, as any reader builds them
    rows = []
    for label, vkt in vkts:
        install = timed([vkt, "install", str(archive), "--replace=always", "-C", str(game)], None)
        first = timed([vkt] + history, None)
        second = timed([vkt] + history, None)
        rows.append((label, install, first, second))
    bench.remove_tree(base)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vkt", required=True)
    parser.add_argument("--also", action="append", default=[], help="LABEL=PATH of another vkt")
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--work", default="bench-undo-work")
    parser.add_argument("--no-undo", action="store_true", help="skip the undo cases")
    parser.add_argument("--reads", type=int, default=0, metavar="FILES",
                        help="also time the first read of a large journal after an install"
                             " of FILES files")
    args = parser.parse_args()

    work = Path(args.work).resolve()
    payload, archive, game = work / "payload", work / "payload.vkt", work / "game"
    vkts = [("this", str(Path(args.vkt).resolve()))]
    for also in args.also:
        label, _, path = also.partition("=")
        vkts.append((label, str(Path(path).resolve())))
    if not archive.exists():
        bench.remove_tree(payload)
        payload.mkdir(parents=True)
        plan = {"kind": "scale", "files": args.files, "per_folder": 1000}
        bench.make_payload("undo", plan, payload)
        bench.run([vkts[0][1], "pack", str(payload), "-o", str(archive)])
    payload_files = bench.tree_of(payload)

    print(f"{args.files} files, load average {os.getloadavg()[0]:.2f} at the start\n")
    print("| vkt | case | install wall s | install CPU s | undo wall s | undo CPU s |")
    print("|---|---|---:|---:|---:|---:|")
    for label, vkt in [] if args.no_undo else vkts:
        for case, install, undo in run_cases(vkt, archive, payload_files, game):
            print(f"| {label} | {case} | {install[0]:.2f} | {install[1]:.2f} "
                  f"| {undo[0]:.2f} | {undo[1]:.2f} |", flush=True)
    bench.remove_tree(game)
    if args.reads:
        print(f"\nAn install of {args.reads} files into a journal of 2,000 installations"
              " and 200,000 files, then `vkt history --json` twice (wall s, CPU s)\n")
        print("| vkt | install | first history | second history |")
        print("|---|---:|---:|---:|")
        for label, install, first, second in first_reads(vkts, work, args.reads):
            print(f"| {label} | {install[0]:.2f} / {install[1]:.2f} | {first[0]:.2f} / {first[1]:.2f}"
                  f" | {second[0]:.2f} / {second[1]:.2f} |", flush=True)


if __name__ == "__main__":
    main()
