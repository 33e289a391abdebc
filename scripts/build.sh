#!/bin/sh
# Configures and builds the project into build/ (or $BUILD_DIR) in the RelWithDebInfo
# configuration (or $BUILD_TYPE, such as Release; the configuration of a folder is set when it is
# first configured).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
type=${BUILD_TYPE:-RelWithDebInfo}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type"
fi
cmake --build "$build" -- "$@"
