#!/bin/bash
# Bytes and messages on the broker per poll round, Sparkplug B against the
# gateway's JSON topics: one station of 50 gates (30 KF, 10 of them scaled,
# 10 KH, 10 KG) whose every word the simulator changes many times a round,
# polled once a second; the gateway publishes both ways at once to a private
# Mosquitto broker on loopback, and one subscriber counts what arrives.
#   scripts/sparkplug-bench.sh [SECONDS]   (default 30; programs in build/native,
#                                          or BUILD=DIR; builds them when missing)
#   scripts/sparkplug-bench.sh --history [SECONDS]
#       store and forward instead: polled every 0.1 s while the primary host
#       is offline for SECONDS, then online; how fast the kept changes follow
#       the births as historical DDATA, their bytes, and the live DDATA's
#       gaps meanwhile.
# A message's bytes on the broker are its PUBLISH packet as the gateway sends
# it: fixed header, topic, packet id (QoS 1: the JSON topics), the MQTT 5
# property length (the JSON topics), payload.
set -eu
history=0
if [ "${1:-}" = "--history" ]; then history=1; shift; fi
seconds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/native}
gateway=$build/tools/gateway/oxak7-gateway
sim=$build/tools/sim/oxak7-sim
if [ ! -x "$gateway" ] || [ ! -x "$sim" ]; then
    (cd "$root" && cmake --preset native >/dev/null &&
        cmake --build "$build" --target oxak7-gateway oxak7-sim oxak7 >/dev/null)
fi
PATH=$PATH:/usr/sbin
for program in mosquitto mosquitto_sub mosquitto_pub protoc xxd; do
    command -v "$program" >/dev/null || { echo "sparkplug-bench: $program is missing" >&2; exit 1; }
done

. "$root/scripts/private-run.sh"
enter_run_folder sparkplug-bench

first_broker

# 50 words of DB10 from word 20, each a counter that steps every 20 ms; the
# KG gates take two words (their low word counts).
animations=()
gates=""
word=20
for i in $(seq 0 49); do
    name=$(printf 'gate%02d' "$i")
    if [ "$i" -lt 20 ]; then format='format = "KF"'
    elif [ "$i" -lt 30 ]; then format=$'format = "KF"\nscale = 0.1'
    elif [ "$i" -lt 40 ]; then format='format = "KH"'
    else format='format = "KG"'; fi
    if [ "$i" -ge 40 ]; then
        animations+=(--animate "DB10.DW$((word + 1))=counter:$((i + 1)):20ms")
        address="DB10.DW$word"; word=$((word + 2))
    else
        animations+=(--animate "DB10.DW$word=counter:$((i + 1)):20ms")
        address="DB10.DW$word"; word=$((word + 1))
    fi
    gates+=$'[[station.gate]]\nname = "'$name$'"\naddress = "'$address$'"\ngroup = "round"\n'$format$'\n'
done
"$sim" --link ./plc0 "${animations[@]}" > sim.out 2> sim.log &
pids+=($!)
for i in $(seq 1 50); do [ -e plc0 ] && break; sleep 0.1; done

period=1.0
primary=""
if [ "$history" = 1 ]; then
    period=0.1
    primary='primary_host = "bench-host"'
    mosquitto_pub -p "$port" -r -t spBv1.0/STATE/bench-host -m '{"online": false, "timestamp": 1}'
fi
cat > gateway.toml <<EOF
[gateway]
name = "bench"
[mqtt]
host = "127.0.0.1"
port = $port
client_id = "bench"
prefix = "bench"
refresh = 3600
metrics_interval = 1
[sparkplug]
enabled = true
group_id = "Bench"
edge_node_id = "gw"
state_dir = "."
$primary
[groups]
round = $period
[[station]]
name = "press"
port = "./plc0"
$gates
EOF
"$gateway" gateway.toml 2> gateway.log &
pids+=($!)

if [ "$history" = 1 ]; then
    mosquitto_sub -p "$port" -t 'spBv1.0/Bench/#' -F '%U %t %l %x' > sp.txt 2> sub.log &
    pids+=($!)
    sleep "$seconds"
    online=$(date +%s.%N)
    mosquitto_pub -p "$port" -r -t spBv1.0/STATE/bench-host -m '{"online": true, "timestamp": 2}'
    for i in $(seq 1 1200); do grep -q 'buffered changes sent as historical' gateway.log && break; sleep 0.1; done
    sleep 2
    grep 'sparkplug:' gateway.log | grep -e 'historical' -e 'primary host' >&2 || true
    # Each DDATA after the DBIRTH decoded on its own: its historical metrics
    # (field 5 of a metric is is_historical) and its size.
    awk '$2 ~ /\/DBIRTH\// { born = 1 } born && $2 ~ /\/DDATA\// { print $1, $3, $4 }' sp.txt |
        while read -r at bytes hex; do
            printf '%s %s %s\n' "$at" "$bytes" "$(echo "$hex" | xxd -r -p | protoc --decode_raw | grep -c '^  5: 1$' || true)"
        done > ddata.txt
    born=$(awk '$2 ~ /\/DBIRTH\// { print $1; exit }' sp.txt)
    awk -v born="$born" -v online="$online" -v offline="$seconds" '
        $3 > 0 { metrics += $3; bytes += $2; messages++; last = $1 }
        $3 == 0 { live[n++] = $1 }
        END {
            # The gaps between live DDATA while the history went out (and the first one after it).
            for (i = 1; i < n && live[i - 1] <= last; i++) if (live[i] - live[i - 1] > maxgap) maxgap = live[i] - live[i - 1]
            printf "host offline %d s; births %.3f s after it came online\n", offline, born - online
            printf "historical: %d metrics in %d DDATA, %d bytes (%.1f a metric), the last %.3f s after the DBIRTH: %.0f metrics/s\n", metrics, messages, bytes, bytes / metrics, last - born, metrics / (last - born)
            printf "live DDATA meanwhile (poll period 0.1 s): the longest gap %.3f s\n", maxgap
        }' ddata.txt
    exit 0
fi

# Every message with its arrival time, and the station's round counter
# from its _metrics (every second): the window runs from one _metrics
# message to a later one, and the rounds are the counter's difference.
mosquitto_sub -p "$port" -t 'bench/#' -t 'spBv1.0/#' -F '%U %t %l' > messages.txt 2> sub.log &
pids+=($!)
mosquitto_sub -p "$port" -t bench/press/_metrics -F '%U %p' > metrics.txt 2> metrics.log &
pids+=($!)
# From the first DDATA on, every gate has its first value.
for i in $(seq 1 100); do grep -q '/DDATA/' messages.txt 2>/dev/null && break; sleep 0.1; done
sleep 2
sleep "$seconds"
awk -v metrics=metrics.txt '
    function varint(n) { return n < 128 ? 1 : (n < 16384 ? 2 : 3) }
    function packet(topic, payload, qos1, v5,    rest) {
        rest = 2 + length(topic) + (qos1 ? 2 : 0) + (v5 ? 1 : 0) + payload
        return 1 + varint(rest) + rest
    }
    BEGIN {
        n = 0
        while ((getline line < metrics) > 0) {
            split(line, part, " ")
            if (match(line, /"rounds":[0-9]+/) == 0) continue
            at[n] = part[1]; rounds[n] = substr(line, RSTART + 9, RLENGTH - 9); n++
        }
        # Skip the retained one and the first (gates still coming in).
        from = at[2]; to = at[n - 1]; counted = rounds[n - 1] - rounds[2]
    }
    $1 > from && $1 <= to {
        if ($2 ~ /^spBv1\.0\//) {
            sp += packet($2, $3, 0, 0); spn++
            if ($2 ~ /\/DDATA\//) {
                # The gaps between DDATA: one a round is a gap of one poll period each.
                if (ddata > 0) { gap = $1 - last; if (mingap == "" || gap < mingap) mingap = gap; if (gap > maxgap) maxgap = gap }
                last = $1; ddata++
            }
        } else if ($2 ~ /\/_/) { other += packet($2, $3, 1, 1); othern++ }
        else { json += packet($2, $3, 1, 1); jsonn++ }
    }
    END {
        printf "window %.1f s, %d rounds of 50 changing gates\n", to - from, counted
        printf "| Output | Messages | Messages per round | Bytes | Bytes per round |\n|---|---|---|---|---|\n"
        printf "| Sparkplug B (DDATA) | %d | %.2f | %d | %.0f |\n", spn, spn / counted, sp, sp / counted
        printf "| JSON gate topics | %d | %.2f | %d | %.0f |\n", jsonn, jsonn / counted, json, json / counted
        printf "| JSON _metrics, _status (beside) | %d | %.2f | %d | %.0f |\n", othern, othern / counted, other, other / counted
        printf "Sparkplug bytes: %.1f %% of the JSON gate topics; %.0f bytes a DDATA against %.0f bytes of JSON a round\n", 100 * sp / json, sp / spn, json / counted
        printf "DDATA: %d in the window (rounds counted at its ends: %d); gaps between them %.3f to %.3f s (poll period 1 s)\n", ddata, counted, mingap, maxgap
    }' messages.txt
