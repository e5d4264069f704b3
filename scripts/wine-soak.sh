#!/usr/bin/env bash
# Runs the console program's Windows cases under Wine again and again, several copies at once
# (each in a Wine prefix of its own) beside a parallel build, and prints each round's exit, time
# and failed cases: the way to find a case that fails only on a loaded machine.
#
#   bash scripts/wine-soak.sh [ROUNDS] [COPIES] [FILTER]
#
# ROUNDS per copy (default 3), COPIES at once (default 3), FILTER a gtest filter (default every
# Windows case, */windows). Needs the linux and windows builds. KLEMMBIT_SOAK_LOAD=0 leaves the
# build beside out. The log of a failed round is kept and named.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

rounds=${1:-3}
copies=${2:-3}
filter=${3:-*/windows}
[[ $rounds =~ ^[1-9][0-9]*$ && $copies =~ ^[1-9][0-9]*$ ]] ||
    { echo "wine-soak: ROUNDS and COPIES are counts, not: $rounds $copies" >&2; exit 2; }
tests=$root/build/linux/tests/integration/cli_tests
[ -x "$tests" ] && [ -f "$root/build/windows/klemmbit-cli.exe" ] ||
    { echo "wine-soak: build the linux and windows presets first (cmake --build --preset linux, --preset windows)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/klemmbit-soak.XXXXXX")
server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
children=()
finish() {
    for pid in "${children[@]}"; do kill -- "-$pid" 2>/dev/null; done
    wait 2>/dev/null
    for prefix in "$work"/copy*/prefix; do [ -d "$prefix" ] && WINEPREFIX=$prefix "$server" -k 2>/dev/null; done
    echo "wine-soak: logs in $work"
}
trap finish EXIT

# The build beside: the Linux preset from scratch, over and over, in a build folder of its own.
if [ "${KLEMMBIT_SOAK_LOAD:-1}" != 0 ]; then
    setsid bash -c 'cmake -S "$1" -B "$2" -G Ninja >/dev/null 2>&1 || exit
                    while :; do ninja -C "$2" clean >/dev/null 2>&1; ninja -C "$2" -j 4 >/dev/null 2>&1; done' \
        load "$root" "$work/load" >/dev/null 2>&1 &
    children+=($!)
fi

# One copy: its own prefix (made here, once, outside the timing), then the rounds.
soak() {
    local copy=$1 dir=$work/copy$1
    mkdir -p "$dir"
    export KLEMMBIT_WINEPREFIX=$dir/prefix
    bash scripts/wine-run.sh --wineserver -w 2>/dev/null
    cd "$dir" || return
    for ((round = 1; round <= rounds; round++)); do
        local log=$dir/round$round.log start=$SECONDS
        "$tests" --gtest_filter="$filter" --gtest_brief=1 --gtest_color=no >"$log" 2>&1
        local status=$? failed
        failed=$(sed -n 's/^\[  FAILED  \] \([^ ,]*\).*/\1/p' "$log" | sort -u | tr '\n' ' ')
        echo "copy $copy round $round: exit $status in $((SECONDS - start)) s${failed:+, failed: $failed($log)}" |
            tee -a "$work/summary"
    done
}
export work rounds filter tests
for ((copy = 1; copy <= copies; copy++)); do
    setsid bash -c "$(declare -f soak); soak $copy" 2>/dev/null &
    children+=($!)
done
# Each round's line as it ends; the exit is 1 when any round failed.
for ((copy = 1; copy <= copies; copy++)); do wait "${children[-copy]}"; done
touch "$work/summary"
! grep -q 'exit [^0]' "$work/summary"
