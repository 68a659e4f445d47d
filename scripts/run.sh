#!/usr/bin/env bash
# Installs what is needed, builds KOEMORI and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
if [ -x build/src/app/koemori ]; then
    exec build/src/app/koemori
else
    echo "KOEMORI is built; the main window is not part of this build yet."
fi
