#!/usr/bin/env bash
# Installs what building and testing vived needs on Debian 12, where missing.
# With --windows, also what the Windows cross builds and their tests under
# Wine need.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libgtest-dev libminizip-dev zlib1g-dev)
if [ "${1:-}" = --windows ]; then
  # dpkg-dev unpacks minizip's source package (and scans the .deb's
  # dependencies with file, for scripts/package.sh); googletest is
  # GoogleTest's source, built for each cross target.
  packages+=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 libz-mingw-w64-dev wine64 googletest
    dpkg-dev file)
fi
"$(dirname "$0")/install-packages.sh" "${packages[@]}"
