#!/usr/bin/env bash
# Makes the released Windows files from Windows builds whose programs have been tested, one zip
# and one MSI for each architecture (x64: the 64-bit build, x86: the 32-bit one):
#   klemmbit-VERSION-windows-ARCH.zip   the programs and their texts, for a single PC
#   klemmbit-VERSION-windows-ARCH.msi   the installer, for PCs that someone else manages
#   winget/manifests/...                winget's manifests, one installer entry for each MSI
# Usage: windows-release.sh OUT-DIR ARCH=BUILD-DIR...   (for example x64=build/windows)
#
# Signing: with KLEMMBIT_SIGN_CERT (the certificate chain, PEM or DER) and KLEMMBIT_SIGN_KEY (its
# private key) both set, klemmbit.exe and klemmbit-cli.exe are signed before they go into the zip
# and the MSI, and the MSI after it is built (Authenticode, SHA-256). The key's passphrase, if it
# has one, comes from the file descriptor KLEMMBIT_SIGN_PASS_FD names (scripts/release.sh hands
# it on so), or else from KLEMMBIT_SIGN_PASS, which is taken out of the environment at once:
# osslsigncode reads it from a pipe, so it is on no command line, in no file and in no other
# program's environment. KLEMMBIT_SIGN_TIMESTAMP may name a time-stamping server's URL, so
# signatures stay valid once the certificate has expired. Without a certificate the files are
# unsigned, and this says so.
set -euo pipefail
# The passphrase is kept in this shell only: no program started from here inherits it.
passphrase=${KLEMMBIT_SIGN_PASS:-}
unset KLEMMBIT_SIGN_PASS
if [ -n "${KLEMMBIT_SIGN_PASS_FD:-}" ]; then
    [[ $KLEMMBIT_SIGN_PASS_FD =~ ^[0-9]+$ ]] || { echo "windows-release: KLEMMBIT_SIGN_PASS_FD is no file descriptor" >&2; exit 2; }
    IFS= read -r -d '' passphrase <&"$KLEMMBIT_SIGN_PASS_FD" || true  # read, the shell's own, to the end
    eval "exec $KLEMMBIT_SIGN_PASS_FD<&-"
    unset KLEMMBIT_SIGN_PASS_FD
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage() { echo "usage: windows-release.sh OUT-DIR ARCH=BUILD-DIR... (ARCH x64 or x86)" >&2; exit 2; }
[ $# -ge 2 ] || usage
out=$(realpath -m "$1")
shift
declare -A builds
archs=()
for given in "$@"; do
    [[ $given =~ ^(x64|x86)=(.+)$ ]] || usage
    [ -z "${builds[${BASH_REMATCH[1]}]:-}" ] || usage
    archs+=("${BASH_REMATCH[1]}")
    builds[${BASH_REMATCH[1]}]=$(realpath "${BASH_REMATCH[2]}")
done

# version, release_date, homepage, texts, icon: written by cmake/packaging.cmake; the same
# version in every build.
declare -A info
while IFS='=' read -r key value; do info[$key]=$value; done <"${builds[${archs[0]}]}/windows-release.txt"
version=${info[version]}
for arch in "${archs[@]}"; do
    other=$(sed -n 's/^version=//p' "${builds[$arch]}/windows-release.txt")
    [ "$other" = "$version" ] || { echo "windows-release: ${builds[$arch]} is version $other, not $version" >&2; exit 1; }
done
upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9A-F-]*\)".*/{\1}/p' "$here/packaging/klemmbit.wxs")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

signing=
if [ -n "${KLEMMBIT_SIGN_CERT:-}" ] || [ -n "${KLEMMBIT_SIGN_KEY:-}" ]; then
    [ -r "${KLEMMBIT_SIGN_CERT:-}" ] && [ -r "${KLEMMBIT_SIGN_KEY:-}" ] || {
        echo "windows-release: KLEMMBIT_SIGN_CERT and KLEMMBIT_SIGN_KEY must both name readable files" >&2
        exit 1
    }
    signing=yes
    echo "Signing with the certificate $(openssl x509 -noout -subject -in "$KLEMMBIT_SIGN_CERT" 2>/dev/null ||
        openssl x509 -noout -subject -inform DER -in "$KLEMMBIT_SIGN_CERT")"
else
    echo "UNSIGNED: no KLEMMBIT_SIGN_CERT and KLEMMBIT_SIGN_KEY given, so the programs and the MSIs carry no signature"
fi
sign() {  # sign FILE DESCRIPTION: FILE replaced by its signed copy
    local args=(-certs "$KLEMMBIT_SIGN_CERT" -key "$KLEMMBIT_SIGN_KEY" -h sha256 -n "$2" -i "${info[homepage]}")
    [ -z "${KLEMMBIT_SIGN_TIMESTAMP:-}" ] || args+=(-ts "$KLEMMBIT_SIGN_TIMESTAMP")
    if [ -n "$passphrase" ]; then
        # printf is the shell's own: the passphrase never is an argument of a process.
        osslsigncode sign "${args[@]}" -readpass <(printf '%s' "$passphrase") -in "$1" -out "$1.signed" >/dev/null
    else
        osslsigncode sign "${args[@]}" -in "$1" -out "$1.signed" >/dev/null
    fi
    mv "$1.signed" "$1"
    echo "  signed $(basename "$1")"
}
release() {  # release ARCH: the zip and the MSI of that architecture's build
    local arch=$1 build=${builds[$1]} name=klemmbit-$version-windows-$1 stage=$work/$1
    mkdir -p "$stage"
    cp "$build/klemmbit.exe" "$build/klemmbit-cli.exe" "${info[icon]}" "$stage/"
    local texts
    texts=$(sed -n 's/^texts=//p' "$build/windows-release.txt")
    cp "$texts/LICENSE.txt" "$texts/LIESMICH.txt" "$texts/README.txt" "$stage/"
    if [ -n "$signing" ]; then
        sign "$stage/klemmbit.exe" "Klemmbit"
        sign "$stage/klemmbit-cli.exe" "Klemmbit (Konsole)"
    fi

    # The zip as cmake/packaging.cmake packs it: the same files, names and dates.
    rm -f "$out/$name.zip"
    (cd "$stage" && cmake -E tar cf "$out/$name.zip" --format=zip --mtime="${info[release_date]}" \
        klemmbit.exe klemmbit-cli.exe LICENSE.txt LIESMICH.txt README.txt)

    bash "$here/scripts/windows-msi.sh" "$arch" "$stage" "$version" "$out/$name.msi" "${info[homepage]}"
    [ -z "$signing" ] || sign "$out/$name.msi" "Klemmbit $version"
}
for arch in "${archs[@]}"; do release "$arch"; done

# winget's manifests, from the templates: the installer manifest's entry between its
# "@INSTALLER@" lines once for each MSI, with the MSI's hash and its ProductCode read back from
# the file itself.
manifests=$out/winget/manifests/k/Klemmbit/Klemmbit/$version
rm -rf "$out/winget"
mkdir -p "$manifests"
for arch in "${archs[@]}"; do
    msi=$out/klemmbit-$version-windows-$arch.msi
    product_code=$(msiinfo export "$msi" Property | awk -F'\t' '$1 == "ProductCode" { print $2 }' | tr -d '\r')
    sha256=$(sha256sum "$msi" | cut -d' ' -f1 | tr a-f A-F)
    printf '%s|%s|%s|%s\n' "$arch" "$product_code" "$sha256" "${info[homepage]}/releases/download/v$version/$(basename "$msi")"
done >"$work/installers"
for template in "$here"/packaging/winget/*.yaml.in; do
    awk -F'|' -v list="$work/installers" '
        /^# @INSTALLER@/ { if (!inside) { inside = 1; block = ""; next }
                           inside = 0
                           while ((getline row < list) > 0) {
                               split(row, f, "|"); entry = block
                               gsub(/@ARCHITECTURE@/, f[1], entry); gsub(/@PRODUCT_CODE@/, f[2], entry)
                               gsub(/@INSTALLER_SHA256@/, f[3], entry); gsub(/@INSTALLER_URL@/, f[4], entry)
                               printf "%s", entry
                           }
                           next }
        inside { block = block $0 "\n"; next }
        { print }' "$template" |
        sed -e "s|@VERSION@|$version|g" -e "s|@RELEASE_DATE@|${info[release_date]}|g" \
            -e "s|@HOMEPAGE@|${info[homepage]}|g" -e "s|@UPGRADE_CODE@|$upgrade_code|g" \
            >"$manifests/$(basename "$template" .in)"
done
