#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the bounded fuzz runs,
# the style checks (clang-format and clang-tidy),
# the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# installs with several threads under ThreadSanitizer, the
# Windows builds (64-bit unit tests under Wine, 32-bit compiled and linked),
# the release packages made from those builds and checked (lintian, the .deb
# unpacked and run, the ZIP's files), and the whole suite in the normal build
# (last, so its summary closes the output).
set -euo pipefail
cd "$(dirname "$0")/.."
# Once, with the Windows and packaging tools, for every step below.
scripts/setup.sh --windows --package
export VIVED_SETUP_DONE=1

fuzz/run.sh "${VIVED_FUZZ_SECONDS:-30}"

cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan

# The threads that write new files, under ThreadSanitizer: only the
# installer's, the container walk's and the workers' tests are built.
cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan

# The Linux build first: the Windows tests drive vived.exe under Wine with the
# Linux end-to-end tests, and compare it with the Linux build (the oracle).
scripts/build.sh
# The layout and clang-tidy's bugprone and concurrency checks, with the
# compile database of the Linux build.
scripts/check-style.sh build
scripts/test-windows.sh

# Reuses the Windows and Linux builds above: this only packs and checks.
scripts/package.sh
scripts/test-package.sh
ctest --preset default
