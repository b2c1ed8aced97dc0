#!/bin/sh
# Installs what building and testing OXAK7 needs on Debian 12, as root.
# Usage: install-deps.sh [run|gateway|arm64|test]   (run: only what the native
# build needs; gateway: that and the Mosquitto broker and its clients, for
# scripts/gateway-demo.sh; arm64: that and the arm64 cross build with its
# packages; test: all)
set -eu
what=${1:-test}
need="cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libcli11-dev file libmosquitto-dev libtomlplusplus-dev nlohmann-json3-dev"
# The gateway's buffer on disk.
need="$need libsqlite3-dev"
# The gateway's web page (named with the architecture: a machine may hold it for two).
need="$need libcpp-httplib-dev:$(dpkg --print-architecture) libjs-chart.js"
# The gateway's Sparkplug payloads: protoc makes their code at build time (the
# tests decode with it too) for libprotobuf.
need="$need protobuf-compiler libprotobuf-dev"
# The gateway's Modbus TCP server.
need="$need libmodbus-dev:$(dpkg --print-architecture)"
if [ "$what" = gateway ]; then
    need="$need mosquitto mosquitto-clients"
fi
if [ "$what" = test ]; then
    need="$need g++-mingw-w64-i686 binutils-mingw-w64-i686 libbenchmark-dev clang libclang-rt-14-dev valgrind procps clang-format-14 clang-tidy-14 mosquitto mosquitto-clients openssl chromium"
    # The emulated x86-64 guest (scripts/wine-guest.sh) that runs the Wine
    # tests where this machine cannot run 32-bit programs.
    need="$need qemu-system-x86 debootstrap e2fsprogs"
    # The Modbus client of the gateway's Modbus tests.
    need="$need mbpoll"
fi
if [ "$what" = test ] || [ "$what" = arm64 ]; then
    # The arm64 build: Debian's cross compiler, qemu-user to run its programs
    # here, the arm64 libraries from the multiarch archive (libc6 and
    # libstdc++6 also give dpkg-shlibdeps the arm64 packages to depend on),
    # and the package tools. Header-only libraries serve both architectures.
    need="$need g++-aarch64-linux-gnu qemu-user-static dpkg-dev lintian nlohmann-json3-dev
          libc6:arm64 libstdc++6:arm64 libgtest-dev:arm64 libgmock-dev:arm64
          libmosquitto-dev:arm64 libtomlplusplus-dev:arm64 libcpp-httplib-dev:arm64 libprotobuf-dev:arm64
          libmodbus-dev:arm64 libsqlite3-dev:arm64"
fi
missing=""
native=$(dpkg --print-architecture)
for package in $need; do
    # With a package of both architectures installed, dpkg wants the native one named.
    dpkg -s "$package" >/dev/null 2>&1 || dpkg -s "$package:$native" >/dev/null 2>&1 \
        || missing="$missing $package"
done
wine_missing=0
if [ "$what" = test ]; then
    dpkg -s wine32:i386 >/dev/null 2>&1 && dpkg -s wine >/dev/null 2>&1 || wine_missing=1
fi
if [ -z "$missing" ] && [ "$wine_missing" = 0 ]; then
    exit 0
fi
export DEBIAN_FRONTEND=noninteractive
case "$missing" in
    *:arm64*) dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64 ;;
esac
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
