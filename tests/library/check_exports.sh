#!/bin/sh
# The Linux library defines OxaMain and no other symbol, and takes err from
# libkorvex.so by that library's own symbol version. OBJDUMP names the
# target's objdump in a cross build.
set -eu
lib=$1
korvex=$2
objdump=${OBJDUMP:-objdump}
table=$("$objdump" -T "$lib" | grep -E '^[0-9a-f]+ ')
# Local entries are no exports: the arm64 linker puts section symbols (.init,
# .data) in the dynamic table.
defined=$(printf '%s\n' "$table" | grep -v 'UND' | awk '$2 != "l" {print $NF}')
if [ "$defined" != "OxaMain" ]; then
    echo "defined dynamic symbols: $defined (want only OxaMain)"; exit 1
fi
printf '%s\n' "$table" | grep 'UND' | grep -E '\(KORVEX_1\) +err$' >/dev/null \
    || { echo "err is not imported with version KORVEX_1"; printf '%s\n' "$table"; exit 1; }
"$objdump" -p "$lib" | grep -q 'NEEDED *libkorvex.so' || { echo "libkorvex.so is not needed"; exit 1; }
"$objdump" -p "$lib" | grep -Eq '(RUNPATH|RPATH) *\$ORIGIN' || { echo "no RUNPATH \$ORIGIN"; exit 1; }
"$objdump" -T "$korvex" | grep -v UND | grep -E 'KORVEX_1 +err$' >/dev/null || { echo "libkorvex.so lacks err@@KORVEX_1"; exit 1; }
echo "exports: OxaMain only; imports err@KORVEX_1 from libkorvex.so"
