#!/usr/bin/env bash
# Builds the Windows installer from a folder holding what the zip holds (klemmbit.exe,
# klemmbit-cli.exe, LIESMICH.txt, README.txt, LICENSE.txt) and klemmbit.ico, with wixl from
# packaging/klemmbit.wxs. Usage: windows-msi.sh STAGE VERSION OUT.msi [HOMEPAGE]
#
# wixl knows a part of WiX 3 only: neither <Environment> nor a component's <Condition>, and its
# shortcuts are all advertised (Advertise="no" is not implemented). These go into the database
# afterwards with msibuild: the folder appended to the system PATH, and taken off again on
# removal, by the component SystemPath, which is installed only with ADDTOPATH=1; and the
# Start-menu shortcut pointed at klemmbit.exe itself, so it starts the program directly rather
# than through Windows Installer (which would check, and repair, the installation first).
# Each build gets a new ProductCode (and PackageCode).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ $# -ge 3 ] || { echo "usage: windows-msi.sh STAGE VERSION OUT.msi [HOMEPAGE]" >&2; exit 2; }
stage=$1 version=$2 out=$(realpath -m "$3") homepage=${4:-https://github.com/klemmbit/klemmbit}
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "windows-msi: '$version' is no version a.b.c" >&2; exit 2; }
for file in klemmbit.exe klemmbit-cli.exe LIESMICH.txt README.txt LICENSE.txt klemmbit.ico; do
    [ -f "$stage/$file" ] || { echo "windows-msi: $stage/$file is missing" >&2; exit 1; }
done

# wixl takes the sources' paths relative to the folder it runs in.
rm -f "$out"
(cd "$stage" && wixl --arch x64 -D Version="$version" -D Stage=. -D Homepage="$homepage" \
    -o "$out" "$here/packaging/klemmbit.wxs")
[ -s "$out" ] || { echo "windows-msi: wixl made no $out" >&2; exit 1; }

# [~] keeps what PATH holds and appends; "=" sets it on install, "-" takes the part off on
# removal, "*" is the system's environment rather than the user's.
msibuild "$out" -q 'CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)'
msibuild "$out" -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('SystemPath', '=-*PATH', '[~];[INSTALLDIR]', 'SystemPath')"
msibuild "$out" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)"
msibuild "$out" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
msibuild "$out" -q "UPDATE \`Shortcut\` SET \`Target\` = '[#klemmbit.exe]' WHERE \`Shortcut\` = 'StartMenu'"
# The condition holds on removal too: a component whose condition is false then is left alone.
msibuild "$out" -q "UPDATE \`Component\` SET \`Condition\` = 'ADDTOPATH = \"1\" OR REMOVE ~= \"ALL\"' WHERE \`Component\` = 'SystemPath'"
