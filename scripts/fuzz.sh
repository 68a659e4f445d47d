#!/usr/bin/env bash
# Builds the fuzz targets (clang with the address and undefined-behaviour sanitizers) into
# build-fuzz/ and runs each for a while on a copy of its seed corpus. Fails on any crash, leak,
# time-out or failed property; the input that caused it is kept in build-fuzz/findings/.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   SECONDS per target (default 20), every target
#                                           listed in build-fuzz/fuzz-targets.txt by default
#   FUZZ_KEEP=1 scripts/fuzz.sh 600 dictionary   also keeps the grown corpus in build-fuzz/
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
[ $# -gt 0 ] && shift
build=build-fuzz
mkdir -p "$build"
if ! { cmake -S . -B "$build" -DKOEMORI_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build "$build" -j"$(nproc)"; } \
    >"$build/build.log" 2>&1; then
    tail -n 40 "$build/build.log"
    echo "fuzz: the fuzz targets did not build"
    exit 1
fi

targets=("$@")
[ ${#targets[@]} -eq 0 ] && mapfile -t targets <"$build/fuzz-targets.txt"

# Scratch files (Setup.ini, Dictionary.txt) go to memory: every input writes one.
work="$(mktemp -d "${FUZZ_TMP:-/dev/shm}/koemori-fuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT
findings="$build/findings"
mkdir -p "$findings"

failed=()
for t in "${targets[@]}"; do
    corpus="$work/$t-corpus"
    cp -r "fuzz/corpus/$t" "$corpus"
    mkdir -p "$work/$t-tmp"
    log="$build/fuzz-$t.log"
    rm -f "$findings/$t"-*
    status=0
    # -timeout: one input may take 10 s at most (a hang); -rss_limit_mb: a runaway line.
    TMPDIR="$work/$t-tmp" "$build/fuzz/fuzz_$t" "$corpus" \
        -dict="fuzz/dict/$t.dict" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$findings/$t-" >"$log" 2>&1 || status=$?
    runs="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || true)"
    cov="$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 || true)"
    if [ "$status" -eq 0 ]; then
        echo "fuzz $t: ${runs:-?} runs, ${cov:-no coverage figures}: ok"
    else
        echo "fuzz $t: FAILED after ${runs:-?} runs (exit $status), ${cov:-no coverage figures}"
        grep -E -A6 'PROPERTY FAILED|ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error' \
            "$log" | head -n 20 || true
        ls "$findings"/"$t"-* 2>/dev/null | sed 's/^/  input: /' || true
        failed+=("$t")
    fi
    if [ "${FUZZ_KEEP:-0}" = 1 ]; then
        rm -rf "$build/corpus-$t"
        cp -r "$corpus" "$build/corpus-$t"
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]} (logs in $build/)"
    exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran clean"
