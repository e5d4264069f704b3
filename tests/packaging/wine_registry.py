#!/usr/bin/env python3
"""Reads a Wine prefix's machine registry from system.reg, the file the wineserver writes when it
ends, with no Wine program started: so a read never meets a server that is starting or shutting
down, and a key or value that isn't there is said so (exit 1) rather than read as empty.

Usage: wine_registry.py SYSTEM.REG values KEY     each value of KEY (under HKLM): NAME<tab>DATA
       wine_registry.py SYSTEM.REG value KEY NAME the data of one value
       wine_registry.py SYSTEM.REG subkeys KEY    the names of KEY's direct subkeys
Strings are printed unescaped, numbers (dword) as 0x..., other types as their raw text."""
import re
import sys


def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x":
                digits = re.match(r"[0-9a-fA-F]{1,4}", text[i + 2:]).group(0)
                out.append(chr(int(digits, 16)))
                i += 2 + len(digits)
                continue
            out.append({"n": "\n", "r": "\r", "t": "\t", "0": "\0"}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


original = {}


def read(path):
    keys, current = {}, None
    with open(path, encoding="utf-8", errors="surrogateescape") as registry:
        for line in registry:
            line = line.rstrip("\n")
            header = re.match(r"^\[(.*)\](?: \d+)?$", line)
            if header:
                name = unescape(header.group(1))
                current = keys.setdefault(name.lower(), {})
                original[name.lower()] = name
                continue
            value = re.match(r'^(?:"((?:[^"\\]|\\.)*)"|@)=(.*)$', line)
            if current is None or not value:
                continue
            name, data = unescape(value.group(1) or ""), value.group(2)
            text = re.match(r'^(?:str(?:\(\d+\))?:)?"((?:[^"\\]|\\.)*)"$', data)
            if text:
                data = unescape(text.group(1))
            elif data.startswith("dword:"):
                data = "0x%x" % int(data[6:], 16)
            current[name.lower()] = (name, data)
    return keys


def main():
    path, mode, key = sys.argv[1], sys.argv[2], sys.argv[3].lower()
    keys = read(path)
    if mode == "subkeys":
        prefix = key + "\\"
        names = sorted({original[k][len(prefix):].split("\\")[0] for k in keys if k.startswith(prefix)})
        print("\n".join(names))
        return 0
    if key not in keys:
        print(f"wine_registry: no key {sys.argv[3]}", file=sys.stderr)
        return 1
    if mode == "values":
        for name, data in keys[key].values():
            print(f"{name}\t{data}")
        return 0
    entry = keys[key].get(sys.argv[4].lower())
    if entry is None:
        print(f"wine_registry: no value {sys.argv[4]} in {sys.argv[3]}", file=sys.stderr)
        return 1
    print(entry[1])
    return 0


sys.exit(main())
