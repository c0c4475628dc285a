#!/usr/bin/env bash
# Checks the release artefacts that scripts/package.sh left in dist/:
# - lintian on the .deb: no errors and no warnings;
# - the .deb unpacked into a scratch root: exactly the expected files, the
#   programs answer --version and --help, the manual pages read with man, the
#   copyright file is machine-readable, the changelog parses and names this
#   version, and the bash completion completes vkt's subcommands;
# - the Windows ZIP: exactly the expected files, both kinds of program, and
#   the text files with Windows' line ends;
# - the .deb's desktop entry validates and its type is found for a .vkt;
# - the Windows setup, installed, used and uninstalled under Wine
#   (scripts/test-setup.sh).
# vkt is checked wherever it is packaged, and required once the source tree
# has it (src/vkt/).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${VIVED_SETUP_DONE:-}" ] || scripts/setup.sh --package

version=$(sed -n 's/^project(vived VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=dist/vived_${version}_$(dpkg --print-architecture).deb
zip=dist/vived-${version}-windows.zip
setup=dist/vived-${version}-setup.exe
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Whether text holds each of the given pieces; names the missing ones.
holds() {
  local what=$1 text=$2 piece
  shift 2
  for piece in "$@"; do
    [[ $text == *"$piece"* ]] || fail "$what lacks \"$piece\""
  done
}

# Whether two lists of names, one a line, are the same; shows the difference.
same_files() {
  local what=$1 expected=$2 actual=$3
  if [ "$expected" != "$actual" ]; then
    fail "$what holds other files than expected:"
    diff <(echo "$expected") <(echo "$actual") >&2 || true
  fi
}

for artefact in "$deb" "$zip" "$setup"; do
  [ -f "$artefact" ] || {
    echo "FAIL: no $artefact; run scripts/package.sh first" >&2
    exit 1
  }
done

programs=(vived)
if [ -d src/vkt ] || dpkg-deb -c "$deb" | grep ' ./usr/bin/vkt$' >/dev/null; then
  programs+=(vkt)
fi
has_vkt() { [ "${#programs[@]}" -eq 2 ]; }

echo "== lintian $deb"
# lintian warns when run as root; everything else it says is shown.
if ! lintian --fail-on error,warning --display-info "$deb" 2> >(grep -v 'root privileges' >&2); then
  fail "lintian reports errors or warnings"
fi

echo "== the .deb, unpacked"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"

expected="usr/bin/vived
usr/share/doc/vived/LICENSE
usr/share/doc/vived/README.md
usr/share/doc/vived/THIRD-PARTY
usr/share/doc/vived/changelog.gz
usr/share/doc/vived/copyright
usr/share/man/man1/vived.1.gz"
if has_vkt; then
  expected+="
usr/bin/vkt
usr/share/applications/vived.desktop
usr/share/bash-completion/completions/vkt
usr/share/icons/hicolor/scalable/apps/vived.svg
usr/share/man/man1/vkt.1.gz
usr/share/mime/packages/vived.xml"
fi
same_files "the .deb" "$(sort <<<"$expected")" "$(cd "$root" && find . -type f | sed 's|^\./||' | sort)"

for program in "${programs[@]}"; do
  if ! version_text=$("$root/usr/bin/$program" --version </dev/null); then
    fail "$program --version failed"
  fi
  # The first line as the manual page maker reads it: the name, the version.
  [[ $(head -n1 <<<"$version_text") == "$program "*"$version" ]] ||
    fail "$program --version says \"$version_text\", not \"$program $version\""
  if ! help_text=$("$root/usr/bin/$program" --help </dev/null); then
    fail "$program --help failed"
  fi
  holds "$program --help" "${help_text,,}" "usage: $program"
  holds "$program --help" "$help_text" "--help" "--version"

  page=$root/usr/share/man/man1/$program.1.gz
  if ! manual=$(MANWIDTH=80 man -l --warnings "$page" 2>"$root/man-warnings" | col -b); then
    fail "man -l $program.1.gz failed"
  fi
  [ ! -s "$root/man-warnings" ] || fail "man warns about $program.1.gz: $(cat "$root/man-warnings")"
  # No warning from man or groff -ww, the sections a reader looks for, and
  # for vkt each command on its own line and in its own section.
  VKT="$root/usr/bin/vkt" scripts/check-man-page.sh "$program" "$page" ||
    fail "$program.1.gz is not as scripts/check-man-page.sh expects"
  # Blanks squeezed: man justifies a NAME line that fills more than one.
  holds "$program(1)" "$(tr -s ' ' <<<"$manual")" "NAME" "$program - " "SYNOPSIS" "DESCRIPTION" "--help" \
    "--version" "$program $version"
done
holds "vived(1)" "$(MANWIDTH=80 man -l "$root/usr/share/man/man1/vived.1.gz" | col -b)" \
  "install add-on content into the Tarnholm game folder" "vived [ARCHIVE.vkt]"

if has_vkt; then
  holds "vkt --help" "$("$root/usr/bin/vkt" --help </dev/null)" list check plan pack install
  completion=$root/usr/share/bash-completion/completions/vkt
  # What the completion offers for the words typed, one offer a line.
  offers() {
    (cd "$root" && bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
      _vkt; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@")
  }
  [ "$(offers vkt pl)" = plan ] || fail "the completion of \"vkt pl\" is \"$(offers vkt pl)\""
  holds "the completion of \"vkt \"" "$(offers vkt '')" list check plan pack install history \
    undo verify forget --help --version
  touch "$root/pack.vkt"
  [ "$(offers vkt check pa)" = pack.vkt ] ||
    fail "the completion of \"vkt check pa\" is \"$(offers vkt check pa)\", not a file name"
fi

if has_vkt; then
  echo "== the desktop entry and the VKT archive's type"
  desktop-file-validate "$root/usr/share/applications/vived.desktop" ||
    fail "vived.desktop does not validate"
  holds "vived.desktop" "$(cat "$root/usr/share/applications/vived.desktop")" \
    "Exec=vkt window --open %f" "MimeType=application/x-vkt-archive;"
  # The type as a desktop without its own look-up finds it: the .deb's files
  # in the data folders, the databases made as the system's triggers make them.
  XDG_DATA_DIRS="$root/usr/share:/usr/share" update-mime-database "$root/usr/share/mime"
  update-desktop-database "$root/usr/share/applications"
  printf 'VKT\001' >"$root/x.vkt"
  printf 'VKT\001' >"$root/renamed.bin"
  for file in x.vkt renamed.bin; do
    type=$(cd "$root" && env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION \
      XDG_DATA_HOME="$root/home" XDG_DATA_DIRS="$root/usr/share:/usr/share" \
      xdg-mime query filetype "$file" 2>&1) || true
    [ "$type" = application/x-vkt-archive ] ||
      fail "xdg-mime query filetype $file answers \"$type\", not application/x-vkt-archive"
  done
  handler=$(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION \
    XDG_DATA_HOME="$root/home" XDG_DATA_DIRS="$root/usr/share:/usr/share" \
    xdg-mime query default application/x-vkt-archive 2>&1) || true
  [ "$handler" = vived.desktop ] ||
    fail "xdg-mime opens application/x-vkt-archive with \"$handler\", not vived.desktop"
fi

copyright=$(cat "$root/usr/share/doc/vived/copyright")
[ "$(head -n1 <<<"$copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file is not in the machine-readable format"
holds "the copyright file" "$copyright" "Upstream-Name: vived" "Files: *" \
  "Copyright: 2026 The vived developers" "License: Expat" "Permission is hereby granted"
holds "LICENSE" "$(cat "$root/usr/share/doc/vived/LICENSE")" "MIT License" \
  "Copyright (c) 2026 The vived developers"
holds "THIRD-PARTY" "$(cat "$root/usr/share/doc/vived/THIRD-PARTY")" zlib minizip SQLite \
  "GCC Runtime Library Exception" mingw-w64 winpthreads

changelog=$root/changelog
gzip -dc "$root/usr/share/doc/vived/changelog.gz" >"$changelog" || fail "changelog.gz is no gzip file"
changelog_version=$(dpkg-parsechangelog -l "$changelog" -S Version 2>&1) ||
  fail "the changelog does not parse: $changelog_version"
[ "$changelog_version" = "$version" ] ||
  fail "the changelog's latest version is $changelog_version, not $version"

echo "== $zip"
top=vived-$version-windows
expected="$top/32-bit/vived.exe
$top/64-bit/vived.exe
$top/LICENSE
$top/README-Windows.txt
$top/README.md
$top/THIRD-PARTY"
if has_vkt; then
  expected+="
$top/32-bit/vkt.exe
$top/64-bit/vkt.exe
$top/32-bit/vived-window.cmd
$top/64-bit/vived-window.cmd"
fi
same_files "the ZIP" "$(sort <<<"$expected")" "$(unzip -Z1 "$zip" | grep -v '/$' | sort)"
for program in "${programs[@]}"; do
  for bits in 32 64; do
    unzip -p "$zip" "$top/$bits-bit/$program.exe" >"$root/program.exe" 2>/dev/null || true
    kind=$(file -b "$root/program.exe")
    want="PE32 executable"
    [ "$bits" = 32 ] || want="PE32+ executable"
    [[ $kind == "$want"* ]] || fail "$bits-bit/$program.exe is \"$kind\""
  done
done
for text in LICENSE THIRD-PARTY README-Windows.txt 64-bit/vived-window.cmd; do
  if unzip -p "$zip" "$top/$text" | grep -v $'\r$' >/dev/null; then
    fail "$text in the ZIP has lines without CR LF"
  fi
done
holds "README-Windows.txt" "$(unzip -p "$zip" "$top/README-Windows.txt")" vived.exe vkt.exe \
  "cd /d" vived-window.cmd

echo "== $setup"
[[ $(file -b "$setup") == "PE32 executable"* ]] || fail "the setup is \"$(file -b "$setup")\""
scripts/test-setup.sh || fail "the Windows setup under Wine"

if ((failures)); then
  echo "test-package: $failures failures" >&2
  exit 1
fi
echo "test-package: the packages passed"
