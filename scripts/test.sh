#!/usr/bin/env bash
# Installs what is needed, builds KOEMORI with its tests and runs every test, then shakes the
# parsers with short fuzz runs (scripts/fuzz.sh; run it alone for longer runs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
bash scripts/start-audio.sh
ctest --test-dir build --output-on-failure -j2 --timeout 300
bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
