#!/usr/bin/env bash
# Checks the Windows installer as an administrator meets it, under Wine in a prefix of its own
# that is removed afterwards: silent install, what it puts where, the installed programs
# starting, an upgrade to the next version, a refused downgrade, ADDTOPATH, and a silent removal
# that takes away all it installed and nothing else. Needs a display (check_release.sh runs it
# under scripts/with-xvfb.sh). Never opens a serial port.
#
# Usage: check_msi.sh INSTALLER.msi STAGE
#   STAGE holds the files the MSI was built from (those of the zip and klemmbit.ico): two later
#   versions' MSIs are built from them (the patch number one higher, the minor one higher).
# Prints one line per check and exits non-zero if any failed.
set -uo pipefail
msi=$(realpath "$1")
stage=$(realpath "$2")
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
root=$PWD

version=$(msiinfo export "$msi" Property | awk -F'\t' '$1 == "ProductVersion" { print $2 }' | tr -d '\r')
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "FAIL  $msi has no ProductVersion a.b.c: '$version'"; exit 1; }
IFS=. read -r major minor patch <<<"$version"
next=$major.$minor.$((patch + 1))
later=$major.$((minor + 1)).0

failures=0
pass() { echo "ok    $*"; }
fail() { echo "FAIL  $*"; failures=$((failures + 1)); }
check() {  # check DESCRIPTION GOT WANTED-ERE
    if grep -Eq -- "$3" <<<"$2"; then pass "$1"; else fail "$1: '$2' !~ $3"; fi
}

work=$(mktemp -d)
export KLEMMBIT_WINEPREFIX=$work/prefix
wine() { bash "$root/scripts/wine-run.sh" "$@"; }
cleanup() {
    wine --wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

for row in "next|$next" "later|$later"; do
    bash scripts/windows-msi.sh "$stage" "${row#*|}" "$work/${row%%|*}.msi" || fail "an MSI of version ${row#*|} builds"
done
cp "$msi" "$work/this.msi"
winpath() { echo "Z:${1//\//\\}"; }

# What Windows keeps of the installation in the registry and in files, to be found where
# they belong and compared before and after.
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
environment_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
drive=$KLEMMBIT_WINEPREFIX/drive_c
folder="$drive/Program Files/Klemmbit"
# Wine resolves ProgramMenuFolder to the user's Start menu also for a per-machine package;
# Windows to ProgramData's. Either is where a Start-menu shortcut belongs.
start_menus=("$drive/ProgramData/Microsoft/Windows/Start Menu/Programs" "$drive/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs")
installed_files=(klemmbit.exe klemmbit-cli.exe LIESMICH.txt README.txt LICENSE.txt)

# msiexec ARGS...: msiexec's exit code, with the installer's log kept in $work/msi.log
msiexec() {
    wine msiexec "$@" /qn /l*v "$(winpath "$work/msi.log")" >/dev/null 2>&1
}
# entries: the uninstall entries of products named Klemmbit, one line "{code} version" each
entries() {
    local key
    for key in $(wine reg query "$uninstall_key" 2>/dev/null | tr -d '\r' | grep -o '{[0-9A-F-]*}$'); do
        local values
        values=$(wine reg query "$uninstall_key\\$key" 2>/dev/null | tr -d '\r')
        grep -Eq 'DisplayName +REG_SZ +Klemmbit$' <<<"$values" || continue
        echo "$key $(awk '$1 == "DisplayVersion" { print $3 }' <<<"$values")"
    done
}
value() {  # value KEY NAME: the data of a registry value
    wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v name="$2" '$1 == name { $1 = ""; $2 = ""; sub(/^  /, ""); print }'
}
system_path() { value "$environment_key" PATH; }
# Wine's msi leaves behind the separator it appended with the folder; Windows skips empty entries.
system_path_after_removal() { system_path | tr ';' '\n' | grep -v '^$' | paste -sd ';'; }
# Windows Installer's own keys, which it makes with its first package and keeps (empty once the
# last one is removed); on Windows they are there from the start.
installer_keys='^\[Software\\\\(Classes\\\\Installer\\\\(Features|Products|UpgradeCodes)|Microsoft\\\\Windows\\\\CurrentVersion\\\\Installer\\\\(UpgradeCodes|UserData\\\\S-1-5-18\\\\(Components|Products)))\]$'

# snapshot FILE: the prefix's files outside Windows' own folder, and every registry key
snapshot() {
    wine --wineserver -w >/dev/null 2>&1 || true  # the registry is written out when the server ends
    {
        (cd "$drive" && find . -path ./windows -prune -o -print)
        cat "$KLEMMBIT_WINEPREFIX/system.reg" "$KLEMMBIT_WINEPREFIX/user.reg" | sed -n 's/^\(\[.*\]\).*/\1/p'
        echo "PATH $(system_path_after_removal)"
    } | grep -Ev "$installer_keys" | sort >"$1"
}

wine wineboot >/dev/null 2>&1 || { fail "a Wine prefix of its own starts"; exit 1; }
path_before=$(system_path)
snapshot "$work/before"

echo "== install $version: msiexec /i /qn"
msiexec /i "$(winpath "$work/this.msi")"
status=$?
[ $status -eq 0 ] && pass "installs silently (exit 0)" || fail "msiexec /i exits with $status"
for file in "${installed_files[@]}"; do
    [ -f "$folder/$file" ] && pass "Program Files\\Klemmbit\\$file" || fail "Program Files\\Klemmbit\\$file is missing"
done
cmp -s "$folder/klemmbit.exe" "$stage/klemmbit.exe" && pass "installed klemmbit.exe is the packed one" ||
    fail "installed klemmbit.exe is not the packed one"
shortcut=
for menu in "${start_menus[@]}"; do [ -f "$menu/Klemmbit.lnk" ] && shortcut=$menu/Klemmbit.lnk; done
if [ -n "$shortcut" ]; then
    pass "Start-menu shortcut ${shortcut#"$drive/"}"
    # A shell link holds its target's path as text (ANSI or UTF-16).
    target=$(strings -n 8 "$shortcut"; strings -el -n 8 "$shortcut")
    grep -qi 'Program Files\\Klemmbit\\klemmbit.exe' <<<"$target" &&
        pass "the shortcut starts Program Files\\Klemmbit\\klemmbit.exe" || fail "the shortcut's target is not klemmbit.exe"
else
    fail "no Klemmbit.lnk in the Start menu"
fi
listed=$(entries)
check "one uninstall entry, version $version" "$listed" "^\{[0-9A-F-]+\} ${version//./\\.}$"
code=${listed%% *}
product_code=$(msiinfo export "$msi" Property | awk -F'\t' '$1 == "ProductCode" { print $2 }' | tr -d '\r')
[ "$code" = "$product_code" ] && pass "its ProductCode is the MSI's" || fail "entry $code, the MSI's ProductCode $product_code"
for row in "Publisher|^the Klemmbit authors$" "DisplayIcon|Program Files\\\\Klemmbit\\\\klemmbit\.exe" \
    "UninstallString|^MsiExec\.exe /X\{" "NoModify|^0x1$"; do
    check "uninstall entry $row" "$(value "$uninstall_key\\$code" "${row%%|*}")" "${row#*|}"
done
# The product's icon (ARPPRODUCTICON), kept by Windows Installer for the entry.
ls "$drive/windows/Installer/$code/" 2>/dev/null | grep -q '\.ico$' && pass "product icon kept in Installer\\$code" ||
    fail "no product icon in Installer\\$code"
check "without ADDTOPATH the system PATH is as it was" "$(system_path)" "^${path_before//\\/\\\\}$"

# The installed programs answer from where they are.
cli=$(wine "C:\\Program Files\\Klemmbit\\klemmbit-cli.exe" --version 2>&1 | tr -d '\r')
check "installed klemmbit-cli.exe --version" "$cli" "^klemmbit-cli ${version//./\\.}$"
wine "C:\\Program Files\\Klemmbit\\klemmbit.exe" >/dev/null 2>&1 &
program=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Klemmbit$' 2>/dev/null | head -1)
[ -n "$window" ] && pass "installed klemmbit.exe shows its window" || fail "installed klemmbit.exe shows no window"
[ -z "$window" ] || wmctrl -c Klemmbit
timeout 30 tail --pid=$program -f /dev/null || kill $program 2>/dev/null
wait $program 2>/dev/null

# Installs over the first: package|properties|installs or is refused|the version installed
# afterwards|how often the folder is on the system PATH afterwards.
steps=(
    "next|ADDTOPATH=1|installs|$next|1"
    "this|ADDTOPATH=1|refused|$next|1"
    "later|ADDTOPATH=1|installs|$later|1"
)
for row in "${steps[@]}"; do
    IFS='|' read -r package properties outcome installed on_path <<<"$row"
    echo "== $package.msi ($(msiinfo export "$work/$package.msi" Property | awk -F'\t' '$1 == "ProductVersion" { print $2 }' | tr -d '\r')) $properties over $(entries | cut -d' ' -f2)"
    # shellcheck disable=SC2086
    msiexec /i "$(winpath "$work/$package.msi")" $properties
    status=$?
    if [ "$outcome" = installs ]; then
        [ $status -eq 0 ] && pass "installs (exit 0)" || fail "msiexec /i exits with $status"
    else
        [ $status -ne 0 ] && pass "refused (exit $status)" || fail "installs (exit 0), not refused"
        # Refused by the launch condition on the newer version found, whose text Windows shows.
        grep -aq 'WIX_DOWNGRADE_DETECTED = {' "$work/msi.log" && pass "for the newer version found" ||
            fail "the installer's log names no newer version found"
    fi
    check "one uninstall entry, version $installed" "$(entries | tr '\n' ' ')" "^\{[0-9A-F-]+\} ${installed//./\.} $"
    path=$(system_path)
    times=$(tr ';' '\n' <<<"$path" | grep -ci '^C:\\Program Files\\Klemmbit\\\?$')
    [ "$times" = "$on_path" ] && pass "the program's folder $times time(s) on the system PATH" ||
        fail "the program's folder $times time(s) on the system PATH, not $on_path: $path"
    check "which keeps what it held" "$path" "^${path_before//\\/\\\\};"
done
# msiinfo writes the text in UTF-8, from the database's code page (Windows-1252).
refusal=$(msiinfo export "$msi" LaunchCondition | awk -F'\t' '$1 == "NOT WIX_DOWNGRADE_DETECTED" { print $2 }' | tr -d '\r')
check "a downgrade is refused with the words: $refusal" "$refusal" 'bereits eine neuere Version von Klemmbit installiert\. Diese ältere Version'

echo "== remove: msiexec /x /qn"
msiexec /x "$(winpath "$work/later.msi")"
status=$?
[ $status -eq 0 ] && pass "removes silently (exit 0)" || fail "msiexec /x exits with $status"
check "no uninstall entry" "$(entries)" '^$'
[ -e "$folder" ] && fail "Program Files\\Klemmbit is still there" || pass "Program Files\\Klemmbit is gone"
check "the system PATH is as before the first install" "$(system_path_after_removal)" "^${path_before//\\/\\\\}$"
snapshot "$work/after"
if cmp -s "$work/before" "$work/after"; then
    pass "files and registry keys as before the first install"
else
    fail "files and registry keys differ from before the first install (< before, > after):"
    diff "$work/before" "$work/after" | grep '^[<>]' | sed 's/^/      /' | head -40
fi

exit $((failures > 0))
