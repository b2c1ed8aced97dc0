#!/bin/sh
# OXAK7.DLL on its own platform: runs the Windows test host of the win32
# build under Wine, and checks that COM1 can be mapped onto a pseudo-terminal
# (the line the PLC simulator serves).
#
# Usage: scripts/wine-tests.sh   (after cmake --build --preset win32)
#
# Where this machine cannot run Wine, prints one line starting with
# "SKIPPED: Wine tests" and the reason, and exits 0: the other tests decide
# the result. Otherwise exits non-zero when any Wine test fails.
set -u
cd "$(dirname "$0")/.."
root=$(pwd)
win32=$root/build/win32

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

# The station scenarios (group "serial") go here once the driver can run
# them: start the simulator on a pseudo-terminal, link_com1 with its path,
# then run_windows_program oxak7_wine_host.exe --port COM1 serial.

if [ "$failures" != 0 ]; then
    fail "$failures of the Wine runs failed:$summary"
fi
echo "PASSED: Wine tests:$summary"
