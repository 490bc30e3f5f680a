#!/usr/bin/env python3
"""tools/make_icons.py: writes app/app_icons_data.cpp, the two button icon sheets (8 x 6
cells of 16 and 32 pixels, grey JPEG: white is the icon, black the background; the program
draws them in the theme's text colour).

Every icon is a list of shapes in a unit cell (0..1, y down), drawn with 4 x 4 samples per
pixel into a PGM that cjpeg (Debian's libjpeg-turbo-progs) turns into JPEG. Run it from the
project root when the icons change; the build uses the committed output only:

    python3 tools/make_icons.py [--out app/app_icons_data.cpp]
"""
import argparse
import math
import os
import subprocess
import tempfile

COLUMNS, ROWS = 8, 6

# [SECTION] Shapes: each answers whether a point of the unit cell is inside


def poly(*pts):
    def inside(x, y):
        c = False
        n = len(pts)
        for i in range(n):
            x1, y1 = pts[i]
            x2, y2 = pts[(i + 1) % n]
            if (y1 > y) != (y2 > y) and x < (x2 - x1) * (y - y1) / (y2 - y1) + x1:
                c = not c
        return c
    return inside


def rect(x1, y1, x2, y2):
    return lambda x, y: x1 <= x <= x2 and y1 <= y <= y2


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, w):
    return lambda x, y: (r - w) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def line(x1, y1, x2, y2, w=0.09):
    def inside(x, y):
        dx, dy = x2 - x1, y2 - y1
        t = max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - x1 - t * dx, y - y1 - t * dy) <= w / 2
    return inside


def curve(f, w=0.09, steps=24):
    pts = [(0.15 + 0.7 * i / steps, 0.85 - 0.7 * f(i / steps)) for i in range(steps + 1)]
    return [line(*pts[i], *pts[i + 1], w) for i in range(steps)]


def arrow(dx, dy):
    # a triangle pointing along (dx, dy) from the centre
    cx, cy = 0.5, 0.5
    px, py = -dy, dx
    tip = (cx + dx * 0.32, cy + dy * 0.32)
    b1 = (cx - dx * 0.22 + px * 0.3, cy - dy * 0.22 + py * 0.3)
    b2 = (cx - dx * 0.22 - px * 0.3, cy - dy * 0.22 - py * 0.3)
    return [poly(tip, b1, b2)]


def page_arrow(dy):
    # two triangles one above the other, pointing up (-1) or down (1)
    return [poly((0.5, 0.5 + dy * tip), (0.22, 0.5 + dy * (tip - 0.22)), (0.78, 0.5 + dy * (tip - 0.22)))
            for tip in (0.32, 0.04)]


# [SECTION] The icons, by number (the numbers the windows use)

ICONS = {
    0: [rect(0.2, 0.25, 0.8, 0.33), rect(0.2, 0.46, 0.8, 0.54), rect(0.2, 0.67, 0.8, 0.75)],  # menu
    1: [disc(0.5, 0.5, 0.28)],  # record
    2: [line(0.25, 0.25, 0.75, 0.75, 0.12), line(0.75, 0.25, 0.25, 0.75, 0.12)],  # delete note
    3: [rect(0.2, 0.42, 0.8, 0.58)],  # note off
    4: [poly((0.2, 0.3), (0.5, 0.5), (0.2, 0.7)), rect(0.55, 0.44, 0.85, 0.56)],  # insert
    5: [poly((0.2, 0.5), (0.45, 0.3), (0.45, 0.7)), rect(0.45, 0.44, 0.8, 0.56)],  # backspace
    6: [rect(0.15, 0.3, 0.45, 0.45), rect(0.55, 0.55, 0.85, 0.7), rect(0.3, 0.6, 0.5, 0.7)],  # patterns
    7: [disc(0.3, 0.35, 0.13), disc(0.7, 0.65, 0.13), line(0.3, 0.35, 0.7, 0.65)],  # modules
    8: [ring(0.38, 0.5, 0.2, 0.07), ring(0.62, 0.5, 0.2, 0.07)],  # link
    9: [rect(0.18, 0.22, 0.34, 0.78), rect(0.42, 0.22, 0.58, 0.78), rect(0.66, 0.22, 0.82, 0.78)],  # octave
    10: [poly((0.3, 0.2), (0.8, 0.5), (0.3, 0.8))],  # play / stop
    11: [poly((0.3, 0.25), (0.7, 0.5), (0.3, 0.75)), ring(0.5, 0.5, 0.42, 0.07)],  # play pattern
    12: [rect(0.2, 0.22, 0.3, 0.78), poly((0.36, 0.22), (0.82, 0.5), (0.36, 0.78))],  # from beginning
    13: [rect(0.25, 0.25, 0.75, 0.75)],  # stop
    14: [rect(0.2, 0.44, 0.8, 0.56), rect(0.44, 0.2, 0.56, 0.8)],  # +
    15: [rect(0.2, 0.44, 0.8, 0.56)],  # -
    16: [lambda x, y: ring(0.5, 0.55, 0.28, 0.08)(x, y) and not (abs(x - 0.5) < 0.13 and y < 0.5),
         rect(0.45, 0.15, 0.55, 0.55)],  # on/off
    17: [disc(0.33, 0.62, 0.13), rect(0.52, 0.26, 0.86, 0.36), rect(0.64, 0.14, 0.74, 0.48)],  # point +
    18: [disc(0.33, 0.62, 0.13), rect(0.52, 0.26, 0.86, 0.36)],  # point -
    19: [line(0.38, 0.22, 0.66, 0.5, 0.11), line(0.66, 0.5, 0.38, 0.78, 0.11)],  # next point
    20: [line(0.62, 0.22, 0.34, 0.5, 0.11), line(0.34, 0.5, 0.62, 0.78, 0.11)],  # previous point
    21: [poly((0.3, 0.15), (0.3, 0.8), (0.45, 0.65), (0.6, 0.9), (0.68, 0.85), (0.55, 0.6), (0.75, 0.6))],
    22: [rect(0.2, 0.2, 0.8, 0.28), rect(0.2, 0.72, 0.8, 0.8), rect(0.2, 0.2, 0.28, 0.8),
         rect(0.72, 0.2, 0.8, 0.8)],  # select
    23: [rect(0.55, 0.2, 0.67, 0.7), ring(0.42, 0.68, 0.2, 0.1)],  # J
    24: [rect(0.25, 0.45, 0.75, 0.55), rect(0.45, 0.25, 0.55, 0.75)],  # + (piano octave)
    25: [rect(0.25, 0.45, 0.75, 0.55)],  # - (piano octave)
    26: [rect(0.2, 0.3, 0.8, 0.38), rect(0.2, 0.46, 0.8, 0.54), rect(0.2, 0.62, 0.8, 0.7)],  # handle
    27: arrow(0, -1), 28: arrow(0, 1),  # up and down a line
    29: page_arrow(-1), 30: page_arrow(1),  # a page up and down (and the cyclic shift by two)
    31: arrow(-1, 0), 32: arrow(1, 0),  # left and right (columns, the envelope point's moves)
    33: [ring(0.5, 0.5, 0.3, 0.08)],  # edit off
    34: [disc(0.5, 0.5, 0.3)],  # edit on
    35: [poly((0.5, 0.2), (0.85, 0.4), (0.5, 0.6), (0.15, 0.4)), line(0.15, 0.6, 0.5, 0.8), line(0.5, 0.8, 0.85, 0.6)],
    36: [rect(0.15, 0.2, 0.85, 0.32), rect(0.15, 0.44, 0.85, 0.56), rect(0.15, 0.68, 0.85, 0.8)],  # main menu
    37: [rect(0.25, 0.2, 0.37, 0.8), rect(0.45, 0.44, 0.8, 0.56)],  # special command
    40: curve(lambda t: t),
    41: curve(lambda t: t * t),
    42: curve(lambda t: 1 - (1 - t) ** 2),
    43: curve(lambda t: 0.5 - 0.5 * math.cos(math.pi * t)),
    44: curve(lambda t: 0.0 if t < 0.5 else 1.0),
    46: [poly((0.15, 0.5), (0.4, 0.3), (0.4, 0.7)), poly((0.85, 0.5), (0.6, 0.3), (0.6, 0.7)),
         rect(0.4, 0.46, 0.6, 0.54)],  # ping-pong
}


def render(cell):
    w, h = cell * COLUMNS, cell * ROWS
    px = bytearray(w * h)
    ss = 4
    for num, shapes in ICONS.items():
        ox, oy = (num % COLUMNS) * cell, (num // COLUMNS) * cell
        for y in range(cell):
            for x in range(cell):
                hits = 0
                for sy in range(ss):
                    for sx in range(ss):
                        u = (x + (sx + 0.5) / ss) / cell
                        v = (y + (sy + 0.5) / ss) / cell
                        if any(s(u, v) for s in shapes):
                            hits += 1
                px[(oy + y) * w + ox + x] = hits * 255 // (ss * ss)
    return w, h, bytes(px)


def jpeg(cell):
    w, h, px = render(cell)
    with tempfile.TemporaryDirectory() as d:
        pgm = os.path.join(d, "icons.pgm")
        with open(pgm, "wb") as f:
            f.write(b"P5\n%d %d\n255\n" % (w, h) + px)
        return subprocess.run(["cjpeg", "-quality", "95", "-grayscale", pgm], check=True,
                              stdout=subprocess.PIPE).stdout


def c_array(name, data):
    rows = []
    for i in range(0, len(data), 16):
        rows.append("    " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    return ("extern const uint8_t %s_jpg[] = {\n%s\n};\nextern const uint32_t %s_jpg_size = %d;\n"
            % (name, "\n".join(rows), name, len(data)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default="app/app_icons_data.cpp")
    a = ap.parse_args()
    out = ["// app/app_icons_data.cpp: the button icon sheets, 8 x 6 cells of 16 and 32 pixels as",
           "// grey JPEG. Written by tools/make_icons.py; do not edit.",
           '#include "app/brenix_main.h"', ""]
    out.append(c_array("app_icons16", jpeg(16)))
    out.append(c_array("app_icons32", jpeg(32)))
    with open(a.out, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
