#!/bin/sh
# OXAK7.DLL exports OxaMain alone, undecorated, at ordinal 1, and imports
# from KERNEL32.DLL, the C runtime and KORVEX.DLL only.
set -eu
dll=$1
dump=$(i686-w64-mingw32-objdump -p "$dll")
exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[' || true)
if [ "$(printf '%s\n' "$exports" | wc -l)" != 1 ] || ! printf '%s\n' "$exports" | grep -Eq '\] OxaMain$'; then
    echo "exports:"; printf '%s\n' "$exports"; exit 1
fi
printf '%s\n' "$dump" | grep -Eq 'Ordinal Base 1$' || { echo "ordinal base is not 1"; exit 1; }
printf '%s\n' "$dump" | grep -Eq '^\s+\[ *0\] \+base\[ *1\]' || { echo "OxaMain is not ordinal 1"; exit 1; }
imports=$(printf '%s\n' "$dump" | grep 'DLL Name:' | awk '{print toupper($3)}' | sort | tr '\n' ' ')
if [ "$imports" != "KERNEL32.DLL KORVEX.DLL MSVCRT.DLL " ]; then
    echo "imports: $imports"; exit 1
fi
printf '%s\n' "$dump" | sed -n '/DLL Name: KORVEX.DLL/,/^$/p' | grep -Eq '[0-9]+[[:space:]]+err$' \
    || { echo "err is not imported from KORVEX.DLL"; exit 1; }
echo "exports: OxaMain at ordinal 1; imports: $imports"
