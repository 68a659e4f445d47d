#!/usr/bin/env bash
# Installs what is needed, builds KOEMORI with its tests and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
bash scripts/start-audio.sh
ctest --test-dir build --output-on-failure -j2 --timeout 300
