#!/usr/bin/env bash
# cli_frames: the whole console program sending all-on frames, as a test station runs it.
#   cli_frames.sh KLEMMBIT-CLI PORT COUNT [OPTION...]
# Runs `klemmbit-cli -p PORT [OPTION...] play LIST` with COUNT all-on frames, then once with an
# empty list, and takes the difference, so the program's start, connect and disconnect drop out.
# With options (--verify), whose run has a cost of its own before the first frame and after the
# last (the check, the pass that confirms the last frame), the lists hold COUNT + 1 frames and 1
# frame instead, so only the COUNT frames between are left in the difference.
# Prints: frames COUNT us_per_frame MICROSECONDS
set -euo pipefail
cli=$1 port=$2 count=$3
shift 3
options=("$@")
base=0
[ ${#options[@]} -eq 0 ] || base=1
list=$(mktemp)
empty=$(mktemp)
trap 'rm -f "$list" "$empty"' EXIT
if [ $((count + base)) -gt 0 ]; then { yes 11111111 || true; } | head -n $((count + base)) >"$list"; fi
if [ "$base" -gt 0 ]; then echo 11111111 >"$empty"; fi

run() {  # run LIST: the program's wall time in ns
    local start end
    start=$(date +%s%N)
    "$cli" -p "$port" ${options[@]+"${options[@]}"} play "$1" || true
    end=$(date +%s%N)
    echo $((end - start))
}
# With no frames both runs are the same, so the CPU time of this script stays comparable.
with=$(run "$list")
without=$(run "$empty")
awk -v n="$count" -v with="$with" -v without="$without" \
    'BEGIN { printf "frames %d us_per_frame %.3f\n", n, (n > 0 ? (with - without) / 1000 / n : 0) }'
