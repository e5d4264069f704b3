#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's throw-away prefix, creating the prefix the
# first time. Used by ctest as the cross-compiling emulator and by the integration tests.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export WINEPREFIX=${KLEMMBIT_WINEPREFIX:-$here/../build/wineprefix}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs: the programs under test need neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
[ -x "$wine" ] || { echo "wine-run: wine64 is not installed (apt-get install wine64)" >&2; exit 127; }

mkdir -p "$(dirname "$WINEPREFIX")"
(
    flock 9
    if [ ! -f "$WINEPREFIX/.klemmbit-ready" ]; then
        "$wine" wineboot --init >/dev/null 2>&1 || true
        "${wine%64}server" -w 2>/dev/null || wineserver -w 2>/dev/null || true
        [ -f "$WINEPREFIX/system.reg" ] || { echo "wine-run: wineboot failed in $WINEPREFIX" >&2; exit 1; }
        touch "$WINEPREFIX/.klemmbit-ready"
    fi
) 9>"$WINEPREFIX.lock"

# "--wineserver ARGS" talks to this prefix's wineserver (for example -k to restart it).
if [ "${1:-}" = --wineserver ]; then
    shift
    server=$(command -v wineserver || echo "${wine%64}server")
    exec "$server" "$@"
fi
exec "$wine" "$@"
