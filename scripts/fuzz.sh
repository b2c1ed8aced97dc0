#!/bin/sh
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) and runs each for a bounded time from its seed corpus.
#   scripts/fuzz.sh [seconds per target]      default 60
# New inputs that grow coverage go to build/fuzz/corpus/<target>/ (the
# checked-in seeds stay as they are); a crash or a broken invariant stops
# the run and leaves its input as build/fuzz/artifacts/<target>-crash-*.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
build=$root/build/fuzz
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2
mkdir -p "$build/artifacts"
for target in plc_stream address_text init_file lifecycle_records; do
  mkdir -p "$build/corpus/$target"
  printf '\n---- fuzz_%s for %ss\n' "$target" "$seconds"
  # The targets change their current directory: every path is absolute.
  "$build/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$build/corpus/$target" "$root/fuzz/corpus/$target" 2>&1 |
    grep -E '^(#[0-9]+ +(INITED|DONE)|stat::number_of_executed_units|stat::new_units_added|==[0-9]+==|SUMMARY|.*invariant broken)' || true
  # grep hides libFuzzer's progress lines; the exit status is the fuzzer's.
  if ls "$build/artifacts/$target-"* >/dev/null 2>&1; then
    echo "fuzz_$target found a failing input: $(ls "$build/artifacts/$target-"*)"
    exit 1
  fi
done
