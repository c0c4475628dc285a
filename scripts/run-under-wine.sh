#!/usr/bin/env bash
# Runs a 64-bit Windows program under Wine, in a Wine prefix of its own that
# is made on first use without any window or question.
#
#   scripts/run-under-wine.sh WINE64 PREFIX PROGRAM.exe [ARGUMENTS...]
#
# The build's ctest uses it as the emulator of the windows-x64 preset.
set -euo pipefail
wine=$1
export WINEPREFIX=$(realpath -m "$2")
shift 2
export WINEDEBUG=-all
# No Mono or Gecko installer prompts; the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      "$(dirname "$wine")/wineserver" -w || true
    fi
  ) 9>"$WINEPREFIX.lock"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "run-under-wine: could not make the Wine prefix $WINEPREFIX" >&2
    exit 1
  fi
fi
exec "$wine" "$@"
