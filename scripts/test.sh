#!/bin/sh
# The test command.
#   scripts/test.sh           the whole thing (what CI runs): installs what is
#                             missing, builds every preset, runs every test
#   scripts/test.sh --quick   the native build and its tests only
# Prints the time of each step and the total at the end; exits non-zero when
# anything fails.
set -eu
cd "$(dirname "$0")/.."

quick=0
case "${1:-}" in
    --quick) quick=1 ;;
    "") ;;
    *)
        echo "usage: scripts/test.sh [--quick]" >&2
        exit 2
        ;;
esac

run_started=$(date +%s)
step_name=""
step_started=$run_started
step_times=""

# Ends the step that runs (its time goes on the list) and starts the next.
step() {
    now=$(date +%s)
    [ -z "$step_name" ] || step_times="$step_times$(printf '%6s s  %s' $((now - step_started)) "$step_name")
"
    step_name=$*
    step_started=$now
    [ -z "$step_name" ] || printf '\n==== %s\n' "$step_name"
}

# The closing note: each step's time and the total.
closing_note() {
    step ""
    printf '\n==== step times\n%s%6s s  total\n' "$step_times" $(($(date +%s) - run_started))
}

# A failing command ends the run (set -e): the note says where.
after_failure() {
    failed_step=$step_name
    closing_note
    echo "FAILED in: $failed_step"
}
trap after_failure EXIT

# ctest shows a skipped test as "***Skipped"; this repeats its one-line reason.
skip_reasons() { grep -h '^SKIPPED:' "build/$1/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u || true; }

step "packages: what building and testing needs (apt-get, only what is missing)"
./scripts/install-deps.sh test

if [ "$quick" = 0 ]; then
    step "format: every C and C++ file as clang-format makes it"
    ./scripts/check-format.sh
fi

step "native build and tests"
cmake --preset native
cmake --build --preset native
ctest --preset native
skip_reasons native

if [ "$quick" = 1 ]; then
    trap - EXIT
    closing_note
    echo "quick run passed: the native build and its tests (scripts/test.sh without --quick runs everything)"
    exit 0
fi

step "clang-tidy on the driver and the tools"
./scripts/check-tidy.sh

step "sanitizer build (address, undefined behaviour) and tests"
cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize
skip_reasons sanitize

step "thread-sanitizer build and the tests where station threads meet (label threads)"
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan

step "fuzz targets, 20 s each (clang, address and undefined-behaviour sanitizers)"
ctest --preset fuzz
skip_reasons native

step "win32 build (OXAK7.DLL), its checks and OXAK7.DLL under Wine (native, or in the emulated guest)"
cmake --preset win32
cmake --build --preset win32
ctest --preset win32
skip_reasons win32

step "arm64 build (cross), its tests under qemu-user, the arm64 packages"
cmake --preset arm64
cmake --build --preset arm64
ctest --preset arm64
skip_reasons arm64

trap - EXIT
closing_note
echo "all tests passed"
