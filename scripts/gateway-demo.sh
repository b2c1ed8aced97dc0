#!/bin/bash
# The gateway at work, with nothing but this machine: a private Mosquitto
# broker on a free loopback port, the simulator's built-in PLC image on a
# pseudo-terminal, and oxak7-gateway with examples/gateway.toml. Shows the
# messages with mosquitto_sub, makes one write with mosquitto_pub, and
# cleans up after itself.
#   scripts/gateway-demo.sh            (as ./scripts/run.sh does: on a fresh
#                                      Debian 12 machine, as root, installs
#                                      what it needs, the broker among it,
#                                      and builds the programs in build/native)
#   BUILD=build/sanitize scripts/gateway-demo.sh   (programs built there already)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${BUILD:-}" ]; then
    "$root/scripts/install-deps.sh" gateway
    (cd "$root" && cmake --preset native >/dev/null &&
        cmake --build --preset native --target oxak7-gateway oxak7-sim >/dev/null)
fi
build=${BUILD:-$root/build/native}
gateway=$build/tools/gateway/oxak7-gateway
sim=$build/tools/sim/oxak7-sim
for program in "$gateway" "$sim"; do
    if [ ! -x "$program" ]; then
        echo "gateway-demo: $program is missing; build it in $build (targets oxak7-gateway oxak7-sim)" >&2
        exit 1
    fi
done
# The broker lies in /usr/sbin, which a user's PATH may leave out.
PATH=$PATH:/usr/sbin
for program in mosquitto mosquitto_sub mosquitto_pub; do
    command -v "$program" >/dev/null || {
        echo "gateway-demo: $program is missing (scripts/install-deps.sh gateway, as root)" >&2
        exit 1
    }
done

. "$root/scripts/private-run.sh"
enter_run_folder gateway-demo

first_broker
echo "== broker: mosquitto on 127.0.0.1:$port"

"$sim" --link ./plc0 > sim.out 2> sim.log &
pids+=($!)
for i in $(seq 1 50); do [ -e plc0 ] && break; sleep 0.1; done
echo "== simulator: built-in image on $(readlink plc0) (./plc0)"

sed "s/^port = 1883$/port = $port/" "$root/examples/gateway.toml" > gateway.toml
echo "== oxak7-gateway --check gateway.toml"
"$gateway" --check gateway.toml
"$gateway" gateway.toml 2> gateway.log &
gateway_pid=$!
pids+=("$gateway_pid")

echo "== mosquitto_sub -v -t 'oxak7/#' (3 s)"
mosquitto_sub -h 127.0.0.1 -p "$port" -V mqttv5 -v -t 'oxak7/#' -W 3 2>/dev/null || true

echo "== mosquitto_pub -t oxak7/press1/setpoint/set -m 250"
mosquitto_sub -h 127.0.0.1 -p "$port" -V mqttv5 -v -t oxak7/press1/setpoint/result -C 1 -W 5 > result.txt &
sub=$!
sleep 0.5
mosquitto_pub -h 127.0.0.1 -p "$port" -V mqttv5 -t oxak7/press1/setpoint/set -m 250
wait "$sub" || true
cat result.txt
mosquitto_sub -h 127.0.0.1 -p "$port" -V mqttv5 -v -t oxak7/press1/setpoint -C 1 -W 5 || true

echo "== a write to a read-only gate"
mosquitto_sub -h 127.0.0.1 -p "$port" -V mqttv5 -v -t oxak7/press1/temperature/result -C 1 -W 5 > refused.txt &
sub=$!
sleep 0.5
mosquitto_pub -h 127.0.0.1 -p "$port" -V mqttv5 -t oxak7/press1/temperature/set -m 20
wait "$sub" || true
cat refused.txt

echo "== SIGTERM to the gateway; its log:"
kill -TERM "$gateway_pid"
wait "$gateway_pid" || true
cat gateway.log
mosquitto_sub -h 127.0.0.1 -p "$port" -V mqttv5 -v -t oxak7/press1/_status -C 1 -W 5 || true
