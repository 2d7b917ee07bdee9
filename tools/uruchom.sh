#!/usr/bin/env bash
# uruchom.sh <build folder> [parameters of the program...]
#
# Runs the card program as built in <build folder>: the stand-in of the
# central service and of the update server (tools/aktualizacje, whose version
# list names every object at the version the program's first start lays out,
# so nothing is offered) is started first unless both its ports already
# answer, then the program; the stand-in is stopped when the program ends,
# and the program's exit status is returned. SIGINT and SIGTERM reach the
# program, which closes as its menu "Koniec" does.
#
# ZORVIK_USLUGA and ZORVIK_AKTUALIZACJE name other addresses of the service
# and of the update server; the stand-in is then started on their ports.
set -u
if [[ $# -lt 1 ]]; then
    sed -n '2,13p' "$0"
    exit 2
fi
build=$(cd "$1" && pwd) || exit 2
shift
root=$(cd "$(dirname "$0")/.." && pwd)
program=$build/card/zorvik
standin=$build/tools/standin/zorvik_standin

# The port of an http://host:port/... address, or the default given.
port_of() {
    local address=$1 default=$2
    if [[ $address =~ ^https?://[^/:]+:([0-9]+) ]]; then
        echo "${BASH_REMATCH[1]}"
    else
        echo "$default"
    fi
}
service_port=$(port_of "${ZORVIK_USLUGA:-}" 18080)
updates_port=$(port_of "${ZORVIK_AKTUALIZACJE:-}" 18081)

answers() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

standin_pid=
stop_standin() {
    if [[ -n $standin_pid ]]; then
        kill -TERM "$standin_pid" 2>/dev/null
        wait "$standin_pid" 2>/dev/null
        standin_pid=
    fi
}
trap stop_standin EXIT

if ! answers "$service_port" || ! answers "$updates_port"; then
    "$standin" --port "$service_port" --updates "$root/tools/aktualizacje" \
        --updates-port "$updates_port" &
    standin_pid=$!
    for _ in $(seq 1 100); do
        answers "$service_port" && answers "$updates_port" && break
        if ! kill -0 "$standin_pid" 2>/dev/null; then
            echo "uruchom.sh: the stand-in did not start" >&2
            exit 1
        fi
        sleep 0.1
    done
fi

"$program" "$@" &
program_pid=$!
# A signal to this script goes on to the program, which closes its window.
trap 'kill -TERM "$program_pid" 2>/dev/null' TERM INT
status=0
while true; do
    wait "$program_pid"
    status=$?
    # wait returns early when a trapped signal arrives: the program may
    # still be closing.
    kill -0 "$program_pid" 2>/dev/null || break
done
stop_standin
exit "$status"
