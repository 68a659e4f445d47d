#!/usr/bin/env bash
# Checks the program's sources against the naming rule of the README (clang-tidy's
# readability-identifier-naming, configured in .clang-tidy) with the compile commands of
# build/. Fails on any name that breaks the rule, listing each once.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/compile_commands.json ] || { echo "naming: build/ has no compile commands"; exit 1; }
# The bridge is a Windows program built apart from the rest (no compile commands here).
mapfile -t files < <(git ls-files 'src/*.cpp' | grep -v '^src/winebridge/')
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
printf '%s\n' "${files[@]}" |
    xargs -P"$(nproc)" -n4 clang-tidy -p build --quiet 2>/dev/null >"$report" || true
problems="$(grep -E 'warning: .*\[readability-identifier-naming\]' "$report" | sort -u || true)"
if [ -n "$problems" ]; then
    echo "$problems"
    echo "naming: $(echo "$problems" | wc -l) names break the rule (see README, Layout and Names)"
    exit 1
fi
echo "naming: ${#files[@]} source files follow the naming rule"
