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

step "thread-sanitizer build and the tests where station threads meet (label threads)"
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan

step "fuzz targets, about a minute each (clang, address and undefined-behaviour sanitizers)"
./scripts/fuzz.sh 60

step "win32 build (OXAK7.DLL) and its checks"
cmake --preset win32
cmake --build --preset win32
ctest --preset win32

step "OXAK7.DLL under Wine (skipped with one line where Wine cannot run)"
./scripts/wine-tests.sh

step "all tests passed"
