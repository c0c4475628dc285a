#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the bounded fuzz runs,
# the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# Windows builds (64-bit unit tests under Wine, 32-bit compiled and linked),
# and the whole suite in the normal build (last, so its summary closes the
# output).
set -euo pipefail
cd "$(dirname "$0")/.."
# Once, with the Windows packages, for every step below.
scripts/setup.sh --windows
export VIVED_SETUP_DONE=1

fuzz/run.sh "${VIVED_FUZZ_SECONDS:-60}"

cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan

scripts/test-windows.sh

scripts/build.sh
ctest --preset default
