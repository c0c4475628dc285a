#!/usr/bin/env bash
# The Windows build step shared by scripts/test-windows.sh and
# scripts/package.sh: installs what is missing (unless VIVED_SETUP_DONE is
# set), builds minizip and SQLite (and fetches cpp-httplib) for the MinGW-w64 cross targets, and configures and
# builds the windows-x64 and windows-x86 presets.
#
#   scripts/build-windows.sh [CMAKE BUILD OPTIONS...]   e.g. --target vived
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${VIVED_SETUP_DONE:-}" ] || scripts/setup.sh --windows
scripts/build-minizip-mingw.sh
scripts/build-sqlite-mingw.sh
scripts/build-httplib-mingw.sh
for preset in windows-x64 windows-x86; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" "$@"
done
