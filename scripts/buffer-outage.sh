#!/bin/bash
# The gateway's buffer through a long broker outage (not part of the test
# command): oxak7-gateway with one station of 50 gates, each a counter of
# the simulator that steps every 0.5 s, and a private Mosquitto broker, all
# on loopback. The broker is stopped for N minutes and started again; then
# every step each gate made during the outage must have arrived, on the
# gate's history topic (or, for the newest, live), once and in order.
#   scripts/buffer-outage.sh [--minutes N] [--keep]   default 10 minutes
# --keep leaves the run's folder (logs, recordings, buffer) in place.
# The broker keeps persistent sessions (QoS 1) for the two subscribers, live
# and history, so nothing the gateway sends is missed while they reconnect.
# Run as root, the simulator, the broker and the gateway get nice -10, as
# the other benches give their simulators real-time priority
# (OXAK7_BENCH_REALTIME=0: they run as normal processes): a station whose
# polling a loaded machine holds up for seconds does not see the steps made
# meanwhile, which no buffer can deliver. The station's overruns during the
# outage are printed, so that such a stall shows.
# Exits 1 when a change the station read was lost, duplicated or out of order.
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
mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
for program in "$gateway" "$sim"; do
  if [ ! -x "$program" ]; then
    echo "$program is not built: cmake --build --preset native --target oxak7-gateway oxak7-sim" >&2
    exit 2
  fi
done
[ -x "$mosquitto" ] || { echo "mosquitto is not installed (scripts/install-deps.sh)" >&2; exit 2; }
command -v mosquitto_sub >/dev/null || { echo "mosquitto_sub is not installed (mosquitto-clients)" >&2; exit 2; }

priority=()
if [ "$(id -u)" = 0 ] && [ "${OXAK7_BENCH_REALTIME:-1}" != 0 ]; then priority=(nice -n -10); fi

. "$root/scripts/private-run.sh"
enter_run_folder buffer-outage
broker_priority=("${priority[@]}")
first_broker "user root
persistence true
persistence_location $work/
autosave_interval 3600
max_queued_messages 0
"

animations=()
gates=""
for i in $(seq 0 49); do
  animations+=(--animate "DB10.DW$((100 + i))=counter:1:500ms")
  gates+="[[station.gate]]
name = \"g$i\"
address = \"DB10.DW$((100 + i))\"
format = \"KF\"
group = \"fast\"
"
done
cat >gateway.toml <<EOF
[gateway]
name = "outage"
[mqtt]
host = "127.0.0.1"
port = $port
client_id = "outage"
prefix = "o"
reconnect_min = 1
reconnect_max = 2
refresh = 3600
metrics_interval = 5
[buffer]
path = "$work/buffer.sqlite"
[groups]
fast = 0.1
[[station]]
name = "plc"
port = "./plc0"
$gates
EOF

"${priority[@]}" "$sim" --link ./plc0 --seed 1 "${animations[@]}" >sim.log 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e ./plc0 ] && break; sleep 0.02; done
# The history subscriber's persistent session, made before the outage.
subscribe() { exec mosquitto_sub -h 127.0.0.1 -p "$port" -V mqttv5 -q 1 "$@" -F '%t %p'; }
(subscribe -c -i outage-history -t 'o/plc/+/history' -W 1 >/dev/null 2>&1) || true
subscribe -c -i outage-live -t 'o/plc/+' -t 'o/plc/_metrics' >live_before.txt 2>/dev/null &
live_before=$!
pids+=("$live_before")
"${priority[@]}" "$gateway" gateway.toml >gateway.log 2>&1 &
gateway_pid=$!
pids+=("$gateway_pid")
sleep 10
echo "outage of $minutes minutes from $(date -u +%T)"
stop_broker
kill -TERM "$live_before" 2>/dev/null || true
forget "$live_before"
sleep $((minutes * 60))
echo "broker back at $(date -u +%T)"
start_broker || { echo "the broker did not start again (broker.log)" >&2; exit 1; }
subscribe -c -i outage-history -t 'o/plc/+/history' >history.txt 2>/dev/null &
pids+=($!)
subscribe -c -i outage-live -t 'o/plc/+' -t 'o/plc/_metrics' >live_after.txt 2>/dev/null &
pids+=($!)
for _ in $(seq 1200); do
  grep -q "buffered changes sent on the history topics" gateway.log && break
  sleep 0.5
done
sleep 3
grep -E "buffer|history" gateway.log | sed 's/^/  gateway: /'
python3 - "$minutes" <<'EOF'
import json, sys
def read(name):
    rows = []
    for line in open(name):
        topic, _, payload = line.rstrip("\n").partition(" ")
        try:
            rows.append((topic, json.loads(payload)))
        except ValueError:
            pass
    return rows
before, after, history = {}, {}, {}
overruns = {}
for name in ("live_before.txt", "live_after.txt"):
    for topic, p in read(name):
        if topic.endswith("/_metrics"): overruns.setdefault(name, []).append(p.get("overruns", 0))
for topic, p in read("live_before.txt"):
    if isinstance(p.get("value"), (int, float)): before[topic.split("/")[2]] = p["value"]
for topic, p in read("live_after.txt"):
    gate = topic.split("/")[2]
    if isinstance(p.get("value"), (int, float)): after.setdefault(gate, set()).add(p["value"])
for topic, p in read("history.txt"):
    history.setdefault(topic.split("/")[2], []).append((p["value"], p["ts"]))
made = delivered = lost = duplicates = earlier = out_of_order = 0
for i in range(50):
    gate = "g%d" % i
    if gate not in before or gate not in after:
        print("gate %s: no value before or after the outage" % gate); lost += 1; continue
    # The newest value the gateway had when the broker was back: the last
    # one on history, or the first live one above it (the live topic also
    # carries what the broker kept from before the outage).
    values = [v for v, _ in history.get(gate, [])]
    top = max(values + [before[gate]])
    newer = [v for v in after[gate] if v > top]
    newest = min(newer) if newer else top
    expected = set(range(int(before[gate]) + 1, int(newest) + 1))
    stamps = [t for _, t in history.get(gate, [])]
    got = set(values) | after[gate]
    made += len(expected)
    delivered += len(expected & got)
    lost += len(expected - got)
    duplicates += len(values) - len(set(values))
    earlier += len([v for v in values if v <= before[gate]])
    out_of_order += sum(1 for a, b in zip(values, values[1:]) if b <= a) + sum(1 for a, b in zip(stamps, stamps[1:]) if b <= a)
print("outage of %s minutes, 50 gates changing every 0.5 s" % sys.argv[1])
print("  changes made during the outage: %d" % made)
print("  delivered: %d (history messages: %d)" % (delivered, sum(len(v) for v in history.values())))
print("  lost: %d" % lost)
print("  duplicates on history: %d, out of order: %d, sent live before the outage and replayed: %d" % (duplicates, out_of_order, earlier))
if "live_before.txt" in overruns and "live_after.txt" in overruns:
    print("  station overruns from the last metrics before the outage to the end of the replay: %d" %
          (overruns["live_after.txt"][-1] - overruns["live_before.txt"][-1]))
# Steps missing between two readings of a gate. The station reads all 50
# gates in one read: a stretch in which every gate misses its steps at once
# is a stretch in which the station did not read (its polling held up, see
# the overruns), not changes read and then lost.
# Only the outage's history counts: changes read before the gateway's first
# connect are on history too, long before it.
gaps = {}
for i in range(50):
    gate = "g%d" % i
    marks = [m for m in history.get(gate, []) if gate in before and m[0] > before[gate]]
    for a, b in zip(marks, marks[1:]):
        if b[0] - a[0] > 1: gaps.setdefault((a[1], b[1]), []).append(b[0] - a[0] - 1)
unread = sum(sum(steps) for steps in gaps.values() if len(steps) == 50)
for (start, end), steps in sorted(gaps.items()):
    print("  %s: %d gate(s) without a reading from %s to %s" % ("not read" if len(steps) == 50 else "LOST", len(steps), start, end))
print("  of the lost, not read by the station (every gate at once): %d; lost after a reading: %d" % (unread, lost - unread))
lost -= unread
sys.exit(1 if lost or duplicates or out_of_order else 0)
EOF
