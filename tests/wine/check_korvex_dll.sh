#!/bin/sh
# KORVEX.DLL exports err alone, by its undecorated name.
set -eu
dump=$(i686-w64-mingw32-objdump -p "$1")
exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[' || true)
if [ "$(printf '%s\n' "$exports" | wc -l)" != 1 ] || ! printf '%s\n' "$exports" | grep -Eq '\] err$'; then
    echo "exports:"; printf '%s\n' "$exports"; exit 1
fi
echo "KORVEX.DLL exports err alone"
