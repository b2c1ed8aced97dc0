#!/bin/sh
# Installs what building and testing OXAK7 needs on Debian 12, as root.
# Usage: install-deps.sh [run|test]   (run: only what the native build needs)
set -eu
what=${1:-test}
need="cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libcli11-dev file libmosquitto-dev libtomlplusplus-dev nlohmann-json3-dev"
# The gateway's web page (named with the architecture: a machine may hold it for two).
need="$need libcpp-httplib-dev:$(dpkg --print-architecture) libjs-chart.js"
if [ "$what" = test ]; then
    need="$need g++-mingw-w64-i686 binutils-mingw-w64-i686 libbenchmark-dev clang libclang-rt-14-dev valgrind procps mosquitto mosquitto-clients chromium"
fi
missing=""
for package in $need; do
    dpkg -s "$package" >/dev/null 2>&1 || missing="$missing $package"
done
wine_missing=0
if [ "$what" = test ]; then
    dpkg -s wine32:i386 >/dev/null 2>&1 && dpkg -s wine >/dev/null 2>&1 || wine_missing=1
fi
if [ -z "$missing" ] && [ "$wine_missing" = 0 ]; then
    exit 0
fi
export DEBIAN_FRONTEND=noninteractive
if [ "$wine_missing" = 1 ]; then
    dpkg --add-architecture i386
fi
apt-get update -q
if [ -n "$missing" ]; then
    apt-get install -y -q --no-install-recommends $missing
fi
if [ "$wine_missing" = 1 ]; then
    # Wine is only needed for the Windows end-to-end tests; a machine that
    # cannot install it still runs everything else.
    apt-get install -y -q wine32:i386 wine || echo "install-deps: Wine could not be installed" >&2
fi
