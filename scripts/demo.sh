#!/usr/bin/env bash
# Installs what is missing, builds, makes a demo game folder with a sample
# add-on, and runs vived in it. The add-on replaces a file that is already
# there, so vived asks before it replaces it: answer with one key.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
game=$(build/tools/vived_make_demo build/demo-game)
echo "Demo game folder: $game"
echo "Running: vived addons/lakeside.vkt"
echo
cd "$game"
status=0
../src/vived addons/lakeside.vkt || status=$?
echo
echo "vived ended with exit status $status. The game folder now holds:"
find . -type f | sort
