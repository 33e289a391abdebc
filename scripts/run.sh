#!/bin/sh
# Installs what is missing, builds, and runs the main program (under xvfb-run when there is no display).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" tuvrel
build=${BUILD_DIR:-$top/build}
if [ "$(id -u)" -eq 0 ]; then
  # Chromium refuses its sandbox as root.
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/tuvrel" "$@"
fi
exec "$build/bin/tuvrel" "$@"
