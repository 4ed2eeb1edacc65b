#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a given time, a few at
# a time. Each target starts from its seeds in fuzz/corpus/<name>/ and
# grows a working corpus in build-fuzz/corpus/<name>/; a crash or a
# sanitizer report is kept in build-fuzz/artifacts/<name>/.
#   bash scripts/fuzz.sh [seconds per target, default 120] [targets at once, default 4] [name ...]
# Prints per target: executions, corpus files, and whether it reported.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-120}
parallel=${2:-4}
shift $(( $# > 2 ? 2 : $# ))
build="$top/build-fuzz"
if ! command -v clang++ >/dev/null; then bash "$top/scripts/deps.sh" --fuzz; fi
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVIK_TESTS=OFF \
  -DTARVIK_FUZZ=ON >/dev/null || exit 1
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$top"/fuzz/*_fuzz.cpp; do n=$(basename "$f" _fuzz.cpp); names+=("$n"); done
fi
targets=()
for n in "${names[@]}"; do targets+=("fuzz_$n"); done
cmake --build "$build" -j "${TARVIK_JOBS:-4}" --target "${targets[@]}" || exit 1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_one() {
  local n=$1 corpus="$build/corpus/$1" artifacts="$build/artifacts/$1/"
  mkdir -p "$corpus" "$artifacts"
  "$build/fuzz/fuzz_$n" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$corpus" "$top/fuzz/corpus/$n" >"$build/fuzz_$n.log" 2>&1
  echo $? >"$build/fuzz_$n.rc"
}
export -f run_one
export build seconds top
printf '%s\n' "${names[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}'
status=0
printf '%-18s %12s %8s  %s\n' target executions corpus result
for n in "${names[@]}"; do
  log="$build/fuzz_$n.log"
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  files=$(find "$build/corpus/$n" -type f | wc -l)
  result="clean"
  if [ "$(cat "$build/fuzz_$n.rc")" != 0 ] || grep -qE 'ERROR: |runtime error|check failed' "$log"; then
    result="REPORT (see $log)"
    status=1
  fi
  printf '%-18s %12s %8s  %s\n' "$n" "${runs:-?}" "$files" "$result"
done
exit $status
