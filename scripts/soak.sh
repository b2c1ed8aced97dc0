#!/bin/sh
# The long fault soak: the driver against the PLC simulator with seeded
# random faults, 10,000 operations by default. Prints the soak table.
#   scripts/soak.sh [operations] [seed]
set -eu
cd "$(dirname "$0")/.."
operations=${1:-10000}
seed=${2:-1}
cmake --preset native >/dev/null
cmake --build --preset native --target oxak7_soak_tests
OXAK7_SOAK_OPERATIONS=$operations OXAK7_SOAK_SEED=$seed \
  ./build/native/tests/reliability/oxak7_soak_tests --gtest_filter='FaultSoak.*'
