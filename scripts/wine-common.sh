# What the scripts that run OXAK7.DLL under Wine share (sourced, not run):
# the SKIPPED and FAILED lines, a fresh prefix in a temporary folder that is
# removed at exit, the probe, one persistent wine server, COM1 mapped onto a
# pseudo-terminal, Windows programs run under a time limit, and the PLC
# simulator of the native build started and stopped in the background.
# Where native Wine cannot run, the same programs can run in the emulated
# guest of scripts/wine-guest.sh (start_guest): COM1 is then the guest's
# line, whose far end is a pseudo-terminal here.
#
# The sourcing script sets wine_run_name (e.g. "Wine tests", the subject of
# its SKIPPED and FAILED lines) and changes to the source root first; it may
# set wine_skip_status, the exit status of a skip (0 unless set).

root=$(pwd)
win32=$root/build/win32
simulator=$root/build/native/tools/sim/oxak7-sim

# Time limits, in seconds (OXAK7_WINE_BOOT_LIMIT overrides the one for wineboot).
boot_limit=${OXAK7_WINE_BOOT_LIMIT:-180}
probe_limit=60
host_limit=300

# Where the Windows programs run: "native" (Wine on this machine) or
# "guest" (after start_guest).
wine_where=native
guest=$root/scripts/wine-guest.sh

skip() {
    echo "SKIPPED: $wine_run_name: $*"
    exit "${wine_skip_status:-0}"
}

fail() {
    echo "FAILED: $wine_run_name: $*"
    exit 1
}

# Wine itself; skips when it is missing.
require_wine() {
    command -v wine >/dev/null 2>&1 || skip "wine is not installed on this machine"
    command -v wineserver >/dev/null 2>&1 || skip "wineserver is not installed on this machine"
}

# The temporary folder ($work) with the prefix, the environment for Wine, and
# the clean-up at exit: helpers started in the background (their ids in
# helper_pids) are ended, the server is ended, the folder removed.
setup_wine_work() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/oxak7-wine.XXXXXX")
    export WINEPREFIX="$work/prefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    helper_pids=""
    trap cleanup EXIT
    trap 'exit 130' INT TERM
}

cleanup() {
    for pid in $helper_pids; do
        kill "$pid" 2>/dev/null
    done
    if [ "$wine_where" = native ]; then
        timeout 20 wineserver -k >/dev/null 2>&1
        timeout 20 wineserver -w >/dev/null 2>&1
    elif [ "${guest_started:-0}" = 1 ]; then
        "$guest" stop
    fi
    rm -rf "$work"
}

# The one line of a log that says most about why something did not run.
reason_from() {
    grep -m1 -iE 'error|fail|cannot|could not|not found' "$1" 2>/dev/null || tail -n 1 "$1" 2>/dev/null
}

# Probe: a fresh prefix, then the smallest Windows program of ours. Returns
# non-zero where native Wine cannot run them, with the reason in wine_reason.
native_wine_runs() {
    if ! command -v wine >/dev/null 2>&1 || ! command -v wineserver >/dev/null 2>&1; then
        wine_reason="wine is not installed on this machine"
        return 1
    fi
    timeout "$boot_limit" wineboot -i >"$work/wineboot.log" 2>&1
    status=$?
    if [ "$status" = 124 ]; then
        wine_reason="wineboot -i did not finish within $boot_limit s (a prefix cannot be set up here)"
        return 1
    elif [ "$status" != 0 ]; then
        wine_reason="wineboot -i failed with exit code $status: $(reason_from "$work/wineboot.log")"
        return 1
    fi
    cp "$win32/tests/wine/wine_probe.exe" "$work/"
    timeout "$probe_limit" wine "$work/wine_probe.exe" >"$work/probe.log" 2>&1
    status=$?
    if ! grep -q 'wine probe: a 32-bit Windows program ran' "$work/probe.log"; then
        wine_reason="a 32-bit Windows program does not run under Wine (exit code $status): $(reason_from "$work/probe.log")"
        return 1
    fi
}

probe_wine() {
    native_wine_runs || skip "$wine_reason"
}

# The emulated guest (scripts/wine-guest.sh): builds its image where that is
# not cached yet, boots it (unless it runs already) and sets guest_pty, the
# pseudo-terminal here that is the far end of the guest's COM1. A process
# holds that terminal open for the whole run, so that the guest's line stays
# connected between the programs that serve it (qemu drops what the guest
# sends while no one holds the terminal, and notices a new holder only
# after a while). Skips where the guest cannot run here.
start_guest() {
    command -v qemu-system-x86_64 >/dev/null 2>&1 \
        || skip "native Wine cannot run here (${wine_reason:-}), and qemu-system-x86_64 for the emulated guest is not installed"
    [ "$(id -u)" = 0 ] || skip "native Wine cannot run here (${wine_reason:-}), and the emulated guest needs root"
    wine_where=guest
    if "$guest" status | grep -q '^running'; then
        guest_started=0
    else
        guest_started=1
    fi
    guest_pty=$("$guest" start)
    status=$?
    [ "$status" = 0 ] && [ -c "$guest_pty" ] || fail "the emulated guest did not start"
    sleep 1000000 <"$guest_pty" &
    helper_pids="$helper_pids $!"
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
    # The guest's COM1 is its own line, mapped once when its image was made.
    [ "$wine_where" = guest ] && return 0
    timeout "$probe_limit" wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$pty" /f >/dev/null 2>&1 \
        || fail "could not set COM1 to $pty in the registry"
    start_server
    ln -sfn "$pty" "$WINEPREFIX/dosdevices/com1" || fail "could not link COM1 to $pty"
}

# Runs one Windows program of the build in the run folder, under the time
# limit; its output goes to the terminal and to "$work/<name>.log". In the
# guest the program runs in a copy of the run folder, and what it wrote
# there comes back into it.
run_windows_program() {
    program=$1
    shift
    if [ "$wine_where" = guest ]; then
        # The guest's line is slower and uneven: the programs leave out
        # bounds of real time that only native Wine keeps, each saying so.
        "$guest" run --timeout "$host_limit" --env OXAK7_EMULATOR_NAME=qemu-system-x86_64 "$work/run" "$program" "$@" \
            >"$work/$program.log" 2>&1
    else
        (cd "$work/run" && timeout "$host_limit" wine "./$program" "$@") >"$work/$program.log" 2>&1
    fi
    status=$?
    cat "$work/$program.log"
    [ "$status" = 124 ] && echo "$program did not finish within $host_limit s"
    return "$status"
}

# Starts the simulator with the given options on a new pseudo-terminal (in
# the guest: on the far end of the guest's COM1) in the background, its
# output in "$work/<group>.sim.out" and ".sim.err"; sets sim_pid and pty (the
# absolute /dev/pts/N path it prints first). Set sim_launcher to run it
# through another command (e.g. "chrt -f 1").
sim_launcher=""
start_simulator() {
    group=$1
    shift
    if [ "$wine_where" = guest ]; then
        set -- --device "$guest_pty" "$@"
    fi
    $sim_launcher "$simulator" "$@" >"$work/$group.sim.out" 2>"$work/$group.sim.err" &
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
