// tests/engine/brenix_probe.h: a probe module type that exists only in the song engine's
// tests: it logs every event it gets with its frame (in its net render and since the log
// was cleared) and the length of every net render, and writes a value the test chooses.
// A small song fixture builds engines and patterns with the engine's own calls.
#pragma once
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/kmem.h"
#include "base/ktime.h"
#include "engine/brenix_engine.h"
#include "engine/brenix_pattern.h"
#include "engine/brenix_render.h"
#include "engine/brenix_transport.h"
#include "msynth/msynth.h"
#include "msynth/msynth_ctl.h"

constexpr int PROBE_MODS = 16;
constexpr int TICK_FRAMES = 882;  // 44100 Hz, 125 BPM

struct probe_event {
    int      mod;
    uint32_t command;
    int64_t  frame;    // since the log was cleared
    int32_t  offset;   // in its net render
    msynth_event evt;  // as delivered
};

struct probe_log {
    std::vector<probe_event> events;
    std::vector<int>         renders;       // frames of each net render
    int64_t                  base = 0;      // frame of the current net render
    int64_t                  next = 0;
    uint32_t                 block = ~0u;   // block counter of the current net render
    float                    out[PROBE_MODS] = {};  // written over each render range
    std::function<float(int64_t frame)> wave;       // when set, replaces out[] for every probe
    int32_t                  mode[PROBE_MODS] = {};  // controller 0, a direct 0..10 selector
};
inline probe_log probe;

inline void probe_clear() {
    probe.events.clear();
    probe.renders.clear();
    probe.base = probe.next = 0;
    probe.block = ~0u;  // a new net counts its blocks from 0 again
}

inline int64_t probe_render(int32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    int32_t from = m->render_offset, to = from + m->render_frames;
    if (!probe.wave && probe.out[mod] == 0.0f) return MSYNTH_RENDER_NOTHING;
    for (int c = 0; c < m->output_num; c++)
        for (int32_t i = from; i < to; i++)
            m->outputs[c][i] = probe.wave ? probe.wave(probe.base + i) : probe.out[mod];
    return MSYNTH_RENDER_SIGNAL;
}

inline int64_t probe_handler(int32_t mod, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_NAME:        return (int64_t)"Probe";
    case MSYNTH_CMD_GET_INPUTS_NUM:  return 0;
    case MSYNTH_CMD_GET_OUTPUTS_NUM: return 2;
    case MSYNTH_CMD_GET_FLAGS:
        return MSYNTH_FLAG_GENERATOR | MSYNTH_FLAG_GET_BEFORE_RENDER | MSYNTH_FLAG_GET_SPEED_CHANGES |
               MSYNTH_FLAG_GET_PLAY_COMMANDS | MSYNTH_FLAG_GET_STOP_COMMANDS;
    case MSYNTH_CMD_INIT:
        msynth_resize_ctls_storage((uint32_t)mod, 1, net);
        msynth_register_ctl((uint32_t)mod, "Mode", "", 0, 10, 0, MSYNTH_CTL_DIRECT,
                            &probe.mode[mod], 0, 0, net);
        return 0;
    case MSYNTH_CMD_BEFORE_RENDER:
        if (net->block_counter != probe.block) {
            probe.block = net->block_counter;
            probe.base = probe.next;
            probe.next += net->block_frames;
            probe.renders.push_back(net->block_frames);
        }
        return 0;
    case MSYNTH_CMD_RENDER:          return probe_render(mod, net);
    default:                         break;
    }
    if (evt->command < MSYNTH_CMD_CLEAN || evt->command == MSYNTH_CMD_CLOSE) return 0;
    probe.events.push_back({mod, evt->command, probe.base + evt->offset, evt->offset, *evt});
    return 0;
}

// A module that does nothing at all, for the benchmark.
inline int64_t null_handler(int32_t, msynth_event* evt, msynth_net*) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_NAME:        return (int64_t)"Null";
    case MSYNTH_CMD_GET_OUTPUTS_NUM: return 2;
    default:                         return 0;
    }
}

inline brenix_note cell_of(int note, int vel = 0, int mod = 0, int fx = 0, int ctl = 0, int val = 0) {
    return brenix_note{(uint8_t)note, (uint8_t)vel, (uint16_t)mod, (uint8_t)fx, (uint8_t)ctl,
                       (uint16_t)val};
}

// An engine at 44100 Hz with probe modules, built and torn down with the engine's own calls.
struct test_song {
    brenix_engine e;
    uint32_t      time = ktime_get_ticks();  // output time of the next request, at least the clock
    int           latency = 0;     // output latency of the requests, frames
    int16_t       buf[2 * 65536];
    uint64_t      usage = 0;

    void init(uint32_t flags, int rate = 44100) {
        usage = kmem_get_usage();
        memset(&e, 0, sizeof(e));
        brenix_engine_init(flags | BRENIX_ENGINE_NO_MIDI | BRENIX_ENGINE_NO_UNDO, rate, nullptr,
                           nullptr, nullptr, nullptr, &e);
        e.net->global_volume = 256;
        probe_clear();
        for (float& v : probe.out) v = 0.0f;
        probe.wave = nullptr;
    }
    void deinit() {
        brenix_engine_deinit(&e);
        EXPECT_EQ(kmem_get_usage(), usage) << "the engine leaked";
    }
    // A probe module; its cells name it as module byte = return value + 1.
    int add_probe(bool to_output = false) {
        int m = msynth_add_module(-1, probe_handler, nullptr, 0, 0, 0, 0, e.bpm, e.tpl, e.net);
        EXPECT_TRUE(m > 0 && m < PROBE_MODS);
        if (to_output) msynth_add_link(1, 0, (uint32_t)m, -1, e.net);
        return m;
    }
    int pattern(int lines, int tracks, int x, int y = 0) {
        int slot = brenix_new_pattern(lines, tracks, x, y, 0, &e);
        EXPECT_GE(slot, 0);
        brenix_sort_patterns(&e);
        return slot;
    }
    void set(int slot, int track, int line, brenix_note n) {
        brenix_note* c = brenix_get_pattern_note(slot, track, line, &e);
        ASSERT_NE(c, nullptr);
        *c = n;
    }
    brenix_note get(int slot, int track, int line) {
        brenix_note* c = brenix_get_pattern_note(slot, track, line, &e);
        return c ? *c : brenix_note{};
    }
    void send(brenix_note n, int track = 0) {
        brenix_command c;
        memset(&c, 0, sizeof(c));
        c.n = n;
        c.track = (uint8_t)track;
        ASSERT_EQ(brenix_send_command(&c, &e), 0);
    }
    void command(uint8_t note, int value = 0) { send(cell_of(note, 0, 0, 0, 0, value)); }
    // As a sync source starts the song: the next render plays line from its first frame.
    void queue_play(int line, int pattern = -1) {
        brenix_sort_patterns(&e);
        e.song_frames = brenix_get_proj_frames(&e);
        command(BRENIX_CMD_SET_LINE, line);
        command(BRENIX_CMD_PLAY, pattern + 1);
    }
    // Stops as the transport does, through a command; renders 2 frames.
    void stop() {
        command(BRENIX_CMD_STOP);
        render(2);
    }
    // Output time of the next request: a stream's is never behind the clock, so commands
    // stamped now are due. Once asked for, the next request keeps it, however late it runs.
    uint32_t next_time() {
        if (!time_pinned && ktime_diff(ktime_get_ticks(), time) > 0) time = ktime_get_ticks();
        time_pinned = true;
        return time;
    }
    bool time_pinned = false;
    // One request of 16-bit stereo (or another type and channel count); returns its result.
    uint32_t render(int frames, int channels = 2, int type = 1, void* out = nullptr) {
        brenix_render_request q;
        memset(&q, 0, sizeof(q));
        q.out_type = type;
        q.out_buffer = out ? out : buf;
        q.out_channels = channels;
        q.frames = frames;
        q.out_time = next_time();
        time_pinned = false;
        q.out_latency = latency;
        time += (uint32_t)((int64_t)frames * 50000 / e.freq);
        uint32_t r = brenix_render(&q, &e);
        last_silent = q.silent;
        return r;
    }
    uint8_t last_silent = 1;
    void render_ticks(int ticks) {
        for (int i = 0; i < ticks; i++) render(TICK_FRAMES);
    }
};

// The events of one command, optionally of one module.
inline std::vector<probe_event> probe_events(uint32_t command, int mod = -1) {
    std::vector<probe_event> out;
    for (const probe_event& p : probe.events)
        if (p.command == command && (mod < 0 || p.mod == mod)) out.push_back(p);
    return out;
}
