#!/usr/bin/env bash
# Installs what the tests need, builds every preset (Linux, 64- and 32-bit Windows, sanitizers)
# and runs every test: the Windows programs under Wine, the windows under Xvfb. Exits non-zero if
# anything failed.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/deps.sh test || exit 1

# Warnings are errors here, so a warning fails CI rather than piling up; the release build too,
# whose optimiser sees (and warns about) more than the others.
werror=-DKLEMMBIT_WERROR=ON
failed=()
for preset in linux windows windows32 sanitize release; do
    echo "== build $preset"
    if ! { cmake --preset "$preset" "$werror" >/dev/null && cmake --build --preset "$preset"; }; then
        failed+=("build $preset")
    fi
done

# The Linux tests drive the Windows build's programs too, so they must not be skipped here.
export KLEMMBIT_REQUIRE_WINE=1
# The rig (the real USB serial drivers in a guest kernel) fails rather than skips when it can't boot.
export KLEMMBIT_REQUIRE_RIG=1
for preset in windows windows32 linux sanitize; do
    echo "== test $preset"
    ctest --preset "$preset" --parallel 2 || failed+=("test $preset")
done

# The Debian package, the Windows zip and MSI and winget's manifests, built and checked as users
# get them (the MSI installed, upgraded and removed under Wine); the zip and the MSI hold the
# klemmbit.exe the Windows tests above ran.
echo "== release packages"
KLEMMBIT_WINDOWS_TESTED=1 bash scripts/release.sh || failed+=("release packages")

echo "== fuzz the port-name mapping"
bash scripts/fuzz.sh 30 || failed+=("fuzz")

if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "All builds and tests passed."
