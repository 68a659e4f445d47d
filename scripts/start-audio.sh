#!/usr/bin/env bash
# Starts a PulseAudio server with a null sink named koemori_test, so the voice tests
# can play into a device and record what reached it. Harmless when one already runs.
set -uo pipefail
if ! command -v pulseaudio >/dev/null; then
    echo "start-audio: pulseaudio is not installed; sound tests will be skipped"
    exit 0
fi
if ! pactl info >/dev/null 2>&1; then
    pulseaudio -D --exit-idle-time=-1 --system=false --disallow-exit >/dev/null 2>&1 || true
    for _ in $(seq 1 50); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.1
    done
fi
if pactl info >/dev/null 2>&1; then
    pactl list short sinks | grep -q koemori_test ||
        pactl load-module module-null-sink sink_name=koemori_test >/dev/null
    pactl set-default-sink koemori_test
    echo "start-audio: PulseAudio runs with the null sink koemori_test"
else
    echo "start-audio: PulseAudio did not start; sound tests will be skipped"
fi
