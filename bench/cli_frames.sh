#!/usr/bin/env bash
# cli_frames: the whole console program sending all-on frames, as a test station runs it.
#   cli_frames.sh KLEMMBIT-CLI PORT COUNT [OPTION...]
# Runs `klemmbit-cli -p PORT [OPTION...] play LIST` with COUNT + 1 all-on frames, then once with
# a list of 1, and takes the difference, so the program's start, connect and disconnect drop out,
# and with options (--verify) also what a run costs before the first frame and after the last (the
# check, the pass that confirms the last frame): only the COUNT frames between are left. (A list
# without any frame is refused before the port is opened, so it would leave the connect in.)
# Prints: frames COUNT us_per_frame MICROSECONDS
set -euo pipefail
cli=$1 port=$2 count=$3
shift 3
options=("$@")
list=$(mktemp)
empty=$(mktemp)
trap 'rm -f "$list" "$empty"' EXIT
{ yes 11111111 || true; } | head -n $((count + 1)) >"$list"
echo 11111111 >"$empty"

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
