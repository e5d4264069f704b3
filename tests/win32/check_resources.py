#!/usr/bin/env python3
"""Reads a Windows program's version resource and manifest back (extracted by wrestool) and checks
what Explorer, software inventories and Windows' loader take from them: the version from the
build, the product, the publisher, the file's own name, the Windows versions it is made for, the
architecture it is built for, and a code page the program's ...A calls can live with.

Usage: check_resources.py WRESTOOL EXE VERSION
"""

import struct
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

# Windows 7, 8, 8.1, and 10 and 11 (which share one id), as Microsoft's manifest documentation
# gives them.
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}
MACHINES = {0x014C: "x86", 0x8664: "amd64"}
WANTED_STRINGS = ("CompanyName", "FileDescription", "FileVersion", "LegalCopyright", "OriginalFilename",
                  "ProductName", "ProductVersion")

failures = []


def fail(text):
    failures.append(text)


def machine_of(exe):
    data = exe.read_bytes()
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{exe} is not a Windows program")
    (machine,) = struct.unpack_from("<H", data, pe + 4)
    return MACHINES.get(machine, hex(machine))


def resource(wrestool, exe, kind):
    run = subprocess.run([wrestool, "-x", "--raw", f"--type={kind}", str(exe)], capture_output=True)
    if run.returncode != 0:
        sys.exit(f"wrestool failed on {exe}: {run.stderr.decode(errors='replace')}")
    return run.stdout


def align(offset):
    return (offset + 3) & ~3


def node(data, offset):
    """One block of a version resource: (key, value bytes, value's type, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    value_start = align(key_end + 2)
    value_bytes = value_length * 2 if value_type == 1 else value_length
    value = data[value_start:value_start + value_bytes]
    children = []
    child = align(value_start + value_bytes)
    while child < end:
        children.append(node(data, child))
        child = align(children[-1][4])
    return key, value, value_type, children, end


def text(value):
    return value.decode("utf-16-le").rstrip("\0")


def check_version(data, exe, version):
    key, fixed, _, children, _ = node(data, 0)
    if key != "VS_VERSION_INFO":
        fail(f"the version resource starts with {key!r}")
        return
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    numbers = [int(n) for n in version.split(".")] + [0] * (4 - len(version.split(".")))
    wanted = ((numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3])
    if signature != 0xFEEF04BD:
        fail("the version resource has no fixed file information")
    if (file_ms, file_ls) != wanted or (product_ms, product_ls) != wanted:
        fail(f"the fixed file and product versions are not {version}")

    tables = [c for c in children if c[0] == "StringFileInfo"]
    variables = [v for c in children if c[0] == "VarFileInfo" for v in c[3] if v[0] == "Translation"]
    if len(tables) != 1 or len(tables[0][3]) != 1:
        fail("the version resource has not exactly one table of texts")
        return
    language, _, _, strings, _ = tables[0][3][0]
    values = {name: text(value) for name, value, _, _, _ in strings}
    print(f"  {language}: " + ", ".join(f"{k}={v!r}" for k, v in sorted(values.items())))
    for name in WANTED_STRINGS:
        if not values.get(name):
            fail(f"the version resource has no {name}")
    for name in ("FileVersion", "ProductVersion"):
        if values.get(name) != version:
            fail(f"{name} is {values.get(name)!r}, the build's version is {version}")
    if values.get("ProductName") != "Klemmbit":
        fail(f"ProductName is {values.get('ProductName')!r}")
    if values.get("OriginalFilename", "").lower() != exe.name.lower():
        fail(f"OriginalFilename is {values.get('OriginalFilename')!r} in {exe.name}")
    if "MIT" not in values.get("LegalCopyright", ""):
        fail("LegalCopyright does not name the licence")
    # Explorer shows the table the translation names.
    if len(variables) != 1 or len(variables[0][1]) != 4:
        fail("the version resource has no translation")
    else:
        lang, codepage = struct.unpack("<HH", variables[0][1])
        if f"{lang:04X}{codepage:04X}" != language.upper():
            fail(f"the translation {lang:04X}{codepage:04X} names no table (the table is {language})")


def check_manifest(data, exe, version, machine):
    ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
          "compat": "urn:schemas-microsoft-com:compatibility.v1"}
    try:
        root = ET.fromstring(data)
    except ET.ParseError as error:
        fail(f"the manifest is not XML: {error}")
        return
    identity = root.find("v1:assemblyIdentity", ns)
    if identity is None:
        fail("the manifest has no assemblyIdentity")
    else:
        if identity.get("processorArchitecture") != machine:
            fail(f"the manifest says processorArchitecture={identity.get('processorArchitecture')!r} "
                 f"in a program built for {machine}")
        if identity.get("version") != ".".join((version.split(".") + ["0"] * 4)[:4]):
            fail(f"the manifest's version is {identity.get('version')!r}, the build's is {version}")
    systems = {os.get("Id", "").lower() for os in root.findall("compat:compatibility/compat:application/compat:supportedOS", ns)}
    if systems != SUPPORTED_OS:
        fail(f"the manifest's supportedOS ids are {sorted(systems)}, not those of Windows 7 to 11")
    level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", ns)
    if level is None or level.get("level") != "asInvoker":
        fail("the manifest does not ask to run as the invoking user")
    # The programs hand Windows-1252 bytes to the ...A functions (the window's texts, the port's
    # name): a UTF-8 code page would make Windows read them as UTF-8.
    for element in root.iter():
        if element.tag.endswith("}activeCodePage") and (element.text or "").strip().lower() not in ("", "legacy"):
            fail(f"the manifest sets the code page {element.text.strip()}")


def main():
    wrestool, exe, version = sys.argv[1], Path(sys.argv[2]), sys.argv[3]
    machine = machine_of(exe)
    print(f"{exe.name} ({machine}):")
    check_version(resource(wrestool, exe, 16), exe, version)
    check_manifest(resource(wrestool, exe, 24), exe, version, machine)
    for failure in failures:
        print(f"FAIL: {exe.name}: {failure}")
    if not failures:
        print(f"  version {version}, manifest for {machine} and Windows 7 to 11")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
