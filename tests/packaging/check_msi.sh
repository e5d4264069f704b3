#!/usr/bin/env bash
# Checks the Windows installer as an administrator meets it, under Wine in a prefix of its own
# that is removed afterwards: its tables (the shortcut, the PATH entry, upgrades of the same
# version), silent install, what it puts where, the installed programs starting, upgrades to the
# next version and rebuilds of one version, a refused downgrade, ADDTOPATH given, remembered and
# taken back, and a silent removal that takes away all it installed and nothing else, the PATH
# exactly as it was after every cycle. Needs a display (check_release.sh runs it under
# scripts/with-xvfb.sh). Never opens a serial port.
#
# Usage: check_msi.sh ARCH WINEARCH INSTALLER.msi STAGE
#   ARCH      the MSI's architecture: x64, or x86 (the Intel template)
#   WINEARCH  the Windows it is installed on: win64, or win32 (a 32-bit prefix, for x86 only).
#             x64 goes into Program Files, x86 into Program Files (x86) on win64 and into
#             Program Files on win32.
#   STAGE     holds the files the MSI was built from (those of the zip and klemmbit.ico): later
#             versions' MSIs and rebuilds are made from them.
# Prints one line per check and exits non-zero if any failed.
set -uo pipefail
usage() { echo "usage: check_msi.sh x64|x86 win64|win32 INSTALLER.msi STAGE" >&2; exit 2; }
[ $# -eq 4 ] || usage
arch=$1 winearch=$2
msi=$(realpath "$3")
stage=$(realpath "$4")
case "$arch/$winearch" in
    x64/win64) program_files="Program Files" template=x64 directory=ProgramFiles64Folder ;;
    x86/win64) program_files="Program Files (x86)" template=Intel directory=ProgramFilesFolder ;;
    x86/win32) program_files="Program Files" template=Intel directory=ProgramFilesFolder ;;
    *) usage ;;
esac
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
table() { msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4; }  # table MSI TABLE: its rows

work=$(mktemp -d)
# A prefix of this check's own, of the Windows asked for.
export WINEPREFIX=$work/prefix WINEARCH=$winearch WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
if [ "$winearch" = win64 ]; then
    loader=$(command -v wine64 || echo /usr/lib/wine/wine64)
else
    loader=$(command -v wine32 || echo /usr/lib/wine/wine)
fi
[ -x "$loader" ] || { echo "FAIL  no Wine loader for $winearch ($loader): scripts/deps.sh installs it"; exit 1; }
wine() { "$loader" "$@"; }
# settle: lets the wineserver end, which writes the registry out to system.reg
settle() { wineserver -w >/dev/null 2>&1 || true; }
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM  # so that a check stopped from outside also removes its prefix

echo "== $(basename "$msi"): its tables"
# The builder refuses what is no version a.b.c and what is no architecture, and leaves no file.
for row in "1.0|$arch" "1.0.0-rc1|$arch" "1.0.0.0|$arch" "v1.0.0|$arch" "1.0.0|arm64" "1.0.0|"; do
    IFS='|' read -r wrong_version wrong_arch <<<"$row"
    rm -f "$work/refused.msi"
    if bash scripts/windows-msi.sh "$wrong_arch" "$stage" "$wrong_version" "$work/refused.msi" >/dev/null 2>&1 ||
        [ -e "$work/refused.msi" ]; then
        fail "windows-msi.sh makes an MSI of version '$wrong_version' for '$wrong_arch'"
    else
        pass "windows-msi.sh refuses version '$wrong_version' for '$wrong_arch'"
    fi
done
check "summary template $template" "$(msiinfo suminfo "$msi" | sed -n 's/^Template: //p')" "^$template;"
check "installs into $directory\\Klemmbit" "$(table "$msi" Directory | awk -F'\t' '$1 == "INSTALLDIR" { print $2 "\\" $3 }')" \
    "^$directory\\\\Klemmbit$"
# msidbComponentAttributes64bit (256) on every component of the x64 MSI, on none of the x86 one.
bits=$(table "$msi" Component | awk -F'\t' '{ print $1 ":" (int($4 / 256) % 2 ? 64 : 32) }' | sort | tr '\n' ' ')
check "components all ${arch/x/}-bit" "$bits" "^([A-Za-z]+:$([ "$arch" = x64 ] && echo 64 || echo 32) )+$"
# The shortcut starts the program itself (a file key); a feature's name there would make it an
# advertised one, started through Windows Installer.
check "the Start-menu shortcut's target is the file klemmbit.exe" \
    "$(table "$msi" Shortcut | awk -F'\t' '$1 == "StartMenu" { print $5 }')" '^\[#klemmbit\.exe\]$'
# The PATH entry: the folder in front of the system PATH, taken off on removal, from the
# component installed with ADDTOPATH=1 only.
check "the Environment table's PATH row" "$(table "$msi" Environment)" \
    $'^SystemPath\t=-\\*PATH\t\\[INSTALLDIR\\];\\[~\\]\tSystemPath$'
check "the PATH component's condition" "$(table "$msi" Component | awk -F'\t' '$1 == "SystemPath" { print $5 }')" \
    '^ADDTOPATH = "1" OR REMOVE ~= "ALL"$'
# A rebuild of this version replaces it: the search for versions to replace takes this version
# in (VersionMaxInclusive 0x200), the search for a newer one to refuse leaves it out.
upgrade=$(table "$msi" Upgrade | awk -F'\t' '{ print $7 " " $2 "-" $3 " " $5 }' | sort | tr '\n' ';')
check "upgrade rows: up to $version inclusive, refused above it" "$upgrade" \
    "^WIX_DOWNGRADE_DETECTED ${version//./\\.}- 2;WIX_UPGRADE_DETECTED -${version//./\\.} 513;$"
# The old product goes before the new one is installed, between InstallValidate and
# InstallInitialize.
sequence=$(table "$msi" InstallExecuteSequence | awk -F'\t' '{ print $3, $1 }' | sort -n | awk '{ print $2 }' | tr '\n' ' ')
check "RemoveExistingProducts right after InstallValidate" "$sequence" ' InstallValidate RemoveExistingProducts InstallInitialize '

# Later versions and rebuilds, each with a ProductCode of its own.
for row in "next|$next" "next-rebuilt|$next" "later|$later" "later-rebuilt|$later" "later-again|$later"; do
    bash scripts/windows-msi.sh "$arch" "$stage" "${row#*|}" "$work/${row%%|*}.msi" ||
        fail "an MSI of version ${row#*|} builds"
done
cp "$msi" "$work/this.msi"
winpath() { echo "Z:${1//\//\\}"; }
product_code() { msiinfo export "$1" Property | awk -F'\t' '$1 == "ProductCode" { print $2 }' | tr -d '\r'; }

# What Windows keeps of the installation in the registry and in files, to be found where
# they belong and compared before and after. The registry is read from the file the wineserver
# writes when it ends, never from a Wine program racing a server that starts or stops.
uninstall_keys=('Software\Microsoft\Windows\CurrentVersion\Uninstall' 'Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall')
environment_key='System\CurrentControlSet\Control\Session Manager\Environment'
drive=$WINEPREFIX/drive_c
folder="$drive/$program_files/Klemmbit"
folder_win="C:\\$program_files\\Klemmbit\\"
# Wine resolves ProgramMenuFolder to the user's Start menu also for a per-machine package;
# Windows to ProgramData's. Either is where a Start-menu shortcut belongs.
start_menus=("$drive/ProgramData/Microsoft/Windows/Start Menu/Programs" "$drive/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs")
installed_files=(klemmbit.exe klemmbit-cli.exe LIESMICH.txt README.txt LICENSE.txt)

registry() { settle; python3 tests/packaging/wine_registry.py "$WINEPREFIX/system.reg" "$@"; }
# msiexec ARGS...: msiexec's exit code, with the installer's log kept in $work/msi.log
msiexec() {
    wine msiexec "$@" /qn /l*v "$(winpath "$work/msi.log")" >/dev/null 2>&1
}
# entries: the uninstall entries of products named Klemmbit (in either registry view), one line
# "{code} version" each
entries() {
    local view key values
    for view in "${uninstall_keys[@]}"; do
        for key in $(registry subkeys "$view" | grep '^{[0-9A-F-]*}$'); do
            values=$(registry values "$view\\$key")
            grep -q $'^DisplayName\tKlemmbit$' <<<"$values" || continue
            echo "$key $(awk -F'\t' '$1 == "DisplayVersion" { print $2 }' <<<"$values")"
        done
    done
}
entry_key() {  # entry_key CODE: the uninstall key of the product CODE
    local view
    for view in "${uninstall_keys[@]}"; do
        registry values "$view\\$1" >/dev/null 2>&1 && { echo "$view\\$1"; return; }
    done
}
# system_path: the system PATH; a PATH that cannot be read is a failure, never an empty one
system_path() {
    registry value "$environment_key" PATH || { fail "the system PATH cannot be read from $WINEPREFIX/system.reg"; echo "<unread>"; }
}
on_path() { tr ';' '\n' <<<"$1" | grep -ciFx -- "${2:-$folder_win}"; }  # on_path PATH [FOLDER]: how often
# Windows Installer's own keys, which it makes with its first package and keeps (empty once the
# last one is removed); on Windows they are there from the start. And the network cards, which
# Wine writes afresh as it finds them whenever it starts.
installer_keys='^\[Software\\\\(Microsoft\\\\Windows NT\\\\CurrentVersion\\\\NetworkCards.*|Classes\\\\Installer\\\\(Features|Products|UpgradeCodes)|Microsoft\\\\Windows\\\\CurrentVersion\\\\Installer\\\\(UpgradeCodes|UserData\\\\S-1-5-18\\\\(Components|Products)))\]$'

# snapshot FILE: the prefix's files outside Windows' own folder, and every registry key
snapshot() {
    settle
    {
        (cd "$drive" && find . -path ./windows -prune -o -print)
        cat "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" | sed -n 's/^\(\[.*\]\).*/\1/p'
        echo "PATH $(system_path)"
    } | grep -Ev "$installer_keys" | sort >"$1"
}

wine wineboot --init >/dev/null 2>&1 || { fail "a Wine prefix of its own ($winearch) starts"; exit 1; }
path_before=$(system_path)
[ -n "$path_before" ] && pass "the system PATH before: $path_before" || fail "the system PATH before is empty"
snapshot "$work/before"

echo "== install $version ($arch on $winearch): msiexec /i /qn"
msiexec /i "$(winpath "$work/this.msi")"
status=$?
[ $status -eq 0 ] && pass "installs silently (exit 0)" || fail "msiexec /i exits with $status"
for file in "${installed_files[@]}"; do
    [ -f "$folder/$file" ] && pass "$program_files\\Klemmbit\\$file" || fail "$program_files\\Klemmbit\\$file is missing"
done
cmp -s "$folder/klemmbit.exe" "$stage/klemmbit.exe" && pass "installed klemmbit.exe is the packed one" ||
    fail "installed klemmbit.exe is not the packed one"
shortcut=
for menu in "${start_menus[@]}"; do [ -f "$menu/Klemmbit.lnk" ] && shortcut=$menu/Klemmbit.lnk; done
if [ -n "$shortcut" ]; then
    pass "Start-menu shortcut ${shortcut#"$drive/"}"
    # A shell link holds its target's path as text (ANSI or UTF-16).
    target=$(strings -n 8 "$shortcut"; strings -el -n 8 "$shortcut")
    grep -qiF "$program_files\\Klemmbit\\klemmbit.exe" <<<"$target" &&
        pass "the shortcut starts $program_files\\Klemmbit\\klemmbit.exe" || fail "the shortcut's target is not klemmbit.exe"
else
    fail "no Klemmbit.lnk in the Start menu"
fi
listed=$(entries)
check "one uninstall entry, version $version" "$listed" "^\{[0-9A-F-]+\} ${version//./\\.}$"
code=${listed%% *}
[ "$code" = "$(product_code "$msi")" ] && pass "its ProductCode is the MSI's" || fail "entry $code, the MSI's ProductCode $(product_code "$msi")"
key=$(entry_key "$code")
for row in "Publisher|^the Klemmbit authors$" "DisplayIcon|$(sed 's/[()]/\\&/g' <<<"$program_files")\\\\Klemmbit\\\\klemmbit\.exe" \
    "UninstallString|^MsiExec\.exe /X\{" "NoModify|^0x1$"; do
    check "uninstall entry $row" "$(registry value "$key" "${row%%|*}" 2>&1)" "${row#*|}"
done
# The product's icon (ARPPRODUCTICON), kept by Windows Installer for the entry.
ls "$drive/windows/Installer/$code/" 2>/dev/null | grep -q '\.ico$' && pass "product icon kept in Installer\\$code" ||
    fail "no product icon in Installer\\$code"
path=$(system_path)
[ "$path" = "$path_before" ] && pass "without ADDTOPATH the system PATH is as it was" ||
    fail "without ADDTOPATH the system PATH is '$path', not '$path_before'"

# The installed programs answer from where they are.
cli=$(wine "C:\\$program_files\\Klemmbit\\klemmbit-cli.exe" --version 2>&1 | tr -d '\r')
check "installed klemmbit-cli.exe --version" "$cli" "^klemmbit-cli ${version//./\\.}$"
wine "C:\\$program_files\\Klemmbit\\klemmbit.exe" >/dev/null 2>&1 &
program=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Klemmbit$' 2>/dev/null | head -1)
[ -n "$window" ] && pass "installed klemmbit.exe shows its window" || fail "installed klemmbit.exe shows no window"
[ -z "$window" ] || wmctrl -c Klemmbit
timeout 30 tail --pid=$program -f /dev/null || kill $program 2>/dev/null
wait $program 2>/dev/null

# Installs over the first: package|properties|installs or is refused|the version installed
# afterwards|how often the folder is on the system PATH afterwards. An install that names no
# ADDTOPATH does what the last one was told (winget upgrade names none).
steps=(
    "next|ADDTOPATH=1|installs|$next|1"
    "next-rebuilt||installs|$next|1"
    "this|ADDTOPATH=1|refused|$next|1"
    "later||installs|$later|1"
    "later-rebuilt|ADDTOPATH=0|installs|$later|0"
    "later-again||installs|$later|0"
    "later-rebuilt|ADDTOPATH=1|installs|$later|1"
)
for row in "${steps[@]}"; do
    IFS='|' read -r package properties outcome installed times <<<"$row"
    echo "== $package.msi ($(msiinfo export "$work/$package.msi" Property | awk -F'\t' '$1 == "ProductVersion" { print $2 }' | tr -d '\r')) ${properties:-without ADDTOPATH} over $(entries | cut -d' ' -f2)"
    # shellcheck disable=SC2086
    msiexec /i "$(winpath "$work/$package.msi")" $properties
    status=$?
    if [ "$outcome" = installs ]; then
        [ $status -eq 0 ] && pass "installs (exit 0)" || fail "msiexec /i exits with $status"
        check "one uninstall entry, this MSI's, version $installed" "$(entries | tr '\n' ' ')" \
            "^$(product_code "$work/$package.msi" | sed 's/[{}]/\\&/g') ${installed//./\.} $"
    else
        [ $status -ne 0 ] && pass "refused (exit $status)" || fail "installs (exit 0), not refused"
        # Refused by the launch condition on the newer version found, whose text Windows shows.
        grep -aq 'WIX_DOWNGRADE_DETECTED = {' "$work/msi.log" && pass "for the newer version found" ||
            fail "the installer's log names no newer version found"
        check "one uninstall entry, version $installed" "$(entries | tr '\n' ' ')" "^\{[0-9A-F-]+\} ${installed//./\.} $"
    fi
    path=$(system_path)
    count=$(on_path "$path")
    [ "$count" = "$times" ] && pass "the program's folder $count time(s) on the system PATH" ||
        fail "the program's folder $count time(s) on the system PATH, not $times: $path"
    # What PATH held stays as it was, the folder in front or not there.
    rest=${path#"$folder_win;"}
    [ "$rest" = "$path_before" ] && pass "which keeps what it held" || fail "PATH '$path' does not keep '$path_before'"
done
# msiinfo writes the text in UTF-8, from the database's code page (Windows-1252).
refusal=$(msiinfo export "$msi" LaunchCondition | awk -F'\t' '$1 == "NOT WIX_DOWNGRADE_DETECTED" { print $2 }' | tr -d '\r')
check "a downgrade is refused with the words: $refusal" "$refusal" 'bereits eine neuere Version von Klemmbit installiert\. Diese ältere Version wird nicht installiert\. Um sie zu installieren, zuerst die neuere unter „Apps & Features“ entfernen\.'

removal() {  # removal MSI CYCLE: removes the product and checks that all is as before
    echo "== remove${2:+ ($2)}: msiexec /x /qn"
    msiexec /x "$(winpath "$1")"
    status=$?
    [ $status -eq 0 ] && pass "removes silently (exit 0)" || fail "msiexec /x exits with $status"
    check "no uninstall entry" "$(entries)" '^$'
    [ -e "$folder" ] && fail "$program_files\\Klemmbit is still there" || pass "$program_files\\Klemmbit is gone"
    path=$(system_path)
    [ "$path" = "$path_before" ] && pass "the system PATH is exactly as before the first install" ||
        fail "the system PATH is '$path', not '$path_before' as before the first install"
}
removal "$work/later-rebuilt.msi"
# More cycles of install with ADDTOPATH=1 and removal leave the PATH as it was each time.
for cycle in 2 3; do
    echo "== install $later with ADDTOPATH=1 (cycle $cycle)"
    msiexec /i "$(winpath "$work/later.msi")" ADDTOPATH=1 && pass "installs (exit 0)" || fail "msiexec /i exits with $?"
    count=$(on_path "$(system_path)")
    [ "$count" = 1 ] && pass "the program's folder once on the system PATH" || fail "the program's folder $count times on the system PATH"
    removal "$work/later.msi" "cycle $cycle"
done
# The x86 MSI replaced by the x64 one (one UpgradeCode for both): the x86 folder goes, from
# PATH too, and what the x86 install was told about PATH holds for the x64 one.
if [ "$arch/$winearch" = x64/win64 ]; then
    echo "== x86.msi ($version) ADDTOPATH=1, then later.msi ($later) without ADDTOPATH over it"
    bash scripts/windows-msi.sh x86 "$stage" "$version" "$work/x86.msi" || fail "an x86 MSI of version $version builds"
    msiexec /i "$(winpath "$work/x86.msi")" ADDTOPATH=1 && pass "the x86 MSI installs (exit 0)" || fail "msiexec /i x86.msi exits with $?"
    msiexec /i "$(winpath "$work/later.msi")" && pass "the x64 MSI installs over it (exit 0)" || fail "msiexec /i later.msi exits with $?"
    check "one uninstall entry, the x64 MSI's" "$(entries | tr '\n' ' ')" "^$(product_code "$work/later.msi" | sed 's/[{}]/\\&/g') ${later//./\.} $"
    [ -e "$drive/Program Files (x86)/Klemmbit" ] && fail "Program Files (x86)\\Klemmbit is still there" ||
        pass "Program Files (x86)\\Klemmbit is gone"
    path=$(system_path)
    [ "$(on_path "$path")" = 1 ] && [ "$(on_path "$path" 'C:\Program Files (x86)\Klemmbit\')" = 0 ] &&
        [ "${path#"$folder_win;"}" = "$path_before" ] && pass "the x64 folder alone on the system PATH, in front of what it held" ||
        fail "the system PATH after the x64 MSI over the x86 one: $path"
    removal "$work/later.msi" "after the x86 one"
fi
snapshot "$work/after"
if cmp -s "$work/before" "$work/after"; then
    pass "files and registry keys as before the first install"
else
    fail "files and registry keys differ from before the first install (< before, > after):"
    diff "$work/before" "$work/after" | grep '^[<>]' | sed 's/^/      /' | head -40
fi

exit $((failures > 0))
