#!/bin/sh
# OXAK7.DLL on its own platform: runs the Windows test host of the win32
# build under Wine, checks that COM1 can be mapped onto a pseudo-terminal,
# and runs the station scenarios with COM1 on the pseudo-terminal of the PLC
# simulator (the native build's oxak7-sim), one simulator per group.
#
# Usage: scripts/wine-tests.sh   (after the native and the win32 builds)
#
# Where this machine cannot run Wine, prints one line starting with
# "SKIPPED: Wine tests" and the reason, and exits 0: the other tests decide
# the result. Otherwise exits non-zero when any Wine test fails.
set -u
cd "$(dirname "$0")/.."
root=$(pwd)
win32=$root/build/win32
simulator=$root/build/native/tools/sim/oxak7-sim

# Time limits, in seconds (OXAK7_WINE_BOOT_LIMIT overrides the one for wineboot).
boot_limit=${OXAK7_WINE_BOOT_LIMIT:-180}
probe_limit=60
host_limit=300

skip() {
    echo "SKIPPED: Wine tests: $*"
    exit 0
}

fail() {
    echo "FAILED: Wine tests: $*"
    exit 1
}

for built in src/OXAK7.DLL tools/korvex_dll/KORVEX.DLL tests/wine/oxak7_wine_host.exe \
             tests/wine/wine_probe.exe tests/wine/com_probe.exe; do
    [ -f "$win32/$built" ] || fail "$win32/$built is missing: build the win32 preset first"
done
[ -x "$simulator" ] || fail "$simulator is missing: build the native preset first"

command -v wine >/dev/null 2>&1 || skip "wine is not installed on this machine"
command -v wineserver >/dev/null 2>&1 || skip "wineserver is not installed on this machine"

work=$(mktemp -d "${TMPDIR:-/tmp}/oxak7-wine.XXXXXX")
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
helper_pids=""

cleanup() {
    for pid in $helper_pids; do
        kill "$pid" 2>/dev/null
    done
    timeout 20 wineserver -k >/dev/null 2>&1
    timeout 20 wineserver -w >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The one line of a log that says most about why something did not run.
reason_from() {
    grep -m1 -iE 'error|fail|cannot|could not|not found' "$1" 2>/dev/null || tail -n 1 "$1" 2>/dev/null
}

# Probe: a fresh prefix, then the smallest Windows program of ours.
probe_wine() {
    timeout "$boot_limit" wineboot -i >"$work/wineboot.log" 2>&1
    status=$?
    if [ "$status" = 124 ]; then
        skip "wineboot -i did not finish within $boot_limit s (a prefix cannot be set up here)"
    elif [ "$status" != 0 ]; then
        skip "wineboot -i failed with exit code $status: $(reason_from "$work/wineboot.log")"
    fi
    cp "$win32/tests/wine/wine_probe.exe" "$work/"
    timeout "$probe_limit" wine "$work/wine_probe.exe" >"$work/probe.log" 2>&1
    status=$?
    if ! grep -q 'wine probe: a 32-bit Windows program ran' "$work/probe.log"; then
        skip "a 32-bit Windows program does not run under Wine (exit code $status): $(reason_from "$work/probe.log")"
    fi
}

# One persistent server for the run. The one that wineboot or reg started
# ends first: a second server for the same prefix refuses to start.
start_server() {
    timeout 20 wineserver -k >/dev/null 2>&1
    timeout 20 wineserver -w >/dev/null 2>&1
    wineserver -p >>"$work/wineserver.log" 2>&1 || fail "wineserver -p did not start a server"
}

# Maps COM1 of the prefix onto a pseudo-terminal (the simulator's, or the
# plain one of start_pty_holder). Wine's mount manager sets COM1 up when the
# server's services start: to /dev/ttyS0 where that exists, which wins over a
# dosdevices link made by hand. The Ports key makes the mount manager itself
# map COM1 to the given path; it reads the key when the server starts, hence
# the restart. The link is made too, for a Wine whose mount manager leaves
# COM ports to the links alone.
link_com1() {
    pty=$1
    timeout "$probe_limit" wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$pty" /f >/dev/null 2>&1 \
        || fail "could not set COM1 to $pty in the registry"
    start_server
    ln -sfn "$pty" "$WINEPREFIX/dosdevices/com1" || fail "could not link COM1 to $pty"
}

# A plain pseudo-terminal that echoes what it receives; sets pty to its path.
start_pty_holder() {
    ${CC:-cc} -O1 -o "$work/pty_holder" "$root/tests/wine/pty_holder.c" || fail "could not build pty_holder"
    "$work/pty_holder" "$work/pty_path" "$host_limit" >"$work/pty_holder.log" 2>&1 &
    helper_pids="$helper_pids $!"
    tries=0
    while [ ! -s "$work/pty_path" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 50 ] || fail "pty_holder did not report its pseudo-terminal"
        sleep 0.1
    done
    pty=$(head -n 1 "$work/pty_path")
}

# Runs one Windows program of the build in the run folder, under the time
# limit; its output goes to the terminal and to "$work/<name>.log".
run_windows_program() {
    program=$1
    shift
    (cd "$work/run" && timeout "$host_limit" wine "./$program" "$@") >"$work/$program.log" 2>&1
    status=$?
    cat "$work/$program.log"
    [ "$status" = 124 ] && echo "$program did not finish within $host_limit s"
    return "$status"
}

# The closing "N passed, N failed" line of a program's log.
closing_line() {
    tr -d '\r' <"$work/$1.log" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n 1
}

probe_wine
start_server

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
echo "COM1 is linked to $(readlink "$WINEPREFIX/dosdevices/com1")"

# Starts the simulator on a new pseudo-terminal for one group, with a frame
# trace and an image dump at its exit; sets sim_pid and pty (the absolute
# /dev/pts/N path it prints first).
start_simulator() {
    group=$1
    shift
    "$simulator" --trace --dump "$work/$group.dump" "$@" >"$work/$group.sim.out" 2>"$work/$group.sim.err" &
    sim_pid=$!
    helper_pids="$helper_pids $sim_pid"
    tries=0
    pty=""
    while [ -z "$pty" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ] || ! kill -0 "$sim_pid" 2>/dev/null; then
            cat "$work/$group.sim.err"
            fail "the simulator did not report its pseudo-terminal"
        fi
        sleep 0.1
        pty=$(head -n 1 "$work/$group.sim.out" 2>/dev/null | grep -E '^/dev/pts/[0-9]+$')
    done
}

# Stops the simulator (it writes its dump and its counters when it ends).
stop_simulator() {
    kill -TERM "$sim_pid" 2>/dev/null
    # A simulator that does not end within 10 s is killed.
    (sleep 10 && kill -KILL "$sim_pid" && echo "the simulator did not end within 10 s of SIGTERM") \
        >"$work/$1.watchdog" 2>/dev/null &
    watchdog=$!
    wait "$sim_pid"
    status=$?
    kill "$watchdog" 2>/dev/null
    cat "$work/$1.watchdog"
    grep -h 'oxak7-sim:' "$work/$1.sim.err"
    return "$status"
}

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
    start_simulator "$group" "$@"
    link_com1 "$pty"
    rm -f "$work/run/plc_expected.txt"
    ok=1
    run_windows_program oxak7_wine_host.exe --port COM1 "$group" || ok=0
    closing=$(closing_line oxak7_wine_host.exe)
    [ -n "$closing" ] || ok=0
    stop_simulator "$group" || ok=0
    check_image "$work/$group.dump" "$work/run/plc_expected.txt" || ok=0
    if [ "$ok" = 1 ]; then
        summary="$summary $group: $closing;"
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

if [ "$failures" != 0 ]; then
    fail "$failures of the Wine runs failed:$summary"
fi
echo "PASSED: Wine tests:$summary"
