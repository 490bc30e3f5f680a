// tests/app/app_bench.cpp: the application shell's speed. (1) The "-o" render as the command
// line runs it (app_init on the windowless device: sound stream, windows, load, export) and
// the engine's own export of the same song (load and brenix_export_to_wav alone), each with
// "realtime" = the song's seconds over the run's seconds. (2) Start-up to the first frame:
// wm_init, app_init and the first idle step (the present); with DISPLAY set (run it under
// Xvfb) on a real X window of 1024 x 720. Sound through SDL's dummy driver.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_hooks.h"
#include "app_bench_support.h"
#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_export_wav.h"
#include "engine/brenix_proj_load.h"
#include "sound/kalmir_sound.h"
#include "wm/wm.h"

namespace {

const char* const SONGS[] = {"mod/TestModFive.mod", "xm/EnvLoops.xm", "midi/bach_847.mid"};

void global_once() { app_bench_global_once("3:/app_bench_log.txt"); }

std::string song_path(int i) {
    return std::string(BRENIX_TESTDATA) + "/" + SONGS[i];
}

std::string out_path() {
    return "/tmp/app_bench_" + std::to_string(getpid()) + ".wav";
}

// Seconds of the stereo WAV file (16-bit, 44-byte header).
double wav_seconds(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return 0;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fclose(f);
    return n > 44 ? (double)(n - 44) / 4 / 44100 : 0;
}

// Seconds of the phases of the last run: wm_init, app_init, the first idle step.
double phase_s[3];

// app_init with argv, then the run's end; the seconds from wm_init to the end of app_init
// (and of the first idle step when first_frame is set).
double one_run(std::vector<std::string> args, uint32_t wm_flags, bool first_frame) {
    window_manager* wm = new window_manager();
    std::vector<char*> argv;
    args.insert(args.begin(), "brenix");
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    wm->argc = (int32_t)args.size();
    wm->argv = argv.data();
    app_command_line_done = false;
    unlink(".brenix_prev_session.brenix");
    auto t0 = std::chrono::steady_clock::now();
    double s = -1;
    auto since = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    };
    if (wm_init("Brenix", 1024, 720, wm_flags, wm) == 0) {
        phase_s[0] = since(t0);
        auto t1 = std::chrono::steady_clock::now();
        if (app_init(wm) == 0) {
            phase_s[1] = since(t1);
            auto t2 = std::chrono::steady_clock::now();
            if (first_frame) {
                wm->frame_tick = 1;
                wm_idle(wm);
            }
            phase_s[2] = since(t2);
            s = since(t0);
            app_deinit(wm);
        }
        wm_deinit(wm);
    }
    delete wm;
    return s;
}

void report_speed(benchmark::State& state, const std::string& out, double song, double best) {
    unlink(out.c_str());
    state.SetLabel(SONGS[state.range(0)]);
    state.counters["realtime"] = best > 0 ? song / best : 0;
}

void BM_command_line_render(benchmark::State& state) {
    global_once();
    std::string out = out_path();
    double song = 0, best = 1e9;
    for (auto _ : state) {
        double s = one_run({song_path((int)state.range(0)), "-o", out}, WM_FLAG_NOWINDOW, false);
        if (s < 0) state.SkipWithError("the run did not start");
        best = std::min(best, s);
        song = wav_seconds(out);
    }
    report_speed(state, out, song, best);
}

void BM_engine_export(benchmark::State& state) {
    global_once();
    std::string out = out_path();
    double song = 0, best = 1e9;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        brenix_engine* e = (brenix_engine*)kmem_new(sizeof(brenix_engine), "bench engine");
        memset(e, 0, sizeof(*e));
        brenix_engine_init(BRENIX_ENGINE_CREATE_PATTERN | BRENIX_ENGINE_NET_FLAG, 44100, nullptr, nullptr, nullptr,
                           nullptr, e);
        if (brenix_load_proj(song_path((int)state.range(0)).c_str(), BRENIX_LOAD_AUTOSAVE, e) != 0)
            state.SkipWithError("the song did not load");
        brenix_export_to_wav(out.c_str(), BRENIX_EXPORT_INT16, BRENIX_EXPORT_MIX, 0, nullptr, nullptr, e);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        brenix_engine_deinit(e);
        kmem_free(e);
        best = std::min(best, s);
        song = wav_seconds(out);
    }
    report_speed(state, out, song, best);
}

void BM_startup_to_first_frame(benchmark::State& state) {
    global_once();
    bool x = getenv("DISPLAY") != nullptr;
    for (auto _ : state) {
        double s = one_run({}, x ? 0u : (uint32_t)WM_FLAG_NOWINDOW, true);
        if (s < 0) state.SkipWithError("the run did not start");
        state.SetIterationTime(s);
    }
    state.counters["wm_init_ms"] = phase_s[0] * 1000;
    state.counters["app_init_ms"] = phase_s[1] * 1000;
    state.counters["frame_ms"] = phase_s[2] * 1000;
    state.SetLabel(x ? "X window" : "windowless");
}

BENCHMARK(BM_command_line_render)->DenseRange(0, 2)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_engine_export)->DenseRange(0, 2)->Iterations(5)->Unit(benchmark::kMillisecond);
// Run alone (--benchmark_filter=cold) for a process's first start, SDL's own start included.
BENCHMARK(BM_startup_to_first_frame)->Name("cold_startup_to_first_frame")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_startup_to_first_frame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
