#!/usr/bin/env bash
# Checks what users install, as a packager and a user would meet it: the Debian package (its
# control fields, its files, lintian, the desktop file, metainfo and manual page validators, the
# program extracted from it starting on a real X server), each Windows zip (its files, line
# ends, and that its exes are the tested ones, with the version resource and only system
# imports), each Windows installer (its properties, and installed, upgraded and removed under
# Wine: check_msi.sh, the 64-bit one on 64-bit Windows, the 32-bit one on 64-bit and on 32-bit
# Windows), winget's manifests for them (check_winget.py) and the signing of the Windows files
# (check_signing.sh), and what release.sh decides about the Windows tests
# (check_release_script.sh). A signed program counts as the tested one when it is that one byte for
# byte once its signature is taken off (osslsigncode remove-signature); its signature is verified
# against KLEMMBIT_SIGN_CAFILE where that names the certificate's issuer.
#
# Usage: check_release.sh DIST-DIR OBJDUMP x64=BUILD-DIR x86=BUILD-DIR
#   DIST-DIR   what scripts/release.sh made: the .deb, the zips, the MSIs and winget/
#   BUILD-DIR  each architecture's Windows build, whose programs the tests ran
# Every section is one that must run: at the end it names those it ran, and fails for each it
# did not.
# Prints one line per check and exits non-zero if any failed.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

usage() { echo "usage: check_release.sh DIST-DIR OBJDUMP x64=BUILD-DIR x86=BUILD-DIR" >&2; exit 2; }
[ $# -ge 2 ] || usage
dist=$(realpath "$1")
objdump=$2
shift 2
declare -A builds
for given in "$@"; do
    [[ $given =~ ^(x64|x86)=(.+)$ ]] || usage
    builds[${BASH_REMATCH[1]}]=$(realpath "${BASH_REMATCH[2]}")
done

version=$(sed -n 's/^project(klemmbit VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
app_id=io.github.klemmbit.Klemmbit
deb=$dist/klemmbit_${version}_amd64.deb
winget=$dist/winget
# The sections that must run: the package, and for each Windows architecture its zip and MSI
# (the 32-bit MSI on 64-bit and on 32-bit Windows), the manifests and the signing.
required=(deb "zip x64" "zip x86" "msi x64 on win64" "msi x86 on win64" "msi x86 on win32" winget "release script" signing)
ran=()
section() { ran+=("$1"); echo "== $1: ${2:-}"; }

# ---- The table of expectations ----

# Control fields of the package: field, extended regular expression its value must match.
control_fields=(
    "Package|^klemmbit$"
    "Version|^${version//./\\.}$"
    "Architecture|^amd64$"
    "Section|^electronics$"
    "Priority|^optional$"
    "Depends|(^|, )libgtk-3-0 \(>= [0-9.]+\)"
    "Depends|(^|, )libc6 \(>= [0-9.]+\)"
    "Maintainer|^[^<]+ <[^@> ]+@[^@> ]+>$"
    "Homepage|^https://"
)

# Files the package installs.
deb_files=(
    usr/bin/klemmbit
    usr/bin/klemmbit-cli
    usr/share/man/man1/klemmbit-cli.1.gz
    usr/share/applications/$app_id.desktop
    usr/share/metainfo/$app_id.metainfo.xml
    usr/share/man/man1/klemmbit.1.gz
    usr/share/doc/klemmbit/copyright
    usr/share/doc/klemmbit/changelog.gz
    usr/share/icons/hicolor/scalable/apps/$app_id.svg
)
icon_sizes=(16 24 32 48 64 128 256)
for size in "${icon_sizes[@]}"; do deb_files+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"); done

# The zip: its files, which of them are texts with Windows line ends.
zip_files=(klemmbit.exe klemmbit-cli.exe LICENSE.txt LIESMICH.txt README.txt)
zip_texts=(LICENSE.txt LIESMICH.txt README.txt)

# The Windows version resource: key, value it must have.
version_strings=(
    "FileVersion|$version"
    "ProductVersion|$version"
    "ProductName|Klemmbit"
    "OriginalFilename|klemmbit.exe"
    "LegalCopyright|Copyright (c) the Klemmbit authors, MIT License"
)

# ---- Checking ----

failures=0
pass() { echo "ok    $*"; }
fail() { echo "FAIL  $*"; failures=$((failures + 1)); }
# expect DESCRIPTION COMMAND...: the command must succeed; its output is shown when it does not.
expect() {
    local what=$1 out
    shift
    if out=$("$@" 2>&1); then pass "$what"; else fail "$what"; sed 's/^/      /' <<<"$out"; fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

deb_section() {
section deb "$(basename "$deb")"
dpkg-deb -x "$deb" "$root" || { fail "cannot unpack $deb"; return; }
[ "$(basename "$deb")" = "klemmbit_${version}_amd64.deb" ] && pass "named after the version $version" ||
    fail "named after the version $version"
for row in "${control_fields[@]}"; do
    field=${row%%|*} pattern=${row#*|}
    value=$(dpkg-deb -f "$deb" "$field")
    grep -Eq "$pattern" <<<"$value" && pass "$field: $value ~ $pattern" || fail "$field: '$value' !~ $pattern"
done
for file in "${deb_files[@]}"; do
    [ -f "$root/$file" ] && pass "holds /$file" || fail "holds /$file"
done
for size in "${icon_sizes[@]}"; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
    [ -f "$png" ] || continue
    got=$(identify -format '%wx%h' "$png" 2>&1)
    [ "$got" = "${size}x${size}" ] && pass "icon ${size}x${size} is $got" || fail "icon ${size}x${size} is $got"
done

lint=$(lintian --display-level '>=warning' "$deb" 2>&1 | grep -v 'running with root privileges')
if grep -q '^E:' <<<"$lint"; then fail "lintian: no errors"; else pass "lintian: no errors"; fi
[ -n "$lint" ] && sed 's/^/      /' <<<"$lint"

expect "metainfo passes appstreamcli validate --no-net" \
    appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml"
expect "desktop file passes desktop-file-validate" desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
for page in klemmbit klemmbit-cli; do
    zcat "$root/usr/share/man/man1/$page.1.gz" >"$work/$page.1"
    expect "manual page $page(1) passes mandoc -T lint" mandoc -T lint -W warning "$work/$page.1"
    groff_out=$(LC_ALL=C.UTF-8 groff -ww -z -mandoc "$work/$page.1" 2>&1)
    [ -z "$groff_out" ] && pass "manual page $page(1) renders without groff warnings" || fail "groff -ww $page.1: $groff_out"
done
grep -q "^\.Os Klemmbit $version$" "$work/klemmbit-cli.1" && pass "manual page klemmbit-cli(1) names version $version" ||
    fail "manual page klemmbit-cli(1) names version $version"

grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$app_id.metainfo.xml" &&
    pass "metainfo names release $version" || fail "metainfo names release $version"
grep -q "^\.Os Klemmbit $version$" "$work/klemmbit.1" && pass "manual page names version $version" ||
    fail "manual page names version $version"
grep -q "^Icon=$app_id$" "$root/usr/share/applications/$app_id.desktop" && pass "desktop file names icon $app_id" ||
    fail "desktop file names icon $app_id"
zcat "$root/usr/share/doc/klemmbit/changelog.gz" | head -1 | grep -q "^klemmbit ($version) " &&
    pass "changelog starts at $version" || fail "changelog starts at $version"
copyright=$root/usr/share/doc/klemmbit/copyright
head -1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' &&
    pass "copyright is machine-readable" || fail "copyright is machine-readable"
# The licence paragraph, unindented, is LICENSE's text.
awk 'f { sub(/^ /, ""); if ($0 == ".") $0 = ""; print } /^License: MIT$/ { n++; if (n == 2) f = 1 }' "$copyright" \
    >"$work/licence"
tail -n +3 LICENSE | cmp -s - "$work/licence" && pass "copyright carries the text of LICENSE" ||
    fail "copyright carries the text of LICENSE"

# The program as installed: no display is exit code 1; on a display it maps its window, which
# the desktop file matches by WM_CLASS, and closing it is exit code 0.
env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/klemmbit" >/dev/null 2>&1
status=$?
[ $status -eq 1 ] && pass "without a display it exits with 1" || fail "without a display it exits with $status, not 1"
# The console program as installed: it names its version, and a bad command is exit code 2.
cli_version=$("$root/usr/bin/klemmbit-cli" --version 2>&1)
[ "$cli_version" = "klemmbit-cli $version" ] && pass "klemmbit-cli --version: $cli_version" ||
    fail "klemmbit-cli --version: '$cli_version'"
"$root/usr/bin/klemmbit-cli" -p ttyUSB0 blink >/dev/null 2>&1
status=$?
[ $status -eq 2 ] && pass "klemmbit-cli refuses an unknown command with 2" || fail "klemmbit-cli unknown command: $status, not 2"
cli_needs=$(objdump -p "$root/usr/bin/klemmbit-cli" | awk '/NEEDED/ { print $2 }' | tr '\n' ' ')
grep -Eq 'gtk|gdk|glib|X11' <<<"$cli_needs" && fail "klemmbit-cli links a GUI library: $cli_needs" ||
    pass "klemmbit-cli links no GUI library: $cli_needs"
cat >"$work/start.sh" <<'START'
program=$1
"$program" &
pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Klemmbit$' | head -1)
[ -n "$window" ] || { echo "no window"; kill $pid; exit 1; }
echo "state: $(xwininfo -id "$window" | awk '/Map State/ { print $3 }')"
echo "class: $(xprop -id "$window" WM_CLASS | cut -d= -f2)"
wmctrl -c Klemmbit
wait $pid
echo "exit: $?"
START
started=$(timeout 120 scripts/with-xvfb.sh bash "$work/start.sh" "$root/usr/bin/klemmbit" 2>&1)
wmclass=$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/$app_id.desktop")
for want in "state: IsViewable" "class: .*\"$wmclass\"$" "exit: 0"; do
    grep -q "^$want" <<<"$started" && pass "extracted program under Xvfb: $want" ||
        { fail "extracted program under Xvfb: $want"; sed 's/^/      /' <<<"$started"; }
done
}

# signed FILE: whether FILE carries an Authenticode signature
signed() { rm -f "$work/signature.der"; osslsigncode extract-signature -in "$1" -out "$work/signature.der" >/dev/null 2>&1; }
# unsigned_content FILE: the file less its signature, if it has one (its name printed)
unsigned_content() {
    if signed "$1"; then
        rm -f "$1.bare"
        osslsigncode remove-signature -in "$1" -out "$1.bare" >/dev/null 2>&1
        echo "$1.bare"
    else
        echo "$1"
    fi
}
# signature FILE NAME: says whether FILE is signed and, if so, checks that its signature verifies
signature() {
    if ! signed "$1"; then
        pass "$2 is unsigned (no certificate was handed in)"
    elif osslsigncode verify ${KLEMMBIT_SIGN_CAFILE:+-CAfile "$KLEMMBIT_SIGN_CAFILE"} -in "$1" >/dev/null 2>&1; then
        pass "$2 is signed, and the signature verifies"
    else
        fail "$2 is signed, but its signature does not verify${KLEMMBIT_SIGN_CAFILE:+ against $KLEMMBIT_SIGN_CAFILE}"
    fi
}
zip_section() {  # zip_section ARCH: the zip of that architecture
local arch=$1 build=${builds[$1]:-} zip=$dist/klemmbit-$version-windows-$1.zip zipdir=$work/zip-$1
section "zip $arch" "$(basename "$zip")"
[ -n "$build" ] || { fail "no $arch build given"; return; }
[ -f "$zip" ] || { fail "there is no $zip"; return; }
listed=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
wanted=$(printf '%s\n' "${zip_files[@]}" | sort | tr '\n' ' ')
[ "$listed" = "$wanted" ] && pass "holds $wanted" || fail "holds '$listed', not '$wanted'"
unzip -q -d "$zipdir" "$zip"
for text in "${zip_texts[@]}"; do
    [ -s "$zipdir/$text" ] && [ "$(LC_ALL=C grep -c -v $'\r$' "$zipdir/$text")" = 0 ] &&
        pass "$text has Windows line ends" || fail "$text has Windows line ends"
done
tr -d '\r' <"$zipdir/LICENSE.txt" | cmp -s - LICENSE && pass "LICENSE.txt is LICENSE" || fail "LICENSE.txt is LICENSE"
# The exes' machine: PE32+ x86-64 in the x64 zip, PE32 Intel 80386 in the x86 one.
machine=$([ "$arch" = x64 ] && echo 'pei-x86-64' || echo 'pei-i386')
for program in klemmbit.exe klemmbit-cli.exe; do
    format=$("$objdump" -f "$zipdir/$program" 2>&1 | sed -n 's/.*file format //p')
    [ "$format" = "$machine" ] && pass "$program is $machine" || fail "$program is '$format', not $machine"
done
for row in "klemmbit.exe|$build/klemmbit.exe|gui|GUI subsystem, system DLLs only, at most 64 KiB" \
    "klemmbit-cli.exe|$build/klemmbit-cli.exe|console|console subsystem, no window DLLs, at most 128 KiB"; do
    IFS='|' read -r program tested kind what <<<"$row"
    content=$(unsigned_content "$zipdir/$program")
    cmp -s "$content" "$tested" && pass "$program is the tested $tested" || fail "$program is the tested $tested"
    signature "$zipdir/$program" "$program"
    expect "$program: $what" bash tests/win32/check_executable.sh "$objdump" "$content" "$kind"
done
# The version resource's strings are UTF-16 key and value pairs, in that order.
if wrestool -x --raw --type=16 "$zipdir/klemmbit.exe" >"$zipdir/version.res" 2>/dev/null && [ -s "$zipdir/version.res" ]; then
    # The numbers Explorer sorts by: after the fixed block's signature FEEF04BD and its layout
    # version come FileVersion and ProductVersion, each as major.minor and patch.build, 16 bits
    # apiece, little-endian.
    IFS=. read -r major minor patch <<<"$version"
    word() { printf '%02x%02x%02x%02x' $(($2 & 255)) $(($2 >> 8)) $(($1 & 255)) $(($1 >> 8)); }
    numbers="$(word "$major" "$minor")$(word "$patch" 0)"
    fixed=$(od -An -v -tx1 "$zipdir/version.res" | tr -d ' \n' | grep -o 'bd04effe.\{8\}.\{32\}' | cut -c17-)
    [ "$fixed" = "$numbers$numbers" ] && pass "version resource numbers: $version.0" ||
        fail "version resource numbers: $fixed, not $numbers$numbers"
    strings -el -n 1 "$zipdir/version.res" >"$zipdir/version.txt"
    for row in "${version_strings[@]}"; do
        key=${row%%|*} value=${row#*|}
        got=$(awk -v key="$key" 'found { print; exit } $0 == key { found = 1 }' "$zipdir/version.txt")
        [ "$got" = "$value" ] && pass "version resource $key: $got" || fail "version resource $key: '$got', not '$value'"
    done
else
    fail "$arch klemmbit.exe has a version resource"
fi

}

msi_section() {  # msi_section ARCH: the MSI of that architecture, its tables and its files
local arch=$1 build=${builds[$1]:-} msi=$dist/klemmbit-$version-windows-$1.msi zipdir=$work/zip-$1
section "msi $arch" "$(basename "$msi")"
[ -f "$msi" ] || { fail "there is no $msi"; return 1; }
properties=$(msiinfo export "$msi" Property | tr -d '\r')
for row in "ProductVersion|^${version//./\\.}$" "ProductName|^Klemmbit$" "Manufacturer|^the Klemmbit authors$" \
    "UpgradeCode|^\{A9792523-E7C5-41F8-917B-B48CBF94DD03\}$" "ALLUSERS|^1$" "ARPPRODUCTICON|." "ProductCode|^\{[0-9A-F-]{36}\}$"; do
    field=${row%%|*} pattern=${row#*|}
    value=$(awk -F'\t' -v field="$field" '$1 == field { print $2 }' <<<"$properties")
    grep -Eq "$pattern" <<<"$value" && pass "$field: $value" || fail "$field: '$value' !~ $pattern"
done
signature "$msi" "the MSI"
# The programs inside it are the zip's.
msiextract -C "$work/msi-$arch" "$msi" >/dev/null
# msiextract names the folder after the MSI's Program Files of its architecture.
installed=$(dirname "$(find "$work/msi-$arch" -name klemmbit.exe | head -1)")
for program in "${zip_files[@]}"; do
    cmp -s "$installed/$program" "$zipdir/$program" && pass "the MSI's $program is the zip's" ||
        fail "the MSI's $program is not the zip's"
done
cp "$build/klemmbit.ico" "$zipdir/klemmbit.ico"
}
# msi_install ARCH WINEARCH: the MSI installed, upgraded and removed under Wine, on a display of
# its own
msi_install() {
    section "msi $1 on $2" "installed under Wine ($2)"
    local out failed
    out=$(timeout 900 scripts/with-xvfb.sh bash tests/packaging/check_msi.sh "$1" "$2" \
        "$dist/klemmbit-$version-windows-$1.msi" "$work/zip-$1" 2>&1)
    echo "$out"
    failed=$(grep -c '^FAIL' <<<"$out")
    [ "$failed" -gt 0 ] && failures=$((failures + failed))
    grep -q '^ok ' <<<"$out" || fail "check_msi.sh ran no check"
}

deb_section
for arch in x64 x86; do zip_section $arch; done
msi_section x64 && msi_install x64 win64
if msi_section x86; then
    msi_install x86 win64
    msi_install x86 win32
fi

section winget "winget's manifests"
msis=()
for arch in x64 x86; do msis+=("$arch=$dist/klemmbit-$version-windows-$arch.msi"); done
winget_out=$(python3 tests/packaging/check_winget.py "$winget" "$version" "${msis[@]}" 2>&1)
status=$?
echo "$winget_out"
[ $status -eq 0 ] || failures=$((failures + $(grep -c '^FAIL' <<<"$winget_out") + 1))

section "release script" "when release.sh runs the Windows tests"
script_out=$(bash tests/packaging/check_release_script.sh 2>&1)
status=$?
echo "$script_out"
[ $status -eq 0 ] || failures=$((failures + $(grep -c '^FAIL' <<<"$script_out") + 1))

section signing "windows-release.sh and release.sh with a throw-away certificate"
given=()
for arch in x64 x86; do [ -z "${builds[$arch]:-}" ] || given+=("$arch=${builds[$arch]}"); done
signing_out=$(bash tests/packaging/check_signing.sh "${given[@]}" 2>&1)
status=$?
echo "$signing_out"
[ $status -eq 0 ] || failures=$((failures + $(grep -c '^FAIL' <<<"$signing_out") + 1))

echo
echo "sections run: $(printf '%s, ' "${ran[@]}" | sed 's/, $//')"
for wanted in "${required[@]}"; do
    printf '%s\n' "${ran[@]}" | grep -qFx -- "$wanted" || fail "the section '$wanted' did not run"
done
if [ $failures -gt 0 ]; then
    echo "release check: $failures failed"
    exit 1
fi
echo "release check: all passed (${#ran[@]} sections)"
