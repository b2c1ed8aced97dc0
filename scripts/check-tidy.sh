#!/bin/sh
# clang-tidy (the checks of .clang-tidy) on the driver and the tools, with
# the compile commands of the native build. Windows-only sources are left
# out: the native build does not compile them.
set -eu
cd "$(dirname "$0")/.."
build=build/native
[ -f "$build/compile_commands.json" ] || { echo "check-tidy: configure the native preset first" >&2; exit 2; }
git ls-files 'src/*.cpp' 'tools/*.cpp' \
    | grep -v -e '_win32\.cpp$' -e '/win32/' -e '^tools/korvex_dll/' \
    | xargs -P2 -n8 clang-tidy-14 -p "$build" --quiet
echo "tidy: src/ and tools/ clean"
