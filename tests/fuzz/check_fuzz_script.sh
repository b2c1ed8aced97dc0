#!/bin/sh
# scripts/fuzz.sh reports what it cannot do: a target that does not start
# fails the run, and crash files of an earlier run neither fail nor outlive
# a clean one. Runs one target for a second each time.
#   check_fuzz_script.sh <source root>
set -u
root=$1
script=$root/scripts/fuzz.sh
artifacts=$root/build/fuzz/artifacts
out=$(mktemp)
trap 'rm -f "$out"' EXIT
failures=0
check() {
    if [ "$1" = ok ]; then echo "ok: $2"; else echo "FAILED: $2"; failures=$((failures + 1)); fi
}

# An option the sanitizer cannot parse stops the target before it fuzzes.
ASAN_OPTIONS=detect_leaks=maybe "$script" 1 plc_stream >"$out" 2>&1
status=$?
if [ "$status" = 77 ]; then
    cat "$out"
    exit 77
fi
if [ "$status" != 0 ]; then check ok "a target that cannot start fails the run"
else check bad "a target that cannot start fails the run (exit status 0)"; cat "$out"; fi

mkdir -p "$artifacts"
stale=$artifacts/plc_stream-crash-left-by-an-earlier-run
echo stale >"$stale"
"$script" 1 plc_stream >"$out" 2>&1
status=$?
if [ "$status" = 0 ]; then check ok "a clean run passes despite an earlier run's crash file"
else check bad "a clean run passes despite an earlier run's crash file (exit status $status)"; cat "$out"; fi
if [ ! -e "$stale" ]; then check ok "the earlier run's crash file is gone"
else check bad "the earlier run's crash file is gone"; rm -f "$stale"; fi

[ "$failures" = 0 ]
