#!/bin/sh
# Wire efficiency of OXAK7.DLL under Wine, beside the native figures: the
# Windows host bench/wine (oxak7_wine_bench.exe) drives one station on COM1,
# mapped onto the pseudo-terminal of the PLC simulator paced at 9600 8E1
# with no turnaround, and times each operation with QueryPerformanceCounter.
# The bytes each operation exchanged are counted from the simulator's frame
# trace (each frame as it was on the line, doubled DLEs included), so the
# wire time is that of the bytes actually exchanged: bytes x 11/9600 s.
#
#   scripts/bench-wine.sh             20 runs of each operation
#   scripts/bench-wine.sh --runs N    N runs
#   scripts/bench-wine.sh --smoke     2 runs, only to show that it works
#
# Builds what it needs of the native and win32 presets. Where Wine cannot
# run here, prints one line starting with "SKIPPED: Wine bench" and exits 0.
# The simulator runs under SCHED_FIFO where the process may (root), as in
# the native bench; OXAK7_BENCH_REALTIME=0 runs it as a normal process.
set -u
cd "$(dirname "$0")/.."
wine_run_name="Wine bench"
. ./scripts/wine-common.sh

runs=20
case "${1:-}" in
    --smoke) runs=2 ;;
    --runs) runs=${2:-20} ;;
    "") ;;
    *) echo "usage: scripts/bench-wine.sh [--smoke | --runs N]"; exit 2 ;;
esac

require_wine
command -v i686-w64-mingw32-g++ >/dev/null 2>&1 \
    || skip "the MinGW-w64 cross compiler (i686-w64-mingw32-g++) is not installed: no OXAK7.DLL to run"

# The targets this run needs; ninja does nothing where they are up to date.
build_preset() {
    preset=$1
    shift
    [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >"${TMPDIR:-/tmp}/oxak7-bench-wine-$preset.log" 2>&1 \
        || { tail -n 20 "${TMPDIR:-/tmp}/oxak7-bench-wine-$preset.log"; fail "cmake --preset $preset failed"; }
    cmake --build --preset "$preset" -j2 --target "$@" >"${TMPDIR:-/tmp}/oxak7-bench-wine-$preset.log" 2>&1 \
        || { tail -n 20 "${TMPDIR:-/tmp}/oxak7-bench-wine-$preset.log"; fail "building $* of the $preset preset failed"; }
    rm -f "${TMPDIR:-/tmp}/oxak7-bench-wine-$preset.log"
}
build_preset native oxak7-sim
build_preset win32 oxak7 korvex_dll oxak7_wine_bench wine_probe

setup_wine_work
probe_wine
start_server

mkdir -p "$work/run"
cp "$win32/src/OXAK7.DLL" "$win32/tools/korvex_dll/KORVEX.DLL" "$win32/bench/wine/oxak7_wine_bench.exe" "$work/run/"
export KORVEX_LOG="$work/run/korvex.log"

if [ "${OXAK7_BENCH_REALTIME:-1}" != 0 ] && chrt -f 1 true 2>/dev/null; then
    sim_launcher="chrt -f 1"
    sim_threads="SCHED_FIFO"
else
    sim_threads="normal"
fi

echo "== OXAK7.DLL under Wine: wire efficiency, 9600 8E1, no turnaround, $runs runs each"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -srm), $(wine --version), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "simulator: $sim_threads"

start_simulator wire --baud 9600 --frame 8E1 --trace
link_com1 "$pty"

# Bytes on the line, dialogues and the line's idle time in a part of the
# trace. A frame line is "[real ms | model ms] -> TEXT" (the master's) or
# "<- TEXT" (the PLC's). Its bytes: the hex bytes after "line " where the
# trace gives the line's bytes, 1 for a function code, the hex bytes of a
# payload, else one byte per control name (STX, DLE ACK, SYN DLE ETX, ...).
# Idle time: the model time of a master frame is the arrival of its last
# byte, so its first byte was written at model - n x char; a PLC frame's
# model time is when it may start, and its last byte is on the line at
# model + n x char. The silence before each frame, from the end of the
# line's previous byte, is the master's (before its frames) or the PLC's
# (before its replies), within a dialogue.
count_trace() {
    awk -v char=$(awk 'BEGIN { printf "%.9f", 11000 / 9600 }') '
        function hexcount(s,    n, i, parts) {
            n = 0
            split(s, parts, " ")
            for (i in parts) if (parts[i] ~ /^[0-9A-F][0-9A-F]\)?;?$/) n++
            return n
        }
        function names(s,    n, i, parts) {
            n = 0
            split(s, parts, " ")
            for (i in parts) if (parts[i] ~ /^(STX|DLE|ACK|EOT|SYN|ETX|DC2|NAK)$/) n++
            return n
        }
        /^\[.*\] (->|<-) / {
            model = $0; sub(/^.*model +/, "", model); sub(/ ms\].*$/, "", model); model += 0
            text = $0; sub(/^[^]]*\] /, "", text)
            dir = substr(text, 1, 2); rest = substr(text, 4)
            if (rest ~ /drained/) { garbage += hexcount(rest); next }
            if (rest ~ /line [0-9A-F][0-9A-F]/) { s = rest; sub(/^.*line /, "", s); n = hexcount(s) }
            else if (rest ~ /^function /) n = 1
            else if (rest ~ / payload /) { s = rest; sub(/^.* payload /, "", s); n = hexcount(s) }
            else n = names(rest)
            bytes += n
            if (dir == "->") {
                start = model - n * char; end = model
                if (have && rest == "STX") stxIdle += start - lastEnd
                else if (have) masterIdle += start - lastEnd
            } else {
                start = model; end = model + n * char
                if (have) plcIdle += start - lastEnd
            }
            lastEnd = end; have = 1
            next
        }
        /^\[.*\] == .* done/ { dialogues++ }
        /^\[.*\] !! / { dropped++ }
        END { printf "%d %d %d %d %.3f %.3f %.3f\n", bytes, dialogues, dropped, garbage, masterIdle, plcIdle, stxIdle }
    '
}

# Median, min and max of the numbers on standard input.
spread() {
    sort -g | awk '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.4f %.4f %.4f\n", m, v[1], v[NR] }'
}

# The native driver/wire ratio of an operation from bench/README.md's wire
# table (its first table under "### Wire efficiency (").
native_ratio() {
    awk -v op="$1" -F'|' '
        /^### Wire efficiency \(/ { on = 1; next }
        /^###/ { on = 0 }
        on && $2 ~ "^ *" op " *$" { gsub(/^ +| +$/, "", $6); print $6; exit }' bench/README.md
}

failures=0
results=""
for op in read block write bit; do
    lines_before=$(wc -l <"$work/wire.sim.out")
    if ! run_windows_program oxak7_wine_bench.exe --runs "$runs" "$op" >/dev/null; then
        cat "$work/oxak7_wine_bench.exe.log"
        failures=$((failures + 1))
    fi
    # The trace of the last DLE ACK may follow the host's exit by a moment.
    sleep 0.5
    tail -n +"$((lines_before + 1))" "$work/wire.sim.out" >"$work/$op.trace"
    set -- $(count_trace <"$work/$op.trace")
    total_bytes=$1 dialogues=$2 dropped=$3 garbage=$4 master_idle=$5 plc_idle=$6 stx_idle=$7
    times=$(tr -d '\r' <"$work/oxak7_wine_bench.exe.log" | awk -v op="$op" '$1 == "op" && $2 == op { for (i = 6; i <= NF; i++) print $i }')
    operations=$((runs + 1))
    if [ -z "$times" ] || [ $((total_bytes % operations)) != 0 ] || [ "$dropped" != 0 ] || [ "$garbage" != 0 ]; then
        echo "$op: no clean figures (times: $(echo $times | wc -w), $total_bytes bytes in $operations operations, $dropped dialogues dropped, $garbage bytes drained)"
        failures=$((failures + 1))
        continue
    fi
    bytes=$((total_bytes / operations))
    wire_ms=$(awk -v b="$bytes" 'BEGIN { printf "%.3f", b * 11000 / 9600 }')
    set -- $(echo "$times" | spread)
    ms_median=$1 ms_min=$2 ms_max=$3
    set -- $(echo "$times" | awk -v w="$wire_ms" '{ print $1 / w }' | spread)
    ratio_median=$1 ratio_min=$2 ratio_max=$3
    echo "-- $op"
    echo "bytes on the line: $bytes ($((dialogues / operations)) dialogues)"
    echo "wire time ms: $wire_ms"
    echo "DLL under Wine ms: median $ms_median min $ms_min max $ms_max"
    echo "ratio DLL under Wine/wire: median $ratio_median min $ratio_min max $ratio_max"
    awk -v m="$master_idle" -v p="$plc_idle" -v s="$stx_idle" -v n="$operations" 'BEGIN {
        printf "silent line per operation ms: before the master'"'"'s frames in a dialogue %.2f, before the PLC'"'"'s replies %.2f; before each STX (the last one is between operations) %.2f\n", m / n, p / n, s / n }'
    results="$results$op $bytes $wire_ms $ms_median $ms_min $ms_max $ratio_median $ratio_min $ratio_max
"
done
stop_simulator wire >/dev/null || true
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -s "$KORVEX_LOG" ] && grep -qiE 'error|wrong|retries|failed' "$KORVEX_LOG"; then
    echo "driver log lines of failed attempts:"
    grep -iE 'error|wrong|retries|failed' "$KORVEX_LOG" | head -n 20
fi

echo
echo "| Operation | Bytes | Wire ms | DLL under Wine ms median (min-max) | Wine/wire median (min-max) | Native driver/wire median (min-max), bench/README.md |"
echo "|---|---|---|---|---|---|"
echo "$results" | while read -r op bytes wire_ms ms_median ms_min ms_max ratio_median ratio_min ratio_max; do
    [ -n "$op" ] || continue
    case $op in
        read) name="single read" ;;
        block) name="block read 255 words" ;;
        write) name="word write" ;;
        bit) name="bit write" ;;
    esac
    awk -v name="$name" -v b="$bytes" -v w="$wire_ms" -v m="$ms_median" -v lo="$ms_min" -v hi="$ms_max" \
        -v r="$ratio_median" -v rlo="$ratio_min" -v rhi="$ratio_max" -v native="$(native_ratio "$name")" 'BEGIN {
        printf "| %s | %d | %.1f | %.1f (%.1f-%.1f) | %.3f (%.3f-%.3f) | %s |\n", name, b, w, m, lo, hi, r, rlo, rhi, native }'
done

[ "$failures" = 0 ] || fail "$failures of the four operations gave no clean figures"
