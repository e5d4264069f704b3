#!/usr/bin/env bash
# Makes the released Windows files from a Windows build whose programs have been tested:
#   klemmbit-VERSION-windows-x64.zip    the programs and their texts, for a single PC
#   klemmbit-VERSION-windows-x64.msi    the installer, for PCs that someone else manages
#   winget/manifests/...                winget's manifests for the MSI
# Usage: windows-release.sh BUILD-DIR OUT-DIR
#
# Signing: with KLEMMBIT_SIGN_CERT (the certificate chain, PEM or DER) and KLEMMBIT_SIGN_KEY (its
# private key) both set, klemmbit.exe and klemmbit-cli.exe are signed before they go into the zip
# and the MSI, and the MSI after it is built (Authenticode, SHA-256). KLEMMBIT_SIGN_PASS is the
# key's passphrase, if it has one: osslsigncode reads it from a pipe, so it is on no command line
# and in no file. KLEMMBIT_SIGN_TIMESTAMP may name a time-stamping server's URL, so signatures
# stay valid once the certificate has expired. Without a certificate the files are unsigned, and
# this says so.
set -euo pipefail
# The passphrase is kept in this shell only: no program started from here inherits it.
passphrase=${KLEMMBIT_SIGN_PASS:-}
unset KLEMMBIT_SIGN_PASS
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ $# -eq 2 ] || { echo "usage: windows-release.sh BUILD-DIR OUT-DIR" >&2; exit 2; }
build=$(realpath "$1")
out=$(realpath -m "$2")

# version, release_date, homepage, texts, icon: written by cmake/packaging.cmake.
declare -A info
while IFS='=' read -r key value; do info[$key]=$value; done <"$build/windows-release.txt"
version=${info[version]}
name=klemmbit-$version-windows-x64
upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9A-F-]*\)".*/{\1}/p' "$here/packaging/klemmbit.wxs")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
mkdir -p "$stage" "$out"
cp "$build/klemmbit.exe" "$build/klemmbit-cli.exe" "${info[icon]}" "$stage/"
cp "${info[texts]}/LICENSE.txt" "${info[texts]}/LIESMICH.txt" "${info[texts]}/README.txt" "$stage/"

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
    echo "UNSIGNED: no KLEMMBIT_SIGN_CERT and KLEMMBIT_SIGN_KEY given, so the programs and the MSI carry no signature"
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
if [ -n "$signing" ]; then
    sign "$stage/klemmbit.exe" "Klemmbit"
    sign "$stage/klemmbit-cli.exe" "Klemmbit (Konsole)"
fi

# The zip as cmake/packaging.cmake packs it: the same files, names and dates.
rm -f "$out/$name.zip"
(cd "$stage" && cmake -E tar cf "$out/$name.zip" --format=zip --mtime="${info[release_date]}" \
    klemmbit.exe klemmbit-cli.exe LICENSE.txt LIESMICH.txt README.txt)

bash "$here/scripts/windows-msi.sh" "$stage" "$version" "$out/$name.msi" "${info[homepage]}"
[ -z "$signing" ] || sign "$out/$name.msi" "Klemmbit $version"

# winget's manifests, from the templates, with the MSI's hash and its ProductCode read back from
# the file itself.
product_code=$(msiinfo export "$out/$name.msi" Property | awk -F'\t' '$1 == "ProductCode" { print $2 }' | tr -d '\r')
sha256=$(sha256sum "$out/$name.msi" | cut -d' ' -f1 | tr a-f A-F)
manifests=$out/winget/manifests/k/Klemmbit/Klemmbit/$version
rm -rf "$out/winget"
mkdir -p "$manifests"
for template in "$here"/packaging/winget/*.yaml.in; do
    sed -e "s|@VERSION@|$version|g" -e "s|@RELEASE_DATE@|${info[release_date]}|g" \
        -e "s|@HOMEPAGE@|${info[homepage]}|g" -e "s|@INSTALLER_SHA256@|$sha256|g" \
        -e "s|@INSTALLER_URL@|${info[homepage]}/releases/download/v$version/$name.msi|g" \
        -e "s|@PRODUCT_CODE@|$product_code|g" -e "s|@UPGRADE_CODE@|$upgrade_code|g" \
        "$template" >"$manifests/$(basename "$template" .in)"
done
