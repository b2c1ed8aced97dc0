#!/bin/sh
# OXAK7_EMULATOR runs the host in a cross build.
set -eu
# shellcheck disable=SC2086  # the emulator is a command with its arguments
out=$(${OXAK7_EMULATOR:-} "$1" "$2" 2>err.txt) || { echo "host ended with $?"; cat err.txt; exit 1; }
echo "$out" | grep -q 'host still running, result 0' || { echo "unexpected: $out"; exit 1; }
grep -qx '\[8\] OXAK7> GetOxaInfo() exited' err.txt || { echo "stderr:"; cat err.txt; exit 1; }
rm -f err.txt
echo "line reached stderr through libkorvex.so; host kept running"
