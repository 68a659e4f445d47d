#!/usr/bin/env bash
# Builds the Debian package of KOEMORI into build/package/ and prints its path; install it with
#   sudo apt install ./build/package/koemori_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target koemori
rm -rf build/package
(cd build && cpack -G DEB -B "$PWD/package" >/dev/null)
rm -rf build/package/_CPack_Packages
ls "$PWD"/build/package/koemori_*.deb
