#!/usr/bin/env bash
# Checks how scripts/windows-release.sh signs: with a throw-away self-signed certificate made here
# (and removed with this test's folder), with and without a passphrase on its key, and without a
# certificate. Signed: each zip's programs, the programs inside each MSI and the MSIs themselves
# verify against that certificate, each program without its signature is the tested one byte for
# byte, the winget manifest has the signed MSIs' hashes, and the passphrase is in no process's
# arguments or environment (every execve of the run, traced, but the first, the script's own
# start, to which it is handed) and not in the output. Unsigned: the output says so, and the zips
# hold the tested programs themselves. Then the same for scripts/release.sh as a whole (its
# --unchecked run, every program it starts traced): the passphrase reaches osslsigncode through a
# pipe and no program's arguments or environment.
#
# Usage: check_signing.sh ARCH=WINDOWS-BUILD-DIR...   (ARCH x64 or x86)
# Prints one line per check and exits non-zero if any failed.
set -uo pipefail
[ $# -ge 1 ] || { echo "usage: check_signing.sh ARCH=WINDOWS-BUILD-DIR..." >&2; exit 2; }
declare -A builds
for given in "$@"; do
    [[ $given =~ ^(x64|x86)=(.+)$ ]] || { echo "check_signing: '$given' is no ARCH=BUILD-DIR" >&2; exit 2; }
    builds[${BASH_REMATCH[1]}]=$(realpath "${BASH_REMATCH[2]}")
done
archs=("${!builds[@]}")
given=()
for arch in "${archs[@]}"; do given+=("$arch=${builds[$arch]}"); done
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
version=$(sed -n 's/^version=//p' "${builds[${archs[0]}]}/windows-release.txt")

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
# traced WHAT COMMAND...: runs COMMAND with every execve traced into $work/execve.txt and its
# output in $work/log.txt, and checks that the passphrase is in neither (but the first execve,
# the command's own start, to which it is handed); leaves the command's exit status in $status
traced() {
    local what=$1
    shift
    strace -f -qq -v -e trace=execve -e signal=none -s 4096 -o "$work/execve.txt" "$@" >"$work/log.txt" 2>&1
    status=$?
    # grep reads the whole trace (no -q): a grep that stops at the first match ends tail with
    # SIGPIPE, and under pipefail the pipeline then fails as if nothing had been found.
    if tail -n +2 "$work/execve.txt" | grep -aF -- "$secret" >/dev/null || grep -aqF -- "$secret" "$work/log.txt"; then
        fail "$what: the passphrase is in the output, or in a process's arguments or environment:"
        tail -n +2 "$work/execve.txt" | grep -aF -- "$secret" | grep -ao 'execve("[^"]*"' | sort | uniq -c | sed 's/^/      /'
    else
        pass "$what: the passphrase is in no output and in no process's arguments or environment"
    fi
}
for row in "${cases[@]}"; do
    IFS='|' read -r what cert key pass expected <<<"$row"
    echo "== $what"
    out=$work/out
    rm -rf "$out" "$work/zip" "$work/msi"
    KLEMMBIT_SIGN_CERT=$cert KLEMMBIT_SIGN_KEY=$key KLEMMBIT_SIGN_PASS=$pass \
        traced windows-release.sh bash scripts/windows-release.sh "$out" "${given[@]}"
    if [ "$expected" = refused ]; then
        [ $status -ne 0 ] && pass "refused (exit $status): $(tail -1 "$work/log.txt")" || fail "exit 0, not refused"
        ls "$out"/*.zip "$out"/*.msi >/dev/null 2>&1 && fail "it made unsigned files all the same" ||
            pass "no unsigned release in its place"
        continue
    fi
    [ $status -eq 0 ] && pass "exit 0" || { fail "exit $status"; sed 's/^/      /' "$work/log.txt"; continue; }
    programs=()
    msis=()
    for arch in "${archs[@]}"; do
        name=klemmbit-$version-windows-$arch
        mkdir -p "$work/zip/$arch" "$work/msi/$arch"
        unzip -q -d "$work/zip/$arch" "$out/$name.zip"
        msiextract -C "$work/msi/$arch" "$out/$name.msi" >/dev/null
        programs+=("$work/zip/$arch/klemmbit.exe" "$work/zip/$arch/klemmbit-cli.exe")
        # msiextract names the folder after the MSI's Program Files of its architecture.
        installed=$(dirname "$(find "$work/msi/$arch" -name klemmbit.exe | head -1)")
        programs+=("$installed/klemmbit.exe" "$installed/klemmbit-cli.exe")
        msis+=("$out/$name.msi")
    done
    # tested PROGRAM: the build's program of that name and architecture
    tested() { local arch=${1#"$work/"*/}; echo "${builds[${arch%%/*}]}/$(basename "$1")"; }
    if [ "$expected" = unsigned ]; then
        grep -q '^UNSIGNED: ' "$work/log.txt" && pass "says: $(grep '^UNSIGNED: ' "$work/log.txt")" ||
            fail "does not say that it is unsigned"
        for program in "${programs[@]}"; do
            cmp -s "$program" "$(tested "$program")" && pass "${program#"$work/"} is the tested one" ||
                fail "${program#"$work/"} is not the tested one"
        done
        for msi in "${msis[@]}"; do
            verifies "$msi" && fail "$(basename "$msi") verifies" || pass "$(basename "$msi") carries no signature"
        done
        continue
    fi
    grep -q '^Signing with the certificate .*Klemmbit throw-away test signer' "$work/log.txt" &&
        pass "names the certificate it signs with" || fail "does not name the certificate"
    for file in "${programs[@]}" "${msis[@]}"; do
        verifies "$file" && pass "${file#"$work/"} verifies against the certificate" ||
            fail "${file#"$work/"} does not verify"
    done
    for program in "${programs[@]}"; do
        rm -f "$work/bare.exe"
        osslsigncode remove-signature -in "$program" -out "$work/bare.exe" >/dev/null 2>&1
        cmp -s "$work/bare.exe" "$(tested "$program")" &&
            pass "${program#"$work/"} less its signature is the tested one" ||
            fail "${program#"$work/"} less its signature is not the tested one"
    done
    given_msis=()
    for arch in "${archs[@]}"; do given_msis+=("$arch=$out/klemmbit-$version-windows-$arch.msi"); done
    winget=$(python3 tests/packaging/check_winget.py "$out/winget" "$version" "${given_msis[@]}")
    [ $? -eq 0 ] && pass "the winget manifests match the signed MSIs" ||
        { fail "the winget manifests do not match the signed MSIs"; grep '^FAIL' <<<"$winget" | sed 's/^/      /'; }
done

# release.sh as a whole, the builds up to date and their tests taken as run; a ctest of this
# check's own stands in, so a run that would start the tests after all says so rather than
# running them traced.
echo "== release.sh, key with a passphrase, every program it starts traced"
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "ctest $*" >>"%s"\n' "$work/ctest.txt" >"$work/bin/ctest"
chmod +x "$work/bin/ctest"
KLEMMBIT_SIGN_CERT=$work/cert.pem KLEMMBIT_SIGN_KEY=$work/key.pem KLEMMBIT_SIGN_PASS=$passphrase \
    KLEMMBIT_WINDOWS_TESTED=1 PATH=$work/bin:$PATH traced release.sh bash scripts/release.sh --unchecked "$work/release"
[ $status -eq 0 ] && pass "exit 0" || { fail "exit $status"; tail -20 "$work/log.txt" | sed 's/^/      /'; }
# The trace is looked through for something that is there: release.sh's own start carries it.
head -1 "$work/execve.txt" | grep -aF -- "$secret" >/dev/null && pass "the trace holds release.sh's start with the passphrase" ||
    fail "the trace does not start with release.sh given the passphrase"
[ ! -e "$work/ctest.txt" ] && pass "the Windows tests, taken as run, are not run again" ||
    fail "it ran the Windows tests although told they had run: $(cat "$work/ctest.txt")"
grep -aq 'execve("[^"]*/osslsigncode"' "$work/execve.txt" && pass "osslsigncode was started" ||
    fail "osslsigncode was never started"
for msi in "$work/release"/klemmbit-"$version"-windows-*.msi; do
    verifies "$msi" && pass "$(basename "$msi") verifies: the passphrase reached osslsigncode" ||
        fail "$(basename "$msi") does not verify"
done

exit $((failures > 0))
