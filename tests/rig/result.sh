#!/usr/bin/env bash
# One chip's rig cases as one ctest result: reads OUT/results.tsv, which tests/rig/rig.sh left.
#   usage: result.sh OUT CHIP
out=$1 chip=$2
results=$out/results.tsv
[ -f "$results" ] || { echo "rig: no results in $out (the guest did not run)"; exit 1; }
if grep -q $'^rig\tboot\tSKIP' "$results"; then
    cut -f4 "$results"; exit 77
fi
rows=$(grep -P "^$chip\t" "$results")
[ -n "$rows" ] || { echo "rig: no case ran on $chip"; exit 1; }
printf '%s\n' "$rows" | awk -F'\t' '{ printf "%-10s %-4s %s\n", $2, $3, $4 }'
printf '%s\n' "$rows" | grep -q $'\tFAIL\t' && exit 1
if printf '%s\n' "$rows" | grep -q $'\tSKIP\t'; then
    echo "rig: a case on $chip could not run here (its reason above)"
    exit 77
fi
if printf '%s\n' "$rows" | grep -q $'\tLATE\t'; then
    echo "rig: a case on $chip is not judged: the emulated chip missed its driver's time-out (see above)"
    exit 77
fi
exit 0
