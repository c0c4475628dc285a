#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit and end-to-end
# tests of the Linux build, then the Windows builds' unit tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
ctest --preset default
scripts/test-windows.sh
