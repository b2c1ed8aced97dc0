#!/bin/sh
# The main job: oxak7, the command-line host, against its built-in PLC
# simulator. On a fresh Debian 12 machine (as root) it installs what the
# native build needs, builds the driver and the tool, and then reads, writes
# and watches the simulator's built-in image.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh run

cmake --preset native >/dev/null
cmake --build --preset native --target oxak7_cli oxak7-sim >/dev/null

oxak7=build/native/tools/cli/oxak7
show() {
    printf '\n$ oxak7 %s\n' "$*"
    "$oxak7" "$@"
}

show info
# DB10 words 0, 6 and 7, bit 4 of word 6, and DB20 word 10 (its address wraps
# past 0xFFFF): 0x1010, 0x1234, 0xFFFF, 1, 0x200A in the built-in image.
show read 010000 010006 010007 01000604 020010
# A word and a bit written, each read back in the same session.
show write --verify 001005 0x1234
show write --verify 00100003 1
show read --block 8 010000
# Friendly addresses, a range and the S5 data formats.
show read -f KF -o csv DB10.DW4-7
show write --verify -f KG DB1.DW4 -1.5
show watch 010000 01000604 --count 3 --interval 200
# A refused address shows the driver's reason and exits with 3.
status=0
show read 25600000 || status=$?
echo "(exit code $status)"
[ "$status" = 3 ]
