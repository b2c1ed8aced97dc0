#!/bin/sh
# The whole test command: installs what is missing, builds every preset and
# runs every test. Exits non-zero when anything fails.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test

step() { printf '\n==== %s\n' "$*"; }

step "native build and tests"
cmake --preset native
cmake --build --preset native
ctest --preset native

step "sanitizer build (address, undefined behaviour) and tests"
cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize

step "fuzz targets, about a minute each (clang, address and undefined-behaviour sanitizers)"
./scripts/fuzz.sh 60

step "win32 build (OXAK7.DLL) and its checks"
cmake --preset win32
cmake --build --preset win32
ctest --preset win32

step "OXAK7.DLL under Wine (skipped with one line where Wine cannot run)"
./scripts/wine-tests.sh

step "arm64 build (cross), its tests under qemu-user, the arm64 packages"
arm64_start=$(date +%s)
cmake --preset arm64
cmake --build --preset arm64
ctest --preset arm64
echo "arm64 build and tests took $(( $(date +%s) - arm64_start )) s"

step "all tests passed"
