#!/usr/bin/env python3
"""Brenix's XM export speed beside a conventional tracker player's, on the same songs.

Runs the XM export benchmark (tests/engine/brenix_xm_export_bench.cpp), which writes nine
songs (16, 22 and 32 channels; plain, with volume envelopes, sparse with effects) and exports
each to WAV, then renders every song to WAV with Debian's xmp (whole process), and prints
both as times real time (seconds of song per second of work), best of the runs: by the wall
clock, and by processor time (user + system), which a busy machine disturbs less.

usage: tools/xm_speed_compare.py [BUILD_DIR] [--runs N] [--keep DIR]
"""
import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

KINDS = {0: "a plain", 1: "b envelopes", 2: "c sparse+fx"}
KIND_FILES = {0: "a_plain", 1: "b_envelope", 2: "c_sparse"}


def wav_seconds(path):
    """Seconds of 16-bit stereo 44100 Hz sound in a WAV file with a 44-byte header."""
    try:
        return max(os.path.getsize(path) - 44, 0) / 4.0 / 44100.0
    except OSError:
        return 0.0


def brenix_figures(build, songs, runs):
    """{(channels, kind): (xRT, processor xRT)} from the benchmark, which leaves its songs in songs."""
    bench = os.path.join(build, "tests", "brenix_xm_export_bench")
    if not os.access(bench, os.X_OK):
        sys.exit(f"{bench} is missing: build the plain build first (cmake --build {build})")
    out = os.path.join(songs, "brenix.json")
    env = dict(os.environ, BRENIX_XM_BENCH_DIR=songs)
    # The benchmark takes the best of its own 3 exports; more runs take the best of those.
    figures = {}
    for _ in range(max(1, runs // 3)):
        subprocess.run([bench, f"--benchmark_out={out}", "--benchmark_out_format=json"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        with open(out) as f:
            for b in json.load(f)["benchmarks"]:
                parts = dict(p.split(":") for p in b["name"].split("/")[1:3])
                key = (int(parts["ch"]), int(parts["kind"]))
                old = figures.get(key, (0.0, 0.0))
                figures[key] = (max(old[0], b["realtime"]), max(old[1], b["realtime_cpu"]))
    return figures


def xmp_figure(xmp, song, wav, runs):
    """(xRT, processor xRT) of xmp rendering song to wav: the song's seconds over the best wall
    time and over the best user + system time of the process."""
    best = best_cpu = None
    for _ in range(runs):
        r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.perf_counter()
        subprocess.run([xmp, "--norc", "--nocmd", "-q", "-o", wav, song], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        t = time.perf_counter() - t0
        r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
        c = (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)
        best = t if best is None else min(best, t)
        best_cpu = c if best_cpu is None else min(best_cpu, c)
    seconds = wav_seconds(wav)
    os.remove(wav)
    return (seconds / best if best else 0.0, seconds / best_cpu if best_cpu else 0.0)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", nargs="?", default="build", help="plain build folder (default: build)")
    ap.add_argument("--runs", type=int, default=3, help="runs per song, the best counts (default 3)")
    ap.add_argument("--keep", metavar="DIR", help="write the songs into DIR and keep them")
    a = ap.parse_args()

    songs = a.keep or tempfile.mkdtemp(prefix="brenix_xm_speed_")
    os.makedirs(songs, exist_ok=True)
    xmp = shutil.which("xmp")
    if not xmp:
        print("xmp is MISSING: its column stays empty (Debian: apt-get install xmp)", file=sys.stderr)
    try:
        brenix = brenix_figures(a.build, songs, a.runs)
        print(f"{'':<22}{'--------- wall clock ---------':>32}{'-------- processor time --------':>34}")
        print(f"{'song':<22}{'Brenix xRT':>12}{'xmp xRT':>10}{'xmp/Brenix':>12}"
              f"{'Brenix xRT':>14}{'xmp xRT':>10}{'xmp/Brenix':>12}")
        for (ch, kind), mine in sorted(brenix.items()):
            song = os.path.join(songs, f"xm{ch}_{KIND_FILES[kind]}.xm")
            other = xmp_figure(xmp, song, os.path.join(songs, "xmp.wav"), a.runs) if xmp else (0.0, 0.0)
            row = f"{f'{ch} ch, {KINDS[kind]}':<22}"
            for i, width in ((0, 12), (1, 14)):
                row += f"{mine[i]:{width}.0f}"
                row += f"{other[i]:10.0f}" if other[i] else f"{'-':>10}"
                row += f"{other[i] / mine[i]:12.2f}" if other[i] and mine[i] else f"{'-':>12}"
            print(row)
    finally:
        if not a.keep:
            shutil.rmtree(songs, ignore_errors=True)


if __name__ == "__main__":
    main()
