# Sourced by the scripts that run programs of their own (the demo, the
# benches, the soaks): a folder for the run, the processes to stop when the
# script ends, and a Mosquitto broker on a free loopback port.
#   enter_run_folder NAME  makes /tmp/oxak7-NAME.XXXXXX (`work`) and goes
#                          there; on exit every pid in `pids` gets SIGTERM and
#                          the folder goes (kept and named when `keep` is 1)
#   first_broker [LINES]   a port nothing answers on that the broker can
#                          take (sets `port`), broker.conf in the run folder
#                          with these further lines; the broker running
#   start_broker           starts it again on that port; false when it does not answer
#   stop_broker            SIGTERM, and waits for it
#   forget PID             takes a pid off `pids`
# `mosquitto` names the program (default: the one on PATH or in /usr/sbin);
# `broker_priority` may hold a prefix such as (nice -n -10).

enter_run_folder() {
    work=$(mktemp -d "/tmp/oxak7-$1.XXXXXX")
    cd "$work"
    pids=()
    trap leave_run_folder EXIT
}

leave_run_folder() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ "${keep:-0}" = 1 ]; then echo "run folder kept: $work"; else rm -rf "$work"; fi
}

broker_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

forget() {
    local kept=()
    for pid in "${pids[@]}"; do [ "$pid" != "$1" ] && kept+=("$pid"); done
    pids=("${kept[@]}")
}

start_broker() {
    "${broker_priority[@]}" "${mosquitto:-$(command -v mosquitto || echo /usr/sbin/mosquitto)}" -c broker.conf \
        >>broker.log 2>&1 &
    broker_pid=$!
    pids+=("$broker_pid")
    for _ in $(seq 100); do
        broker_answers "$port" && return 0
        sleep 0.05
    done
    return 1
}

stop_broker() {
    kill -TERM "$broker_pid" 2>/dev/null || true
    wait "$broker_pid" || true
    forget "$broker_pid"
}

first_broker() {
    for _ in $(seq 1 20); do
        port=$((20000 + RANDOM % 40000))
        broker_answers "$port" && continue
        printf 'listener %s 127.0.0.1\nallow_anonymous true\n%s' "$port" "${1:-}" >broker.conf
        start_broker && return 0
        stop_broker
    done
    echo "no loopback port for the broker (broker.log)" >&2
    exit 1
}

declare -p broker_priority >/dev/null 2>&1 || broker_priority=()
