#!/usr/bin/env bash
# vkt's bash completion, run in bash as the shell runs it: for the words
# typed, what it offers. Usage: vkt_completion_test.sh COMPLETION_SCRIPT
set -uo pipefail
completion=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir -p addons game/addons sub
touch addons/lake.vkt addons/pack.ZIP notes.txt game/addons/x.vkt plain

failures=0

# What the completion offers for the words typed (the last is the word being
# completed), sorted, one offer a line. "vkt history --json" is answered by
# a stand-in that knows installations 3 and 12 in game/, none elsewhere.
offers() {
  bash -c '
    vkt() {
      local folder=.
      while (($#)); do [[ $1 == -C ]] && folder=$2; shift; done
      [[ $folder == game ]] && printf "%s\n" "{\"installations\":[{\"id\":12,\"archive\":\"b\"},{\"id\":3}]}"
    }
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _vkt
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@" | sort | paste -sd' '
}

expect() {
  local want=$1
  shift
  local got
  got=$(offers "$@")
  if [[ $got != "$want" ]]; then
    echo "FAIL: vkt completion of \"${*:2}\": offers \"$got\", not \"$want\""
    failures=$((failures + 1))
  fi
}

# Commands, window among them.
expect "window" vkt w
expect "plan" vkt pl
# Options, and the values they take.
expect "--jobs --json" vkt install --j
expect "--jobs" vkt install --jo
expect "--json" vkt history --js
expect "--all" vkt verify --a
expect "--code-page" vkt list --code
expect "always ask never" vkt install --replace = ""
expect "always" vkt install --replace = al
expect "1 16 2 32 4 64 8" vkt install --jobs ""
expect "65001" vkt check --code-page 650
# -C and --directory offer folders alone.
expect "addons game sub" vkt install -C ""
expect "game" vkt history --directory = g
# Archives and containers, in any letter case, and folders to go into.
expect "addons/lake.vkt addons/pack.ZIP" vkt list addons/
expect "addons game sub" vkt check ""
expect "game/addons/x.vkt" vkt plan game/addons/
# The add-on the window opens with.
expect "addons/lake.vkt addons/pack.ZIP" vkt window --open addons/
# pack takes a folder.
expect "addons game sub" vkt pack ""
# Installation IDs from the history of the folder acted on.
expect "12 3" vkt show -C game ""
expect "12" vkt undo --directory = game 1
expect "" vkt forget ""

if ((failures > 0)); then
  echo "$failures completion checks failed"
  exit 1
fi
echo "every completion check passed"
