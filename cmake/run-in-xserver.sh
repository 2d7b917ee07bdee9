#!/usr/bin/env bash
# run-in-xserver.sh <program> [arguments...]
#
# Runs a window test program under an X server of its own (Xvfb, a fixed
# 1280x1024x24 screen, no TCP) and returns the program's exit status. The
# server picks a free display number itself and reports it (-displayfd), so
# any number of these may start at once: choosing the number first and
# starting the server after, as xvfb-run does, lets two starts race for one
# number and, with many at once, leaves some without a display.
set -u

dir=$(mktemp -d "${TMPDIR:-/tmp}/qx-xserver.XXXXXX") || exit 1
xserver=
finish() {
    if [[ -n $xserver ]]; then
        kill "$xserver" 2>/dev/null
        wait "$xserver" 2>/dev/null
    fi
    rm -rf "$dir"
}
trap finish EXIT
trap 'exit 143' TERM INT HUP

# The server loads every cookie of its authority file whatever display the
# entry names; the entry for the display it picks is added once it is known.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export XAUTHORITY=$dir/auth
: >"$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 MIT-MAGIC-COOKIE-1 "$cookie" || exit 1

mkfifo "$dir/display" || exit 1
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -auth "$XAUTHORITY" \
    3>"$dir/display" >"$dir/log" 2>&1 &
xserver=$!

number=
read -r -t 60 number <"$dir/display"
if [[ ! $number =~ ^[0-9]+$ ]]; then
    echo "run-in-xserver.sh: the X server did not start:" >&2
    cat "$dir/log" >&2
    exit 1
fi
xauth -q -f "$XAUTHORITY" add ":$number" MIT-MAGIC-COOKIE-1 "$cookie" || exit 1

DISPLAY=:$number "$@"
