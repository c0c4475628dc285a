#!/usr/bin/env bash
# Builds SQLite as a static library for each MinGW-w64 cross target, from
# Debian's own sqlite3 source package at its pinned version and hashes
# (scripts/pinned-sources.sha256; Debian ships the library for Linux
# only), for the install journal.
#
#   scripts/build-sqlite-mingw.sh [x86_64-w64-mingw32] [i686-w64-mingw32]
#
# Without arguments it builds both targets. The source goes to
# build-mingw-deps/sqlite-src/, where its single-file form (sqlite3.c) is
# made with the host's compiler and tclsh; each target's library and header
# go to build-mingw-deps/<target>/ (lib/libsqlite3.a, include/sqlite3.h),
# which the windows-* presets hand to the project as VIVED_SQLITE_ROOT.
# Needs a deb-src entry for bookworm (scripts/build-minizip-mingw.sh adds
# one), the cross compilers, tcl, dpkg-dev, cmake and ninja-build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=$root/build-mingw-deps
src=$deps/sqlite-src
targets=("$@")
((${#targets[@]})) || targets=(x86_64-w64-mingw32 i686-w64-mingw32)


fetch_source() {
  scripts/fetch-pinned-source.sh sqlite3 "$src"
  if [ ! -f "$src/configure" ]; then
    echo "build-sqlite-mingw: the sqlite3 source holds no configure" >&2
    exit 1
  fi
}

# The single-file form of the library, made by the source's own tools.
make_amalgamation() {
  if [ -f "$src/amalgamation/sqlite3.c" ]; then return; fi
  command -v tclsh >/dev/null || scripts/install-packages.sh tcl
  mkdir -p "$src/amalgamation"
  (cd "$src/amalgamation" && ../configure --disable-tcl >/dev/null && make sqlite3.c >/dev/null)
}

fetch_source
make_amalgamation
for target in "${targets[@]}"; do
  toolchain=$root/cmake/$target.cmake
  if [ ! -f "$toolchain" ]; then
    echo "build-sqlite-mingw: unknown target $target" >&2
    exit 1
  fi
  echo "Building SQLite for $target"
  cmake -S cmake/sqlite -B "$deps/$target/sqlite-build" -G Ninja --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DSQLITE_AMALGAMATION_DIR="$src/amalgamation" \
    -DCMAKE_INSTALL_PREFIX="$deps/$target" >/dev/null
  cmake --build "$deps/$target/sqlite-build" >/dev/null
  cmake --install "$deps/$target/sqlite-build" >/dev/null
done
