#!/bin/sh
# OXAK7.DLL on its own platform: runs the Windows test host of the win32
# build under Wine, checks that COM1 can be mapped onto a pseudo-terminal,
# and runs the station scenarios with COM1 on the pseudo-terminal of the PLC
# simulator (the native build's oxak7-sim), one simulator per group.
#
# Usage: scripts/wine-tests.sh   (after the native and the win32 builds)
#
# Where native Wine cannot run the programs (a kernel that refuses 32-bit
# x86 programs, no Wine installed), they run under Wine in the emulated
# guest of scripts/wine-guest.sh, whose COM1 is a pseudo-terminal here;
# OXAK7_WINE_WHERE=guest chooses the guest everywhere. Where neither can
# run, prints one line starting with "SKIPPED: Wine tests" and the reason,
# and exits 77, which ctest (the wine_tests test of the win32 build) shows
# as skipped: the other tests decide the result. Otherwise exits non-zero
# when any Wine test fails.
set -u
cd "$(dirname "$0")/.."
wine_run_name="Wine tests"
wine_skip_status=77
. ./scripts/wine-common.sh

for built in src/OXAK7.DLL tools/korvex_dll/KORVEX.DLL tests/wine/oxak7_wine_host.exe \
             tests/wine/wine_probe.exe tests/wine/com_probe.exe; do
    [ -f "$win32/$built" ] || fail "$win32/$built is missing: build the win32 preset first"
done
[ -x "$simulator" ] || fail "$simulator is missing: build the native preset first"

setup_wine_work

# A plain pseudo-terminal that echoes what it receives; sets pty to its path.
start_pty_holder() {
    ${CC:-cc} -O1 -o "$work/pty_holder" "$root/tests/wine/pty_holder.c" || fail "could not build pty_holder"
    # In the guest the far end of COM1 is there already: the holder serves it.
    "$work/pty_holder" "$work/pty_path" "$host_limit" ${guest_pty:-} >"$work/pty_holder.log" 2>&1 &
    holder_pid=$!
    helper_pids="$helper_pids $holder_pid"
    tries=0
    while [ ! -s "$work/pty_path" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 50 ] || fail "pty_holder did not report its pseudo-terminal"
        sleep 0.1
    done
    pty=$(head -n 1 "$work/pty_path")
}

# The closing "N passed, N failed" line of a program's log.
closing_line() {
    tr -d '\r' <"$work/$1.log" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n 1
}

started=$(date +%s)
if [ "${OXAK7_WINE_WHERE:-}" != guest ] && native_wine_runs; then
    start_server
    where_note="native Wine"
else
    [ "${OXAK7_WINE_WHERE:-}" = guest ] || echo "Native Wine cannot run here ($wine_reason): the programs run in the emulated guest"
    echo "== The emulated guest (scripts/wine-guest.sh start)"
    start_guest
    where_note="Wine in the emulated guest (ready after $(($(date +%s) - started)) s)"
fi

mkdir -p "$work/run"
cp "$win32/src/OXAK7.DLL" "$win32/tools/korvex_dll/KORVEX.DLL" \
   "$win32/tests/wine/oxak7_wine_host.exe" "$win32/tests/wine/com_probe.exe" "$work/run/"

failures=0
summary=""

echo "== Windows test host under Wine: loader, calling convention, GetOxaInfo, dispatch"
if run_windows_program oxak7_wine_host.exe basic && [ -n "$(closing_line oxak7_wine_host.exe)" ]; then
    summary="$summary host: $(closing_line oxak7_wine_host.exe);"
else
    failures=$((failures + 1))
    summary="$summary host: $(closing_line oxak7_wine_host.exe) (failed);"
fi

echo "== COM1 on a pseudo-terminal"
start_pty_holder
link_com1 "$pty"
if run_windows_program com_probe.exe COM1; then
    summary="$summary COM1 on $pty: $(closing_line com_probe.exe);"
else
    failures=$((failures + 1))
    summary="$summary COM1 on $pty: $(closing_line com_probe.exe) (failed);"
fi
[ "$wine_where" = guest ] || echo "COM1 is linked to $(readlink "$WINEPREFIX/dosdevices/com1")"
# The holder must leave the line before a simulator takes it.
kill "$holder_pid" 2>/dev/null
wait "$holder_pid" 2>/dev/null

# Compares the simulator's image dump with plc_expected.txt, the words that
# the host expects there ("DB1.2 0x1010" lines; a later line for a word
# wins). A word that a dump leaves out is 0.
check_image() {
    dump=$1
    expected=$2
    [ -s "$expected" ] || { echo "the host expected nothing in the simulator's memory"; return 1; }
    tr -d '\r' <"$expected" | awk '
        FNR == NR {
            if ($1 ~ /^DB[0-9]+\.[0-9]+$/ && $2 == "=") {
                split($1, at, ".")
                for (i = 3; i <= NF; i++) word[at[1] "." (at[2] + i - 3)] = toupper($i)
            }
            next
        }
        { want[$1] = toupper($2) }
        END {
            checked = 0; differ = 0
            for (w in want) {
                checked++
                got = (w in word) ? word[w] : "0X0000"
                if (got != want[w]) { differ++; print "    " w " is " got " in the simulator, the host expected " want[w] }
            }
            print "simulator memory: " checked " words checked, " differ " differ"
            exit differ != 0
        }' "$dump" -
}

# One group of station scenarios: its own simulator (the options given),
# COM1 mapped onto its pseudo-terminal, the host run, the simulator's
# memory checked against what the host wrote.
run_station_group() {
    group=$1
    shift
    echo "== Station scenarios, group $group (oxak7-sim $*)"
    start_simulator "$group" --trace --dump "$work/$group.dump" "$@"
    link_com1 "$pty"
    rm -f "$work/run/plc_expected.txt"
    ok=1
    run_windows_program oxak7_wine_host.exe --port COM1 "$group" || ok=0
    closing=$(closing_line oxak7_wine_host.exe)
    [ -n "$closing" ] || ok=0
    stop_simulator "$group" || ok=0
    check_image "$work/$group.dump" "$work/run/plc_expected.txt" >"$work/$group.image" || ok=0
    cat "$work/$group.image"
    words=$(sed -n 's/^simulator memory: \([0-9]*\) words checked.*/\1/p' "$work/$group.image")
    skipped=$(grep -c '^SKIPPED:' "$work/oxak7_wine_host.exe.log")
    [ "$skipped" = 0 ] && skipped="" || skipped=", checks skipped: $skipped"
    if [ "$ok" = 1 ]; then
        summary="$summary $group: $closing$skipped, ${words:-0} words checked;"
    else
        echo "last frames of the simulator's trace:"
        tail -n 30 "$work/$group.sim.out"
        failures=$((failures + 1))
        summary="$summary $group: $closing (failed);"
    fi
}

run_station_group serial
run_station_group retry --fault silent:step=2,tx=1 --fault silent:step=5,tx=5
run_station_group soak --fault silent:p=0.08 --fault corrupt-dle:p=0.04 --fault short:p=0.02 --seed 7

took="$(($(date +%s) - started)) s"
if [ "$failures" != 0 ]; then
    fail "$failures of the Wine runs failed ($where_note, $took in all):$summary"
fi
echo "PASSED: Wine tests ($where_note, $took in all):$summary"
