#!/usr/bin/env bash
# cli_frames: the whole console program sending all-on frames, as a test station runs it.
#   cli_frames.sh KLEMMBIT-CLI PORT COUNT
# Runs `klemmbit-cli -p PORT play LIST` with COUNT all-on frames, then once with an empty list, and
# takes the difference, so the program's start, connect and disconnect drop out.
# Prints: frames COUNT us_per_frame MICROSECONDS
set -euo pipefail
cli=$1 port=$2 count=$3
list=$(mktemp)
empty=$(mktemp)
trap 'rm -f "$list" "$empty"' EXIT
if [ "$count" -gt 0 ]; then { yes 11111111 || true; } | head -n "$count" >"$list"; fi

run() {  # run LIST: the program's wall time in ns
    local start end
    start=$(date +%s%N)
    "$cli" -p "$port" play "$1"
    end=$(date +%s%N)
    echo $((end - start))
}
# With no frames both runs are empty ones, so the CPU time of this script stays comparable.
with=$(run "$list")
without=$(run "$empty")
awk -v n="$count" -v with="$with" -v without="$without" \
    'BEGIN { printf "frames %d us_per_frame %.3f\n", n, (n > 0 ? (with - without) / 1000 / n : 0) }'
