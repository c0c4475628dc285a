#!/usr/bin/env bash
# Makes cpp-httplib available to the MinGW-w64 cross builds, from Debian's
# own cpp-httplib source package, at the version and hashes that
# scripts/pinned-sources.sha256 pins: Debian ships the library for Linux only, as
# a shared library with a header split from it, while the source package
# holds the whole single header (Debian's patches applied), which the Windows
# builds compile in.
#
#   scripts/build-httplib-mingw.sh
#
# The header goes to build-mingw-deps/httplib/include/httplib.h, which the
# windows-* presets hand to the project as VIVED_HTTPLIB_ROOT. Needs a
# deb-src entry, which scripts/build-minizip-mingw.sh adds when apt has none,
# and dpkg-dev.
set -euo pipefail
cd "$(dirname "$0")/.."
deps=$PWD/build-mingw-deps
source=$deps/httplib-src
header=$deps/httplib/include/httplib.h

scripts/fetch-pinned-source.sh cpp-httplib "$source"
if [ ! -f "$source/httplib.h" ]; then
  echo "build-httplib-mingw: the cpp-httplib source holds no httplib.h" >&2
  exit 1
fi
mkdir -p "$(dirname "$header")"
cmp -s "$source/httplib.h" "$header" || cp "$source/httplib.h" "$header"
cp "$source/LICENSE" "$deps/httplib/LICENSE"
