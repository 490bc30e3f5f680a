#!/usr/bin/env python3
"""Write the tracker songs this collection makes itself, in place of third-party songs
whose licence is unclear. Each shows one layout feature of its format:

  xm/gen_version_0102.xm       XM of version 1.02: instrument headers before the patterns,
                               all sample data after them, 8-byte pattern headers whose row
                               count is one byte (rows - 1).
  xm/gen_corrupt_pattern_lengths.xm
                               XM 1.04 whose pattern lengths are corrupt: pattern 0's header
                               length is 2^31 and its packed size more than the file holds
                               (its cells are whole), pattern 1 says 32767 rows.
  xm/gen_header_only.xm        XM 1.04 header of 336 bytes and nothing after it: no channels,
                               orders, patterns or instruments.
  mod/gen_six_channels.ft      31-sample MOD, tag "6CHN" (6 channels), 6 samples (4 looped),
                               effects 4, A, C and F; extension ".ft", not ".mod".
  mod/gen_fifteen_samples.mod  15-sample MOD without a tag (header of 600 bytes), 8 sampled
                               instruments, restart byte 120, effects B, C, D, E0 and F; the
                               file is 2 bytes shorter than its sample lengths say.
  mod/gen_flt8.mod             31-sample MOD, tag "FLT8", 4 sampled instruments.
  mod/gen_flt4_no_samples.mod  31-sample MOD, tag "FLT4", every sample length 0 (pattern data
                               only), 29 orders over 6 patterns, 8 bytes after the patterns.

Written for this collection. Usage: make_songs.py TESTDATA_DIR (the folder holding xm/ and
mod/). The output is the same bytes on every run.
"""
import math
import os
import struct
import sys

# [SECTION] Sample shapes (8-bit signed)


def square(n, period, amp=80):
    return bytes(((amp if (i % period) < period // 2 else -amp) & 0xFF) for i in range(n))


def saw(n, period, amp=90):
    return bytes((int(-amp + 2 * amp * (i % period) / period) & 0xFF) for i in range(n))


def sine(n, period, amp=100):
    return bytes((int(round(amp * math.sin(2 * math.pi * i / period))) & 0xFF) for i in range(n))


def noise_hit(n, seed, amp=110):
    out, x = bytearray(), seed
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        decay = (n - i) / n
        out.append(int(((x >> 16) % (2 * amp + 1) - amp) * decay * decay) & 0xFF)
    return bytes(out)


def kick(n):
    out, phase = bytearray(), 0.0
    for i in range(n):
        phase += 2 * math.pi * (180 - 140 * i / n) / 8363
        out.append(int(round(115 * (1 - i / n) * math.sin(phase))) & 0xFF)
    return bytes(out)


# [SECTION] MOD


PERIODS = [1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906,
           856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
           428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
           214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
           107, 101, 95, 90, 85, 80, 75, 71, 67, 63, 60, 56]
NOTE = {n: i for i, n in enumerate(["C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"])}


def period(note):
    """'C-2' -> its period; octave 0 is the table's first row."""
    return PERIODS[int(note[2]) * 12 + NOTE[note[:2]]]


def mod_cell(note=None, ins=0, fx=0, param=0):
    p = period(note) if note else 0
    return bytes([(ins & 0xF0) | (p >> 8), p & 0xFF, ((ins & 0x0F) << 4) | fx, param])


def mod_pattern(channels, cells):
    """cells: {(row, channel): bytes}; the rest empty."""
    out = bytearray()
    for row in range(64):
        for ch in range(channels):
            out += cells.get((row, ch), bytes(4))
    return bytes(out)


def mod_sample_header(name, data, volume=64, finetune=0, loop=None):
    """loop: (start, length) in bytes, or None."""
    start, length = loop if loop else (0, 2)
    return (name.encode().ljust(22, b"\0") + struct.pack(">H", len(data) // 2) + bytes([finetune & 0x0F, volume]) +
            struct.pack(">HH", start // 2, length // 2))


def mod_song(name, samples, count, order, restart, tag, patterns):
    """samples: [(name, data, volume, finetune, loop)] padded with empty ones to count."""
    head = bytearray(name.encode().ljust(20, b"\0"))
    for i in range(count):
        head += mod_sample_header(*samples[i]) if i < len(samples) else mod_sample_header("", b"")
    head += bytes([len(order), restart]) + bytes(order).ljust(128, b"\0") + tag
    body = b"".join(patterns) + b"".join(s[1] for s in samples)
    return bytes(head) + body


def melody_cells(channels, tune, ins, ch, step=4, fx=0, param=0, start=0):
    return {(start + i * step, ch): mod_cell(n, ins, fx, param) for i, n in enumerate(tune) if n}


def six_channels():
    samples = [
        ("lead square", square(512, 32), 48, 0, (0, 512)),
        ("soft saw", saw(1024, 64), 40, 0, (0, 1024)),
        ("bass sine", sine(800, 100), 60, 0, (0, 800)),
        ("pad sine", sine(600, 50, 70), 32, 2, (100, 500)),
        ("kick", kick(1800), 64, 0, None),
        ("snare", noise_hit(1400, 7), 50, 0, None),
    ]
    pats = []
    for p in range(5):
        cells = {}
        cells.update(melody_cells(6, ["C-2", "E-2", "G-2", "C-3", "G-2", "E-2"] * 2, 1, 0, step=5))
        cells.update(melody_cells(6, ["C-1", None, "A-0", None, "F-0", None, "G-0", None][p % 2:], 3, 1, step=8))
        for r in range(0, 64, 16):
            cells[(r, 4)] = mod_cell("C-1", 5)
            cells[(r + 8, 5)] = mod_cell("C-2", 6, 0xC, 40)
        cells[(2, 0)] = mod_cell(None, 0, 0x4, 0x46)        # vibrato
        cells[(12, 2)] = mod_cell("E-2", 2, 0xA, 0x02)      # volume slide down
        cells[(20, 3)] = mod_cell("G-1", 4, 0xC, 0x20)      # set volume
        cells[(0, 5)] = mod_cell(None, 0, 0xF, 5 + p % 2)   # speed
        pats.append(mod_pattern(6, cells))
    return mod_song("six channels", samples, 31, [0, 1, 2, 3, 4, 1], 127, b"6CHN", pats)


def fifteen_samples():
    samples = [
        ("square", square(256, 32), 48, 0, (0, 256)),
        ("saw", saw(512, 64), 40, 0, (0, 512)),
        ("sine", sine(400, 100), 56, 0, (0, 400)),
        ("kick", kick(1600), 64, 0, None),
        ("snare", noise_hit(1200, 3), 48, 0, None),
        ("hat", noise_hit(300, 11, 60), 40, 0, None),
        ("organ", bytes((a + b) // 2 & 0xFF for a, b in zip(square(600, 40), sine(600, 20))), 44, 0, (0, 600)),
        ("bell", sine(900, 30, 90), 50, 0, None),
    ]
    tunes = [["C-2", "D-2", "E-2", "G-2"], ["A-1", "C-2", "E-2", "A-2"], ["F-1", "A-1", "C-2", "F-2"],
             ["G-1", "B-1", "D-2", "G-2"]]
    pats = []
    for p in range(6):
        cells = melody_cells(4, tunes[p % 4] * 4, 1 + p % 2, 0, step=4)
        cells.update(melody_cells(4, [t.replace("2", "1") for t in tunes[p % 4]], 3, 1, step=16))
        for r in range(0, 64, 8):
            cells[(r, 2)] = mod_cell("C-1", 4 if r % 16 == 0 else 5)
            cells[(r + 4, 3)] = mod_cell("C-3", 6, 0xC, 24)
        cells[(32, 3)] = mod_cell("E-2", 7 + p % 2)
        cells[(0, 1)] = mod_cell("C-1", 3, 0xF, 6)          # speed
        cells[(16, 0)] = mod_cell(None, 0, 0xE, 0x00)       # E0: filter
        if p == 2:
            cells[(48, 2)] = mod_cell(None, 0, 0xD, 0x00)   # pattern break
        if p == 5:
            cells[(63, 2)] = mod_cell(None, 0, 0xB, 0x02)   # jump back: laid out once
        pats.append(mod_pattern(4, cells))
    song = mod_song("fifteen samples", samples, 15, [0, 1, 2, 3, 4, 5], 120, b"", pats)
    return song[:-2]  # the last sample is cut, as in songs copied off old disks


def flt8():
    samples = [
        ("flt square", square(400, 40), 50, 0, (0, 400)),
        ("flt saw", saw(640, 80), 44, 0, (0, 640)),
        ("flt kick", kick(1500), 64, 0, None),
        ("flt hat", noise_hit(500, 5, 70), 40, 0, None),
    ]
    pats = []
    for p in range(3):
        cells = melody_cells(4, ["A-1", "C-2", "E-2", "D-2", "C-2", "E-2", "G-2", "E-2"] * 2, 1, 0, step=4)
        cells.update(melody_cells(4, ["A-0", "F-0", "C-1", "G-0"], 2, 1, step=16))
        for r in range(0, 64, 8):
            cells[(r, 2)] = mod_cell("C-1", 3)
            cells[(r + 4, 3)] = mod_cell("C-3", 4)
        pats.append(mod_pattern(4, cells))
    return mod_song("flt8 tag", samples, 31, [0, 1, 2], 127, b"FLT8", pats)


def flt4_no_samples():
    pats = []
    for p in range(6):
        cells = melody_cells(4, ["C-2", "E-2", "G-2", "C-3"] * 4, 1 + p, p % 4, step=4)
        pats.append(mod_pattern(4, cells))
    order = [i % 6 for i in range(29)]
    return mod_song("flt4 no samples", [], 31, order, 127, b"FLT4", pats) + b"\0" * 8


# [SECTION] XM


def delta8(sample):
    """8-bit sample data as an XM file stores it: each value minus the one before."""
    out, last = bytearray(), 0
    for b in sample:
        v = b - 256 if b > 127 else b
        out.append((v - last) & 0xFF)
        last = v
    return bytes(out)


def xm_head(title, version, song_length, channels, patterns, instruments, flags, tempo, bpm, order):
    head = bytearray(b"Extended Module: " + title.encode().ljust(20, b"\0") + b"\x1a" + b"generated".ljust(20, b" "))
    head += struct.pack("<HIHHHHHHHH", version, 276, song_length, 0, channels, patterns, instruments, flags, tempo, bpm)
    return head + bytes(order).ljust(256, b"\0")


def xm_instrument(name, sample):
    """An instrument header with one looped 8-bit sample and its 40-byte sample header."""
    ins = bytearray(name.encode().ljust(22, b"\0")) + bytes([0]) + struct.pack("<H", 1)
    ins += struct.pack("<I", 40) + bytes(96) + bytes(48) + bytes(48) + bytes(14) + struct.pack("<H", 256) + bytes(2)
    ins = struct.pack("<I", 4 + len(ins)) + ins
    ins += struct.pack("<IIIBbBBbB", len(sample), 0, len(sample), 48, 0, 1, 128, 0, 0) + name.encode().ljust(22, b"\0")
    return bytes(ins)


def xm_102():
    channels, rows = 2, 16
    sample = square(128, 32)
    head = xm_head("version 1.02", 0x0102, 1, channels, 1, 1, 1, 6, 125, [])
    # One instrument, its header and sample header before the patterns.
    ins = xm_instrument("square", sample)
    # One pattern: an 8-byte header (length, packing, rows - 1, packed size), unpacked cells.
    cells = bytearray()
    for r in range(rows):
        note = [49, 53, 56, 61][r // 4 % 4] if r % 4 == 0 else 0
        cells += bytes([note, 1 if note else 0, 0, 0, 0]) + bytes(5)
    pattern = struct.pack("<IBBH", 8, 0, rows - 1, len(cells)) + cells
    return bytes(head) + ins + pattern + delta8(sample)


def corrupt_pattern_lengths():
    """Pattern 0 says its header is 2 GB long and its packed data longer than the file; its
    cells are whole all the same. Pattern 1 says 32767 rows, more cells than the file has bytes.
    Two instruments follow, as a song would have them."""
    channels = 2
    head = xm_head("corrupt pattern size", 0x0104, 2, channels, 3, 2, 1, 6, 125, [0, 1])
    cells = bytearray()
    for r in range(32):
        note = [49, 53, 56, 61][r // 8] if r % 8 == 0 else 0
        cells += bytes([0x83, note, 1]) if note else b"\x80"  # packed: note and instrument
        cells += bytes([0x83, note + 12, 2]) if note and r % 16 == 0 else b"\x80"
    pattern0 = struct.pack("<IBHH", 0x80000000, 0, 32, 0xFFFF) + cells
    pattern1 = struct.pack("<IBHH", 9, 0, 32767, 64) + b"\x80" * 64
    sq, sw = square(256, 32), saw(256, 64)
    return bytes(head) + pattern0 + pattern1 + xm_instrument("square", sq) + delta8(sq) + \
        xm_instrument("saw", sw) + delta8(sw)


def header_only():
    """The header alone: no channels, orders, patterns or instruments; speed 3, 150 BPM."""
    return bytes(xm_head("header only", 0x0104, 0, 0, 0, 0, 0, 3, 150, []))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    files = {
        "xm/gen_version_0102.xm": xm_102(),
        "xm/gen_corrupt_pattern_lengths.xm": corrupt_pattern_lengths(),
        "xm/gen_header_only.xm": header_only(),
        "mod/gen_six_channels.ft": six_channels(),
        "mod/gen_fifteen_samples.mod": fifteen_samples(),
        "mod/gen_flt8.mod": flt8(),
        "mod/gen_flt4_no_samples.mod": flt4_no_samples(),
    }
    for rel, data in files.items():
        with open(os.path.join(out, rel), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
