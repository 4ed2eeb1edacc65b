#!/usr/bin/env bash
# Builds the thread, run-control and end-to-end tests with ThreadSanitizer
# and runs each of those test binaries once as a whole, headless. Any
# report fails the run. Extra arguments go to every test binary (e.g.
# --gtest_filter=...).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh"
build="$top/build-tsan"
binaries=(test_frame test_rxchain test_conductor test_e2e)
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_TSAN=ON -DTARVIK_TESTS=ON
cmake --build "$build" -j "${TARVIK_JOBS:-$(nproc)}" --target tarvik "${binaries[@]}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=0:exitcode=66:second_deadlock_stack=1:suppressions=$top/tests/tsan.supp}"
# Some kernels map memory where ThreadSanitizer's shadow lies; a run
# without address randomisation avoids that.
runner=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  runner=(setarch "$(uname -m)" -R)
fi
status=0
for b in "${binaries[@]}"; do
  echo "== $b"
  if ! xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "${runner[@]}" "$build/tests/$b" --gtest_brief=1 "$@" </dev/null; then
    status=1
  fi
done
exit $status
