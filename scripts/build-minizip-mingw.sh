#!/usr/bin/env bash
# Builds minizip (its unzip and zip parts) as a static library for each
# MinGW-w64 cross target, from Debian's own minizip source package (Debian
# ships the library for Linux only), at the version and hashes that
# scripts/pinned-sources.sha256 pins.
#
#   scripts/build-minizip-mingw.sh [x86_64-w64-mingw32] [i686-w64-mingw32]
#
# Without arguments it builds both targets. The source goes to
# build-mingw-deps/src/, each target's library and headers to
# build-mingw-deps/<target>/ (lib/libminizip.a, include/minizip/), which the
# windows-* presets hand to the project as VIVED_MINIZIP_ROOT. Needs the
# cross compilers, libz-mingw-w64-dev, dpkg-dev, cmake and ninja-build
# (scripts/setup.sh --windows installs them). Adds a deb-src entry for
# bookworm main when apt has none.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=$root/build-mingw-deps
targets=("$@")
((${#targets[@]})) || targets=(x86_64-w64-mingw32 i686-w64-mingw32)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

has_deb_src() {
  grep -Eqs '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}

# Writes /etc/apt/sources.list.d/debian-src.sources for bookworm main, with
# the mirror and key of the binary entry that apt already uses.
add_deb_src() {
  local uri="" key=""
  local file=/etc/apt/sources.list.d/debian.sources
  if [ -r "$file" ]; then
    # The stanza whose suites hold plain "bookworm".
    read -r uri key < <(awk '
      /^[[:space:]]*$/ { if (bookworm && uri != "") { print uri, key; exit } bookworm = 0; uri = ""; key = ""; next }
      /^URIs:/ { uri = $2 }
      /^Signed-By:/ { key = $2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") bookworm = 1 }
      END { if (bookworm && uri != "") print uri, key }' "$file") || true
  fi
  if [ -z "$uri" ] && [ -r /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $0 ~ / bookworm / { for (i = 2; i <= NF; i++) if ($i !~ /^\[/) { print $i; exit } }' \
      /etc/apt/sources.list)
  fi
  if [ -z "$uri" ]; then
    echo "build-minizip-mingw: no apt entry for bookworm to take the mirror from" >&2
    exit 1
  fi
  [ -n "$key" ] || key=/usr/share/keyrings/debian-archive-keyring.gpg
  echo "Adding a deb-src entry for bookworm main"
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' \
    "$uri" "$key" | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
  "${sudo_cmd[@]}" apt-get update -qq
}

fetch_source() {
  has_deb_src || add_deb_src
  scripts/fetch-pinned-source.sh minizip "$deps/src"
  if [ ! -f "$deps/src/unzip.c" ]; then
    echo "build-minizip-mingw: the minizip source holds no unzip.c" >&2
    exit 1
  fi
}

fetch_source
for target in "${targets[@]}"; do
  toolchain=$root/cmake/$target.cmake
  if [ ! -f "$toolchain" ]; then
    echo "build-minizip-mingw: unknown target $target" >&2
    exit 1
  fi
  echo "Building minizip for $target"
  cmake -S cmake/minizip -B "$deps/$target/build" -G Ninja --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DMINIZIP_SOURCE_DIR="$deps/src" \
    -DCMAKE_INSTALL_PREFIX="$deps/$target" >/dev/null
  cmake --build "$deps/$target/build" >/dev/null
  cmake --install "$deps/$target/build" >/dev/null
done
