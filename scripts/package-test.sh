#!/usr/bin/env bash
# Builds the Debian package, checks what it holds, installs it with apt, runs the installed
# program (its --version, then a start on the offscreen platform that must still be running
# a few seconds later) and removes the package again.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

deb=$(bash scripts/package.sh | tail -n 1)
echo "package: $deb"

# The files the package installs, nothing more and nothing less.
expected=$(
    echo ./usr/bin/koemori
    echo ./usr/share/applications/koemori.desktop
    echo ./usr/share/metainfo/org.example.koemori.metainfo.xml
    for size in 16 22 24 32 48 64 128 256; do
        echo "./usr/share/icons/hicolor/${size}x${size}/apps/koemori.png"
    done
    # The Wine bridges, where the cross compilers built them.
    if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
        echo ./usr/lib/koemori/koemori-bridge64.exe
    fi
    if command -v i686-w64-mingw32-g++-posix >/dev/null; then
        echo ./usr/lib/koemori/koemori-bridge32.exe
    fi
)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }')
if ! diff <(sort <<<"$expected") <(sort <<<"$actual"); then
    echo "FAIL: the package's files differ from the expected set (< expected, > packaged)" >&2
    exit 1
fi
dpkg-deb -f "$deb" Suggests | grep -q wine || { echo "FAIL: Suggests lacks wine" >&2; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
for needed in espeak-ng-data fonts-noto-cjk mecab-ipadic-utf8 libqt6widgets6 libespeak-ng1; do
    grep -q "$needed" <<<"$depends" || { echo "FAIL: Depends lacks $needed: $depends" >&2; exit 1; }
done

work=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    $SUDO apt-get remove -y -qq koemori >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# A copy left by an earlier run would make apt keep it instead of this build.
if dpkg-query -W -f='${Status}' koemori 2>/dev/null | grep -q 'ok installed'; then
    $SUDO apt-get remove -y -qq koemori >/dev/null
fi
$SUDO apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
dpkg-query -W -f='${Status}\n' koemori | grep -q 'install ok installed'
# The icons are the sizes their folders promise.
for size in 16 22 24 32 48 64 128 256; do
    file "/usr/share/icons/hicolor/${size}x${size}/apps/koemori.png" | grep -q "$size x $size" ||
        { echo "FAIL: the ${size}x${size} icon has another size" >&2; exit 1; }
done

version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/koemori --version)
want="koemori $(sed -n 's/^project(koemori VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
[ "$version" = "$want" ] || { echo "FAIL: --version said '$version', not '$want'" >&2; exit 1; }

# Started as a user of the desktop would: its files go to the configuration folder, never
# beside the installed program.
mkdir -p "$work/home"
own_files=(Setup.ini SkypeContact.ini Dictionary.txt WhiteList.txt BlackList.txt BlackFiles.txt
    SpeechdVoices.txt)
HOME="$work/home" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen \
    /usr/bin/koemori >"$work/out.log" 2>&1 &
pid=$!
sleep 5
if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" && code=0 || code=$?
    pid=""
    echo "FAIL: the installed program ended within 5 s (exit $code):" >&2
    cat "$work/out.log" >&2
    exit 1
fi
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
for name in "${own_files[@]}"; do
    if [ -e "/usr/bin/$name" ]; then
        echo "FAIL: the installed program wrote /usr/bin/$name" >&2
        exit 1
    fi
done
echo "the program's files: $(ls "$work/config/koemori" 2>/dev/null | tr '\n' ' ')"

$SUDO apt-get remove -y -qq koemori >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
if [ -e /usr/bin/koemori ] || [ -e /usr/share/applications/koemori.desktop ]; then
    echo "FAIL: files remain after the package was removed" >&2
    exit 1
fi
echo "package test passed: $(basename "$deb")"
