#!/usr/bin/env bash
# Times vived's installs against GNU tar, unzip and bsdtar. Installs the
# peers where missing, builds vived (default preset), then hands over to
# bench/bench.py. Options and payloads: bench/run.sh --help.
#
#   bench/run.sh                    # every payload, full sizes
#   bench/run.sh --quick many       # smaller sizes, one payload
#   bench/run.sh --vived PATH       # time another vived binary
#   bench/run.sh --also before=PATH # time an older build beside it
set -euo pipefail
cd "$(dirname "$0")/.."

for arg in "$@"; do
  case "$arg" in
    -h | --help) exec python3 bench/bench.py --help ;;
  esac
done

# tar, unzip, bsdtar, zip, python3 and GNU time
scripts/install-packages.sh tar unzip libarchive-tools zip python3 time

scripts/build.sh >/dev/null

vived=
args=()
while (($#)); do
  case "$1" in
    --vived) vived="$2"; shift 2 ;;
    --vived=*) vived="${1#--vived=}"; shift ;;
    *) args+=("$1"); shift ;;
  esac
done
if [ -z "$vived" ]; then
  vived=build/src/vived
  args=(--note "built here from commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
    "${args[@]}")
fi
[ -x "$vived" ] || { echo "no vived binary at $vived" >&2; exit 1; }
exec python3 bench/bench.py --vived "$vived" --pack build/src/vkt "${args[@]}"
