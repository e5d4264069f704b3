#!/usr/bin/env python3
"""Checks winget's manifests for the MSIs as winget's validation and a reviewer read them: one
multi-file set (version, installer, default locale) in manifests/<letter>/<publisher>/<name>/<version>/,
each file with the fields ManifestVersion 1.6.0 requires, all naming the same package and version,
one installer entry for each MSI with its architecture, its hash and its ProductCode those of the
MSI itself, and the scope the MSI installs in (per machine: ALLUSERS=1).

Usage: check_winget.py WINGET-DIR VERSION ARCH=INSTALLER.msi...   (ARCH x64 or x86)
Prints one line per check and exits non-zero if any failed."""
import hashlib
import re
import subprocess
import sys
from pathlib import Path

import yaml

winget_dir, version = Path(sys.argv[1]), sys.argv[2]
msis = dict(arg.split("=", 1) for arg in sys.argv[3:])
if not msis or not set(msis) <= {"x64", "x86"}:
    sys.exit("usage: check_winget.py WINGET-DIR VERSION ARCH=INSTALLER.msi...")
failures = 0


def check(ok, what):
    global failures
    print(("ok    " if ok else "FAIL  ") + what)
    failures += not ok


# Fields every file must have, by manifest type, and the patterns their values must match
# (from the 1.6.0 schemas: identifier, version, locale, hash, GUID).
identifier = r"^[^.\s\\/:*?\"<>|]{1,32}(\.[^.\s\\/:*?\"<>|]{1,32}){1,7}$"
common = {"PackageIdentifier": identifier, "PackageVersion": "^" + re.escape(version) + "$",
          "ManifestVersion": r"^1\.6\.0$"}
required = {
    "version": {"DefaultLocale": r"^[a-z]{2}-[A-Z]{2}$"},
    "installer": {"InstallerType": "^wix$"},
    "defaultLocale": {"PackageLocale": r"^[a-z]{2}-[A-Z]{2}$", "Publisher": ".{2,}", "PackageName": ".{2,}",
                      "License": ".{3,}", "ShortDescription": ".{3,256}$"},
}
installer_required = {"Architecture": "^(x64|x86)$", "InstallerUrl": r"^https://\S+\.msi$",
                      "InstallerSha256": "^[0-9A-F]{64}$", "ProductCode": r"^\{[0-9A-F-]{36}\}$"}

files = sorted(winget_dir.rglob("*.yaml"))
check(len(files) == 3, f"three manifest files: {[f.name for f in files]}")
manifests = {}
for path in files:
    try:
        data = yaml.safe_load(path.read_text(encoding="utf-8"))
    except (yaml.YAMLError, UnicodeDecodeError) as error:
        check(False, f"{path.name} parses: {error}")
        continue
    kind = data.get("ManifestType")
    check(kind in required and kind not in manifests, f"{path.name}: ManifestType {kind}")
    manifests[kind] = data
    for field, pattern in {**common, **required.get(kind, {})}.items():
        value = data.get(field)
        check(isinstance(value, str) and re.search(pattern, value) is not None,
              f"{path.name}: {field} {value!r} ~ {pattern}")
    # Keys outside the schema fail winget's validation; a typo in one would be lost silently.
    check(all(isinstance(key, str) and key[:1].isupper() for key in data), f"{path.name}: keys are schema names")

if {"version", "installer", "defaultLocale"} <= manifests.keys():
    package = manifests["version"]["PackageIdentifier"]
    check(all(m["PackageIdentifier"] == package for m in manifests.values()), f"one PackageIdentifier: {package}")
    # winget-pkgs' layout: manifests/<first letter>/<Publisher>/<Name>/<version>/<id>.<type>.yaml
    folder = files[0].parent
    wanted = Path(package[0].lower(), *package.split("."), version)
    check(folder.as_posix().endswith("manifests/" + wanted.as_posix()), f"in manifests/{wanted}")
    names = {"version": f"{package}.yaml", "installer": f"{package}.installer.yaml",
             "defaultLocale": f"{package}.locale.{manifests['defaultLocale'].get('PackageLocale')}.yaml"}
    check(sorted(names.values()) == [f.name for f in files], f"files named {sorted(names.values())}")
    check(manifests["version"]["DefaultLocale"] == manifests["defaultLocale"].get("PackageLocale"),
          "the version's DefaultLocale is the locale file's")

    installers = manifests["installer"].get("Installers")
    installers = installers if isinstance(installers, list) else []
    by_arch = {entry.get("Architecture"): entry for entry in installers if isinstance(entry, dict)}
    check(len(installers) == len(msis) and set(by_arch) == set(msis),
          f"one installer for each MSI: {sorted(by_arch)} for {sorted(msis)}")
    for arch, msi in sorted(msis.items()):
        msi = Path(msi)
        entry = by_arch.get(arch, {})
        for field, pattern in installer_required.items():
            value = entry.get(field, manifests["installer"].get(field))
            check(isinstance(value, str) and re.search(pattern, value) is not None, f"{arch} installer {field} {value!r}")
        digest = hashlib.sha256(msi.read_bytes()).hexdigest().upper()
        check(entry.get("InstallerSha256") == digest, f"{arch}: InstallerSha256 is {msi.name}'s: {digest}")
        check(entry.get("InstallerUrl", "").endswith("/" + msi.name), f"{arch}: InstallerUrl ends in {msi.name}")
        properties = subprocess.run(["msiinfo", "export", str(msi), "Property"], capture_output=True, text=True,
                                    check=True).stdout
        table = dict(line.rstrip("\r").split("\t", 1) for line in properties.splitlines() if "\t" in line)
        check(entry.get("ProductCode") == table.get("ProductCode"),
              f"{arch}: ProductCode is {msi.name}'s: {table.get('ProductCode')}")
        for apps in entry.get("AppsAndFeaturesEntries", []):
            check(apps.get("ProductCode") == table.get("ProductCode") and apps.get("UpgradeCode") == table.get("UpgradeCode")
                  and apps.get("DisplayVersion") == table.get("ProductVersion"),
                  f"{arch}: AppsAndFeaturesEntries: the MSI's ProductCode, UpgradeCode and version")
        # winget installs a per-machine MSI as an administrator only when the scope says machine.
        scope = entry.get("Scope", manifests["installer"].get("Scope"))
        wanted = "machine" if table.get("ALLUSERS") == "1" else "user"
        check(scope == wanted, f"{arch}: Scope {scope!r}, {wanted} as the MSI's ALLUSERS={table.get('ALLUSERS')!r}")
    check(manifests["defaultLocale"].get("Publisher") == table.get("Manufacturer"), "Publisher is the MSI's Manufacturer")

sys.exit(1 if failures else 0)
