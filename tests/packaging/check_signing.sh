#!/usr/bin/env bash
# Checks how scripts/windows-release.sh signs: with a throw-away self-signed certificate made here
# (and removed with this test's folder), with and without a passphrase on its key, and without a
# certificate. Signed: the zip's programs, the programs inside the MSI and the MSI itself verify
# against that certificate, each program without its signature is the tested one byte for byte,
# the winget manifest has the signed MSI's hash, and the passphrase is in no process's arguments
# or environment (every execve of the run, traced, but the first, the script's own start, to which
# it is handed) and not in the output. Unsigned: the output says so, and the
# zip holds the tested programs themselves.
#
# Usage: check_signing.sh WINDOWS-BUILD-DIR
# Prints one line per check and exits non-zero if any failed.
set -uo pipefail
build=$(realpath "$1")
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
version=$(sed -n 's/^version=//p' "$build/windows-release.txt")
name=klemmbit-$version-windows-x64

failures=0
pass() { echo "ok    $*"; }
fail() { echo "FAIL  $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 077
# Its random middle is what the trace is searched for: strace writes the umlaut as octal escapes.
secret=$RANDOM$RANDOM$RANDOM
passphrase="Wegwerf-$secret-Schlüssel"
openssl req -x509 -newkey rsa:2048 -days 2 -subj "/CN=Klemmbit throw-away test signer" \
    -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/cert.pem" \
    -passout fd:3 3<<<"$passphrase" >/dev/null 2>&1 || { fail "openssl makes a throw-away certificate"; exit 1; }
openssl pkey -in "$work/key.pem" -passin fd:3 -out "$work/plain-key.pem" 3<<<"$passphrase" 2>/dev/null
umask 022

# case|KLEMMBIT_SIGN_CERT|KLEMMBIT_SIGN_KEY|KLEMMBIT_SIGN_PASS|expected: signed, unsigned or refused
cases=(
    "key with a passphrase|$work/cert.pem|$work/key.pem|$passphrase|signed"
    "key without a passphrase|$work/cert.pem|$work/plain-key.pem||signed"
    "no certificate|||$passphrase|unsigned"
    "a certificate without its key|$work/cert.pem|||refused"
    "a wrong passphrase|$work/cert.pem|$work/key.pem|falsch|refused"
)

verifies() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >/dev/null 2>&1; }
for row in "${cases[@]}"; do
    IFS='|' read -r what cert key pass expected <<<"$row"
    echo "== $what"
    out=$work/out
    rm -rf "$out" "$work/zip" "$work/msi"
    KLEMMBIT_SIGN_CERT=$cert KLEMMBIT_SIGN_KEY=$key KLEMMBIT_SIGN_PASS=$pass \
        strace -f -qq -v -e trace=execve -e signal=none -s 4096 -o "$work/execve.txt" \
        bash scripts/windows-release.sh "$build" "$out" >"$work/log.txt" 2>&1
    status=$?
    if tail -n +2 "$work/execve.txt" | grep -aqF -- "$secret" || grep -aqF -- "$secret" "$work/log.txt"; then
        fail "the passphrase is in the output, or in a process's arguments or environment"
    else
        pass "the passphrase is in no output and in no process's arguments or environment"
    fi
    if [ "$expected" = refused ]; then
        [ $status -ne 0 ] && pass "refused (exit $status): $(tail -1 "$work/log.txt")" || fail "exit 0, not refused"
        [ -e "$out/$name.zip" ] && [ -e "$out/$name.msi" ] && fail "it made unsigned files all the same" ||
            pass "no unsigned release in its place"
        continue
    fi
    [ $status -eq 0 ] && pass "exit 0" || { fail "exit $status"; sed 's/^/      /' "$work/log.txt"; continue; }
    unzip -q -d "$work/zip" "$out/$name.zip"
    msiextract -C "$work/msi" "$out/$name.msi" >/dev/null
    programs=("$work/zip/klemmbit.exe" "$work/zip/klemmbit-cli.exe")
    programs+=("$work/msi/Klemmbit/klemmbit.exe" "$work/msi/Klemmbit/klemmbit-cli.exe")
    if [ "$expected" = unsigned ]; then
        grep -q '^UNSIGNED: ' "$work/log.txt" && pass "says: $(grep '^UNSIGNED: ' "$work/log.txt")" ||
            fail "does not say that it is unsigned"
        for program in "${programs[@]}"; do
            cmp -s "$program" "$build/$(basename "$program")" && pass "${program#"$work/"} is the tested one" ||
                fail "${program#"$work/"} is not the tested one"
        done
        verifies "$out/$name.msi" && fail "the MSI verifies" || pass "the MSI carries no signature"
        continue
    fi
    grep -q '^Signing with the certificate .*Klemmbit throw-away test signer' "$work/log.txt" &&
        pass "names the certificate it signs with" || fail "does not name the certificate"
    for file in "${programs[@]}" "$out/$name.msi"; do
        verifies "$file" && pass "${file#"$work/"} verifies against the certificate" ||
            fail "${file#"$work/"} does not verify"
    done
    for program in "${programs[@]}"; do
        rm -f "$work/bare.exe"
        osslsigncode remove-signature -in "$program" -out "$work/bare.exe" >/dev/null 2>&1
        cmp -s "$work/bare.exe" "$build/$(basename "$program")" &&
            pass "${program#"$work/"} less its signature is the tested one" ||
            fail "${program#"$work/"} less its signature is not the tested one"
    done
    winget=$(python3 tests/packaging/check_winget.py "$out/winget" "$out/$name.msi" "$version")
    [ $? -eq 0 ] && pass "the winget manifests match the signed MSI" ||
        { fail "the winget manifests do not match the signed MSI"; grep '^FAIL' <<<"$winget" | sed 's/^/      /'; }
done

exit $((failures > 0))
