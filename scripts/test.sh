#!/bin/sh
# The whole test command: installs what is missing, builds every preset and
# runs every test. Exits non-zero when anything fails.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test

step() { printf '\n==== %s\n' "$*"; }
# ctest shows a skipped test as "***Skipped"; this repeats its one-line reason.
skip_reasons() { grep -h '^SKIPPED:' "build/$1/Testing/Temporary/LastTest.log" 2>/dev/null || true; }

step "format: every C and C++ file as clang-format makes it"
./scripts/check-format.sh

step "native build and tests"
cmake --preset native
cmake --build --preset native
ctest --preset native
skip_reasons native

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

step "fuzz targets, about a minute each (clang, address and undefined-behaviour sanitizers)"
ctest --preset fuzz
skip_reasons native

step "win32 build (OXAK7.DLL), its checks and OXAK7.DLL under Wine (skipped where Wine cannot run)"
cmake --preset win32
cmake --build --preset win32
ctest --preset win32
skip_reasons win32

step "arm64 build (cross), its tests under qemu-user, the arm64 packages"
arm64_start=$(date +%s)
cmake --preset arm64
cmake --build --preset arm64
ctest --preset arm64
skip_reasons arm64
echo "arm64 build and tests took $(( $(date +%s) - arm64_start )) s"

step "all tests passed"
