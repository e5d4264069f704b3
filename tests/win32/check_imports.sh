#!/usr/bin/env bash
# Holds the functions a Windows program imports against the list of those Windows 7 SP1 exports
# (windows7-exports.txt): a call that came in with a newer Windows fails here, not on a shop
# floor's PC. Functions imported by ordinal have no name to check and fail too.
# Usage: check_imports.sh OBJDUMP LIST EXE...
set -euo pipefail

objdump=$1 list=$2
shift 2

status=0
for exe in "$@"; do
    case $("$objdump" -f "$exe") in
    *pei-x86-64*) bits=64 ;;
    *pei-i386*) bits=32 ;;
    *) echo "FAIL: $exe is not a 32- or 64-bit x86 Windows program"; status=1; continue ;;
    esac
    # "DLL FUNCTION" for each import, the DLL's name in capitals as the list has it.
    imports=$("$objdump" -p "$exe" | awk '
        /^\tDLL Name:/ { dll = toupper($3); next }
        /^$/ { dll = "" }
        dll != "" && $1 ~ /^[0-9a-f]+$/ && NF >= 3 { print dll, $3 }
        dll != "" && $1 ~ /^[0-9a-f]+$/ && NF == 2 { print dll, "<ordinal " $2 ">" }')
    [ -n "$imports" ] || { echo "FAIL: $exe: no imports found"; status=1; continue; }
    # "DLL FUNCTION" for each function the list has for this width.
    known=$(awk -v bits="$bits" '
        { sub(/#.*/, "") }
        /^\[.*\]$/ { dll = substr($1, 2, length($1) - 2); next }
        NF >= 1 && dll != "" && (NF == 1 || $2 == bits) { print dll, $1 }' "$list")
    missing=$(grep -vxFf <(printf '%s\n' "$known") <<<"$imports" || true)
    count=$(wc -l <<<"$imports")
    if [ -n "$missing" ]; then
        while read -r dll function; do
            echo "FAIL: $(basename "$exe") ($bits-bit) imports $function from $dll, which Windows 7 SP1 does not export (or it is missing from $(basename "$list"))"
        done <<<"$missing"
        status=1
    else
        echo "$(basename "$exe") ($bits-bit): all $count imports are Windows 7 SP1's"
    fi
done
exit $status
