// tests/modules/bench_kit.h: what the module benchmarks share: a net of their own, controller
// settings and notes, and the timed loop that times only the modules' own MSYNTH_CMD_RENDER
// calls (manual time) and reports ns per stereo frame ("ns_per_frame").
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "base/kmem.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"

// A global controller value in the controller's own range.
struct bench_setting {
    int ctl, value;
};

inline msynth_handler           bench_timed_handler;  // the handler the timer stands in for
inline std::chrono::nanoseconds bench_timed;          // render time of the current block

// Passes every command to the timed handler, timing the renders.
inline int64_t bench_timer(int32_t mod, msynth_event* evt, msynth_net* net) {
    if (evt->command != MSYNTH_CMD_RENDER) return bench_timed_handler(mod, evt, net);
    auto t0 = std::chrono::steady_clock::now();
    int64_t a = bench_timed_handler(mod, evt, net);
    bench_timed += std::chrono::steady_clock::now() - t0;
    return a;
}

// A net at rate without MIDI or scopes, as a project made today; free it with msynth_deinit.
inline msynth_net* bench_new_net(int rate) {
    static bool once = (kmem_global_init(), true);
    (void)once;
    msynth_net* net = (msynth_net*)kmem_new(sizeof(msynth_net), "bench");
    msynth_init(MSYNTH_NET_NO_MIDI | MSYNTH_NET_NO_SCOPES, rate, 125, 6, nullptr, 0x01090502, net);
    return net;
}

// Sets global controller ctl of mod to value, scaled into the event's range unless direct.
inline void bench_set_ctl(int mod, int ctl, int value, msynth_net* net) {
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = MSYNTH_CMD_SET_GLOBAL_CTL;
    e.ctl.num = (uint16_t)ctl;
    const msynth_ctl& c = net->mods[mod].ctls[ctl];
    e.ctl.val = (uint16_t)(c.type == MSYNTH_CTL_DIRECT
                               ? value
                               : msynth_normalize_ctl_value((uint32_t)mod, ctl, value - c.min, 1, net));
    msynth_handle_event((uint32_t)mod, &e, net);
}

// A note-on of velocity 200 at pitch (1/256 semitone) for voice id.
inline msynth_event bench_note_on(int32_t id, int32_t pitch) {
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = MSYNTH_CMD_NOTE_ON;
    e.id = id;
    e.note.velocity = 200;
    e.note.pitch = pitch;
    return e;
}

// Renders the net block frames at a time for as long as the state runs, timing the render
// calls of mods (all of one type), and sets "ns_per_frame"; before(blocks) runs ahead of each
// block (to queue notes). Returns the ns per frame.
template <class Before>
double bench_time_renders(benchmark::State& state, msynth_net* net, const std::vector<int>& mods, int block,
                          Before before) {
    bench_timed_handler = net->mods[mods[0]].handler;
    for (int m : mods) net->mods[m].handler = bench_timer;
    int64_t frames = 0, blocks = 0;
    double total_ns = 0;
    for (auto _ : state) {
        before(blocks);
        bench_timed = std::chrono::nanoseconds(0);
        msynth_prepare_render(block, 1000, nullptr, 0, 0, net);
        msynth_render_all(net);
        msynth_clear_events(net);
        frames += block;
        blocks++;
        total_ns += (double)bench_timed.count();
        state.SetIterationTime((double)bench_timed.count() * 1e-9);
    }
    for (int m : mods) net->mods[m].handler = bench_timed_handler;
    double ns = frames ? total_ns / (double)frames : 0.0;
    state.counters["ns_per_frame"] = ns;
    return ns;
}
inline double bench_time_renders(benchmark::State& state, msynth_net* net, int mod, int block) {
    return bench_time_renders(state, net, std::vector<int>{mod}, block, [](int64_t) {});
}
