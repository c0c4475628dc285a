#!/usr/bin/env python3
"""Installs the same add-ons with the same answers twice, each into its own
copy of one mixed-case game folder: once with the Windows build under Wine,
which finds names as Windows does, and once with the Linux build. The two
trees must be the same, names and bytes (the journal's folder aside), and so
must the printed texts, line ends set aside. Then every installation is undone, out
of order, each side's by the other system's build (vkt.exe beside vived.exe
under Wine undoes what the Linux build installed, and the Linux vkt what the
Windows build installed): both folders must be as they were.

  tests/wine_oracle.py --windows vived.exe --linux vived --vkt vkt --prefix WINEPREFIX

Exits 0 when every case agrees, 1 when one differs, and 0 with a message
when Wine is missing.
"""

import argparse
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import zipfile

WINE = "/usr/lib/wine/wine64"
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPLACE_PROMPT = b"ne[V]er ) ?"
FINAL_PROMPT = b"complete press a key"


def write(root, relative, data):
    path = os.path.join(os.fsencode(root), relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)


def game_folder(root, settings):
    """Markers, settings and existing files, none in the casing asked for."""
    for name in (b"Tarnholm.exe", b"IJL15.dll", b"Data/TarnID.dat"):
        write(root, name, b"m")
    write(root, b"INF/App.ini", settings)
    for name in (b"Data/Maps/Hill.dat", b"Data/Maps/Lake.dat", b"Data/Maps/Sea.dat",
                 b"Data/Maps/River.dat", b"Data/Old.txt", b"Data/Keep.dat",
                 b"Data/Req/here.dat", b"Pack3.vkt", "Data/CAFÉ.dat".encode()):
        write(root, name, b"old " + name)


def pack(vkt, out, files, options=(), code_page="cp1252", codec=None):
    """A VKT archive of files {path bytes in code_page: content}, entries in
    byte order. pack takes names as this system gives them (UTF-8) and stores
    them in the code page it is told, so the archive holds the same bytes in
    every case, each case's code page reading them its own way. codec is
    Python's name for the code page where it differs (or reads more of it)."""
    number = "65001" if code_page == "utf-8" else code_page[2:]
    with tempfile.TemporaryDirectory() as source:
        for name, data in files.items():
            write(source, name.decode(codec or code_page).encode(), data)
        subprocess.run([vkt, "pack", source, "-o", out, "--force", "--code-page", number,
                        *options], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


# Names in three scripts, stored as UTF-8, and an entry path of 300
# characters, past the 259 that Windows' ANSI functions take.
GREEK = "Ελληνικά"
WIDE_NAMES = {
    f"data/{GREEK}/Кириллица/地图.dat".encode(): b"three scripts",
    ("data/" + "/".join(c * 70 for c in "lmno") + "/" + "p" * 7 + ".dat").encode(): b"far",
}
assert len(next(reversed(WIDE_NAMES))) == 300


def make_addons(vkt, root):
    addons = os.path.join(root, "addons")
    os.makedirs(addons, exist_ok=True)
    # Replaced after Y, kept after N (a name in the code page that exists in
    # another casing), then A for the rest; deletion, conditions and new
    # folders with bytes 0x80-0xFF.
    pack(vkt, os.path.join(addons, "Pack.vkt"), {
        b"data/MAPS/hill.dat": b"hill 1",
        b"data/caf\xe9.dat": b"cafe 1",
        b"data/keep.DAT": b"keep 1",
        b"data/maps/lake.dat": b"lake 1",
        b"data/nothere.dat": b"missing",
        b"data/REQ/x.dat": b"req 1",
        b"data/noreq/y.dat": b"noreq",
        b"data/na\xefve/\xc9t\xe9 \xc0.dat": b"new 1",
        b"DATA/New/Folder/file.dat": b"new folder",
    }, ["--description", "Caf\xe9 pack", "--delete", "DATA/old.TXT",
        "--require-file", "data/keep.DAT", "--require-file", "data/nothere.dat",
        "--require-folder", "data/REQ/*", "--require-folder", "data/noreq/*"])
    # Ne[V]er, then skipped without a question.
    pack(vkt, os.path.join(addons, "Second.VKT"), {
        b"data/maps/LAKE.dat": b"lake 2",
        b"data/maps/sea.DAT": b"sea 2",
    })
    # A member named as an existing file in another casing.
    member = os.path.join(root, "member.vkt")
    pack(vkt, member, {b"data/Zip.dat": b"zip 1", b"data/new/folder/Zip2.dat": b"zip 2"})
    # A member named in UTF-8, with the language-encoding flag (zipfile sets
    # it for a name outside ASCII).
    utf8_member = os.path.join(root, "utf8.vkt")
    pack(vkt, utf8_member, {b"data/zip-utf8.dat": b"zip utf-8"})
    with zipfile.ZipFile(os.path.join(addons, "Bundle.ZIP"), "w") as bundle:
        bundle.write(member, "mods/PACK3.VKT")
        bundle.write(utf8_member, f"mods/{GREEK}-Кирилл.vkt")
    with zipfile.ZipFile(os.path.join(addons, "Bundle.ZIP")) as bundle:
        assert bundle.infolist()[1].flag_bits & 0x800
    os.remove(member)
    os.remove(utf8_member)
    # Typed at the prompt: a name outside every ANSI code page but one.
    pack(vkt, os.path.join(addons, f"{GREEK}.vkt"), WIDE_NAMES, code_page="utf-8")


ESCAPE = re.compile(rb"\x1b\][^\x07]*\x07|\x1b\[?[^@-~]*[@-~]")

# (arguments, [(text waited for, keys typed)]): the same answers for both.
RUNS = [
    ([], [(b"containing", b"pack.vkt\r"), (REPLACE_PROMPT, b"y"), (REPLACE_PROMPT, b"n"),
          (REPLACE_PROMPT, b"a"), (FINAL_PROMPT, b"q")]),
    (["ADDONS/second.vkt"], [(REPLACE_PROMPT, b"v"), (FINAL_PROMPT, b"q")]),
    ([], [(b"containing", b"bundle.zip\r"), (FINAL_PROMPT, b"q")]),
    ([], [(b"containing", f"{GREEK}.vkt\r".encode()), (FINAL_PROMPT, b"q")]),
]


def drive(command, folder, steps, env):
    """Runs command on a pseudo-terminal in folder; gives its output."""
    pid, fd = pty.fork()
    if pid == 0:
        # Wide enough that Wine's console wraps no line of the 300-character
        # path, as a terminal's own wrapping leaves the Linux build's alone.
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 1000, 0, 0))
        os.chdir(folder)
        os.execvpe(command[0], command, env)
    output = b""
    seen = 0
    deadline = time.monotonic() + 90
    pending = list(steps)
    while True:
        shown = without_escapes(output)
        if pending and pending[0][0] in shown[seen:]:
            seen = shown.index(pending[0][0], seen) + len(pending[0][0])
            time.sleep(0.3)  # the program is reading by now
            os.write(fd, pending.pop(0)[1])
        ready, _, _ = select.select([fd], [], [], 0.2)
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            break
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return output, os.waitstatus_to_exitcode(status)


def without_escapes(raw):
    """The Wine console draws a blank as a cursor move: it becomes a blank,
    and other escapes go."""
    return ESCAPE.sub(b"", raw.replace(b"\x1b[1C", b" "))


def plain_text(raw):
    """Console output as text, line ends set aside. The Windows build writes
    to Wine's console as UTF-16, which shows it on the terminal as UTF-8, as
    the Linux build writes it."""
    raw = without_escapes(raw).replace(b"\r", b"")
    text = raw.decode("utf-8", errors="replace")
    lines = [line.rstrip() for line in text.split("\n")]
    return "\n".join(line for line in lines if line)


def tree(root):
    """Every folder and file below root but the journal's own folder."""
    result = {}
    for folder, folders, files in os.walk(os.fsencode(root)):
        if folder == os.fsencode(root):
            folders[:] = [name for name in folders if name != b".vived"]
        for name in folders:
            result[os.path.relpath(os.path.join(folder, name), os.fsencode(root)) + b"/"] = None
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as file:
                result[os.path.relpath(path, os.fsencode(root))] = file.read()
    return result


# The installations of RUNS, undone out of order: the game folder must come
# back as it was, on both sides.
UNDO_ORDER = (2, 4, 3, 5, 1)


def undo_everything(case, folders, original, windows, vkt, prefix, env):
    """Each side's installations are verified and undone by the other
    system's build: one game folder is reached by both, and each must know
    the other's files by their bytes and names."""
    windows_vkt = os.path.join(os.path.dirname(windows), "vkt.exe")
    commands = {
        "linux": [os.path.join(REPO, "scripts/run-under-wine.sh"), WINE, prefix, windows_vkt],
        "windows": [vkt],
    }
    failures = []
    for side, command in commands.items():
        verified = subprocess.run(command + ["verify"], cwd=folders[side], env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True)
        if verified.returncode != 0:
            failures.append(f"{case}: {side}'s installations verified by the other build: "
                            f"{verified.returncode}\n{verified.stdout.decode(errors='replace')}"
                            f"{verified.stderr.decode(errors='replace')}")
        for installation in UNDO_ORDER:
            done = subprocess.run(command + ["undo", str(installation)], cwd=folders[side],
                                  env=env, stdin=subprocess.DEVNULL, capture_output=True)
            if done.returncode != 0:
                failures.append(f"{case}: {side}'s installation undone by the other build: "
                                f"vkt undo {installation} ended with "
                                f"{done.returncode}\n{done.stdout.decode(errors='replace')}"
                                f"{done.stderr.decode(errors='replace')}")
        undone = tree(folders[side])
        before = original[side]
        if undone != before:
            names = sorted(set(undone) | set(before))
            diff = [f"  {name!r}: now {undone.get(name, '-')!r}, before {before.get(name, '-')!r}"
                    for name in names if undone.get(name, 0) != before.get(name, 0)]
            failures.append(f"{case}: {side}: undoing every installation did not give the "
                            "game folder back\n" + "\n".join(diff))
    return failures


def compare(case, windows, linux, vkt, prefix, settings, locale, linux_settings=None):
    work = tempfile.mkdtemp(prefix="vived-oracle-")
    try:
        # A game folder more than 120 characters deep.
        deep = os.path.join(work, "g" * 60, "h" * 60)
        folders = {side: os.path.join(deep, side) for side in ("windows", "linux")}
        game_folder(folders["windows"], settings)
        make_addons(vkt, folders["windows"])
        shutil.copytree(folders["windows"], folders["linux"], symlinks=True)  # times too
        if linux_settings is not None:
            write(folders["linux"], b"INF/App.ini", linux_settings)
        original = {side: tree(folder) for side, folder in folders.items()}
        # Pack3.vkt, a file named like the container's member, is the
        # player's: it is in the original tree, so every install and undo
        # must leave it as it was.
        env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                   LANG=locale, LC_ALL=locale)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        failures = []
        for arguments, steps in RUNS:
            outputs = {}
            for side, command in (
                    ("windows", [os.path.join(REPO, "scripts/run-under-wine.sh"), WINE, prefix,
                                 windows]),
                    ("linux", [linux])):
                raw, status = drive(command + arguments, folders[side], steps, env)
                outputs[side] = (plain_text(raw), status)
            if outputs["windows"] != outputs["linux"]:
                failures.append(f"{case} {arguments}: output differs\n--- Wine ({outputs['windows'][1]}):\n"
                                f"{outputs['windows'][0]}\n--- Linux ({outputs['linux'][1]}):\n"
                                f"{outputs['linux'][0]}")
        trees = {side: tree(folder) for side, folder in folders.items()}
        if linux_settings is not None:
            for side_tree in trees.values():
                del side_tree[b"INF/App.ini"]
        if trees["windows"] != trees["linux"]:
            names = sorted(set(trees["windows"]) | set(trees["linux"]))
            diff = [f"  {name!r}: Wine {trees['windows'].get(name, '-')!r}, "
                    f"Linux {trees['linux'].get(name, '-')!r}"
                    for name in names if trees["windows"].get(name, 0) != trees["linux"].get(name, 0)]
            failures.append(f"{case}: trees differ\n" + "\n".join(diff))
        failures += undo_everything(case, folders, original, windows, vkt, prefix, env)
        return failures
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_vkt(command, folder, arguments, env):
    done = subprocess.run(command + arguments, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True)
    return done.returncode, (done.stdout + done.stderr).decode(errors="replace")


def vkt_commands(windows, vkt, prefix):
    windows_vkt = os.path.join(os.path.dirname(windows), "vkt.exe")
    return {"windows": [os.path.join(REPO, "scripts/run-under-wine.sh"), WINE, prefix, windows_vkt],
            "linux": [vkt]}


def mixed_builds(windows, vkt, prefix, env):
    """One game folder changed by both builds in turn: the same file in
    another letter case must be one file to the journal, whichever build
    recorded it. Data/Old.txt is installed over by the Windows build, then
    by the Linux build; the conflict is seen, and undoing both in either
    order, each by one build, gives the original back."""
    commands = vkt_commands(windows, vkt, prefix)
    failures = []
    for order, undoers in (((1, 2), ("linux", "windows")), ((2, 1), ("windows", "linux"))):
        work = tempfile.mkdtemp(prefix="vived-oracle-mixed-")
        try:
            game_folder(work, b"[VIVED]\r\nDir=AddOns/\r\n")
            pack(vkt, os.path.join(work, "x1.vkt"), {b"data/old.txt": b"X1"})
            pack(vkt, os.path.join(work, "x2.vkt"), {b"DATA/OLD.TXT": b"X2"})
            original = tree(work)
            case = f"mixed builds, undo {order[0]} then {order[1]}"
            for side, archive in (("windows", "x1.vkt"), ("linux", "x2.vkt")):
                status, text = run_vkt(commands[side], work,
                                       ["install", archive, "--replace=always"], env)
                if status != 0:
                    failures.append(f"{case}: {side} vkt install {archive}: {status}\n{text}")
            status, text = run_vkt(commands["linux"], work, ["conflicts"], env)
            if "data/old.txt" not in text.lower():
                failures.append(f"{case}: vkt conflicts sees no conflict ({status})\n{text}")
            for installation, side in zip(order, undoers):
                status, text = run_vkt(commands[side], work, ["undo", str(installation)], env)
                if status != 0:
                    failures.append(f"{case}: {side} vkt undo {installation}: {status}\n{text}")
            now = tree(work)
            if now != original:
                failures.append(f"{case}: the folder did not come back: Data/Old.txt is "
                                f"{now.get(b'Data/Old.txt', '-')!r}")
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return failures


# Pairs of 936 that the C library leaves undefined and Windows maps onto
# private-use characters, beside an ordinary one.
CP936_NAMES = {b"data/\xa2\xfe.dat": b"A2 FE", b"data/\xa9\xa1\xc4\xe3/x.dat": b"A9 A1"}


def code_page_936(windows, vkt, prefix, env):
    """Names in 936 installed by both builds: the same trees."""
    commands = vkt_commands(windows, vkt, prefix)
    work = tempfile.mkdtemp(prefix="vived-oracle-936-")
    try:
        trees = {}
        archive = os.path.join(work, "names.vkt")
        pack(vkt, archive, CP936_NAMES, code_page="cp936", codec="gb18030")
        failures = []
        for side, command in commands.items():
            folder = os.path.join(work, side)
            game_folder(folder, b"[vived]\r\nCodePage=936\r\n")
            status, text = run_vkt(command, folder,
                                   ["install", "../names.vkt", "--replace=always"], env)
            if status != 0:
                failures.append(f"936: {side} vkt install: {status}\n{text}")
            trees[side] = tree(folder)
        if trees["windows"] != trees["linux"]:
            names = sorted(set(trees["windows"]) ^ set(trees["linux"]))
            failures.append("936: trees differ: " + ", ".join(repr(name) for name in names))
        return failures
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--windows", required=True)
    parser.add_argument("--linux", required=True)
    parser.add_argument("--vkt", required=True)
    parser.add_argument("--prefix", required=True)
    args = parser.parse_args()
    if not os.access(WINE, os.X_OK):
        print(f"wine oracle: skipped, {WINE} is missing")
        return 0
    for program in (args.windows, args.linux, args.vkt):
        if not os.path.exists(program):
            print(f"wine oracle: skipped, {program} is not built")
            return 0
    cases = [("1252", b"[VIVED]\r\nDir=AddOns/\r\n", "C.UTF-8"),
             ("65001", b"[vived]\r\nDir=AddOns/\r\nCodePage=65001\r\n", "C.UTF-8")]
    # Wine's code page follows its locale, which must be installed.
    locales = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower()
    if "ru_ru.utf8" in locales or os.environ.get("VIVED_ORACLE_1251"):
        # Without CodePage= the Windows build takes Wine's ANSI code page,
        # 1251 here: the names it always gave, which the Linux build gives
        # when told the code page. (CodePage= itself is the 65001 case's.)
        cases.append(("1251 by default", b"[vived]\r\nDir=AddOns/\r\n", "ru_RU.UTF-8",
                      b"[vived]\r\nDir=AddOns/\r\ncodepage=1251\r\n"))
    else:
        print("wine oracle: no ru_RU.UTF-8 locale, the 1251 case is skipped")
    failures = []
    for case, settings, locale, *linux_settings in cases:
        failures += compare(case, os.path.abspath(args.windows), os.path.abspath(args.linux),
                            os.path.abspath(args.vkt), os.path.abspath(args.prefix), settings,
                            locale, *linux_settings)
    env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
               LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    programs = (os.path.abspath(args.windows), os.path.abspath(args.vkt),
                os.path.abspath(args.prefix), env)
    failures += mixed_builds(*programs)
    failures += code_page_936(*programs)
    for failure in failures:
        print(failure)
    print(f"wine oracle: {len(cases) + 3} case(s), "
          f"{'FAILED' if failures else 'same trees and texts'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
