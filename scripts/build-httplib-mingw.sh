#!/usr/bin/env bash
# Makes cpp-httplib available to the MinGW-w64 cross builds, from Debian's
# own cpp-httplib source package: Debian ships the library for Linux only, as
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
header=$deps/httplib/include/httplib.h
[ -f "$header" ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
# As root, apt would hand the download to its sandbox user, who cannot
# write here.
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(-o APT::Sandbox::User=root)

rm -rf "$deps/httplib-download"
mkdir -p "$deps/httplib-download" "$(dirname "$header")"
if ! (cd "$deps/httplib-download" && apt-get source -qq "${sandbox[@]}" cpp-httplib >/dev/null 2>&1); then
  "${sudo_cmd[@]}" apt-get update -qq
  (cd "$deps/httplib-download" && apt-get source -qq "${sandbox[@]}" cpp-httplib >/dev/null)
fi
unpacked=$(find "$deps/httplib-download" -mindepth 1 -maxdepth 1 -type d -name 'cpp-httplib-*' | head -n1)
if [ -z "$unpacked" ] || [ ! -f "$unpacked/httplib.h" ]; then
  echo "build-httplib-mingw: apt-get source cpp-httplib gave no httplib.h" >&2
  exit 1
fi
cp "$unpacked/httplib.h" "$header"
cp "$unpacked/LICENSE" "$deps/httplib/LICENSE"
rm -rf "$deps/httplib-download"
