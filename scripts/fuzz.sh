#!/bin/sh
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) and runs each for a bounded time from its seed corpus.
#   scripts/fuzz.sh [seconds per target] [target...]   default 60, every target
# New inputs that grow coverage go to build/fuzz/corpus/<target>/ (the
# checked-in seeds stay as they are); a crash or a broken invariant stops
# the run and leaves its input as build/fuzz/artifacts/<target>-crash-*.
# Exits non-zero when a target finds a failing input or does not run to its
# end; exits 77 (ctest's skip) with one "SKIPPED: fuzz targets" line where
# clang is missing.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
[ "$#" -gt 0 ] && shift
# Every fuzz/<target>_fuzz.cpp, as tests/CMakeLists.txt registers them.
all_targets=$(for source in fuzz/*_fuzz.cpp; do basename "$source" _fuzz.cpp; done)
targets=${*:-$all_targets}
build=$root/build/fuzz

if ! command -v clang++-14 >/dev/null 2>&1; then
  echo "SKIPPED: fuzz targets: clang++-14 is not installed (scripts/install-deps.sh test installs it)"
  exit 77
fi
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2
mkdir -p "$build/artifacts" "$build/logs"
for target in $targets; do
  mkdir -p "$build/corpus/$target"
  # What an earlier run found is not this run's finding.
  rm -f "$build/artifacts/$target-"*
  printf '\n---- fuzz_%s for %ss\n' "$target" "$seconds"
  log=$build/logs/$target.log
  status=0
  # The targets change their current directory: every path is absolute.
  "$build/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$build/corpus/$target" "$root/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  # libFuzzer's progress lines stay in the log.
  grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::number_of_executed_units|stat::new_units_added|==[0-9]+==|SUMMARY|.*invariant broken)' "$log" || true
  if ls "$build/artifacts/$target-"* >/dev/null 2>&1; then
    echo "fuzz_$target found a failing input: $(ls "$build/artifacts/$target-"*)"
    exit 1
  fi
  if [ "$status" != 0 ]; then
    tail -n 20 "$log"
    echo "fuzz_$target did not run to its end: exit status $status (log: $log)"
    exit 1
  fi
done
