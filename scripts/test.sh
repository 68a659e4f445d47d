#!/usr/bin/env bash
# Installs what is needed, builds KOEMORI with its tests, checks the names in the sources, runs
# every test, builds, installs and starts the Debian package, then shakes the parsers with short
# fuzz runs (scripts/fuzz.sh; run it alone for longer runs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
# The naming rule of the README, checked on the sources.
bash scripts/naming.sh
bash scripts/start-audio.sh
ctest --test-dir build --output-on-failure -j2 --timeout 300
# The Debian package, installed and started as a desktop would.
bash scripts/package-test.sh
bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
