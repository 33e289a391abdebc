#!/bin/sh
# Builds the program and its tests with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# the tests; any report fails the run. Reports from inside Qt, its browser engine and the system
# libraries below them are suppressed by the files in sanitizers/.
#
#   sh scripts/sanitize.sh           every test (into build-sanitize/; SANITIZE_BUILD_DIR overrides)
#   sh scripts/sanitize.sh --core    only the text cleaning, formula and piece-tree tests, without
#                                    Qt (into build-sanitize-core/); CI runs this one
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
jobs=$(nproc 2>/dev/null || echo 2)
sup="$top/sanitizers"
# The browser engine frees some of its own objects through a base of another size
# (new-delete-type-mismatch inside libQt6WebEngineCore); that check is off, every other one on.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:new_delete_type_mismatch=0:suppressions=$sup/asan.supp"
export LSAN_OPTIONS="suppressions=$sup/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="suppressions=$sup/ubsan.supp:print_stacktrace=1:halt_on_error=1"

if [ "${1:-}" = "--core" ]; then
  build=${SANITIZE_BUILD_DIR:-$top/build-sanitize-core}
  tests="core_TextClean_test core_Patterns_test core_MarkerScan_test core_HtmlTextList_test
    engine_GrabFormula_test engine_StringCutOuter_test engine_Qk_Monitor_test"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUVREL_SANITIZE=ON \
      -DTUVREL_GUI=OFF -DTUVREL_BENCH=OFF
  fi
  # shellcheck disable=SC2086
  cmake --build "$build" -- $tests
  mkdir -p "$build/tests/tmp"
  export TUVREL_TEST_TMP="$build/tests/tmp"
  for t in $tests; do
    echo "== $t"
    "$build/tests/$t" --gtest_brief=1
  done
  exit 0
fi

build=${SANITIZE_BUILD_DIR:-$top/build-sanitize}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUVREL_SANITIZE=ON \
    -DTUVREL_BENCH=OFF
fi
cmake --build "$build"
cd "$build"
# The sanitizers slow the browser tests down: a longer bound per test.
ctest --output-on-failure --timeout 900 -j "$jobs"
