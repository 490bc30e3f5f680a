#!/usr/bin/env python3
"""What the main window costs on a display without a GPU: processor time at rest and while a
song plays, and the time from exec to the first frames on the screen.

Each run starts brenix as a new user would (a fresh home folder whose profile holds only the
window size and, unless --probe, "audiodriver sdl"), on an Xvfb of its own, with SDL's disk
audio driver writing to /dev/null, so no sound card is needed and the audio thread keeps
real time. tools/ui_cost_probe.c is preloaded to time the first two presents and count the
presents and the pixels they push.

  idle   the starting template, nothing playing, no input: processor time of the whole
         process (every thread, sound included) over --secs seconds, from /proc/PID/stat,
         starting --settle seconds after the first frame; the X server's beside it
  play   SONG played from its start ("brenix SONG -p"), measured the same way
  start  seconds from exec to the first present and to the second: brenix shows its Desktop
         first, while the sound drivers are tried (all of them with --probe), then the whole
         window once it is complete

With --shots DIR, pictures of the screen are saved --shot-at seconds after the first frame
(idle and play; the measurement then starts after the last picture). Figures are processor
time, not wall time, so a busy machine disturbs them less; the load average is printed beside
them. A 16-channel song: --make-song DIR writes one (the XM export benchmark's 16-channel song
with envelopes; build the plain build first).

usage: tools/ui_cost_bench.py [--build DIR] [--size WxH ...] [--runs N] [--secs S]
                              [--mode idle|play|start ...] [--song FILE] [--probe]
                              [--shots DIR] [--shot-at S,S...] [--make-song DIR]
"""
import argparse
import contextlib
import fcntl
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TICK = os.sysconf("SC_CLK_TCK")


def build_probe(work):
    so = os.path.join(work, "ui_cost_probe.so")
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", so, os.path.join(HERE, "ui_cost_probe.c"), "-ldl"],
                   check=True)
    return so


def make_song(build, folder):
    """The XM export benchmark writes its songs into folder; the 16-channel one is kept."""
    bench = os.path.join(build, "tests", "brenix_xm_export_bench")
    os.makedirs(folder, exist_ok=True)
    env = dict(os.environ, BRENIX_XM_BENCH_DIR=folder)
    subprocess.run([bench, "--benchmark_filter=xm_export/ch:16/kind:1"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    song = os.path.join(folder, "xm16_b_envelope.xm")
    print(f"song: {song}")
    return song


class Xvfb:
    def __init__(self, size):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{size}x24", "-nolisten", "tcp",
                                      "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.display = ":" + f.readline().strip()

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def cpu_ticks(pid):
    """utime + stime of a process (every thread), in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def read_probe(path):
    """(first frame, presents, pixels, second frame)."""
    try:
        with open(path, "rb") as f:
            data = f.read(32)
    except OSError:
        return 0.0, 0, 0, 0.0
    if len(data) < 32:
        return 0.0, 0, 0, 0.0
    return struct.unpack("dQQd", data)


@contextlib.contextmanager
def test_locks(probe):
    """brenix writes the machine's one "/tmp/brenix_log.txt" and, trying its drivers, probes
    JACK: the test runs of every checkout take turns on these (tests/CMakeLists.txt), so does
    each run here, in their order."""
    names = ["tmp_brenix_log_txt"] + (["jackd"] if probe else [])
    files = [open(f"/tmp/brenix_test_{n}.lock", "a") for n in names]
    try:
        for f in files:
            fcntl.flock(f, fcntl.LOCK_EX)
        yield
    finally:
        for f in reversed(files):
            f.close()


def one_run(args, mode, size, probe_so, shot=None):
    """One process: returns a dict of figures."""
    with test_locks(args.probe):
        return run_locked(args, mode, size, probe_so, shot)


def run_locked(args, mode, size, probe_so, shot):
    w, h = size.split("x")
    base = tempfile.mkdtemp(prefix="ui_cost_")
    x = Xvfb(size)
    try:
        home = os.path.join(base, "home")
        conf = os.path.join(home, ".config", "Brenix")
        work = os.path.join(base, "work")
        os.makedirs(conf)
        os.makedirs(work)
        with open(os.path.join(conf, "brenix_config.ini"), "w") as f:
            f.write(f"width {w}\nheight {h}\nstartmsg 1\n")
            if not args.probe:
                f.write("audiodriver sdl\n")
        counters = os.path.join(base, "probe")
        env = dict(os.environ, HOME=home, DISPLAY=x.display, SDL_AUDIODRIVER="disk",
                   SDL_DISKAUDIOFILE="/dev/null", UI_COST_PROBE=counters, LD_PRELOAD=probe_so)
        env.pop("XDG_CONFIG_HOME", None)
        env.pop("SDL_VIDEODRIVER", None)
        cmd = [os.path.join(args.build, "brenix")]
        if mode == "play":
            cmd += [os.path.abspath(args.song), "-p"]
        t0 = time.time()
        proc = subprocess.Popen(cmd, cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        first = 0.0
        deadline = time.time() + 30
        while time.time() < deadline and proc.poll() is None:
            first = read_probe(counters)[0]
            if first:
                break
            time.sleep(0.002)
        out = {"first_frame": first - t0 if first else float("nan")}
        if mode == "start":
            while time.time() < deadline and proc.poll() is None and not read_probe(counters)[3]:
                time.sleep(0.002)
            second = read_probe(counters)[3]
            out["whole_window"] = second - t0 if second else float("nan")
        if mode != "start" and proc.poll() is None:
            if shot:
                for k, at in enumerate(float(a) for a in args.shot_at.split(",")):
                    time.sleep(max(0.0, first + at - time.time()))
                    subprocess.run(["import", "-display", x.display, "-window", "root", f"{shot}_{k}.png"],
                                   check=False)
            time.sleep(max(0.0, first + args.settle - time.time()))
            c0, x0, p0, t_0 = cpu_ticks(proc.pid), cpu_ticks(x.proc.pid), read_probe(counters), time.time()
            load0 = os.getloadavg()[0]
            time.sleep(args.secs)
            c1, x1, p1, t_1 = cpu_ticks(proc.pid), cpu_ticks(x.proc.pid), read_probe(counters), time.time()
            span = t_1 - t_0
            out["cpu"] = 100.0 * (c1 - c0) / TICK / span
            out["xcpu"] = 100.0 * (x1 - x0) / TICK / span
            out["presents"] = (p1[1] - p0[1]) / span
            out["mpixels"] = (p1[2] - p0[2]) / span / 1e6
            out["load"] = (load0 + os.getloadavg()[0]) / 2
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        return out
    finally:
        x.stop()
        shutil.rmtree(base, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--size", action="append")
    ap.add_argument("--mode", action="append", choices=["idle", "play", "start"])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--secs", type=float, default=10.0)
    ap.add_argument("--settle", type=float, default=3.0)
    ap.add_argument("--song")
    ap.add_argument("--probe", action="store_true", help="no audio driver in the profile: the drivers are tried")
    ap.add_argument("--shots")
    ap.add_argument("--shot-at", default="4")
    ap.add_argument("--make-song")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    if args.make_song:
        args.song = make_song(args.build, args.make_song)
    modes = args.mode or ["idle", "start"]
    sizes = args.size or ["1920x1080", "800x600"]
    if "play" in modes and not args.song:
        sys.exit("play needs --song FILE (or --make-song DIR)")
    scratch = tempfile.mkdtemp(prefix="ui_cost_probe_")
    try:
        probe_so = build_probe(scratch)
        for mode in modes:
            for size in sizes:
                runs = []
                for i in range(args.runs):
                    shot = None
                    if args.shots and mode != "start":
                        os.makedirs(args.shots, exist_ok=True)
                        shot = os.path.join(args.shots, f"{mode}_{size}_{i}")
                    runs.append(one_run(args, mode, size, probe_so, shot))
                report(mode, size, runs)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def report(mode, size, runs):
    def fig(key, fmt):
        vals = [r[key] for r in runs if key in r and r[key] == r[key]]
        if not vals:
            return "-"
        return (fmt % statistics.median(vals)) + " [" + " ".join(fmt % v for v in vals) + "]"
    line = f"{mode:5} {size:>9}: first frame {fig('first_frame', '%.3f')} s"
    if mode == "start":
        line += f"; whole window {fig('whole_window', '%.3f')} s"
    else:
        line += (f"; cpu {fig('cpu', '%.1f')} % (X server {fig('xcpu', '%.1f')} %);"
                 f" presents {fig('presents', '%.1f')}/s; pushed {fig('mpixels', '%.2f')} Mpx/s;"
                 f" load {fig('load', '%.1f')}")
    print(line, flush=True)


if __name__ == "__main__":
    main()
