#!/usr/bin/env python3
"""Writes frame/font_data.cpp: the three source bitmaps of the screen font.

The glyphs are taken from the X11 "misc-fixed" fonts (ISO10646-1 encoded),
which are public domain ("Public domain font.  Share and enjoy."). On Debian
they come with the package xfonts-base in /usr/share/fonts/X11/misc/ as
*.pcf.gz files; pcf2bdf (Debian package pcf2bdf) turns them into BDF text,
which this script reads.

Each table has 160 glyphs for the codes 0 to 159 in the layout of the PC code
page 437: the symbols of 1 to 31 and 127, ASCII in 32 to 126, accented letters
in 128 to 159. Every code is mapped to its Unicode code point and that glyph
is taken from the font. Each glyph is 8 pixels wide, one byte per row, the
most significant bit the leftmost pixel.

  font_8x8   from 5x8  (8 rows, centred in the 8-pixel cell)
  font_8x12  from 6x12 (12 rows, centred in the 8-pixel cell); code 1 is a
             solid block
  font_8x13  from 8x13 (13 rows, as it is)

Usage: tools/make_font.py [font directory] [output file]
"""

import os
import subprocess
import sys

FONT_DIR = "/usr/share/fonts/X11/misc"

# Unicode code points of the code page 437 symbols shown for the codes 0 to 31
# (0 is blank).
CP437_LOW = [
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
]
HOUSE = 0x2302  # code 127


def code_points():
    """The Unicode code point of each code 0 to 159."""
    cps = list(CP437_LOW)
    cps += list(range(32, 127))
    cps.append(HOUSE)
    cps += [ord(bytes([c]).decode("cp437")) for c in range(128, 160)]
    assert len(cps) == 160
    return cps


def read_bdf(path):
    """Returns (ascent, descent, glyphs) of a .pcf.gz or .bdf font; glyphs maps
    a code point to (bbx_w, bbx_h, x_off, y_off, rows as integers, MSB
    leftmost, each row as wide as its hex digits)."""
    if path.endswith(".bdf"):
        with open(path, encoding="latin-1") as f:
            text = f.read()
    else:
        text = subprocess.run(["pcf2bdf", path], check=True, capture_output=True).stdout
        text = text.decode("latin-1")
    ascent = descent = None
    glyphs = {}
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        words = lines[i].split()
        if not words:
            i += 1
            continue
        if words[0] == "FONT_ASCENT":
            ascent = int(words[1])
        elif words[0] == "FONT_DESCENT":
            descent = int(words[1])
        elif words[0] == "STARTCHAR":
            enc = None
            bbx = None
            i += 1
            while not lines[i].startswith("BITMAP"):
                w = lines[i].split()
                if w and w[0] == "ENCODING":
                    enc = int(w[1])
                elif w and w[0] == "BBX":
                    bbx = [int(v) for v in w[1:5]]
                i += 1
            i += 1
            rows = []
            while not lines[i].startswith("ENDCHAR"):
                hexrow = lines[i].strip()
                rows.append((int(hexrow, 16), len(hexrow) * 4))
                i += 1
            if enc is not None and enc >= 0 and bbx is not None:
                glyphs[enc] = (bbx[0], bbx[1], bbx[2], bbx[3], rows)
        i += 1
    if ascent is None or descent is None:
        raise SystemExit(f"{path}: no FONT_ASCENT or FONT_DESCENT")
    return ascent, descent, glyphs


def cell_rows(font, cp, cell_rows_count, x_shift):
    """The glyph of code point cp placed in an 8-pixel cell of cell_rows_count
    rows: the font's ascent line sits at the top of the cell, the glyph is
    moved right by x_shift pixels. Returns a list of bytes."""
    ascent, _descent, glyphs = font
    out = [0] * cell_rows_count
    if cp == 0:
        return out
    if cp not in glyphs:
        raise SystemExit(f"code point U+{cp:04X} missing from the font")
    w, h, xoff, yoff, rows = glyphs[cp]
    top = ascent - (yoff + h)  # cell row of the glyph's first bitmap row
    for r, (bits, nbits) in enumerate(rows):
        y = top + r
        for col in range(w):
            if bits >> (nbits - 1 - col) & 1:
                x = xoff + col + x_shift
                if not (0 <= y < cell_rows_count and 0 <= x < 8):
                    raise SystemExit(f"U+{cp:04X} leaves the cell at ({x}, {y})")
                out[y] |= 0x80 >> x
    return out


def build(font_dir):
    cps = code_points()
    f5x8 = read_bdf(os.path.join(font_dir, "5x8.pcf.gz"))
    f6x12 = read_bdf(os.path.join(font_dir, "6x12.pcf.gz"))
    f8x13 = read_bdf(os.path.join(font_dir, "8x13.pcf.gz"))
    # 5x8 letters use columns 0 to 3 and 6x12 letters columns 0 to 4 of their
    # cells; the shifts centre them in 8 pixels.
    t8 = [cell_rows(f5x8, cp, 8, 2) for cp in cps]
    t12 = [cell_rows(f6x12, cp, 12, 1) for cp in cps]
    t13 = [cell_rows(f8x13, cp, 13, 0) for cp in cps]
    t12[1] = [0xFF] * 12  # the 12-row font shows a solid block for code 1
    return cps, {"font_8x8": t8, "font_8x12": t12, "font_8x13": t13}


def check_distinct(name, table):
    """Every visible glyph must differ from every other, so that text can be
    read back from the screen."""
    seen = {}
    for code, rows in enumerate(table):
        if code in (0, 32) or not any(rows):
            continue
        key = tuple(rows)
        if key in seen:
            print(f"{name}: codes {seen[key]} and {code} have the same glyph", file=sys.stderr)
        else:
            seen[key] = code


HEADER = """\
// Source bitmaps of the screen font: codes 0 to 159 in the layout of the PC
// code page 437, 8 pixels wide, one byte per pixel row, the most significant
// bit the leftmost pixel.
//
// Generated by tools/make_font.py from the X11 misc-fixed fonts 5x8, 6x12 and
// 8x13 (ISO10646-1) of the Debian package xfonts-base. Those fonts are public
// domain ("Public domain font.  Share and enjoy."). Code 1 of the 12-row
// font is a solid block. Do not edit by hand; run the script again.

#include "frame/frame.h"

namespace ombrix {
"""


def write(path, cps, tables):
    out = [HEADER]
    for name, rows_count in (("font_8x8", 8), ("font_8x12", 12), ("font_8x13", 13)):
        out.append(f"\nconst uint8_t {name}[160][{rows_count}] = {{\n")
        for code, rows in enumerate(tables[name]):
            cells = ", ".join(f"0x{b:02x}" for b in rows)
            label = f"U+{cps[code]:04X}"
            out.append(f"    {{{cells}}},  // {code:3d} {label}\n")
        out.append("};\n")
    out.append("\n}  // namespace ombrix\n")
    with open(path, "w") as f:
        f.write("".join(out))


def main():
    font_dir = sys.argv[1] if len(sys.argv) > 1 else FONT_DIR
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "frame", "font_data.cpp")
    cps, tables = build(font_dir)
    for name, table in tables.items():
        check_distinct(name, table)
    write(path, cps, tables)


if __name__ == "__main__":
    main()
