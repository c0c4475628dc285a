#!/usr/bin/env bash
# The Windows setup under Wine, in a fresh prefix, as a player uses it:
# installed silently with /GAME=, its files, Start menu entry, registry keys
# and remembered game folder checked; a .vkt outside the game folder opened
# as a double-click opens it (the association), its copy in addons/ and its
# plan checked through the window's API, and handed over to that window by
# the same command again; then uninstalled silently, after which only the
# game folder is left, untouched. Needs scripts/package.sh's output.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(vived VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
setup=dist/vived-$version-setup.exe
wine64=$(sed -n 's/^VIVED_WINE64:FILEPATH=//p' build-win64/CMakeCache.txt)
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

[ -f "$setup" ] || {
  echo "FAIL: no $setup; run scripts/package.sh first" >&2
  exit 1
}
# The release's stub is 32-bit. Where this machine cannot run 32-bit
# programs (some virtual machines), the same setup with a 64-bit stub runs.
wine=$wine64
tested=$setup
if [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
  wine=/usr/lib/wine/wine
else
  tested=build-win64/setup/vived-$version-setup-amd64.exe
  echo "note: 32-bit programs do not run here; testing the setup with its 64-bit stub"
fi
wineserver=$(dirname "$wine64")/wineserver

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# No menu entries or file types of the host's from Wine, no browser started
# from the prefix, no Mono or Gecko dialogs.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;winebrowser.exe=d;mscoree=d;mshtml=d"
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== a fresh prefix"
"$wine64" wineboot -i >/dev/null 2>&1
"$wineserver" -w
user_folder=$(ls -d "$WINEPREFIX"/drive_c/users/* | grep -v /Public | head -n1)
windows_path() { "$wine64" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
# The prefix's files outside the temporary folders, to compare after the uninstall.
prefix_files() {
  (cd "$WINEPREFIX/drive_c" && find . -type f ! -path '*/Temp/*' ! -path './windows/*' | sort)
}
reg_value() { # KEY [VALUE]: the value's data, or nothing
  local key=$1 value=${2:-}
  local args=(/ve)
  [ -z "$value" ] || args=(/v "$value")
  "$wine64" reg query "$key" "${args[@]}" 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *[^ ].*REG_[A-Z_]* *//p' | head -n1
}
reg_exists() { "$wine64" reg query "$1" >/dev/null 2>&1; }

game=$work/game
mkdir -p "$game/data" "$work/Downloads"
printf 'game\n' >"$game/tarnholm.exe"
printf 'library\n' >"$game/ijl15.dll"
printf 'id\n' >"$game/data/tarnid.dat"
mkdir -p "$work/source/textures"
printf 'stone\n' >"$work/source/textures/wall.txt"
build/src/vkt pack "$work/source" -o "$work/Downloads/Stone Walls.vkt" >/dev/null
before=$(prefix_files)

echo "== $(basename "$tested") /S /GAME=(no game folder)"
status=0
"$wine" "$tested" /S "/GAME=$(windows_path "$work/Downloads")" || status=$?
"$wineserver" -w
[ "$status" = 2 ] || fail "a silent setup for a folder without the game's files ends with $status, not 2"
[ "$(prefix_files)" = "$before" ] || fail "a refused setup left files"

echo "== $(basename "$tested") /S /GAME=..."
"$wine" "$tested" /S "/GAME=$(windows_path "$game")" || fail "the silent setup failed"
"$wineserver" -w
programs=$user_folder/AppData/Local/Programs/vived
expected="LICENSE.txt
README.md
THIRD-PARTY.txt
uninstall.exe
vived.exe
vkt.exe"
actual=$(ls "$programs" 2>/dev/null || true)
[ "$actual" = "$expected" ] || fail "the programs' folder holds \"$actual\""
[[ $(file -b "$programs/vkt.exe") == PE32+* ]] || fail "vkt.exe is not the 64-bit build"
shortcut="$user_folder/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tarnholm add-ons.lnk"
if [ -f "$shortcut" ]; then
  link_text=$(strings -a -el "$shortcut"; strings -a "$shortcut")
  [[ $link_text == *vkt.exe* && $link_text == *window* && $link_text == *"$(windows_path "$game")"* ]] ||
    fail "the Start menu entry does not open the window for the game folder"
else
  fail "no Start menu entry \"Tarnholm add-ons\""
fi
remembered=$(iconv -f UTF-16 -t UTF-8 "$user_folder/AppData/Roaming/vived/game-folders" 2>/dev/null |
  tr -d '\r' || true)
[ "$remembered" = "$(windows_path "$game")" ] || fail "the game folder remembered is \"$remembered\""

classes='HKCU\Software\Classes'
instdir=$(windows_path "$programs")
command="\"$instdir\\vkt.exe\" window --open \"%1\""
[ "$(reg_value "$classes\\.vkt")" = vived.vkt ] || fail ".vkt is not vived.vkt's"
[ "$(reg_value "$classes\\vived.vkt\\shell\\open")" = "Install with vived" ] ||
  fail "the .vkt verb is not \"Install with vived\""
[ "$(reg_value "$classes\\vived.vkt\\shell\\open\\command")" = "$command" ] ||
  fail ".vkt opens with \"$(reg_value "$classes\\vived.vkt\\shell\\open\\command")\""
[ "$(reg_value "$classes\\SystemFileAssociations\\.zip\\shell\\vived.install\\command")" = "$command" ] ||
  fail ".zip has no \"Install with vived\" verb"
[ -z "$(reg_value "$classes\\.zip")" ] || fail ".zip's default was changed"
uninstall='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\vived'
[ "$(reg_value "$uninstall" UninstallString)" = "\"$instdir\\uninstall.exe\"" ] ||
  fail "the uninstaller is not listed among the installed programs"
[ "$(reg_value "$uninstall" DisplayVersion)" = "$version" ] || fail "the listed version is not $version"

echo "== a double-click on a .vkt in Downloads"
handed=$(windows_path "$work/Downloads/Stone Walls.vkt")
# As Explorer runs it: the command of .vkt's type's default verb, the file's
# path for %1, the words split as on a command line. (Wine's own start does
# not read the per-user classes.)
command_line=$(reg_value "$classes\\$(reg_value "$classes\\.vkt")\\shell\\open\\command")
eval "words=(${command_line//%1/$handed})"
"$wine64" "${words[@]}" >/dev/null 2>&1 &
serving=
for _ in $(seq 1 100); do
  serving=$(cat "$game/.vived/window" 2>/dev/null || true)
  [ -n "$serving" ] && break
  sleep 0.2
done
port=$(sed -n 's/^port=//p' <<<"$serving")
token=$(sed -n 's/^token=//p' <<<"$serving")
api() { curl -sS --max-time 20 -H "Authorization: Bearer $token" "http://127.0.0.1:$port$1"; }
if [ -z "$port" ]; then
  fail "no window serves the game folder after the double-click"
else
  cmp -s "$work/Downloads/Stone Walls.vkt" "$game/addons/Stone Walls.vkt" ||
    fail "the add-on was not copied into addons/"
  listing=$(api /api/addons)
  for _ in $(seq 1 50); do
    [[ $listing == *'"running":true'* ]] || break
    sleep 0.2
    listing=$(api "/api/addons?read=$(sed -n 's/.*"read":\([0-9]*\).*/\1/p' <<<"$listing")")
  done
  id=$(python3 -c 'import json,sys; print(next(a["id"] for a in json.load(sys.stdin)["addons"] if a["file"]=="addons/Stone Walls.vkt"))' <<<"$listing" 2>/dev/null || true)
  [ -n "$id" ] || fail "the window does not list addons/Stone Walls.vkt: $listing"
  plan=
  for _ in $(seq 1 50); do
    plan=$(api "/api/addons/$id/plan")
    [[ $plan == *'"planning"'* ]] || break
    sleep 0.2
  done
  [[ $plan == *textures/wall.txt* && $plan == *create* ]] || fail "the plan is not shown: $plan"
  # The same command again hands the file to that window, which shows it.
  again=$(timeout 60 "$wine64" "$programs/vkt.exe" window --no-browser --open "$handed" 2>&1 | tr -d '\r') ||
    fail "vkt window --open did not hand the file over: $again"
  [[ $again == "vkt window: serving http://127.0.0.1:$port/?token=$token#open=addons%2FStone%20Walls.vkt" ]] ||
    fail "the second --open answers \"$again\""
  [ "$(ls "$game/addons")" = "Stone Walls.vkt" ] || fail "addons/ holds $(ls "$game/addons")"
  [ ! -e "$game/textures" ] || fail "the add-on was installed before anyone asked"
  curl -sS --max-time 10 -d '' -H "Authorization: Bearer $token" \
    -H "Origin: http://127.0.0.1:$port" "http://127.0.0.1:$port/api/quit" >/dev/null || true
fi
# The window ends on its Quit; one that does not is ended here.
if ! timeout 60 "$wineserver" -w; then
  fail "the window did not end on its Quit"
  "$wineserver" -k || true
fi
[ ! -e "$game/.vived/window" ] || fail "the window left its file in .vived"
game_files=$(cd "$game" && find . | sort)

echo "== uninstall.exe /S"
"$wine64" "$programs/uninstall.exe" /S || fail "the silent uninstall failed"
"$wineserver" -w  # the uninstaller runs on from a copy of itself
[ ! -e "$programs" ] || fail "the programs' folder is left: $(ls "$programs")"
for key in "$classes\\.vkt" "$classes\\vived.vkt" "$classes\\SystemFileAssociations\\.zip" "$uninstall"; do
  ! reg_exists "$key" || fail "the registry key $key is left"
done
left=$(comm -13 <(echo "$before") <(prefix_files))
[ -z "$left" ] || fail "the uninstall left files in the prefix: $left"
[ "$(cd "$game" && find . | sort)" = "$game_files" ] || fail "the uninstall touched the game folder"

if ((failures)); then
  echo "test-setup: $failures failures" >&2
  exit 1
fi
echo "test-setup: the setup installed, opened an add-on and uninstalled cleanly"
