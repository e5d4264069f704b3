#!/usr/bin/env python3
"""Turn the window icon's XPM into a Windows .ico: one 16 x 16 image, 4 bits per pixel, with the
standard 16-colour palette and an AND mask for the transparent pixels.

Usage: xpm_to_ico.py ICON.xpm OUT.ico

The XPM is the one icon source the Linux program embeds too; every colour in it must be one of
the 16 palette colours, so the Windows icon shows exactly the same pixels.
"""

import re
import struct
import sys

# The 16-colour palette in the order Windows uses for 4-bit images.
PALETTE = [
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
]
SIZE = 16
TRANSPARENT = None


def xpm_strings(text):
    """The quoted strings of the XPM's C array, in order."""
    body = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.findall(r'"((?:[^"\\]|\\.)*)"', body)


def parse_xpm(text):
    """Rows of palette indices, TRANSPARENT for the pixels coloured None."""
    strings = xpm_strings(text)
    if not strings:
        raise ValueError("no XPM data")
    width, height, ncolours, chars = (int(v) for v in strings[0].split()[:4])
    if (width, height) != (SIZE, SIZE):
        raise ValueError(f"icon is {width} x {height}, want {SIZE} x {SIZE}")

    colours = {}
    for line in strings[1:1 + ncolours]:
        key, spec = line[:chars], line[chars:].split()
        if "c" not in spec:
            raise ValueError(f"colour '{key}' has no 'c' entry")
        value = spec[spec.index("c") + 1]
        if value.lower() == "none":
            colours[key] = TRANSPARENT
            continue
        if not re.fullmatch(r"#[0-9A-Fa-f]{6}", value):
            raise ValueError(f"colour '{key}' is {value}, want #RRGGBB or None")
        rgb = int(value[1:], 16)
        if rgb not in PALETTE:
            raise ValueError(f"colour '{key}' {value} is not in the 16-colour palette")
        colours[key] = PALETTE.index(rgb)

    rows = strings[1 + ncolours:1 + ncolours + height]
    if len(rows) != height:
        raise ValueError(f"{len(rows)} pixel rows, want {height}")
    pixels = []
    for row in rows:
        if len(row) != width * chars:
            raise ValueError(f"pixel row '{row}' is not {width} pixels wide")
        pixels.append([colours[row[i:i + chars]] for i in range(0, len(row), chars)])
    return pixels


def ico_bytes(pixels):
    # Both bitmaps are stored bottom row first, each row padded to four bytes.
    xor = bytearray()
    mask = bytearray()
    for row in reversed(pixels):
        indices = [0 if p is TRANSPARENT else p for p in row]
        xor += bytes((indices[i] << 4) | indices[i + 1] for i in range(0, SIZE, 2))
        bits = 0
        for p in row:
            bits = (bits << 1) | (1 if p is TRANSPARENT else 0)
        mask += bits.to_bytes(SIZE // 8, "big").ljust(4, b"\0")

    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", c & 0xFF, (c >> 8) & 0xFF, c >> 16, 0) for c in PALETTE)
    image = header + palette + bytes(xor) + bytes(mask)

    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), len(directory) + 16)
    return directory + entry + image


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: xpm_to_ico.py ICON.xpm OUT.ico\n")
        return 2
    with open(argv[1], encoding="ascii") as source:
        try:
            pixels = parse_xpm(source.read())
        except ValueError as error:
            sys.stderr.write(f"{argv[1]}: {error}\n")
            return 1
    with open(argv[2], "wb") as out:
        out.write(ico_bytes(pixels))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
