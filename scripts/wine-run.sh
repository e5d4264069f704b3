#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's throw-away prefix, creating the prefix the
# first time. Used by ctest as the cross-compiling emulator and by the integration tests.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# KLEMMBIT_WINE_DPI: the display's DPI (Windows' LogPixels: 96, 120, 144, 192), in a prefix of
# its own, so the tests at 96 DPI never see a changed setting.
dpi=${KLEMMBIT_WINE_DPI:-}
[ -z "$dpi" ] || [[ $dpi =~ ^[1-9][0-9]*$ ]] || { echo "wine-run: KLEMMBIT_WINE_DPI=$dpi is not a number" >&2; exit 2; }
# KLEMMBIT_WINEARCH=win32: the 32-bit build's programs, in a 32-bit prefix of their own. Without
# it a program whose header says 32-bit x86 picks that itself; anything else (reg, a 64-bit
# program) runs in the 64-bit prefix.
arch=${KLEMMBIT_WINEARCH:-}
if [ -z "$arch" ]; then
    arch=win64
    if [ -f "${1:-}" ] && [ "$(head -c 2 -- "$1")" = MZ ]; then
        header=$(od -An -tu4 -j 60 -N 4 -- "$1" | tr -d ' ')
        [ "$(od -An -tx1 -j $((header + 4)) -N 2 -- "$1" | tr -d ' ')" = 4c01 ] && arch=win32
    fi
fi
case $arch in
win64) bits= wine=$(command -v wine64 || true); [ -n "$wine" ] || wine=/usr/lib/wine/wine64 ;;
win32) bits=32 wine=/usr/lib/wine/wine ;;
*) echo "wine-run: KLEMMBIT_WINEARCH=$arch is neither win32 nor win64" >&2; exit 2 ;;
esac
export WINEPREFIX=${KLEMMBIT_WINEPREFIX:-$here/../build/wineprefix$bits${dpi:+-dpi}}
export WINEARCH=$arch
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs: the programs under test need neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

[ -x "$wine" ] || { echo "wine-run: $wine is missing (bash scripts/deps.sh test installs Wine for $arch)" >&2; exit 127; }

mkdir -p "$(dirname "$WINEPREFIX")"
server=$(command -v wineserver || echo "${wine%64}server")

# Every program started here holds a shared lock on the prefix's users file for as long as it
# (and the wineserver it started) runs: the descriptor is handed down to them. A new session (another
# display, another DPI) is started only with that lock taken exclusively, that is when no program
# of the old one runs any more; until then this run waits, never killing a running program.
exec 8<>"$WINEPREFIX.users"

# The prefix, made once.
prepare() {
    if [ ! -f "$WINEPREFIX/.klemmbit-ready" ]; then
        "$wine" wineboot --init >/dev/null 2>&1 || true
        "$server" -w 2>/dev/null || true  # the registry files are written when the server ends
        [ -f "$WINEPREFIX/system.reg" ] || { echo "wine-run: wineboot failed in $WINEPREFIX" >&2; exit 1; }
        # Windows' dialog font, so captions get the sizes they have on Windows: Debian's Wine
        # ships MS Sans Serif (fonts-wine) but does not put it into a new prefix.
        if [ -d /usr/share/wine/fonts ]; then
            cp -f /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
            "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
                /v 'MS Shell Dlg' /d 'MS Sans Serif' /f >/dev/null 2>&1 || true
        fi
        "$server" -w 2>/dev/null || true
        touch "$WINEPREFIX/.klemmbit-ready"
    fi
}

# "--wineserver ARGS" talks to this prefix's wineserver (for example -k to restart it, which
# waits until no program of the prefix runs).
if [ "${1:-}" = --wineserver ]; then
    shift
    ( flock 9; prepare ) 9>"$WINEPREFIX.lock"
    if [[ " $* " == *" -k "* ]]; then
        flock -x 8
        "$server" "$@" || status=$?
        "$server" -w 2>/dev/null || true
        exit "${status:-0}"
    fi
    exec 8>&-
    exec "$server" "$@"
fi

# "--dosdevice NAME TARGET" points the prefix's device link NAME (com7) at TARGET, once no program
# of the prefix runs. Wine's mount manager writes these links from HKLM\Software\Wine\Ports only
# when a session starts, in a process of its own: until then a link names the device of the last
# session, and a program started at once may open that one (on a busy machine, some other pty by
# now). Set here to what the mount manager will write, the link is right from the first program on.
if [ "${1:-}" = --dosdevice ]; then
    [ $# -eq 3 ] && [[ $2 =~ ^[a-z]+[0-9]*:?$ ]] || { echo "wine-run: --dosdevice NAME TARGET, not: ${*:2}" >&2; exit 2; }
    ( flock 9; prepare ) 9>"$WINEPREFIX.lock"
    flock -x 8
    ln -sfn -- "$3" "$WINEPREFIX/dosdevices/$2"
    exit 0
fi

# A wineserver outlives its programs for a while, and its desktop stays bound to the X server it
# started with: a run with another display (or none) gets a fresh session.
session=${DISPLAY:-none}
if [[ ${DISPLAY:-} =~ ^:([0-9]+) ]]; then
    session="$session $(stat -c %i.%Y "/tmp/.X11-unix/X${BASH_REMATCH[1]}" 2>/dev/null || true)"
fi
while :; do
    exec 9>"$WINEPREFIX.lock"
    flock 9
    prepare
    if [ "$(cat "$WINEPREFIX/.klemmbit-session" 2>/dev/null || true)" = "$session" ] &&
        { [ -z "$dpi" ] || [ "$(cat "$WINEPREFIX/.klemmbit-dpi" 2>/dev/null || true)" = "$dpi" ]; }; then
        flock -s 8
        break
    fi
    if flock -xn 8; then
        "$server" -k 2>/dev/null || true
        "$server" -w 2>/dev/null || true
        if [ -n "$dpi" ] && [ "$(cat "$WINEPREFIX/.klemmbit-dpi" 2>/dev/null || true)" != "$dpi" ]; then
            for key in 'HKCU\Control Panel\Desktop' 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'; do
                "$wine" reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 ||
                    { echo "wine-run: cannot set LogPixels in $WINEPREFIX" >&2; exit 1; }
            done
            "$server" -w 2>/dev/null || true
            echo "$dpi" >"$WINEPREFIX/.klemmbit-dpi"
        fi
        echo "$session" >"$WINEPREFIX/.klemmbit-session"
        flock -s 8  # from exclusive to shared: this run's program is one of the new session
        break
    fi
    # Programs of another session still run: wait for them without holding up their own runs.
    exec 9>&-
    flock -x 8
    flock -u 8
done
exec 9>&-
exec "$wine" "$@"
