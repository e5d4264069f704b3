#!/usr/bin/env bash
# Builds the Windows installer from a folder holding what the zip holds (klemmbit.exe,
# klemmbit-cli.exe, LIESMICH.txt, README.txt, LICENSE.txt) and klemmbit.ico, with wixl from
# packaging/klemmbit.wxs. Usage: windows-msi.sh ARCH STAGE VERSION OUT.msi [HOMEPAGE]
#   ARCH  x64 (the x64 template, into Program Files) or x86 (the Intel template, into
#         Program Files (x86) on 64-bit Windows and Program Files on 32-bit Windows)
#
# wixl knows a part of WiX 3 only: neither <Environment> nor a component's <Condition>, and its
# shortcuts are all advertised (Advertise="no" is not implemented). These go into the database
# afterwards with msibuild: the folder appended to the system PATH, and taken off again on
# removal, by the component SystemPath, which is installed only with ADDTOPATH=1; and the
# Start-menu shortcut pointed at klemmbit.exe itself, so it starts the program directly rather
# than through Windows Installer (which would check, and repair, the installation first); and
# same-version upgrades, so that a rebuild of a version (a signed re-release, say) replaces the
# installed one rather than installing beside it.
# Each build gets a new ProductCode (and PackageCode); the UpgradeCode is the same for every
# version and both architectures.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ $# -ge 4 ] || { echo "usage: windows-msi.sh ARCH STAGE VERSION OUT.msi [HOMEPAGE]" >&2; exit 2; }
arch=$1 stage=$2 version=$3 out=$(realpath -m "$4") homepage=${5:-https://github.com/klemmbit/klemmbit}
[[ $arch =~ ^(x64|x86)$ ]] || { echo "windows-msi: '$arch' is no architecture: x64 or x86" >&2; exit 2; }
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "windows-msi: '$version' is no version a.b.c" >&2; exit 2; }
for file in klemmbit.exe klemmbit-cli.exe LIESMICH.txt README.txt LICENSE.txt klemmbit.ico; do
    [ -f "$stage/$file" ] || { echo "windows-msi: $stage/$file is missing" >&2; exit 1; }
done

# wixl takes the sources' paths relative to the folder it runs in.
rm -f "$out"
(cd "$stage" && wixl --arch "$arch" -D Arch="$arch" -D Version="$version" -D Stage=. -D Homepage="$homepage" \
    -o "$out" "$here/packaging/klemmbit.wxs")
[ -s "$out" ] || { echo "windows-msi: wixl made no $out" >&2; exit 1; }

# "[INSTALLDIR];[~]" puts the folder in front of what PATH holds; "=" sets it on install, "-"
# takes the part off on removal, "*" is the system's environment rather than the user's. The
# folder goes in front rather than after ("[~];[INSTALLDIR]") because Wine's msi, removing an
# appended part, leaves its separator behind (PATH ends in one more ";" each cycle), while a part
# in front is taken off whole there as on Windows; the folder holds nothing but Klemmbit's own
# programs, so nothing else on PATH is hidden by it.
msibuild "$out" -q 'CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)'
msibuild "$out" -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('SystemPath', '=-*PATH', '[INSTALLDIR];[~]', 'SystemPath')"
msibuild "$out" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)"
msibuild "$out" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
msibuild "$out" -q "UPDATE \`Shortcut\` SET \`Target\` = '[#klemmbit.exe]' WHERE \`Shortcut\` = 'StartMenu'"
# The condition holds on removal too: a component whose condition is false then is left alone.
msibuild "$out" -q "UPDATE \`Component\` SET \`Condition\` = 'ADDTOPATH = \"1\" OR REMOVE ~= \"ALL\"' WHERE \`Component\` = 'SystemPath'"
# wixl knows no AllowSameVersionUpgrades: the row that finds the versions to replace takes its
# upper bound in (msidbUpgradeAttributesVersionMaxInclusive 0x200, beside MigrateFeatures 1),
# while the row that finds a newer one to refuse keeps its lower bound out. Attributes is part
# of the table's key, so the row is replaced.
upgrade_code=$(msiinfo export "$out" Property | awk -F'\t' '$1 == "UpgradeCode" { print $2 }' | tr -d '\r')
msibuild "$out" -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'"
msibuild "$out" -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$version', 513, 'WIX_UPGRADE_DETECTED')"
# The installed product is removed before this one is installed (after InstallValidate), not
# after: so nothing of the old one's removal undoes what this one registers (Wine's msi, removing
# the old product last, takes the product registration of the UpgradeCode away with it, so the
# next upgrade finds nothing to replace and installs beside), and its PATH entry is off before
# this one's is written.
msibuild "$out" -q "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 1401 WHERE \`Action\` = 'RemoveExistingProducts'"
