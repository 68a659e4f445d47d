#!/usr/bin/env bash
# Installs what is needed, builds KOEMORI and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "KOEMORI is built (build/src/app/koemori) but cannot start here: there is no desktop to show its window (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    exit 1
fi
exec build/src/app/koemori
