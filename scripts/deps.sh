#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages that are missing, for building and running ("run") or for
# building everything and running every test ("test"), or for that and the benchmarks' peers
# ("bench"). Uses sudo when not root.
set -euo pipefail

run_packages=(g++ cmake ninja-build pkg-config libgtk-3-dev
    librsvg2-bin imagemagick        # the icons are rendered from their sources at build time
)
test_packages=("${run_packages[@]}"
    googletest                      # built from source for both platforms
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine wine64 fonts-wine          # the Windows programs and their tests
    icoutils pngquant zopfli        # pack the Windows icon
    strace                          # counts syscalls per line operation
    valgrind clang libclang-rt-dev  # memcheck over the native tests; libFuzzer
    dpkg-dev lintian appstream desktop-file-utils mandoc groff-base unzip  # the release packages, checked
    xvfb xauth openbox wmctrl x11-utils xdotool  # real windows, clicks and screenshots
    dbus at-spi2-core python3-pyatspi  # reading the window as a screen reader does
    xclip                           # reads what a test copied out of an entry
    libc-l10n                       # the system's error texts in German, for the message in the user's language
    util-linux mount                # a private mount namespace for tests that show a sysfs of their own
    sigrok-cli                      # reads the console program's waveforms back, as a third party would
    libxml2-utils                   # xmllint: the JUnit reports checked against the format's schema
    wixl msitools                   # the Windows installer (MSI), built and read back
    osslsigncode openssl            # Authenticode signing; a throw-away certificate in the tests
    python3-yaml                    # the winget manifests, parsed
)

bench_packages=("${test_packages[@]}"
    python3 python3-serial libserialport-dev gtkterm cutecom  # the peers measured against; the report
    util-linux mount                                  # unshare and a bind mount for libserialport
)

case "${1:-}" in
run) wanted=("${run_packages[@]}") ;;
test) wanted=("${test_packages[@]}") ;;
bench) wanted=("${bench_packages[@]}") ;;
*) echo "usage: deps.sh run|test|bench" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo=sudo
fi
echo "deps: installing ${missing[*]}"
# Waits for another apt run on the machine to finish rather than failing on its lock.
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
