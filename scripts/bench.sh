#!/usr/bin/env bash
# Benchmarks Klemmbit against general serial tools and prints one table; writes the last table,
# the machine and how to reproduce each row to docs/benchmarks.md. Installs what is missing,
# builds the Linux program, the Windows program and the benchmark programs (bench/) first.
#   1  one all-on frame (34 line operations) on a pseudo-terminal: the link code, pyserial, libserialport
#   2  start-up to the mapped window and peak memory under Xvfb: Klemmbit, GtkTerm, CuteCom, a bare GTK window
#   3  the Windows program: size, imported DLLs, start-up under Wine (a reference figure)
# Comparisons run alternately (A B C, A B C, ...) for KLEMMBIT_BENCH_ROUNDS rounds (default 5);
# the table gives medians and ratios to Klemmbit. Nothing here is a test: it measures and prints.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
bench=$root/build/bench
results=$bench/results
python=/usr/bin/python3  # Debian's Python, the one python3-serial belongs to
preload=$root/build/linux/tests/integration/libklemmbit_modem_lines.so
rounds=${KLEMMBIT_BENCH_ROUNDS:-5}
frames=10000
unset KLEMMBIT_LINE_LOG  # the preloaded modem-line library logs nothing

# --- part run under Xvfb (rows 2 and 3); called by this script through with-xvfb.sh ---------------
if [ "${1:-}" = --under-x ]; then
    # Each program with a private home, so none finds another's settings or first-run dialogs.
    export HOME=$results/home XDG_CONFIG_HOME=$results/home/.config XDG_CACHE_HOME=$results/home/.cache
    export XDG_RUNTIME_DIR=$results/home/run
    window() {  # window NAME MAP_TIME_ARGS... -> one line "NAME map_ms ... vmhwm_kb ... title ..."
        local name=$1
        shift
        echo "$name $("$bench/map_time" "$@" 2>/dev/null || true)"
    }
    peers=(klemmbit bare gtkterm cutecom)
    run_peer() {
        case $1 in
        # Where the memory goes (resident kB per mapping), kept from the last round.
        klemmbit) [ -x build/linux/klemmbit ] && window klemmbit --smaps "$results/smaps-klemmbit.txt" -- build/linux/klemmbit ;;
        bare) window bare --smaps "$results/smaps-bare.txt" -- "$bench/bare_window" ;;
        # GtkTerm always opens a port at start. Given a fresh pty it declines it (it looks every
        # port up in udev, where a pty has no entry) and starts with "No open port", as Klemmbit
        # starts with no port open; a missing device would open an error dialog instead.
        gtkterm) window gtkterm -- "$bench/pty_run" gtkterm --port @PTY@ ;;
        cutecom) window cutecom -- cutecom ;;
        esac
    }
    # A warm-up round that is not counted: the first GTK program on a new display initialises
    # OpenGL once to pick its visuals, and first runs write settings and fill caches.
    for name in "${peers[@]}"; do run_peer "$name" >/dev/null || true; done
    for round in $(seq 1 "$rounds"); do
        for name in "${peers[@]}"; do run_peer "$name" || true; done
    done >"$results/row2.txt"

    if [ -f "$results/windows-exe" ]; then
        export KLEMMBIT_WINEPREFIX=$bench/wineprefix  # a prefix of its own: no other run's wineserver
        # Made anew whenever the way wine-run.sh sets a prefix up has changed.
        stamp=$(sha256sum scripts/wine-run.sh | cut -d' ' -f1)
        if [ "$(cat "$KLEMMBIT_WINEPREFIX.made-by" 2>/dev/null)" != "$stamp" ]; then
            rm -rf "$KLEMMBIT_WINEPREFIX"
            echo "$stamp" >"$KLEMMBIT_WINEPREFIX.made-by"
        fi
        bash scripts/wine-run.sh wineboot >/dev/null 2>&1 || true
        for round in $(seq 0 "$rounds"); do
            line=$(window wine --title Klemmbit --timeout 60000 -- bash scripts/wine-run.sh build/windows/klemmbit.exe)
            [ "$round" -eq 0 ] || echo "$line"  # round 0 starts the wineserver: not counted
        done >"$results/row3-wine.txt"
        bash scripts/wine-run.sh --wineserver -k 2>/dev/null || true
    fi
    exit 0
fi

started=$(date +%s)

# --- what is needed -------------------------------------------------------------------------------
bash scripts/deps.sh bench

# --- builds ---------------------------------------------------------------------------------------
# Others may be building the same preset at the same moment: a collision is retried.
build() {  # build PRESET TARGET...
    local preset=$1
    shift
    for attempt in 1 2 3; do
        cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" --target "$@" >/dev/null && return 0
        echo "bench: building $* ($preset) failed, attempt $attempt" >&2
        sleep 5
    done
    return 1
}
echo "== build"
build linux klemmbit_modem_lines || { echo "bench: cannot build the modem-line library" >&2; exit 1; }
build linux klemmbit || echo "bench: the Linux program did not build; row 2 goes without it" >&2
windows_note=
if ! build windows klemmbit; then
    windows_note="the Windows build failed; measured the klemmbit.exe already there"
fi
cmake -S bench -B "$bench" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$bench" >/dev/null
built=$(date +%s)

rm -rf "$results"
mkdir -p "$results/home/.config" "$results/home/run"
chmod 700 "$results/home/run"

# --- row 1: one frame on a pseudo-terminal --------------------------------------------------------
# libserialport opens only ports that sysfs lists under /sys/class/tty, and a pty is not there. So
# in a private mount namespace (this process only) the pty is bound over a listed port's device
# node, and libserialport opens that name and gets the pty.
listed_port=
for candidate in /sys/class/tty/ttyS* /sys/class/tty/*; do
    name=${candidate##*/}
    if [ -e "$candidate" ] && [ -c "/dev/$name" ]; then listed_port=$name; break; fi
done
on_pty() {  # on_pty PROGRAM COUNT WRAPPER...: PROGRAM (klemmbit, pyserial or serialport) under WRAPPER
    local program=$1 count=$2
    shift 2
    case $program in
    klemmbit) "$bench/pty_run" "$@" "$bench/link_frames" @PTY@ "$count" ;;
    pyserial) "$bench/pty_run" "$@" "$python" bench/pyserial_frames.py @PTY@ "$count" ;;
    serialport)
        "$bench/pty_run" unshare --mount sh -c 'mount --bind "$1" "/dev/$2" && shift 2 && exec "$@"' \
            sh @PTY@ "$listed_port" "$@" "$bench/serialport_frames" "/dev/$listed_port" "$count" ;;
    esac
}
frame_programs=(klemmbit pyserial serialport)
echo "== row 1: $frames frames, $rounds rounds"
for round in $(seq 1 "$rounds"); do
    for program in "${frame_programs[@]}"; do
        if output=$(on_pty "$program" "$frames" env LD_PRELOAD="$preload" 2>"$results/row1-$program.err"); then
            echo "$program $output"
        else
            echo "$program failed $(head -c 200 "$results/row1-$program.err" | tr '\n' ' ')"
        fi
    done
done >"$results/row1.txt"
echo "== row 1: syscalls (strace -f -c, $frames frames and a start-up-only run)"
for program in "${frame_programs[@]}"; do
    for count in "$frames" 0; do
        on_pty "$program" "$count" strace -f -c -o "$results/strace-$program-$count.txt" -E LD_PRELOAD="$preload" \
            >/dev/null 2>&1 || rm -f "$results/strace-$program-$count.txt"
    done
    # Which requests make up one frame: a one-frame trace against a start-up-only one.
    for count in 1 0; do
        on_pty "$program" "$count" strace -f -e trace=ioctl -o "$results/ioctls-$program-$count.txt" \
            -E LD_PRELOAD="$preload" >/dev/null 2>&1 || rm -f "$results/ioctls-$program-$count.txt"
    done
done

# --- rows 2 and 3 under one Xvfb ------------------------------------------------------------------
if [ -f build/windows/klemmbit.exe ]; then
    {
        echo "size $(stat -c %s build/windows/klemmbit.exe)"
        x86_64-w64-mingw32-objdump -p build/windows/klemmbit.exe | sed -n 's/^\s*DLL Name: /dll /p'
        [ -z "$windows_note" ] || echo "note $windows_note"
    } >"$results/windows-exe"
fi
printf '[default]\nport = /dev/ttyS0\nspeed = 9600\nbits = 8\nstopbits = 1\nparity = none\nflow = none\nfont = "Monospace 12"\n' \
    >"$results/home/.config/.gtktermrc"  # GtkTerm's settings, so it shows no first-run dialog
echo "== rows 2 and 3: windows under Xvfb, $rounds rounds"
bash scripts/with-xvfb.sh bash "$root/scripts/bench.sh" --under-x

# --- the machine, the peers, the table ------------------------------------------------------------
{
    echo "cpu $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)"
    echo "cores $(nproc)"
    echo "memory_kb $(sed -n 's/^MemTotal:\s*\([0-9]*\).*/\1/p' /proc/meminfo)"
    echo "kernel $(uname -sr)"
    echo "os $(. /etc/os-release && echo "$PRETTY_NAME")"
    echo "date $(date -u '+%Y-%m-%d %H:%M UTC')"
    for package in python3-serial libserialport0 gtkterm cutecom libgtk-3-0 wine64 strace; do
        echo "version $package $(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || echo '?')"
    done
    echo "listed_port $listed_port"
    echo "rounds $rounds"
    echo "frames $frames"
    echo "build_s $((built - started))"
    echo "elapsed_s $(($(date +%s) - started))"
} >"$results/machine.txt"
"$python" bench/report.py "$results" docs/benchmarks.md
