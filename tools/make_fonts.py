#!/usr/bin/env python3
"""tools/make_fonts.py: writes wm/wm_font_data.cpp, the glyphs of the three built-in fonts.

Letters come from the public-domain misc-fixed bitmap fonts of Debian's xfonts-base
(5x8 and 6x12, ISO10646-1 encoding); the pictograms are drawn here. Run it from the
project root when the fonts change; the build uses the committed output only:

    python3 tools/make_fonts.py [--fonts /usr/share/fonts/X11/misc] [--out wm/wm_font_data.cpp]

Layout of one font (see wm/wm_font.h): byte 0 the height h, bytes 1..256 the advance widths
of codes 0..255, then 256 glyphs of h bytes (one byte per row, bit 7 the leftmost pixel).
"""
import argparse
import gzip
import os
import struct
import sys

# [SECTION] PCF reading

PCF_PROPERTIES = 1 << 0
PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_COMPRESSED_METRICS = 0x100
PCF_BYTE_MSB = 1 << 2
PCF_BIT_MSB = 1 << 3


class Reader:
    """Integers of one PCF table in the byte order its format names."""

    def __init__(self, data, offset):
        self.data = data
        self.pos = offset
        self.format = struct.unpack_from("<i", data, offset)[0]
        self.pos += 4
        self.order = ">" if self.format & PCF_BYTE_MSB else "<"

    def get(self, kind):
        v = struct.unpack_from(self.order + kind, self.data, self.pos)[0]
        self.pos += struct.calcsize(kind)
        return v


class Glyph:
    def __init__(self, left, right, width, ascent, descent):
        self.left = left        # pixels from the origin to the first bitmap column
        self.right = right      # pixels from the origin past the last bitmap column
        self.width = width      # advance
        self.ascent = ascent    # rows above the baseline
        self.descent = descent  # rows below it
        self.rows = []          # ascent + descent strings of "#" and "."


def read_pcf(path):
    """Glyphs by code point and the font's ascent and descent."""
    data = gzip.open(path, "rb").read() if path.endswith(".gz") else open(path, "rb").read()
    if data[:4] != b"\x01fcp":
        sys.exit(f"{path}: not a PCF font")
    count = struct.unpack_from("<i", data, 4)[0]
    tables = {}
    for i in range(count):
        kind, _fmt, _size, offset = struct.unpack_from("<iiii", data, 8 + 16 * i)
        tables[kind] = offset
    props = read_properties(data, tables[PCF_PROPERTIES])
    metrics = read_metrics(data, tables[PCF_METRICS])
    read_bitmaps(data, tables[PCF_BITMAPS], metrics)
    encoding = read_encodings(data, tables[PCF_BDF_ENCODINGS])
    if props.get("CHARSET_REGISTRY") != "ISO10646":
        sys.exit(f"{path}: wanted an ISO10646 font, found {props.get('CHARSET_REGISTRY')}")
    glyphs = {code: metrics[index] for code, index in encoding.items()}
    ascent, descent = read_accelerators(data, tables[PCF_ACCELERATORS])
    return glyphs, ascent, descent


def read_accelerators(data, offset):
    """The font's ascent and descent (after eight flag bytes)."""
    r = Reader(data, offset)
    r.pos += 8
    return r.get("i"), r.get("i")


def read_properties(data, offset):
    r = Reader(data, offset)
    n = r.get("i")
    raw = [(r.get("i"), r.get("b"), r.get("i")) for _ in range(n)]
    r.pos += (4 - (n & 3)) & 3
    size = r.get("i")
    strings = data[r.pos:r.pos + size]

    def text(at):
        return strings[at:strings.index(b"\0", at)].decode("latin-1")

    return {text(name): (text(value) if is_string else value) for name, is_string, value in raw}


def read_metrics(data, offset):
    r = Reader(data, offset)
    out = []
    if r.format & PCF_COMPRESSED_METRICS:
        for _ in range(r.get("h")):
            v = [r.get("B") - 0x80 for _ in range(5)]
            out.append(Glyph(*v))
    else:
        for _ in range(r.get("i")):
            v = [r.get("h") for _ in range(5)]
            r.get("H")
            out.append(Glyph(*v))
    return out


def read_bitmaps(data, offset, metrics):
    r = Reader(data, offset)
    n = r.get("i")
    offsets = [r.get("i") for _ in range(n)]
    sizes = [r.get("i") for _ in range(4)]
    pad = 1 << (r.format & 3)
    unit = 1 << ((r.format >> 4) & 3)
    bits = data[r.pos:r.pos + sizes[r.format & 3]]
    msb_bits = bool(r.format & PCF_BIT_MSB)
    msb_bytes = bool(r.format & PCF_BYTE_MSB)
    for g, start in zip(metrics, offsets):
        w = g.right - g.left
        stride = ((w + 7) // 8 + pad - 1) // pad * pad
        for y in range(g.ascent + g.descent):
            row = bytearray(bits[start + y * stride:start + (y + 1) * stride])
            if msb_bits != msb_bytes and unit > 1:  # swap bytes within each scan unit
                for u in range(0, len(row), unit):
                    row[u:u + unit] = row[u:u + unit][::-1]
            if not msb_bits:
                row = bytes(int(f"{b:08b}"[::-1], 2) for b in row)
            line = "".join(f"{b:08b}" for b in row)[:w]
            g.rows.append(line.replace("1", "#").replace("0", "."))


def read_encodings(data, offset):
    r = Reader(data, offset)
    min2, max2, min1, max1, _default = (r.get("h") for _ in range(5))
    out = {}
    for b1 in range(min1, max1 + 1):
        for b2 in range(min2, max2 + 1):
            index = r.get("H")
            if index != 0xFFFF:
                out[(b1 << 8) | b2] = index
    return out


# [SECTION] Glyph cells

def ink_columns(glyph):
    """Columns (relative to the origin) that hold ink."""
    cols = set()
    for row in glyph.rows:
        for i, ch in enumerate(row):
            if ch == "#":
                cols.add(glyph.left + i)
    return cols


def cell(glyph, height, ascent, shift):
    """The glyph as height rows of 8 bits, each pixel moved left by shift columns."""
    out = [0] * height
    for i, row in enumerate(glyph.rows):
        y = ascent - glyph.ascent + i
        if not 0 <= y < height:
            continue
        for j, ch in enumerate(row):
            x = glyph.left + j - shift
            if ch == "#" and 0 <= x < 8:
                out[y] |= 0x80 >> x
    return out


# [SECTION] Pictograms, drawn by hand ("#" ink, "." blank; rows from the top)

PICTOGRAMS_8 = {
    0x0E: ["......", ".#....", ".##...", ".###..", ".##...", ".#....", "......", "......"],  # small right
    0x0F: ["......", "...#..", "..##..", ".###..", "..##..", "...#..", "......", "......"],  # small left
    0x10: ["#...#...", ".#...#..", "..#...#.", "...#...#", "#...#...", ".#...#..", "..#...#.", "...#...#"],
    0x11: ["......", "......", "..#...", ".###..", "#####.", "......", "......", "......"],  # up
    0x12: ["......", "......", "#####.", ".###..", "..#...", "......", "......", "......"],  # down
    0x13: ["....", "...#", "..##", ".###", "..##", "...#", "....", "...."],                  # left
    0x14: ["....", "#...", "##..", "###.", "##..", "#...", "....", "...."],                  # right
    0x15: ["......", "..#...", ".####.", "..#..#", ".....#", "....#.", ".###..", "......"],  # anticlockwise
    0x16: ["......", "...#..", ".####.", "#..#..", "#.....", ".#....", "..###.", "......"],  # clockwise
    0x17: ["........", ".......#", "......##", ".....###", "....####", ".....#..", ".....#.#", ".....###"],  # house, left
    0x18: ["........", "#.......", "##......", "###.....", "####....", "..#.....", "#.#.....", "###....."],  # house, right
    0x19: ["......", "......", "######", "......", "######", "......", "......", "......"],  # note off, left
    0x1A: ["......", "......", "#####.", "......", "#####.", "......", "......", "......"],  # note off, right
    0x1B: ["......", "......", "......", "..#...", "......", "......", "......", "......"],  # empty cell
    0x1C: ["......", "......", ".##...", "####..", "####..", ".##...", "......", "......"],  # filled dot
    0x1E: ["......", "......", "......", "..#...", ".###..", "......", "......", "......"],  # small up
    0x1F: ["......", "......", ".###..", "..#...", "......", "......", "......", "......"],  # small down
}

PICTOGRAMS_12 = {
    0x0E: ["......", "......", ".#....", ".##...", ".###..", ".####.", ".###..", ".##...", ".#....", "......", "......", "......"],
    0x0F: ["......", "......", "....#.", "...##.", "..###.", ".####.", "..###.", "...##.", "....#.", "......", "......", "......"],
    0x10: ["#...#...", ".#...#..", "..#...#.", "...#...#", "#...#...", ".#...#..", "..#...#.", "...#...#",
           "#...#...", ".#...#..", "..#...#.", "...#...#"],
    0x11: ["........", "........", "........", "...#....", "..###...", ".#####..", "#######.", "........", "........", "........", "........", "........"],
    0x12: ["........", "........", "........", "#######.", ".#####..", "..###...", "...#....", "........", "........", "........", "........", "........"],
    0x13: [".....", ".....", "....#", "...##", "..###", ".####", "..###", "...##", "....#", ".....", ".....", "....."],
    0x14: [".....", ".....", "#....", "##...", "###..", "####.", "###..", "##...", "#....", ".....", ".....", "....."],
    0x15: ["........", "........", "..#.....", ".######.", "..#....#", ".......#", ".......#", "......#.", ".#####..", "........", "........", "........"],
    0x16: ["........", "........", ".....#..", ".######.", "#....#..", "#.......", "#.......", ".#......", "..#####.", "........", "........", "........"],
    0x17: ["........", "........", ".......#", "......##", ".....###", "....####", "...#####", "....#...", "....#...", "....#.##", "....#.##", "....####"],  # house, left
    0x18: ["........", "........", "#.......", "##......", "###.....", "####....", "#####...", "...#....", "...#....", "##.#....", "##.#....", "####...."],  # house, right
    0x19: ["......", "......", "......", "......", "######", "......", "######", "......", "......", "......", "......", "......"],
    0x1A: ["......", "......", "......", "......", "#####.", "......", "#####.", "......", "......", "......", "......", "......"],
    0x1B: ["......", "......", "......", "......", "......", "..#...", "......", "......", "......", "......", "......", "......"],
    0x1C: ["......", "......", "......", ".###..", "#####.", "#####.", "#####.", ".###..", "......", "......", "......", "......"],
    0x1E: ["......", "......", "......", "......", "..#...", ".###..", "#####.", "......", "......", "......", "......", "......"],
    0x1F: ["......", "......", "......", "......", "#####.", ".###..", "..#...", "......", "......", "......", "......", "......"],
}


def picture_rows(picture, height):
    if len(picture) != height:
        sys.exit(f"a pictogram of {len(picture)} rows in a font {height} high")
    return [int((row + "........")[:8].replace("#", "1").replace(".", "0"), 2) for row in picture]


def picture_width(picture):
    return max(len(row.rstrip(".")) for row in picture)


# Left halves of two-glyph pictures: no blank column before the right half.
JOINED = {0x17}


# [SECTION] The fonts

CYRILLIC = [0x401] + list(range(0x410, 0x450)) + [0x451]
ASCII = list(range(0x21, 0x7F))


def code_of(cp):
    return cp if cp < 128 else 0x80 | (cp & 0x7F)


def build_font(glyphs, ascent, height, proportional, pictures, space, spacer):
    widths = [0] * 256
    cells = [[0] * height for _ in range(256)]
    for cp in ASCII + CYRILLIC:
        if cp not in glyphs:
            sys.exit(f"the source font has no glyph for U+{cp:04X}")
        g = glyphs[cp]
        cols = ink_columns(g)
        # Proportional glyphs start at their first ink column, monospace ones one column in.
        shift = (min(cols) if cols else 0) if proportional else -1
        code = code_of(cp)
        cells[code] = cell(g, height, ascent, shift)
        ink = max(cols) - shift + 1 if cols else 0
        widths[code] = ink + 1
    for code, picture in pictures.items():
        cells[code] = picture_rows(picture, height)
        widths[code] = picture_width(picture) + (0 if code in JOINED else 1)
    widths[0x20] = space
    widths[0x01] = spacer
    if not proportional:
        widths = [8] * 256  # every code one 8-pixel cell
    data = bytes([height]) + bytes(widths)
    for rows in cells:
        data += bytes(rows)
    assert len(data) == 257 + 256 * height
    return data


def c_array(name, data, comment):
    lines = [f"// {comment}", f"static const uint8_t {name}[{len(data)}] = {{"]
    h = data[0]
    lines.append(f"    {h},  // height")
    lines.append("    // advance widths of codes 0..255")
    for i in range(0, 256, 16):
        lines.append("    " + ", ".join(f"{b}" for b in data[1 + i:1 + i + 16]) + ",")
    for code in range(256):
        rows = data[257 + code * h:257 + (code + 1) * h]
        if not any(rows):
            lines.append("    " + ", ".join("0" for _ in rows) + ",")
        else:
            lines.append("    " + ", ".join(f"0x{b:02X}" for b in rows) + f",  // 0x{code:02X}")
    lines.append("};")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fonts", default="/usr/share/fonts/X11/misc")
    ap.add_argument("--out", default="wm/wm_font_data.cpp")
    args = ap.parse_args()
    small, small_ascent, _ = read_pcf(os.path.join(args.fonts, "5x8.pcf.gz"))
    big, big_ascent, _ = read_pcf(os.path.join(args.fonts, "6x12.pcf.gz"))
    fonts = [
        ("font_medium_mono", build_font(small, small_ascent, 8, False, PICTOGRAMS_8, 8, 8),
         "0 \"Medium monospace\": misc-fixed 5x8, one column in from the left of 8 x 8 cells"),
        ("font_big", build_font(big, big_ascent, 12, True, PICTOGRAMS_12, 4, 2),
         "1 \"Big\": misc-fixed 6x12, each glyph cut to its ink plus one column"),
        ("font_small", build_font(small, small_ascent, 8, True, PICTOGRAMS_8, 3, 1),
         "2 \"Small\": misc-fixed 5x8, each glyph cut to its ink plus one column"),
    ]
    out = [
        "// wm/wm_font_data.cpp: glyphs and advance widths of the three built-in fonts, written by",
        "// tools/make_fonts.py (do not edit by hand). Letters: the public-domain misc-fixed fonts",
        "// of xfonts-base (wm/FONTS-SOURCE); pictograms at 0x0E..0x1C, 0x1E, 0x1F: drawn in the tool.",
        "#include \"wm/wm_font.h\"",
        "",
    ]
    for name, data, comment in fonts:
        out.append(c_array(name, data, comment))
        out.append("")
    out.append("const wm_font* const wm_fonts[WM_FONTS] = {font_medium_mono, font_big, font_small};")
    with open(args.out, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
