#!/bin/sh
# Measures the driver against the PLC simulator in one run and prints a
# report: wire efficiency at 9600 8E1, software cost unpaced (operations per
# second, CPU, system calls with strace, instructions with callgrind), many
# stations at once, the inter-frame gap, a modelled USB-serial adapter, and
# the micro-benchmarks.
#   scripts/bench.sh            the full run (a few minutes)
#   scripts/bench.sh --smoke    a short run that only shows that it works
# Builds the native preset first. A measurement, not a test: the machine's
# load is printed with each part, since other work skews the figures.
set -eu
cd "$(dirname "$0")/.."
smoke=0
[ "${1:-}" = "--smoke" ] && smoke=1

cmake --preset native >/dev/null
cmake --build --preset native -j2 --target oxak7 oxak7_bench oxak7_micro_bench >/dev/null
build=build/native
lib=$build/src/liboxak7.so
bench=$build/bench/oxak7_bench
micro=$build/bench/oxak7_micro_bench

if [ $smoke = 1 ]; then
  runs=2; cost_ms=200; loops=5; stations=4; station_ms=1000; ifg_runs=2; micro_time=0.01
else
  runs=20; cost_ms=3000; loops=50; stations=32; station_ms=20000; ifg_runs=20; micro_time=0.5
fi

echo "OXAK7 benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -srm)"
echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores"
echo

"$bench" "$lib" wire $runs
echo
"$bench" "$lib" cost $cost_ms
echo

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo "== system calls and instructions per operation (unpaced, $loops operations, host thread only)"
for op in read block write bit; do
  if command -v strace >/dev/null 2>&1; then
    rm -f "$tmp"/st.*
    strace -ff -o "$tmp/st" "$bench" "$lib" loop $op $loops >/dev/null 2>&1
    main=$(ls "$tmp"/st.* | sort -t. -k2 -n | head -1)
    # The calls between the two getppid markers, made by the host's thread.
    calls=$(awk '/^getppid/ {m++; next} m == 1' "$main" | wc -l)
    syscalls=$(awk -v c="$calls" -v n="$loops" 'BEGIN { printf "%.1f", c / n }')
  else
    syscalls="(strace not installed)"
  fi
  if command -v valgrind >/dev/null 2>&1; then
    rm -f "$tmp"/cg.*
    valgrind --tool=callgrind --collect-atstart=no --separate-threads=yes \
      --callgrind-out-file="$tmp/cg.%p" "$bench" "$lib" loop $op $loops >/dev/null 2>&1
    # Thread 1 is the host's thread; the simulator serves on another.
    file=$(ls "$tmp"/cg.*-01 | head -1)
    ir=$(awk '/^totals:/ {print $2}' "$file")
    instructions=$(awk -v i="${ir:-0}" -v n="$loops" 'BEGIN { printf "%.0f", i / n }')
  else
    instructions="(valgrind not installed)"
  fi
  echo "$op: system calls $syscalls, instructions $instructions"
done
echo

"$bench" "$lib" stations $stations $station_ms
echo
"$bench" "$lib" ifg $ifg_runs
echo
"$bench" "$lib" adapter $runs
echo
echo "== micro-benchmarks"
"$micro" --benchmark_min_time=$micro_time 2>/dev/null
