#!/usr/bin/env bash
# Checks what scripts/release.sh decides about the Windows tests: it runs them, for the 64-bit
# and the 32-bit build, unless KLEMMBIT_WINDOWS_TESTED=1 says the caller has just run them. Each
# case is a real run of release.sh --unchecked on the builds as they are, with a ctest of this
# check's own first on PATH that notes which build it was asked to test (the tests themselves
# run in the Windows presets' own checks).
# Usage: check_release_script.sh
# Prints one line per check and exits non-zero if any failed.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

failures=0
pass() { echo "ok    $*"; }
fail() { echo "FAIL  $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat >"$work/bin/ctest" <<STUB
#!/bin/sh
# The build asked for: a preset's name, or the folder after --test-dir.
while [ \$# -gt 0 ]; do
    case \$1 in --preset) echo "\$2" ;; --test-dir) basename "\$2" ;; esac
    shift
done >>"$work/ctest.txt"
STUB
chmod +x "$work/bin/ctest"

# KLEMMBIT_WINDOWS_TESTED (or "unset")|the builds whose tests run
cases=(
    "unset|windows windows32"
    "0|windows windows32"
    "yes|windows windows32"
    "1|"
)
for row in "${cases[@]}"; do
    IFS='|' read -r tested wanted <<<"$row"
    rm -f "$work/ctest.txt"
    if [ "$tested" = unset ]; then
        env -u KLEMMBIT_WINDOWS_TESTED PATH="$work/bin:$PATH" bash scripts/release.sh --unchecked "$work/out" >"$work/log.txt" 2>&1
    else
        KLEMMBIT_WINDOWS_TESTED=$tested PATH="$work/bin:$PATH" bash scripts/release.sh --unchecked "$work/out" >"$work/log.txt" 2>&1
    fi
    status=$?
    [ $status -eq 0 ] || { fail "KLEMMBIT_WINDOWS_TESTED $tested: release.sh exits $status"; tail -5 "$work/log.txt" | sed 's/^/      /'; }
    got=$(cat "$work/ctest.txt" 2>/dev/null | sort | tr '\n' ' ' | sed 's/ $//')
    [ "$got" = "$wanted" ] && pass "KLEMMBIT_WINDOWS_TESTED $tested: the tests of '${wanted:-none}' run" ||
        fail "KLEMMBIT_WINDOWS_TESTED $tested: the tests of '${got:-none}' run, not of '${wanted:-none}'"
done

exit $((failures > 0))
