#!/bin/sh
# The build's .debs as a Debian user gets them. cpack makes them in
# BUILD/packages; then: the runtime package holds the programs in /usr/bin,
# liboxak7.so and libkorvex.so in its own library folder and nothing in the
# system's; the header is in the -dev package; every ELF file is stripped;
# the dependencies come from dpkg-shlibdeps; the runtime package, unpacked
# into a scratch root with dpkg -x, runs `oxak7 info` from there and loads
# the driver from there (through OXAK7_EMULATOR for a cross build); the
# programs' manual pages read without a warning; the gateway's package has
# the examples and /etc/oxak7/gateway.toml as a conffile that passes
# --check; lintian finds no errors and no warnings.
# Usage: check_debs.sh BUILD_DIR DEB_ARCH MULTIARCH
set -eu
build=$1 arch=$2 multiarch=$3
source=$(cd "$(dirname "$0")/../.." && pwd)
emulator=${OXAK7_EMULATOR:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

rm -f "$build"/packages/*.deb "$build"/packages/*.ddeb
(cd "$build" && cpack) >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; fail "cpack"; }
runtime=$(ls "$build"/packages/oxak7_*_"$arch".deb) || fail "no runtime package for $arch"
dev=$(ls "$build"/packages/oxak7-dev_*_"$arch".deb) || fail "no -dev package for $arch"

for deb in "$runtime" "$dev"; do
    echo "== $(basename "$deb")"
    dpkg-deb -f "$deb"
    dpkg-deb -c "$deb" | awk '{print $1, $3, $6}'
done

private=./usr/lib/$multiarch/oxak7
listing=$(dpkg-deb -c "$runtime" | awk '{print $6}')
for want in ./usr/bin/oxak7 ./usr/bin/oxak7-sim "$private/liboxak7.so" "$private/libkorvex.so" \
        ./usr/share/doc/oxak7/copyright ./usr/share/doc/oxak7/changelog.gz \
        ./usr/share/man/man1/oxak7.1.gz ./usr/share/man/man1/oxak7-sim.1.gz; do
    printf '%s\n' "$listing" | grep -qx "$want" || fail "$want missing from $(basename "$runtime")"
done
public=$(printf '%s\n' "$listing" | grep -E "^\./usr/lib/($multiarch/)?[^/]+\.so" || true)
[ -z "$public" ] || fail "libraries in the system's library folder: $public"
printf '%s\n' "$listing" | grep -q '^\./usr/include/' && fail "the header belongs in the -dev package"
dpkg-deb -c "$dev" | awk '{print $6}' | grep -qx ./usr/include/oxak7/oxak7.h || fail "header missing from -dev"
[ "$(dpkg-deb -f "$dev" Depends)" = "oxak7 (= $(dpkg-deb -f "$runtime" Version))" ] || fail "-dev depends on: $(dpkg-deb -f "$dev" Depends)"
depends=$(dpkg-deb -f "$runtime" Depends)
for library in libc6 libstdc++6; do
    case ", $depends," in
        *", $library "*|*", $library,"*) ;;
        *) fail "runtime depends on: $depends (no $library)" ;;
    esac
done

# Where the build has the gateway, the package carries it, its systemd unit
# and the libraries it links (libmosquitto among them).
gateway=
if [ -e "$build/tools/gateway/oxak7-gateway" ]; then
    gateway=./usr/bin/oxak7-gateway
    printf '%s\n' "$listing" | grep -qx "$gateway" || fail "$gateway missing from $(basename "$runtime")"
    # systemd reads units from /lib/systemd/system, which is /usr/lib/systemd/system on Debian 12.
    printf '%s\n' "$listing" | grep -qE '^\./(usr/)?lib/systemd/system/oxak7-gateway\.service$' \
        || fail "the gateway's systemd unit is missing from $(basename "$runtime")"
    case "$depends" in
        *libmosquitto1*) ;;
        *) fail "runtime depends on: $depends (no libmosquitto1 for the gateway)" ;;
    esac
    # Its manual page, the examples, and its configuration as a conffile.
    for want in ./usr/share/man/man1/oxak7-gateway.1.gz ./etc/oxak7/gateway.toml; do
        printf '%s\n' "$listing" | grep -qx "$want" || fail "$want missing from $(basename "$runtime")"
    done
    for example in "$source"/examples/*.toml; do
        want=./usr/share/doc/oxak7/examples/$(basename "$example")
        printf '%s\n' "$listing" | grep -qx "$want" || fail "$want missing from $(basename "$runtime")"
    done
    dpkg-deb -I "$runtime" conffiles | grep -qx /etc/oxak7/gateway.toml \
        || fail "/etc/oxak7/gateway.toml is not a conffile of $(basename "$runtime")"
    # The manual pages the unit names are in the package.
    unit=$source/tools/gateway/oxak7-gateway.service
    pages=$(sed -n 's/^Documentation=//p' "$unit" | tr ' ' '\n' | sed -n 's/^man:\(.*\)(\([0-9]\))$/\1.\2/p')
    [ -n "$pages" ] || fail "the gateway's unit names no manual page"
    for page in $pages; do
        want=./usr/share/man/man${page##*.}/$page.gz
        printf '%s\n' "$listing" | grep -qx "$want" || fail "the unit names $page, not in the package ($want)"
    done
fi

root=$scratch/root
dpkg -x "$runtime" "$root"
for elf in "$root/usr/bin/oxak7" "$root/usr/bin/oxak7-sim" ${gateway:+"$root/${gateway#./}"} "$root/usr/lib/$multiarch/oxak7/"*.so; do
    description=$(file -b "$elf")
    case "$description" in
        *"not stripped"*|*"with debug_info"*) fail "$elf: $description" ;;
    esac
done
echo "== oxak7 info from the unpacked package${emulator:+ (under $emulator)}"
# shellcheck disable=SC2086  # the emulator is a command with its arguments
info=$(cd "$scratch" && $emulator "$root/usr/bin/oxak7" info) || fail "oxak7 info ended with $?"
printf '%s\n' "$info"
printf '%s\n' "$info" | grep -qx "library: *$root/usr/lib/$multiarch/oxak7/liboxak7.so" \
    || fail "oxak7 did not load the packaged liboxak7.so"

# The unit's --check passes on the configuration as installed (it names no
# station until edited), with the unpacked gateway and driver.
if [ -n "$gateway" ]; then
    echo "== oxak7-gateway --check /etc/oxak7/gateway.toml from the unpacked package"
    # shellcheck disable=SC2086
    (cd "$scratch" && $emulator "$root/usr/bin/oxak7-gateway" --check "$root/etc/oxak7/gateway.toml") \
        || fail "the installed /etc/oxak7/gateway.toml does not pass --check"
fi

# Every manual page as man reads it, without a warning of groff or man.
for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

echo "== lintian"
lintian --fail-on error,warning --tag-display-limit 0 "$runtime" "$dev" || fail "lintian found errors or warnings"
echo "packages of $arch: $(basename "$runtime"), $(basename "$dev"): installed, run, lintian clean of errors"
