#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time:
#   fuzz/run.sh [SECONDS_PER_TARGET]   (default 60)
# Fails on any finding. Corpora grow in build-fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/install-packages.sh clang libclang-rt-14-dev
[ -n "${VIVED_SETUP_DONE:-}" ] || scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
# Absolute paths: the targets change the working folder.
corpus=$PWD/build-fuzz/corpus
findings=$PWD/build-fuzz/findings
build-fuzz/fuzz/vived_fuzz_seeds "$corpus"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# One target on each core at once: the same time per target, half the wait.
run_target() {
  local target=$1
  mkdir -p "$findings/$target"
  build-fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -artifact_prefix="$findings/$target/" -print_final_stats=1 \
    "$corpus/$target" >"$findings/$target.log" 2>&1
}
report() {
  local target=$1 status=$2
  local log="$findings/$target.log"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz_$target: finding saved in build-fuzz/findings/$target/"
    return 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz_$target: $runs inputs in ${seconds}s, no findings"
}
failed=0
for pair in "archive_reader settings" "install container"; do
  read -r first second <<<"$pair"
  run_target "$first" & first_pid=$!
  run_target "$second" & second_pid=$!
  first_status=0; wait "$first_pid" || first_status=$?
  second_status=0; wait "$second_pid" || second_status=$?
  report "$first" "$first_status" || failed=1
  report "$second" "$second_status" || failed=1
  [ "$failed" -eq 0 ] || exit 1
done
