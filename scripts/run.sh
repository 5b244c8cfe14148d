#!/usr/bin/env bash
# Builds Pipetto and starts it on the current X display. Without a reachable
# display it starts the program once on a private Xvfb, saves a screenshot
# and exits.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$source_dir/build
exe=$build_dir/app/pipetto
screenshot=$build_dir/pipetto-screenshot.png

"$source_dir/scripts/build.sh" --no-tests "$build_dir"

if [[ -z ${DISPLAY:-} ]]; then
    reason="DISPLAY is not set"
elif ! timeout 5 xset q >/dev/null 2>&1; then
    reason="cannot open display $DISPLAY"
else
    exec "$exe"
fi
echo "No X display reachable ($reason): starting Pipetto on a private Xvfb for a screenshot."
"$source_dir/scripts/setup.sh" headless

ulimit -c 0
work=$(mktemp -d)
xvfb_pid=
app_pid=

# Asks a process to end, then kills it if it has not ended after 5 seconds.
stop() {
    local pid=$1
    [[ -n $pid ]] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in {1..50}; do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    stop "$app_pid"
    stop "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Prints a message and the non-empty logs named after it, then exits.
fail() {
    echo "run.sh: $1" >&2
    shift
    local log
    for log in "$@"; do
        [[ -s $log ]] && sed "s|^|    $(basename "$log"): |" "$log" >&2
    done
    exit 1
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in {1..100}; do
    [[ -s $work/display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start:" "$work/xvfb.log"
    sleep 0.1
done
[[ -s $work/display ]] || fail "Xvfb did not report a display within 10 seconds:" "$work/xvfb.log"
DISPLAY=:$(<"$work/display")
export DISPLAY

"$exe" >"$work/pipetto.log" 2>&1 &
app_pid=$!
for _ in {1..100}; do
    if ! kill -0 "$app_pid" 2>/dev/null; then
        status=0
        wait "$app_pid" || status=$?
        app_pid=
        fail "Pipetto ended with status $status before its window appeared:" "$work/pipetto.log" "$work/xvfb.log"
    fi
    timeout 5 xdotool search --onlyvisible --pid "$app_pid" >/dev/null 2>&1 && break
    sleep 0.2
done
timeout 5 xdotool search --onlyvisible --pid "$app_pid" >/dev/null 2>&1 ||
    fail "Pipetto showed no window within 20 seconds:" "$work/pipetto.log" "$work/xvfb.log"

# Something to pick: a coloured desktop and the pointer on it, away from the window.
timeout 5 xsetroot -solid '#3a6ea5' || true
timeout 5 xdotool mousemove 120 120 || true
# A mapped window is not painted yet, and the readout needs a few ticks.
sleep 1
timeout 15 import -window root "$screenshot" || fail "taking the screenshot failed" "$work/xvfb.log"
echo "Screenshot saved to $screenshot"
