#!/usr/bin/env bash
# Benchmarks Klemmbit and prints the tables; writes them, the machine and the method to
# docs/benchmarks.md. Installs what is missing and builds what it measures first: the `release`
# preset (what users install), the `windows` preset, the test preset's modem-line library and bench/.
#   frame cost     one all-on frame (34 line operations) on a pty: a C loop doing one ioctl per
#                  operation (the limit), Klemmbit's link code, klemmbit-cli whole, without and
#                  with --verify (8 status reads more), pyserial, libserialport
#   start-up       to the mapped window, CPU time at the map and to idle, peak memory, under Xvfb without GLX:
#                  Klemmbit, a bare GTK window, a GTK window with the same fifteen controls, GtkTerm, CuteCom
#   Windows        klemmbit.exe's size, imports and bytes by origin (link map); its start under
#                  wine64 against a Win32 window with the same fifteen controls, font and manifest
#                  (the floor) and a bare Win32 window
#   port listing   once the project has platform/ports/ports.h
#   the rig        per emulated chip under the guest kernel's real driver at 1 ms a request: a frame,
#                  check and a verified frame, and bench/check_floor making one check pass's requests
# Every comparison runs alternately (A B C, A B C, ...) for KLEMMBIT_BENCH_ROUNDS rounds (default 15).
# The machine's load is written down before and after each phase (results/load.txt).
# KLEMMBIT_BENCH_ONLY=windows runs the Windows part alone (klemmbit.exe's size and its start under
# Wine against its floors), into build/bench/results-windows, and prints that part of the report
# without writing docs/benchmarks.md, which only a full run writes.
# Nothing here is a test: it measures and prints.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
bench=$root/build/bench
only=${KLEMMBIT_BENCH_ONLY:-}
case $only in
"") results=$bench/results ;;
windows) results=$bench/results-windows ;;
rig) results=$bench/results ;;
*) echo "bench: KLEMMBIT_BENCH_ONLY=$only: only 'windows' and 'rig' are known" >&2; exit 2 ;;
esac

# The rig's rows: the real Linux drivers in a guest kernel on emulated chips (tests/rig/bench.py),
# with the linux preset's klemmbit-cli. KLEMMBIT_BENCH_ONLY=rig runs this part alone and puts its
# section into docs/benchmarks.md in place of the last one; a full run does it after the rest.
rig_bench() {
    bash scripts/deps.sh bench  # bench/ is built for the floor
    for attempt in 1 2 3; do
        cmake --preset linux >/dev/null && cmake --build --preset linux --target klemmbit-cli klemmbit_rig_board >/dev/null && break
        sleep 5
    done
    # The floor of one check pass, timed on each chip beside the check.
    cmake -S bench -B "$bench" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$bench" --target check_floor >/dev/null
    load rig before >>"$results/load.txt"
    KLEMMBIT_RIG_BENCH=1 KLEMMBIT_CHECK_FLOOR="$bench/check_floor" bash tests/rig/rig.sh build/linux "$results/rig"
    load rig after >>"$results/load.txt"
}
python=/usr/bin/python3  # Debian's Python, the one python3-serial belongs to
preload=$root/build/linux/tests/integration/libklemmbit_modem_lines.so
rounds=${KLEMMBIT_BENCH_ROUNDS:-15}
frames=10000
unset KLEMMBIT_LINE_LOG LD_PRELOAD  # the modem-line library logs nothing

# load PHASE before|after: a line for results/load.txt: /proc/loadavg's three run-queue averages
# (1, 5, 15 min) and the busy and total CPU jiffies of the whole machine from /proc/stat, this
# benchmark's own work included; the report takes the share of the cores busy between the two.
load() {
    echo "$1 $2 $(cut -d' ' -f1-3 /proc/loadavg) $(awk '/^cpu / { print $2 + $3 + $4 + $7 + $8 + $9, $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9 }' /proc/stat)"
}

# --- start-up, under Xvfb (called by this script through with-xvfb.sh) --------------------------
if [ "${1:-}" = --under-x ]; then
    xdpyinfo -queryExtensions | grep -c GLX | sed 's/^/glx_extensions /' >>"$results/machine.txt" || true
    # Each program with a private home, so none finds another's settings.
    export HOME=$results/home XDG_CONFIG_HOME=$results/home/.config XDG_CACHE_HOME=$results/home/.cache
    export XDG_RUNTIME_DIR=$results/home/run
    start() {  # start NAME: one start, one line "NAME map_ms .. cpu_ms .. vmhwm_kb .."
        case $1 in
        klemmbit) set -- klemmbit --smaps "$results/smaps-klemmbit.txt" -- build/release/klemmbit ;;
        bare) set -- bare -- "$bench/bare_window" ;;
        controls) set -- controls --smaps "$results/smaps-controls.txt" -- "$bench/controls_window" ;;
        # Given a fresh pty, GtkTerm finds no udev entry for it and starts with "No open port"
        # (a missing device would open an error dialog instead).
        gtkterm) set -- gtkterm -- "$bench/pty_run" gtkterm --port @PTY@ ;;
        cutecom) set -- cutecom -- cutecom ;;
        esac
        echo "$1 $("$bench/map_time" "${@:2}" 2>/dev/null || true)"
    }
    peers=(klemmbit bare controls gtkterm cutecom)
    if [ -z "$only" ]; then
        load start-up before >>"$results/load.txt"
        # One round that is not counted: first starts write settings and fill caches.
        for name in "${peers[@]}"; do start "$name" >/dev/null; done
        for round in $(seq 1 "$rounds"); do  # each line with its round: the report pairs them
            for name in "${peers[@]}"; do echo "$round $(start "$name")"; done
        done >"$results/startup.txt"
        load start-up after >>"$results/load.txt"
    fi

    # Wine: the prefix is set up beforehand (wine-run.sh, outside the timing) and its wineserver
    # kept running; then each program is started by wine64 itself. Remade when wine-run.sh changes.
    export WINEPREFIX=$bench/wineprefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    stamp=$(sha256sum scripts/wine-run.sh | cut -d' ' -f1)
    if [ "$(cat "$WINEPREFIX.made-by" 2>/dev/null)" != "$stamp" ]; then
        rm -rf "$WINEPREFIX" && echo "$stamp" >"$WINEPREFIX.made-by"
    fi
    KLEMMBIT_WINEPREFIX=$WINEPREFIX bash scripts/wine-run.sh wineboot >/dev/null 2>&1 || true
    wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
    wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
    "$wineserver" -w 2>/dev/null || true  # the server wineboot left behind ends first
    "$wineserver" -p
    load Wine before >>"$results/load.txt"
    # win32_controls+dlls: the floor loading the DLLs that klemmbit.exe mapped in round 0 and the
    # floor did not, which tells their cost from the rest of klemmbit.exe's own.
    dlls() { sed -n 's|.*/\([^/]*\.dll\)$|\1|p' "$1" | sort -u; }
    extra_dlls=()
    for round in $(seq 0 "$rounds"); do  # round 0 brings Wine's own services up: not counted
        for name in klemmbit.exe win32_controls.exe win32_controls+dlls win32_window.exe; do
            exe=$bench/$name smaps=() args=()
            case $name in
            klemmbit.exe) exe=build/windows/klemmbit.exe ;;
            win32_controls+dlls) exe=$bench/win32_controls.exe args=("${extra_dlls[@]}") ;;
            esac
            # What the program and its floor have resident, by mapping (the last round's).
            case $name in klemmbit.exe | win32_controls.exe) smaps=(--smaps "$results/smaps-$name.txt") ;; esac
            # Held 3 s: a Wine program takes longer than 0.5 s to fall idle after its map.
            line="$round $name $("$bench/map_time" --hold 3000 "${smaps[@]}" -- "$wine" "$exe" "${args[@]}" 2>/dev/null || true)"
            [ "$round" -eq 0 ] || echo "$line"
        done
        if [ "$round" -eq 0 ]; then
            mapfile -t extra_dlls < <(comm -23 <(dlls "$results/smaps-klemmbit.exe.txt") \
                <(dlls "$results/smaps-win32_controls.exe.txt"))
            echo "${extra_dlls[*]}" >"$results/wine-dlls.txt"
        fi
    done >"$results/wine.txt"
    load Wine after >>"$results/load.txt"
    "$wineserver" -k 2>/dev/null || true
    exit 0
fi

started=$(date +%s)
build_load_before=$(load build before)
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
if [ "$only" = rig ]; then
    mkdir -p "$results"
    rig_bench
    "$python" bench/rig_report.py "$results/rig/bench.tsv" docs/benchmarks.md "$(date -u '+%Y-%m-%d %H:%M UTC')"
    "$python" bench/rig_readme.py "$results/rig/bench.tsv" "$results/load.txt" "$(date -u '+%Y-%m-%d %H:%M UTC')" README.md
    exit 0
fi
echo "== build"
[ -n "$only" ] || build linux klemmbit_modem_lines
[ -n "$only" ] || build release all  # all: what is installed, measured below
build windows klemmbit
cmake -S bench -B "$bench" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$bench" >/dev/null
# The Win32 floor: the compiler and flags of the Windows program.
windows_cc=$(sed -n 's/^CMAKE_C_COMPILER:[A-Z]*=//p' build/windows/CMakeCache.txt)
"$windows_cc" -Os -s -mwindows -static -ffunction-sections -fdata-sections -Wl,--gc-sections -flto \
    bench/win32_window.c -o "$bench/win32_window.exe"
# The floor with the fifteen controls: the same, with the program's manifest (the resource the
# Windows build compiles from resources/klemmbit.manifest.in) and no C++ runtime.
windows_cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build/windows/CMakeCache.txt)
windres=$(sed -n 's/^CMAKE_RC_COMPILER:[A-Z]*=//p' build/windows/CMakeCache.txt)
printf '#include <winuser.h>\nCREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST "%s"\n' "$root/build/windows/klemmbit.manifest" \
    >"$bench/win32_controls.rc"
"$windres" -O coff "$bench/win32_controls.rc" -o "$bench/win32_controls.res"
"$windows_cxx" -std=c++20 -Os -s -mwindows -static -fno-exceptions -fno-rtti -ffunction-sections -fdata-sections \
    -Wl,--gc-sections -flto -DWIN32_LEAN_AND_MEAN -DNOMINMAX -I"$root" bench/win32_controls_window.cpp \
    "$bench/win32_controls.res" -lcomctl32 -o "$bench/win32_controls.exe"
rm -f "$bench/list_ports"
if [ -f platform/ports/ports.h ] && ! cmake --build "$bench" --target list_ports >"$bench/list_ports.log" 2>&1; then
    echo "bench: bench/list_ports.cpp does not build yet (see $bench/list_ports.log)" >&2
fi
built=$(date +%s)

rm -rf "$results"
mkdir -p "$results/home/.config" "$results/home/run"
chmod 700 "$results/home/run"
{ echo "$build_load_before" && load build after; } >"$results/load.txt"

if [ -z "$only" ]; then

# --- what is installed ----------------------------------------------------------------------------
# The release build installed, stripped as a package installs it: the program and all its files.
cmake --install build/release --prefix "$results/installed" --strip >/dev/null
{
    echo "program $(stat -c %s "$results/installed/bin/klemmbit")"
    echo "all $(find "$results/installed" -type f -printf '%s\n' | awk '{ sum += $1 } END { print sum }')"
    echo "files $(find "$results/installed" -type f | wc -l)"
    readelf -d "$results/installed/bin/klemmbit" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/needed \1/p'
} >"$results/installed.txt"

# --- frame cost -----------------------------------------------------------------------------------
# libserialport opens only ports that sysfs lists under /sys/class/tty, and a pty is not there. So
# in a private mount namespace (this process only) the pty is bound over a listed port's device
# node, and libserialport opens that name and gets the pty; the real port is never opened.
listed_port=
for candidate in /sys/class/tty/ttyS* /sys/class/tty/*; do
    name=${candidate##*/}
    if [ -e "$candidate" ] && [ -c "/dev/$name" ]; then listed_port=$name; break; fi
done
on_pty() {  # on_pty PROGRAM COUNT WRAPPER...: PROGRAM's frames on a fresh pty, under WRAPPER
    local program=$1 count=$2
    shift 2
    case $program in
    limit | limit_alone) "$bench/pty_run" --cpu "$@" "$bench/limit_frames" @PTY@ "$count" ;;
    klemmbit) "$bench/pty_run" --cpu "$@" "$bench/link_frames" @PTY@ "$count" ;;
    cli) "$bench/pty_run" --cpu "$@" bash bench/cli_frames.sh "$bench/klemmbit/klemmbit-cli" @PTY@ "$count" ;;
    cli_verify)  # each frame read back; the test board's register answers on CTS
        "$bench/pty_run" --cpu "$@" bash bench/cli_frames.sh "$bench/klemmbit/klemmbit-cli" @PTY@ "$count" --verify ;;
    pyserial) "$bench/pty_run" --cpu "$@" "$python" bench/pyserial_frames.py @PTY@ "$count" ;;
    serialport)
        "$bench/pty_run" --cpu unshare --mount sh -c 'mount --bind "$1" "/dev/$2" && shift 2 && exec "$@"' \
            sh @PTY@ "$listed_port" "$@" "$bench/serialport_frames" "/dev/$listed_port" "$count" ;;
    esac
}
frame_programs=(limit klemmbit cli cli_verify pyserial serialport)
echo "== frame cost: $frames frames, $rounds rounds"
load frame-cost before >>"$results/load.txt"
for round in $(seq 1 "$rounds"); do
    # limit_alone: the limit without the modem-line library, to tell the library's own cost.
    for program in limit_alone "${frame_programs[@]}"; do
        wrapper=(env LD_PRELOAD="$preload")
        [ "$program" != limit_alone ] || wrapper=(env)
        for count in "$frames" 0; do  # CPU time of the run minus that of a run without frames
            echo "$round $program $count $(on_pty "$program" "$count" "${wrapper[@]}" 2>&1 | tr '\n' ' ')"
        done
    done
done >"$results/frames.txt"
load frame-cost after >>"$results/load.txt"
echo "== frame cost: syscalls"
for program in "${frame_programs[@]}"; do
    for count in 1000 0; do
        on_pty "$program" "$count" strace -f -c -o "$results/strace-$program-$count.txt" -E LD_PRELOAD="$preload" \
            >/dev/null 2>&1 || true
    done
    for count in 1 0; do  # which requests make up one frame
        on_pty "$program" "$count" strace -f -e trace=ioctl -o "$results/ioctls-$program-$count.txt" \
            -E LD_PRELOAD="$preload" >/dev/null 2>&1 || true
    done
done

# --- port listing ---------------------------------------------------------------------------------
# In a private mount namespace with a pty bound over every /dev/ttyS* node, so that whatever the
# listing opens, it never opens this machine's real built-in ports.
if [ -x "$bench/list_ports" ]; then
    echo "== port listing, $rounds rounds"
    load port-listing before >>"$results/load.txt"
    for _ in $(seq 1 "$rounds"); do
        "$bench/pty_run" unshare --mount sh -c 'for node in /dev/ttyS*; do mount --bind "$1" "$node"; done
            exec "$2" 200' sh @PTY@ "$bench/list_ports" 2>&1 | tr '\n' ' '
        echo
    done >"$results/ports.txt"
    load port-listing after >>"$results/load.txt"
fi

fi  # the Linux parts

# --- the Windows program --------------------------------------------------------------------------
{
    echo "size $(stat -c %s build/windows/klemmbit.exe)"
    echo "floor_size $(stat -c %s "$bench/win32_window.exe")"
    echo "controls_floor_size $(stat -c %s "$bench/win32_controls.exe")"
    x86_64-w64-mingw32-objdump -p build/windows/klemmbit.exe | sed -n 's/^\s*DLL Name: /dll /p'
} >"$results/windows-exe.txt"
cp build/windows/klemmbit.map "$results/klemmbit.map"
cp build/windows/klemmbit.exe "$results/klemmbit.exe"  # its resources are read from the file

# --- start-up under one Xvfb without GLX ----------------------------------------------------------
printf '[default]\nport = /dev/ttyS0\nspeed = 9600\nbits = 8\nstopbits = 1\nparity = none\nflow = none\nfont = "Monospace 12"\n' \
    >"$results/home/.config/.gtktermrc"  # GtkTerm's settings, so it shows no first-run dialog
{
    echo "cpu $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)"
    echo "cores $(nproc)"
    echo "memory_kb $(sed -n 's/^MemTotal:\s*\([0-9]*\).*/\1/p' /proc/meminfo)"
    echo "kernel $(uname -sr)"
    echo "os $(. /etc/os-release && echo "$PRETTY_NAME")"
    echo "date $(date -u '+%Y-%m-%d %H:%M UTC')"
    for package in python3-serial libserialport0 gtkterm cutecom libgtk-3-0 wine64 strace xvfb; do
        echo "version $package $(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || echo '?')"
    done
    echo "windows_compiler $("$windows_cc" --version | head -1)"
    echo "listed_port ${listed_port:-}"
    echo "rounds $rounds"
    echo "frames $frames"
} >"$results/machine.txt"
echo "== start-up, $rounds rounds; Wine"
KLEMMBIT_XVFB_ARGS="-extension GLX" bash scripts/with-xvfb.sh bash "$root/scripts/bench.sh" --under-x

echo "== the rig"
if rig_bench; then
    "$python" bench/rig_readme.py "$results/rig/bench.tsv" "$results/load.txt" "$(date -u '+%Y-%m-%d %H:%M UTC')" README.md
else
    echo "bench: the rig did not run" >&2
fi

echo "build_s $((built - started))" >>"$results/machine.txt"
echo "elapsed_s $(($(date +%s) - started))" >>"$results/machine.txt"
if [ -n "$only" ]; then
    "$python" bench/report.py --only windows "$results"
else
    "$python" bench/report.py "$results" docs/benchmarks.md
fi
