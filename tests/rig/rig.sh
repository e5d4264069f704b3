#!/usr/bin/env bash
# Boots the installed Debian kernel under QEMU with the host's root read-only over 9p, runs the
# rig's cases (tests/rig/guest.py) on emulated USB serial chips served to the real Linux drivers,
# and leaves their results in OUT/results.tsv (chip, case, PASS|FAIL, detail), which
# tests/rig/result.sh turns into one ctest result per chip.
#   usage: rig.sh BUILD_DIR OUT_DIR [CASE_FILTER]   (CASE_FILTER: words like ft232r, check, cp2102/frames)
# With KLEMMBIT_RIG_BENCH=1 it runs tests/rig/bench.py instead and leaves OUT/bench.tsv; it times
# KLEMMBIT_CHECK_FLOOR (bench/check_floor, built by scripts/bench.sh) beside klemmbit-cli.
# Without QEMU, a kernel or its modules it says which is missing and exits 77 (skipped), or 1 when
# KLEMMBIT_REQUIRE_RIG=1 (CI): the rig is never skipped silently there.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(realpath "$1")
out=$(realpath -m "$2")
filter=${3:-${KLEMMBIT_RIG_CASES:-}}
mkdir -p "$out"
rm -f "$out/results.tsv"

missing() {
    echo "rig: $1" >&2
    printf 'rig\tboot\tSKIP\t%s\n' "$1" > "$out/results.tsv"
    if [ "${KLEMMBIT_REQUIRE_RIG:-}" = 1 ]; then
        echo "rig: KLEMMBIT_REQUIRE_RIG=1, so the rig fails rather than being skipped (bash scripts/deps.sh test installs it)" >&2
        exit 1
    fi
    exit 77
}

command -v qemu-system-x86_64 >/dev/null || missing "qemu-system-x86_64 is not installed (Debian package qemu-system-x86)"
kver=$(ls /lib/modules 2>/dev/null | sort -V | while read -r k; do [ -e "/boot/vmlinuz-$k" ] && echo "$k"; done | tail -n 1)
[ -n "$kver" ] || missing "no kernel with its modules under /boot and /lib/modules (Debian package linux-image-amd64)"
[ -r "/boot/vmlinuz-$kver" ] || missing "the kernel /boot/vmlinuz-$kver is not readable"
command -v busybox >/dev/null || missing "busybox is not installed (Debian package busybox-static)"
boot_mods="netfs fscache 9pnet virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci 9pnet_virtio 9p"
for m in $boot_mods vhci-hcd ftdi_sio cp210x ch341 pl2303 cdc_acm; do
    modinfo -k "$kver" -n "$m" >/dev/null 2>&1 || missing "kernel $kver has no module $m"
done
[ -x "$build/klemmbit-cli" ] || missing "no klemmbit-cli in $build (build it first)"
board_lib=$(find "$build" -name libklemmbit_rig_board.so -print -quit)
[ -n "$board_lib" ] || missing "no libklemmbit_rig_board.so in $build (build it first)"

top=$(cd "$here/../.." && pwd)
case "$build" in "$top"/*) ;; /tmp/*) missing "the build folder $build lies under /tmp outside the source tree $top, which the guest's /tmp hides" ;; esac

# klemmbit-cli.exe under Wine in the guest (its case "wine/ft232r"): the Windows build's program, and
# a Wine prefix made here on the host once (a wineboot under TCG takes far longer), with COM7 mapped
# to /run/klemmbit-com7, which the case points at the tty the driver made. What is missing the case
# says in the guest: a skip, or a failure with KLEMMBIT_REQUIRE_RIG=1.
windows_cli=${KLEMMBIT_RIG_WINDOWS_CLI:-$top/build/windows/klemmbit-cli.exe}
wineprefix=$build/rig-wineprefix  # in the build folder: the guest sees it at the same path
wants_wine=
[ -n "$filter" ] || wants_wine=1
for word in ${filter//,/ }; do [[ wine/ft232r == *"$word"* ]] && wants_wine=1; done
if [ -n "$wants_wine" ] && [ -f "$windows_cli" ] && [ ! -f "$wineprefix/.klemmbit-rig" ]; then
    started=$(date +%s)
    rm -rf "$wineprefix"
    wine_run() { KLEMMBIT_WINEPREFIX=$wineprefix bash "$top/scripts/wine-run.sh" "$@"; }
    if wine_run reg add 'HKLM\Software\Wine\Ports' /v COM7 /d /run/klemmbit-com7 /f >/dev/null 2>&1 &&
        wine_run --wineserver -w && wine_run --dosdevice com7 /run/klemmbit-com7; then
        touch "$wineprefix/.klemmbit-rig"
        echo "rig: made the Wine prefix $wineprefix in $(( $(date +%s) - started )) s"
    else
        echo "rig: could not make the Wine prefix $wineprefix" >&2
        rm -rf "$wineprefix"
    fi
fi
work=$(mktemp -d "$out/boot.XXXXXX")
job=$(mktemp -d "$out/job.XXXXXX")
trap 'rm -rf "$work" "$work.cpio.gz"' EXIT

# The initramfs: busybox, the modules the 9p root needs, and an init that chroots into the host's
# root with /run, /run/lock and the job folder (as /tmp) writable.
ir=$work/ir
mkdir -p "$ir/bin" "$ir/mods" "$ir/host" "$ir/proc" "$ir/sys" "$ir/dev"
cp "$(command -v busybox)" "$ir/bin/"
for a in sh mount insmod chroot mkdir poweroff sync; do ln -s busybox "$ir/bin/$a"; done
for m in $boot_mods; do
    f=$(modinfo -k "$kver" -n "$m")
    case $f in *.xz) xz -dc "$f" ;; *.zst) zstd -dqc "$f" ;; *) cat "$f" ;; esac > "$ir/mods/$m.ko"
done
cat > "$ir/init" <<INIT
#!/bin/sh
mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev
for m in $boot_mods; do insmod /mods/\$m.ko; done
mount -t 9p -o trans=virtio,version=9p2000.L,ro host /host || echo "rig: the host's root did not mount over 9p"
mount -t proc proc /host/proc; mount -t sysfs sys /host/sys; mount -t devtmpfs dev /host/dev
mkdir -p /host/dev/pts; mount -t devpts devpts /host/dev/pts; mount -t tmpfs run /host/run; mkdir -p /host/run/lock
# The job folder becomes /tmp; a source tree that lies under the host's /tmp (a clone made with
# mktemp, as CI's may be) is bound back to its own path inside it, so every path stays as it is.
case "$top" in /tmp/*) mkdir -p /host/run/tree && mount -o bind "/host$top" /host/run/tree ;; esac
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 job /host/tmp
case "$top" in /tmp/*) mkdir -p "/host$top" && mount -o bind /host/run/tree "/host$top" ;; esac
chroot /host /bin/sh /tmp/guest-job
sync
echo o > /proc/sysrq-trigger
sleep 10
INIT
chmod +x "$ir/init"
(cd "$ir" && find . | cpio -o -H newc 2>/dev/null | gzip -1) > "$work.cpio.gz"

# The emulated chips must answer within the drivers' own time-outs (pl2303 gives a control request
# 100 ms), so the guest runs ahead of other work on the machine where it may (as root).
priority=()
[ "$(id -u)" -eq 0 ] && priority=(nice -n -5)
boot() { # ACCEL JOB TIMEOUT
    "${priority[@]}" timeout "$3" qemu-system-x86_64 -accel "$1" -cpu max,smap=off -m 2048 -smp 8 -nographic -no-reboot \
        -kernel "/boot/vmlinuz-$kver" -initrd "$work.cpio.gz" -append "console=ttyS0 quiet panic=-1" \
        -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
        -virtfs local,path="$2",mount_tag=job,security_model=none > "$2/console.log" 2>&1 || true
}

# KVM only where a short trial boot reaches its job; TCG otherwise.
accel=tcg
if [ -w /dev/kvm ] && [ "${KLEMMBIT_RIG_ACCEL:-}" != tcg ]; then
    trial=$(mktemp -d "$out/trial.XXXXXX")
    printf '#!/bin/sh\necho up > /tmp/up\n' > "$trial/guest-job"
    boot kvm "$trial" 12
    [ -s "$trial/up" ] && accel=kvm
    rm -rf "$trial"
fi

cat > "$job/guest-job" <<JOB
#!/bin/sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp LANG=C.UTF-8 PYTHONDONTWRITEBYTECODE=1
export KLEMMBIT_CLI="$build/klemmbit-cli" KLEMMBIT_RIG_BOARD_LIB="$board_lib" KLEMMBIT_BUILD="$build"
export KLEMMBIT_RIG_CASES="$filter" KLEMMBIT_RIG_RUNS="${KLEMMBIT_RIG_RUNS:-5}" KLEMMBIT_REQUIRE_RIG="${KLEMMBIT_REQUIRE_RIG:-}"
export KLEMMBIT_CHECK_FLOOR="${KLEMMBIT_CHECK_FLOOR:-}"
export KLEMMBIT_WINDOWS_CLI="$windows_cli" KLEMMBIT_RIG_WINEPREFIX="$wineprefix"
for m in vhci-hcd ftdi_sio cp210x ch341 pl2303 cdc_acm; do modprobe \$m || echo "rig: modprobe \$m failed" >> /tmp/guest.log; done
uname -r > /tmp/kernel
# X's sockets want a file system that has them (the job folder is 9p)
mkdir -p /tmp/.X11-unix && mount -t tmpfs x11 /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
if [ "${KLEMMBIT_RIG_BENCH:-}" = 1 ]; then
    python3 "$here/bench.py" /tmp/bench.tsv >> /tmp/guest.log 2>&1
else
    python3 "$here/guest.py" /tmp/results.tsv >> /tmp/guest.log 2>&1
fi
echo \$? > /tmp/guest.rc
JOB
chmod +x "$job/guest-job"
started=$(date +%s)
limit=1200
[ "${KLEMMBIT_RIG_BENCH:-}" = 1 ] && limit=3600  # the benchmark: 25 runs a chip, one chip at a time
boot "$accel" "$job" "${KLEMMBIT_RIG_TIMEOUT:-$limit}"
echo "rig: guest ($accel, kernel $kver) ran $(( $(date +%s) - started )) s"

cp "$job/console.log" "$out/console.log"
[ -f "$job/guest.log" ] && cp "$job/guest.log" "$out/guest.log"
if [ ! -s "$job/results.tsv" ] || ! grep -q $'^rig\tdone' "$job/results.tsv"; then
    echo "rig: the guest did not finish its cases; its console and log end with:" >&2
    tail -n 20 "$job/console.log" >&2 || true
    tail -n 30 "$job/guest.log" >&2 || true
    [ -f "$job/results.tsv" ] && cp "$job/results.tsv" "$out/results.tsv"
    exit 1
fi
cp "$job/results.tsv" "$out/results.tsv"
[ -f "$job/bench.tsv" ] && cp "$job/bench.tsv" "$out/bench.tsv"
cp -r "$job"/logs "$out/" 2>/dev/null || true
rm -rf "$job"
grep -c $'\tPASS\t' "$out/results.tsv" | sed 's/^/rig: passed /'
grep $'\tFAIL\t' "$out/results.tsv" || true
