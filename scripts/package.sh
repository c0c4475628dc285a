#!/usr/bin/env bash
# Installs what is missing, builds vived (and vkt, where the project has it)
# for Linux and for 32-bit and 64-bit Windows, and makes the release
# artefacts in dist/:
#   vived-<version>-windows.zip  32-bit/ and 64-bit/ with the programs,
#                                README.md, README-Windows.txt, LICENSE and
#                                THIRD-PARTY
#   vived-<version>-setup.exe    the Windows setup (packaging/vived-setup.nsi):
#                                per user, the 64-bit programs on 64-bit
#                                Windows, else the 32-bit ones
#   vived_<version>_<arch>.deb   the programs in /usr/bin, their manual pages,
#                                bash completion for vkt, the desktop entry
#                                that opens a .vkt, and in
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

# The setup: both builds' programs, stripped as CPack strips the ZIP's.
version=$(sed -n 's/^project(vived VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
setup=build-win64/setup
rm -rf "$setup"
for bits in 64 32; do
  mkdir -p "$setup/$bits"
  [ "$bits" = 64 ] && target=x86_64-w64-mingw32 || target=i686-w64-mingw32
  for program in vived vkt; do
    "$target-strip" -o "$setup/$bits/$program.exe" "build-win$bits/src/$program.exe"
  done
done
nsis=(-V2 -DVERSION="$version" -DBUILD64="$PWD/$setup/64" -DBUILD32="$PWD/$setup/32"
  -DTEXTS="$PWD/build-win64/windows-text" -DREADME="$PWD/README.md")
makensis "${nsis[@]}" -DOUTFILE="$PWD/dist/vived-$version-setup.exe" packaging/vived-setup.nsi
# The same setup with a 64-bit stub, for scripts/test-setup.sh where 32-bit
# programs do not run (no release artefact).
makensis "${nsis[@]}" -DAMD64_STUB -DOUTFILE="$PWD/$setup/vived-$version-setup-amd64.exe" \
  packaging/vived-setup.nsi
echo "Release artefacts:"
ls -l dist
