#!/usr/bin/env bash
# Makes what users install and checks it: the Debian package from the release build, and around
# the Windows programs their tests ran, for the 64-bit build (build/windows) and the 32-bit one
# (build/windows32), each architecture's zip and installer (MSI), and winget's manifests for both
# (scripts/windows-release.sh). Installs what is missing first. Leaves all of them in
# build/release/dist/ and prints their names and sizes.
# Usage: release.sh [--unchecked OUT-DIR]
#   --unchecked OUT-DIR  makes the same files into OUT-DIR and stops before checking them
#                        (tests/packaging/check_signing.sh traces such a run)
#
# The Windows tests run here unless KLEMMBIT_WINDOWS_TESTED=1 says the caller has just run them
# on the same builds (scripts/test.sh does).
#
# The Windows programs and the MSIs are signed when KLEMMBIT_SIGN_CERT and KLEMMBIT_SIGN_KEY name
# a certificate and its key (KLEMMBIT_SIGN_PASS: the key's passphrase; see windows-release.sh);
# otherwise the release is unsigned and says so.
set -euo pipefail
# The passphrase leaves the environment before anything is started: it is handed to
# windows-release.sh alone, through a pipe, and from there to osslsigncode alone.
passphrase=${KLEMMBIT_SIGN_PASS:-}
unset KLEMMBIT_SIGN_PASS
cd "$(dirname "${BASH_SOURCE[0]}")/.."

dist=build/release/dist
check=yes
if [ "${1:-}" = --unchecked ] && [ $# -eq 2 ]; then
    dist=$2 check=
elif [ $# -ne 0 ]; then
    echo "usage: release.sh [--unchecked OUT-DIR]" >&2
    exit 2
fi

bash scripts/deps.sh test
version=$(sed -n 's/^project(klemmbit VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)

echo "== Linux release build and Debian package"
cmake --preset release >/dev/null
cmake --build --preset release
rm -rf "$dist"
mkdir -p "$dist"
dist=$(realpath "$dist")
(cd build/release && cpack -G DEB -D CPACK_OUTPUT_FILE_PREFIX="$dist" >/dev/null)

# The architectures released for Windows: architecture|preset|build. The 32-bit build is the
# preset's where the presets have it, else one configured by hand into build/windows32
# with an i686 mingw-w64 toolchain file (cmake -B build/windows32 -DCMAKE_TOOLCHAIN_FILE=...); without either
# there is no release.
echo "== Windows programs, zips, installers and winget manifests"
windows=("x64|windows|build/windows" "x86|windows32|build/windows32")
for row in "${windows[@]}"; do
    IFS='|' read -r arch preset build <<<"$row"
    has_preset=
    grep -q "\"name\": \"$preset\"" CMakePresets.json && has_preset=yes
    [ -z "$has_preset" ] || cmake --preset "$preset" >/dev/null
    [ -f "$build/CMakeCache.txt" ] || {
        echo "release: there is no $arch Windows build in $build, so its zip and MSI cannot be made; configure it first (cmake --preset $preset)" >&2
        exit 1
    }
    cmake --build "$build"
    if [ "${KLEMMBIT_WINDOWS_TESTED:-}" != 1 ]; then
        if [ -n "$has_preset" ]; then
            KLEMMBIT_REQUIRE_WINE=1 ctest --preset "$preset" --parallel 2
        else
            KLEMMBIT_REQUIRE_WINE=1 ctest --test-dir "$build" --output-on-failure --no-tests=error --parallel 2
        fi
    fi
done
KLEMMBIT_SIGN_PASS_FD=3 bash scripts/windows-release.sh "$dist" x64=build/windows x86=build/windows32 \
    3< <(printf '%s' "$passphrase")
passphrase=

if [ -n "$check" ]; then
    echo "== check them"
    objdump=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' build/windows/CMakeCache.txt)
    bash tests/packaging/check_release.sh "$dist" "$objdump" x64=build/windows x86=build/windows32
fi

echo
[ -n "$check" ] && echo "Release $version:" || echo "Release $version, not checked:"
for file in "$dist/klemmbit_${version}_amd64.deb" "$dist"/klemmbit-"$version"-windows-*.zip "$dist"/klemmbit-"$version"-windows-*.msi; do
    printf '  %-50s %8d bytes (%s KiB)\n' "$file" "$(stat -c %s "$file")" "$(($(stat -c %s "$file") / 1024))"
done
