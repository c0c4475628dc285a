#!/usr/bin/env bash
# Installs what is missing, cross-builds vived and its unit tests for 64-bit
# and 32-bit Windows with MinGW-w64, and runs the 64-bit unit tests under
# Wine. The 32-bit build is compiled and linked only: wine64 runs 64-bit
# programs alone.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-windows.sh

# The wine64 that CMake found for the preset's test emulator.
wine=$(sed -n 's/^VIVED_WINE64:FILEPATH=//p' build-win64/CMakeCache.txt)
[ -x "$wine" ] || { echo "test-windows: no wine64 found by the windows-x64 preset" >&2; exit 1; }
wineserver=$(dirname "$wine")/wineserver
# One Wine server for the whole run, rather than one that ends after each
# test and may be on its way out as the next one starts. Wine's own services
# are started first, away from ctest's output pipes, which they would
# otherwise hold open for as long as the server lives.
export WINEPREFIX=$PWD/build-win64/wineprefix
scripts/run-under-wine.sh "$wine" "$WINEPREFIX" cmd /c exit 0 </dev/null >/dev/null 2>&1
# A server left over from an earlier run that was killed would never end.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT
WINEDEBUG=-all "$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1
ctest --preset windows-x64

# The console under Wine on a pseudo-terminal, driven by the Linux build's
# end-to-end tests (built by the default preset), when they are there.
if [ -x build/tests/vived_end_to_end_tests ]; then
  VIVED_WINDOWS_PROGRAM=$PWD/build-win64/src/vived.exe WINEDEBUG=-all \
    build/tests/vived_end_to_end_tests --gtest_filter='WineConsoleTest.*'
fi

# The Linux build's names checked against Wine's: the same installs into two
# copies of one mixed-case game folder must give the same trees and texts.
if [ -x build/src/vived ] && [ -x build/src/vkt ]; then
  python3 tests/wine_oracle.py --windows build-win64/src/vived.exe --linux build/src/vived \
    --vkt build/src/vkt --prefix "$WINEPREFIX"
else
  echo "wine oracle: skipped, the Linux build (build/src/vived, build/src/vkt) is missing"
fi

# vkt.exe window under Wine, over HTTP from Linux: started as a command and
# through vived-window.cmd, as the ZIP has it.
if [ -x build/src/vkt ]; then
  python3 tests/wine_window_test.py --vkt build-win64/src/vkt.exe --linux-vkt build/src/vkt \
    --cmd packaging/vived-window.cmd --prefix "$WINEPREFIX"
else
  echo "wine window test: skipped, the Linux build (build/src/vkt) is missing"
fi
