#!/usr/bin/env bash
# Installs what building and testing vived needs on Debian 12, where missing.
#   scripts/setup.sh [--windows] [--package]
# --windows adds what the Windows cross builds and their tests under Wine
# need; --package what making the release packages and checking them needs.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libgtest-dev libminizip-dev zlib1g-dev)
for option in "$@"; do
  case $option in
    --windows)
      # dpkg-dev unpacks minizip's source package; googletest is
      # GoogleTest's source, built for each cross target.
      packages+=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 libz-mingw-w64-dev wine64 googletest
        dpkg-dev)
      ;;
    --package)
      # help2man makes the manual pages; dpkg-dev and file scan the .deb's
      # dependencies; lintian checks the .deb, man-db reads its pages and
      # unzip lists the ZIP.
      packages+=(help2man dpkg-dev file lintian man-db unzip)
      ;;
    *)
      echo "setup.sh: unknown option $option" >&2
      exit 2
      ;;
  esac
done
"$(dirname "$0")/install-packages.sh" "${packages[@]}"
