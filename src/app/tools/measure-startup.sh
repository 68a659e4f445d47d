#!/usr/bin/env bash
# Measures the real program from outside: the time from its start until its main window is
# viewable, and its resident memory once it idles. Runs under a virtual X display:
#   xvfb-run -a bash src/app/tools/measure-startup.sh [build/src/app/koemori] [runs]
# Needs xwininfo (x11-utils). The voices the machine has are all enumerated, as at any start.
set -uo pipefail
program=${1:-build/src/app/koemori}
runs=${2:-5}
if [ -z "${DISPLAY:-}" ]; then
    echo "measure-startup: no X display; run it under xvfb-run" >&2
    exit 1
fi
times=()
for _ in $(seq 1 "$runs"); do
    # The window of the run before must be gone, or it would be taken for this one.
    for _ in $(seq 1 400); do
        xwininfo -name KOEMORI2 >/dev/null 2>&1 || break
        sleep 0.01
    done
    start=$(date +%s%N)
    "$program" >/dev/null 2>&1 &
    pid=$!
    # Bounded: a window that never shows ends the run after 20 s.
    for _ in $(seq 1 2000); do
        xwininfo -name KOEMORI2 2>/dev/null | grep -q IsViewable && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.01
    done
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000000 )))
    sleep 2
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"
        echo "the program ended by itself (exit status $?)" >&2
        exit 1
    fi
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
    kill "$pid"
    wait "$pid" 2>/dev/null
    echo "window after ${times[-1]} ms, idle resident memory ${rss} kB"
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "median start-up: ${sorted[$(( ${#sorted[@]} / 2 ))]} ms over $runs runs"
