#!/usr/bin/env bash
# Runs every benchmark program in the build's bin directory and fails if one fails.
set -uo pipefail
build=${1:-build}
status=0
for bench in "$build"/bin/bench_*; do
    [[ -x "$bench" ]] || continue
    echo "== $(basename "$bench")"
    "$bench" || status=1
done
exit $status
