#!/usr/bin/env bash
# Fetches a Debian source package at the version that
# scripts/pinned-sources.sha256 pins, checks every file fetched against the
# SHA-256 pinned for it, and unpacks it (Debian's patches applied).
#
#   scripts/fetch-pinned-source.sh PACKAGE DEST
#
# DEST is replaced by the unpacked tree, which holds .pinned-version: a tree
# whose stamp names the pinned version is kept as it is. Fails, leaving no
# DEST, when apt offers no such version (the pins are then to be moved on) or
# when a file's hash differs.
set -euo pipefail
cd "$(dirname "$0")/.."
pins=$PWD/scripts/pinned-sources.sha256
package=$1
dest=$2

version=$(awk -v p="$package" '$1 == "version" && $2 == p { print $3 }' "$pins")
if [ -z "$version" ]; then
  echo "fetch-pinned-source: no version pinned for $package in $pins" >&2
  exit 1
fi
if [ "$(cat "$dest/.pinned-version" 2>/dev/null)" = "$version" ]; then exit 0; fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
# As root, apt would hand the download to its sandbox user, who cannot
# write here.
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(-o APT::Sandbox::User=root)

download=$dest.download
rm -rf "$download" "$dest"
mkdir -p "$download"
trap 'rm -rf "$download"' EXIT
# Once more after an update when apt's source lists were never fetched.
fetch() {
  (cd "$download" && apt-get source -qq --download-only "${sandbox[@]}" "$package=$version" >/dev/null)
}
if ! fetch 2>/dev/null; then
  "${sudo_cmd[@]}" apt-get update -qq
  if ! fetch; then
    echo "fetch-pinned-source: apt offers no $package $version; move the pin in $pins" >&2
    exit 1
  fi
fi

# Every file fetched is pinned, and matches.
awk -v p="$package" '$1 != "version" && $1 !~ /^#/ && index($2, p "_") == 1' "$pins" \
  >"$download/.expected"
for file in "$download"/*; do
  name=$(basename "$file")
  if ! awk -v n="$name" '$2 == n { found = 1 } END { exit !found }' "$download/.expected"; then
    echo "fetch-pinned-source: $name has no pinned hash" >&2
    exit 1
  fi
done
if ! (cd "$download" && sha256sum --quiet --strict -c .expected); then
  echo "fetch-pinned-source: $package $version does not match its pinned hashes" >&2
  exit 1
fi

dsc=$(awk '$2 ~ /\.dsc$/ { print $2 }' "$download/.expected")
(cd "$download" && dpkg-source --no-check -x "$dsc" unpacked >/dev/null)
mv "$download/unpacked" "$dest"
echo "$version" >"$dest/.pinned-version"
