#!/usr/bin/env bash
# Reproduces the figures of the Safety section in docs/development.md: fuzzes
# each target for SECONDS (default 60), runs the fault, hostile-input and
# crash tests under the sanitizers, and prints what was tried.
#   scripts/safety-report.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/setup.sh
fuzz/run.sh "$seconds" | grep -E '^fuzz_'
cmake --preset asan >/dev/null
cmake --build --preset asan >/dev/null
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1
filter='FaultSweep*:ReadOnly*:Hostile*:*Damaged*:*Outside*:*Container/FaultyMember*:CrashConsistency*'
{
  build-asan/src/vived_unit_tests --gtest_filter="$filter"
  build-asan/tests/vived_end_to_end_tests --gtest_filter="$filter"
} | tee build-asan/safety.log | grep -E '^\[ figures \]|^\[  (PASSED|FAILED)' 
