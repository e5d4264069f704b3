#!/usr/bin/env bash
# Runs a command against a private Xvfb server (and, unless KLEMMBIT_WM=none, the openbox window
# manager, so windows get real frames, centring and close requests). The server goes when the
# command ends. Usage: with-xvfb.sh COMMAND [ARG...]
set -euo pipefail

command -v Xvfb >/dev/null || { echo "with-xvfb: Xvfb is not installed (apt-get install xvfb)" >&2; exit 127; }

# Xvfb picks a free display number itself and writes it to us once it accepts connections, so
# servers started side by side by parallel tests never collide.
numberfile=$(mktemp)
exec 8>"$numberfile"
# KLEMMBIT_XVFB_ARGS: more server options, e.g. "-extension GLX" for a server without OpenGL.
Xvfb -displayfd 8 -screen 0 "${KLEMMBIT_SCREEN:-1024x768x24}" -nolisten tcp -noreset ${KLEMMBIT_XVFB_ARGS:-} >/dev/null 2>&1 &
xvfb=$!
exec 8>&-
wm=
rc=
cleanup() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -f "$numberfile" ${rc:+"$rc"}
}
trap cleanup EXIT

display=
for _ in $(seq 1 200); do
    display=$(tr -dc 0-9 <"$numberfile")
    [ -n "$display" ] && break
    kill -0 "$xvfb" 2>/dev/null || { echo "with-xvfb: Xvfb did not start" >&2; exit 1; }
    sleep 0.05
done
[ -n "$display" ] || { echo "with-xvfb: Xvfb did not report its display" >&2; exit 1; }
export DISPLAY=":$display"

if [ "${KLEMMBIT_WM:-openbox}" = openbox ] && command -v openbox >/dev/null; then
    # Openbox as installed, less its mouse bindings inside a window (Focus and Raise on a press):
    # for those it grabs every press in a window and hands it on only once it has looked at it,
    # and now and then, on a busy machine, a press of a quick burst never reached the program.
    # The tests raise and focus each window themselves before they click.
    config=()
    if [ -r /etc/xdg/openbox/rc.xml ]; then
        rc=$(mktemp)
        sed '/<context name="Client">/,/<\/context>/{/<context name="Client">/b;/<\/context>/b;d}' \
            /etc/xdg/openbox/rc.xml >"$rc"
        config=(--config-file "$rc")
    fi
    openbox --sm-disable "${config[@]}" >/dev/null 2>&1 &
    wm=$!
    # Wait until the window manager owns the screen, so the first window gets its frame.
    for _ in $(seq 1 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.05
    done
fi

set +e
"$@"
status=$?
exit $status
