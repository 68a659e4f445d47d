#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing KOEMORI need.
set -euo pipefail
packages=(
    cmake g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libpcre2-dev libsqlite3-dev libsodium-dev libglib2.0-dev libxcb1-dev libxcb-res0-dev
    libespeak-ng-dev espeak-ng-data
    libspeechd-dev speech-dispatcher speech-dispatcher-espeak-ng
    libmecab-dev mecab-ipadic-utf8
    libpulse-dev pulseaudio pulseaudio-utils
    fonts-noto-cjk
    libgtest-dev libgmock-dev libbenchmark-dev
    clang-14 libclang-rt-14-dev clang-tidy
    desktop-file-utils appstream dpkg-dev file
    # The Windows speech programs run under Wine: the bridge to their windows is built with
    # MinGW-w64 (64- and 32-bit), and its tests run stand-ins under Wine on a private Xvfb.
    # Together about 240 MB to fetch and 1.4 GB installed (half a minute on a fast mirror).
    # The tests need no 32-bit Wine (wine32:i386, another 185 MB and the i386 architecture).
    wine wine64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix xvfb
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
