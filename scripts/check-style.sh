#!/usr/bin/env bash
# The style checks that the test command runs: every C++ file as
# clang-format lays it out (.clang-format), and clang-tidy's bugprone and
# concurrency checks (.clang-tidy) over the sources of src/game and src/vkt,
# the unit tests aside, with the compile database of a configured build.
# Those two folders take about a minute of CPU time (18 files, about 3.5 s
# each); the whole of src/ (74 files) about four and a half, so the check
# grows folder by folder as each is made clean (add it here and to
# .clang-tidy's HeaderFilterRegex).
#
#   scripts/check-style.sh [BUILD_DIR]     # build by default
#
# Needs clang-format and clang-tidy (scripts/setup.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

unformatted=$(git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | grep -c 'warning:' || true)
if [ "$unformatted" -ne 0 ]; then
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | grep 'warning:' | cut -d: -f1 |
    sort -u | sed 's/^/not as clang-format lays it out: /' >&2
  echo "check-style: run clang-format -i on the files above" >&2
  exit 1
fi

if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-style: no $build/compile_commands.json; configure a build first" >&2
  exit 1
fi
# The sources the build compiles, from the folders checked and not a unit test.
mapfile -t sources < <(python3 - "$build/compile_commands.json" <<'PY'
import json, sys
files = {entry["file"] for entry in json.load(open(sys.argv[1]))}
checked = ("/src/game/", "/src/vkt/")
print("\n".join(sorted(f for f in files
                         if any(c in f for c in checked) and not f.endswith("_test.cpp"))))
PY
)
run-clang-tidy -quiet -j "$(nproc)" -p "$build" "${sources[@]}" >"$build/clang-tidy.log" 2>&1 || {
  grep -E '(warning|error):' "$build/clang-tidy.log" >&2 || tail -n 20 "$build/clang-tidy.log" >&2
  echo "check-style: clang-tidy found the above (whole log: $build/clang-tidy.log)" >&2
  exit 1
}
echo "check-style: formatted, and clang-tidy finds nothing in ${#sources[@]} files"
