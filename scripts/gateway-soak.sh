#!/bin/bash
# The gateway's fault soak (not part of the test command): oxak7-gateway
# with two stations on two simulators, publishing on its JSON topics and as
# a Sparkplug edge node to a private Mosquitto broker, all on loopback, with
# its buffer on a small tmpfs, while
#   - the broker is stopped for 8 s every 30 s,
#   - simulator A is stopped (SIGTERM: it dumps its image, as a PLC keeps its
#     data blocks) every 45 s and started again 10 s later from that image,
#   - the gateway is killed (SIGKILL) every 120 s and started again 3 s later,
#   - the buffer's disk is full for 25 s every 120 s (a tmpfs of 4 MB filled
#     up; mounting it needs root, and without it this fault is skipped),
#   - the gateway reaches the broker through the client's fault proxy, which
#     freezes the link half-open every 60 s (thawed after 4 s or dropped
#     after 15 s, in turn) and holds the broker's bytes back 3 s for 10 s
#     every 60 s (late acknowledgements),
#   - the Sparkplug primary host goes offline for 8 s every 90 s,
#   - a client writes 20 times a second (MQTT 5, QoS 1, correlation data)
#     and journals every answer and every value the gateway publishes, and
#     an observer with a persistent session journals both outputs.
# No fault begins in the run's last 40 s, so that what was kept can arrive.
# At the end the client checks the journal against the simulators' images
# taken at each stop and counts, for the JSON topics and Sparkplug apart,
# the counters' steps never delivered, out of order, the retained live
# topic stepping back, and duplicates (bench/gateway_soak_client.cpp), and
# this script measures the gateway's CPU with the broker away and with it
# up, and its resident memory at the start and at the end.
#   scripts/gateway-soak.sh [--minutes N] [--keep]   default 10 minutes
# --keep leaves the run's folder (logs, journal, images) in place.
# Exits 1 when a figure that must be 0 is not, or CPU with the broker away
# exceeds 1.2 x CPU with it up.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
minutes=10
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --minutes) minutes=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--minutes N] [--keep]" >&2; exit 2 ;;
  esac
done

build=$root/build/native
gateway=$build/tools/gateway/oxak7-gateway
sim=$build/tools/sim/oxak7-sim
client=$build/bench/oxak7_gateway_soak_client
mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
protoc=$(command -v protoc || true)
[ -n "$protoc" ] || { echo "protoc is not installed (protobuf-compiler): it decodes the Sparkplug payloads" >&2; exit 2; }
for program in "$gateway" "$sim" "$client"; do
  if [ ! -x "$program" ]; then
    echo "$program is not built: cmake --build --preset native --target oxak7-gateway oxak7-sim oxak7_gateway_soak_client" >&2
    exit 2
  fi
done
[ -x "$mosquitto" ] || { echo "mosquitto is not installed (scripts/install-deps.sh)" >&2; exit 2; }

. "$root/scripts/private-run.sh"
enter_run_folder gateway-soak
events=$work/events
: >"$events"
now() { date +%s.%N; }
event() { echo "$* $(now)" >>"$events"; }
# The buffer on a disk of its own that can be filled.
buffer_dir=$work/buffer
mkdir -p "$buffer_dir"
disk_fault=1
if [ "$(id -u)" != 0 ]; then
  disk_fault=0
  echo "disk skipped not root: no tmpfs for the buffer $(now)" >>"$events"
elif ! mount -t tmpfs -o size=4m oxak7-soak "$buffer_dir" 2>mount.log; then
  disk_fault=0
  echo "disk skipped the tmpfs did not mount: $(tr '\n' ' ' <mount.log) $(now)" >>"$events"
else
  leave_soak() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    umount "$buffer_dir" 2>/dev/null || true
    leave_run_folder
  }
  trap leave_soak EXIT
fi
# The observer's persistent session keeps what comes while it reconnects,
# across the broker's restarts too (Sparkplug's QoS 0 as well).
broker_user=
[ "$(id -u)" = 0 ] && broker_user="user root"
first_broker "persistence true
persistence_location $work/
autosave_interval 3600
queue_qos0_messages true
max_queued_messages 0
$broker_user
"
event broker up
broker_up() {
  start_broker || { echo "the broker did not start again (broker.log)" >&2; exit 1; }
  event broker up
}
broker_down() {
  event broker down
  stop_broker
}

# Station A's simulator is stopped and started again; B's runs throughout.
declare -A sim_pid sim_runs
start_sim() {
  local name=$1 image=()
  if [ -e "dump_$name" ]; then
    sim_runs[$name]=$((${sim_runs[$name]:-0} + 1))
    cp "dump_$name" "image_$name.${sim_runs[$name]}"
    image=(--image "image_$name.${sim_runs[$name]}")
  fi
  event sim "plc_$name" up
  "$sim" --link "./soak$name" "${image[@]}" --dump "dump_$name" --seed 7 \
    --animate DB10.DW20=counter:1:500ms --animate DB10.D21.0=square:2s >>"sim_$name.log" 2>&1 &
  sim_pid[$name]=$!
  pids+=("${sim_pid[$name]}")
  for _ in $(seq 100); do
    [ -e "./soak$name" ] && return
    sleep 0.02
  done
  echo "simulator $name did not start (sim_$name.log)" >&2
  exit 1
}
stop_sim() {
  local name=$1 pid=${sim_pid[$1]}
  event sim "plc_$name" down
  local at
  at=$(now)
  kill -TERM "$pid"
  wait "$pid" || true
  forget "$pid"
  local copy
  copy=dump_$name.at.$(printf '%.0f' "$at")
  cp "dump_$name" "$copy"
  echo "dump plc_$name $work/$copy $at" >>"$events"
}

gates() {
  cat <<EOF
[[station.gate]]
name = "counter"
address = "DB10.DW20"
format = "KF"
group = "fast"
[[station.gate]]
name = "square"
address = "DB10.D21.0"
group = "fast"
[[station.gate]]
name = "constant"
address = "DB10.DW6"
format = "KH"
group = "slow"
[[station.gate]]
name = "wrapped"
address = "DB20.DW10"
format = "KH"
group = "slow"
EOF
  for word in 0 1 2 3 4 5 6 7; do
    printf '[[station.gate]]\nname = "kf%s"\naddress = "DB1.DW%s"\nformat = "KF"\ngroup = "fast"\nwritable = true\n' \
      "$word" "$word"
  done
  cat <<EOF
[[station.gate]]
name = "pressure"
address = "DB1.DW8"
format = "KF"
scale = 0.1
unit = "bar"
min = -3000
max = 3000
group = "fast"
writable = true
[[station.gate]]
name = "level"
address = "DB1.DW10"
format = "KG"
group = "fast"
writable = true
[[station.gate]]
name = "delay"
address = "DB1.DW12"
format = "KT"
group = "slow"
writable = true
[[station.gate]]
name = "mask"
address = "DB1.DW13"
format = "KH"
group = "slow"
writable = true
[[station.gate]]
name = "valve"
address = "DB1.D14.3"
group = "fast"
writable = true
EOF
}
configure() {
  cat <<EOF
[gateway]
name = "soak"
[mqtt]
host = "127.0.0.1"
port = $1
client_id = "oxak7-soak"
prefix = "soak"
keepalive = 5
reconnect_min = 0.5
reconnect_max = 2
refresh = 5
metrics_interval = 5
[groups]
fast = 0.2
slow = 1
[sparkplug]
enabled = true
group_id = "soak"
edge_node_id = "gateway"
primary_host = "soakhost"
[buffer]
path = "$buffer_dir/buffer.sqlite"
EOF
  for name in A B; do
    printf '[[station]]\nname = "plc_%s"\nport = "./soak%s"\ntimeout_ms = 100\nfail_rounds = 2\n' "$name" "$name"
    printf 'reopen_min = 0.5\nreopen_max = 2\nwrite_queue = 16\nwrite_timeout = 3\n'
    gates
  done
}
configure "$port" >soak.toml

start_sim A
start_sim B
seconds=$((minutes * 60))
"$client" run --port "$port" --config soak.toml --journal journal --seconds "$seconds" --rate 20 \
  --sparkplug-group soak --proxy-port-file proxy.port --primary-host soakhost >client.log 2>&1 &
client_pid=$!
pids+=("$client_pid")
for _ in $(seq 200); do
  [ -s proxy.port ] && break
  sleep 0.05
done
[ -s proxy.port ] || { echo "the client's fault proxy did not start (client.log)" >&2; cat client.log >&2; exit 1; }
# The gateway reaches the broker only through the proxy.
configure "$(cat proxy.port)" >soak.toml
"$gateway" --check soak.toml >check.log 2>&1 || { cat check.log; exit 1; }
start_gateway() {
  "$gateway" soak.toml >>gateway.log 2>&1 &
  gateway_pid=$!
  pids+=("$gateway_pid")
  event gateway up
}
kill_gateway() {
  event gateway killed
  kill -KILL "$gateway_pid"
  wait "$gateway_pid" || true
  forget "$gateway_pid"
  gateway_pid=
}
start_gateway
commit=$(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- tools || echo "+changes")
echo "gateway soak: $minutes min on commit $commit; broker on 127.0.0.1:$port; folder $work"

rss() { awk '/^VmRSS/ { print $2 }' "/proc/$gateway_pid/status"; }
disk_full() {
  event disk full
  dd if=/dev/zero of="$buffer_dir/fill" bs=64k >/dev/null 2>&1 || true
}
disk_free() {
  rm -f "$buffer_dir/fill"
  event disk free
}
ticks() { awk '{ print $14 + $15 }' "/proc/$gateway_pid/stat"; }
broker_state=up
gateway_run=
rss_start=
start=$(date +%s)
: >cpu
broker_back=-1
sim_back=-1
gateway_back=-1
disk_back=-1
last_fault=$((seconds - 40))
for ((t = 1; t <= seconds; t++)); do
  sleep "$(awk -v s="$start" -v t="$t" -v now="$(date +%s.%N)" 'BEGIN { d = s + t - now; print (d > 0 ? d : 0) }')"
  if [ -n "$gateway_pid" ]; then
    kill -0 "$gateway_pid" 2>/dev/null || { echo "the gateway ended (gateway.log)" >&2; tail gateway.log >&2; exit 1; }
    # The CPU of one gateway process at a time: a restart breaks the series.
    echo "$(now) $(ticks) $broker_state$gateway_run" >>cpu
  fi
  [ "$t" = 10 ] && rss_start=$(rss)
  # Faults only where they begin before the run's quiet tail.
  if [ "$t" = "$broker_back" ]; then broker_up; broker_state=up; fi
  if [ "$t" = "$sim_back" ]; then start_sim A; fi
  if [ "$t" = "$gateway_back" ]; then start_gateway; gateway_run=$((gateway_run + 1)); fi
  if [ "$t" = "$disk_back" ]; then disk_free; fi
  if [ $((t % 30)) = 20 ] && [ "$t" -lt "$last_fault" ]; then
    broker_down
    broker_state=down
    broker_back=$((t + 8))
  fi
  if [ $((t % 45)) = 40 ] && [ "$t" -lt "$last_fault" ]; then
    stop_sim A
    sim_back=$((t + 10))
  fi
  if [ $((t % 120)) = 65 ] && [ "$t" -lt "$last_fault" ]; then
    kill_gateway
    gateway_back=$((t + 3))
  fi
  if [ "$disk_fault" = 1 ] && [ $((t % 120)) = 5 ] && [ "$t" -lt "$last_fault" ]; then
    disk_full
    disk_back=$((t + 25))
  fi
done
wait "$client_pid" || true
forget "$client_pid"
rss_end=$(rss)
event end
begin=$(now)
kill -TERM "$gateway_pid"
wait "$gateway_pid" || true
forget "$gateway_pid"
stopped_in=$(awk -v a="$begin" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }')
stop_sim A
stop_sim B
broker_down

echo
cat client.log
status=0
"$client" check --config soak.toml --journal journal --events "$events" \
  --counter plc_A/counter/500 --counter plc_B/counter/500 \
  --constant plc_A/constant/4660 --constant plc_B/constant/4660 \
  --constant plc_A/wrapped/8202 --constant plc_B/wrapped/8202 \
  --animated plc_A/counter --animated plc_B/counter --animated plc_A/square --animated plc_B/square \
  --protoc "$protoc" --proto "$root/tools/gateway/outputs/sparkplug/sparkplug_payload.proto" >check.txt || status=$?
cat check.txt

hz=$(getconf CLK_TCK)
# CPU per second of each state, over the seconds that began and ended in it.
read -r cpu_up cpu_down < <(awk -v hz="$hz" '
  NR > 1 && $3 == state { k = $3; sub(/[0-9]+$/, "", k); ticks[k] += $2 - last; span[k] += $1 - at }
  { at = $1; last = $2; state = $3 }
  END {
    up = span["up"] > 0 ? 100 * ticks["up"] / hz / span["up"] : 0
    down = span["down"] > 0 ? 100 * ticks["down"] / hz / span["down"] : 0
    printf "%.2f %.2f\n", up, down
  }' cpu)
ratio=$(awk -v u="$cpu_up" -v d="$cpu_down" 'BEGIN { printf "%.2f", (u > 0 ? d / u : 0) }')
echo "gateway CPU with the broker up               $cpu_up % of a core"
echo "gateway CPU with the broker away             $cpu_down % of a core ($ratio x, goal at most 1.2 x)"
echo "gateway RSS at 10 s and at the end           $rss_start kB, $rss_end kB"
echo "gateway stopped (SIGTERM) in                 $stopped_in s"
echo "broker restarts $(($(grep -c '^broker up' "$events") - 1)), simulator A restarts $(($(grep -c '^sim plc_A up' "$events") - 1))," \
  "gateway kills $(grep -c '^gateway killed' "$events"), disk full $(grep -c '^disk full' "$events")"
echo "gateway RSS at the end is that of its last start"
grep '^disk skipped' "$events" | sed 's/^/  /' || true
if [ "$status" = 0 ] && awk -v r="$ratio" 'BEGIN { exit !(r <= 1.2) }'; then
  echo "gateway soak: passed"
else
  echo "gateway soak: FAILED"
  status=1
fi
exit "$status"
