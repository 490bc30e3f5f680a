#!/usr/bin/env python3
"""The whole "brenix SONG -o out.wav" process beside Debian's xmp, per second of audio.

Renders every tracker song of the shared test data (xm/ and mod/) and the generated 4-, 16-
and 32-channel songs with volume envelopes (written by the XM export benchmark,
tests/engine/brenix_xm_export_bench.cpp) to WAV files, with brenix and with xmp in turn
(brenix, xmp, brenix, xmp ...: a machine that slows down slows both), each as the whole
process a user runs, timed from its start to its end. Per song it prints the seconds of audio
each made per second of wall-clock time (best of the runs), the ratio brenix/xmp (1 or more:
brenix is at least as fast), and each process's peak memory (MB, from one more run of each
under /usr/bin/time). --sums writes the SHA-256 of every WAV file brenix made, to prove that
a change leaves the output bytes alone.

usage: tools/export_speed_compare.py [BUILD_DIR] [--runs N] [--only TEXT] [--sums FILE]
                                     [--brenix PROGRAM] [--cfg TEXT]
"""
import argparse
import glob
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTDATA = os.path.normpath(os.path.join(HERE, "..", "tests", "data"))
GENERATED = [(4, "b_envelope"), (16, "b_envelope"), (32, "b_envelope")]


def wav_seconds(path):
    """Seconds of sound in a WAV file, from its fmt and data chunks (0 when unreadable)."""
    try:
        with open(path, "rb") as f:
            head = f.read(44)
        if len(head) < 44 or head[:4] != b"RIFF":
            return 0.0
        (byte_rate,) = struct.unpack_from("<I", head, 28)
        data = os.path.getsize(path) - 44
        return data / byte_rate if byte_rate else 0.0
    except OSError:
        return 0.0


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def timed(cmd, env, cwd):
    """(wall s, exit status) of one whole process, from its start to its end, with no wrapper
    program (whose own start would add the same time to both programs)."""
    t0 = time.perf_counter()
    r = subprocess.run(cmd, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0, r.returncode


def peak_mb(cmd, env, cwd):
    """The process's peak memory in MB, from /usr/bin/time: a small program's child, so the
    figure holds nothing of this script's own memory."""
    stats = os.path.join(cwd, "time.txt")
    subprocess.run(["/usr/bin/time", "-o", stats, "-f", "%M"] + cmd, env=env, cwd=cwd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(stats) as f:
        return int(f.read().strip().splitlines()[-1]) / 1024.0


def generated_songs(build, folder):
    """Writes the generated songs into folder through the XM export benchmark."""
    bench = os.path.join(build, "tests", "brenix_xm_export_bench")
    if not os.access(bench, os.X_OK):
        sys.exit(f"{bench} is missing: build the plain build first (make build)")
    wanted = "|".join(f"ch:{ch}/kind:1" for ch, _ in GENERATED)
    subprocess.run([bench, f"--benchmark_filter=xm_export/({wanted})/"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=dict(os.environ, BRENIX_XM_BENCH_DIR=folder))
    return [os.path.join(folder, f"xm{ch}_{kind}.xm") for ch, kind in GENERATED]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", nargs="?", default="build", help="plain build folder (default: build)")
    ap.add_argument("--runs", type=int, default=5, help="runs per song and program, the best counts (default 5)")
    ap.add_argument("--only", help="only the songs whose file name contains this text")
    ap.add_argument("--sums", metavar="FILE", help="write the SHA-256 of each WAV file brenix made to FILE")
    ap.add_argument("--brenix", help="the program to time (default: BUILD_DIR/brenix)")
    ap.add_argument("--cfg", help="profile overrides handed to brenix as -cfg TEXT")
    a = ap.parse_args()

    brenix = os.path.abspath(a.brenix or os.path.join(a.build, "brenix"))
    xmp = shutil.which("xmp")
    if not xmp:
        sys.exit("xmp is missing (Debian: apt-get install xmp, or tools/install-deps)")
    work = tempfile.mkdtemp(prefix="brenix_export_speed_")
    # Brenix's settings and session files go to a home of the run's own.
    env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"), JACK_NO_START_SERVER="1")
    try:
        songs = sorted(glob.glob(os.path.join(TESTDATA, "xm", "*")) + glob.glob(os.path.join(TESTDATA, "mod", "*")))
        songs += generated_songs(os.path.abspath(a.build), os.path.join(work, "generated"))
        if a.only:
            songs = [s for s in songs if a.only in os.path.basename(s)]
        sums = []
        print(f"{'song':<34}{'audio s':>9}{'brenix xRT':>12}{'xmp xRT':>10}{'brenix/xmp':>12}"
              f"{'brenix MB':>11}{'xmp MB':>8}")
        worst = None
        for song in songs:
            name = os.path.basename(song)
            mine, other = os.path.join(work, "brenix.wav"), os.path.join(work, "xmp.wav")
            b_cmd = [brenix, song, "-o", mine] + (["-cfg", a.cfg] if a.cfg else [])
            x_cmd = [xmp, "--norc", "--nocmd", "-q", "-o", other, song]
            b_runs, x_runs = [], []
            for _ in range(max(1, a.runs)):
                b_runs.append(timed(b_cmd, env, work))
                x_runs.append(timed(x_cmd, env, work))
            b_mb, x_mb = peak_mb(b_cmd, env, work), peak_mb(x_cmd, env, work)
            b_audio, x_audio = wav_seconds(mine), wav_seconds(other)
            if b_runs[-1][1] == 0 and os.path.exists(mine):
                sums.append(f"{sha256(mine)}  {name}")
            if b_runs[-1][1] != 0 or x_runs[-1][1] != 0 or b_audio <= 0 or x_audio <= 0:
                print(f"{name:<34}  not compared: brenix exit {b_runs[-1][1]}, {b_audio:.1f} s;"
                      f" xmp exit {x_runs[-1][1]}, {x_audio:.1f} s")
                continue
            b_xrt = b_audio / max(min(r[0] for r in b_runs), 0.001)
            x_xrt = x_audio / max(min(r[0] for r in x_runs), 0.001)
            ratio = b_xrt / x_xrt
            worst = ratio if worst is None else min(worst, ratio)
            print(f"{name:<34}{b_audio:9.1f}{b_xrt:12.0f}{x_xrt:10.0f}{ratio:12.2f}{b_mb:11.1f}{x_mb:8.1f}")
            for f in (mine, other):
                if os.path.exists(f):
                    os.remove(f)
        if worst is not None:
            print(f"lowest brenix/xmp: {worst:.2f}")
        if a.sums:
            with open(a.sums, "w") as f:
                f.write("\n".join(sums) + "\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
