#!/usr/bin/env bash
# Makes what users install and checks it: the Debian package from the release build, and around
# the Windows programs their tests ran the Windows zip, the installer (MSI) and winget's manifests
# for it (scripts/windows-release.sh). Installs what is missing first. Leaves all of them in
# build/release/dist/ and prints their names and sizes.
#
# The Windows tests run here unless KLEMMBIT_WINDOWS_TESTED=1 says the caller has just run them
# on the same build (scripts/test.sh does).
#
# The Windows programs and the MSI are signed when KLEMMBIT_SIGN_CERT and KLEMMBIT_SIGN_KEY name a
# certificate and its key (KLEMMBIT_SIGN_PASS: the key's passphrase; see windows-release.sh);
# otherwise the release is unsigned and says so.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/deps.sh test
version=$(sed -n 's/^project(klemmbit VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
dist=build/release/dist
deb=$dist/klemmbit_${version}_amd64.deb
zip=$dist/klemmbit-${version}-windows-x64.zip
msi=$dist/klemmbit-${version}-windows-x64.msi

echo "== Linux release build and Debian package"
cmake --preset release >/dev/null
cmake --build --preset release
rm -rf "$dist"
(cd build/release && cpack -G DEB >/dev/null)

echo "== Windows programs, zip, installer and winget manifests"
cmake --preset windows >/dev/null
cmake --build --preset windows
if [ "${KLEMMBIT_WINDOWS_TESTED:-}" != 1 ]; then
    KLEMMBIT_REQUIRE_WINE=1 ctest --preset windows --parallel 2
fi
bash scripts/windows-release.sh build/windows "$dist"

echo "== check them"
objdump=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' build/windows/CMakeCache.txt)
bash tests/packaging/check_release.sh "$deb" "$zip" build/windows/klemmbit.exe "$objdump" "$msi" "$dist/winget"

echo
echo "Release $version:"
for file in "$deb" "$zip" "$msi"; do
    printf '  %-50s %8d bytes (%s KiB)\n' "$file" "$(stat -c %s "$file")" "$(($(stat -c %s "$file") / 1024))"
done
