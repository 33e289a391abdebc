#!/bin/sh
# Installs what is missing, builds everything and runs every test; then runs the text cleaning,
# formula and piece-tree tests once more under AddressSanitizer and UndefinedBehaviorSanitizer
# (scripts/sanitize.sh --core; SKIP_SANITIZE=1 leaves that out).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build=${BUILD_DIR:-$top/build}
jobs=$(nproc 2>/dev/null || echo 2)
(cd "$build" && ctest --output-on-failure --timeout 300 -j "$jobs")
if [ "${SKIP_SANITIZE:-0}" != 1 ]; then
  sh "$top/scripts/sanitize.sh" --core
fi
