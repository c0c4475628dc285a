#!/usr/bin/env bash
# Installs what is missing, builds vived for Linux and for 32-bit and 64-bit
# Windows, and makes the release artefacts in dist/:
#   vived-<version>-windows.zip  32-bit/vived.exe, 64-bit/vived.exe, README.md
#   vived_<version>_<arch>.deb   /usr/bin/vived and its README
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --windows
VIVED_SETUP_DONE=1 scripts/build-windows.sh --target vived
cmake --preset default >/dev/null
cmake --build --preset default --target vived
rm -rf dist
cpack --preset deb
cpack --preset windows-zip
rm -rf dist/_CPack_Packages
echo "Release artefacts:"
ls -l dist
