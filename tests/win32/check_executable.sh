#!/usr/bin/env bash
# Checks a built klemmbit.exe without running it: the PE subsystem is Windows GUI (2) and the
# imported DLLs are only the system's (KERNEL32, USER32, GDI32, COMCTL32, and ADVAPI32, SETUPAPI,
# OLEACC and OLE32 for the registry, the ports' names and accessibility) and the C runtime, so
# the one file runs on a bare Windows; and it is at most 64 KiB. With "console" (klemmbit-cli.exe):
# the console subsystem (3), no window DLLs among the imports, and at most 128 KiB: the console
# program is where the test stations' features go, the window stays as small as it was.
# Usage: check_executable.sh OBJDUMP EXE [gui|console]
set -euo pipefail

objdump=$1
exe=$2
kind=${3:-gui}
headers=$("$objdump" -p "$exe")

status=0
subsystem=$(awk '$1 == "Subsystem" { print $2 }' <<<"$headers")
echo "subsystem: $subsystem"
if [ "$kind" = console ]; then
    wanted_subsystem=3 allowed='^(KERNEL32|ADVAPI32|SETUPAPI|msvcrt|api-ms-win-crt-[a-z0-9-]+)\.dll$'
else
    wanted_subsystem=2 allowed='^(KERNEL32|USER32|GDI32|COMCTL32|ADVAPI32|SETUPAPI|OLEACC|OLE32|msvcrt|api-ms-win-crt-[a-z0-9-]+)\.dll$'
fi
if [ "$((16#${subsystem:-0}))" -ne "$wanted_subsystem" ]; then
    echo "FAIL: subsystem is not $kind ($wanted_subsystem)"
    status=1
fi

imports=$(awk '/DLL Name:/ { print $3 }' <<<"$headers")
[ -n "$imports" ] || { echo "FAIL: no imports found"; status=1; }
for dll in $imports; do
    if grep -Eiq "$allowed" <<<"$dll"; then
        echo "import: $dll"
    else
        echo "FAIL: import $dll is not a system DLL or the C runtime"
        status=1
    fi
done

# One small file: a stray piece of the C++ runtime (a guarded static, an exception) adds tens of KiB.
size=$(stat -c %s "$exe")
limit_kib=64
[ "$kind" = console ] && limit_kib=128
echo "size: $size bytes"
if [ "$size" -gt $((limit_kib * 1024)) ]; then
    echo "FAIL: larger than $limit_kib KiB"
    status=1
fi
exit $status
