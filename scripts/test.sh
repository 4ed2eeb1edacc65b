#!/usr/bin/env bash
# Installs what is missing and builds everything twice, warnings being
# errors: with AddressSanitizer and UndefinedBehaviorSanitizer, and as the
# program is built for use (scripts/run.sh's Release flags). Runs every
# test in the first, and every test binary once as a whole in both,
# headless: a fault the sanitizers' timing hides still fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh"
build="$top/build-test"
release="$top/build-release"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=ON -DTARVIK_TESTS=ON \
  -DTARVIK_WERROR=ON
cmake --build "$build" -j "$(nproc)"
cmake -S "$top" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_SANITIZE=OFF -DTARVIK_TESTS=ON \
  -DTARVIK_WERROR=ON
cmake --build "$release" -j "$(nproc)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The single tests first, then every test binary once as a whole, fewer
# at a time, so that the whole runs don't double the load the single
# tests run under; then the whole binaries of the build without
# sanitizers.
run_tests='set -e
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -E "^whole[.]" </dev/null
ctest --test-dir "$build" --output-on-failure -j 4 -R "^whole[.]" </dev/null
ctest --test-dir "$release" --output-on-failure -j 4 -R "^whole[.]" </dev/null'
export build release
# A display of our own for the window tests: nothing outside is assumed.
# It never resets: a reset when the last client leaves drops a client
# that is still connecting, and the tests come and go in parallel.
if [ -z "${DISPLAY:-}" ] || [ -n "${CI:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c "$run_tests"
fi
bash -c "$run_tests"
