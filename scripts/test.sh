#!/usr/bin/env bash
# Installs what is needed, builds KOEMORI with its tests, runs every test, then builds, installs
# and starts the Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
bash scripts/start-audio.sh
ctest --test-dir build --output-on-failure -j2 --timeout 300
# The Debian package, installed and started as a desktop would.
bash scripts/package-test.sh
