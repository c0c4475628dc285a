#!/usr/bin/env bash
# Installs what is missing, builds vived (and vkt, where the project has it)
# for Linux and for 32-bit and 64-bit Windows, and makes the release
# artefacts in dist/:
#   vived-<version>-windows.zip  32-bit/ and 64-bit/ with the programs,
#                                README.md, README-Windows.txt, LICENSE and
#                                THIRD-PARTY
#   vived_<version>_<arch>.deb   the programs in /usr/bin, their manual pages,
#                                bash completion for vkt, and in
#                                /usr/share/doc/vived the README, LICENSE,
#                                THIRD-PARTY, copyright and changelog.gz
# Builds that are up to date are reused, so after scripts/test-windows.sh and
# scripts/build.sh this only packs. scripts/test-package.sh checks the result.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${VIVED_SETUP_DONE:-}" ] || scripts/setup.sh --windows --package
VIVED_SETUP_DONE=1 scripts/build-windows.sh --target vived_release
cmake --preset default >/dev/null
cmake --build --preset default --target vived_release
rm -rf dist
cpack --preset deb
cpack --preset windows-zip
rm -rf dist/_CPack_Packages
echo "Release artefacts:"
ls -l dist
