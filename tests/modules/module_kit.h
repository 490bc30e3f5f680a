// tests/modules/module_kit.h: the effect-module test kit, shared by the tests of modules/: a
// real net of a probe source (playing given samples) -> the module under test -> Output,
// rendered block by block through msynth_render_all; the module's outputs are collected and
// its render answers recorded. Also signal helpers (sines, noise and sweeps made by sox, RMS,
// tone level by correlation) and a controller sweep for the extreme-value tables.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/kmem.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"
#include "test_support.h"

constexpr uint32_t KIT_VERSION = 0x01090502;  // the base version of a project made today
constexpr int      KIT_MAX_MODS = 64;

// [SECTION] The probe source and the answer spy

// What a probe plays: stereo samples, silence after their end.
struct kit_source {
    std::vector<float> feed[2];
    int64_t            fed = 0;  // frames played so far

    // Plays l and r (r empty: l on both) from the next frame on.
    void play(const std::vector<float>& l, const std::vector<float>& r = {}) {
        feed[0] = l;
        feed[1] = r.empty() ? l : r;
        fed = 0;
    }
};

struct kit_probe_data {
    kit_source* src;
};

inline msynth_handler kit_real_handler[KIT_MAX_MODS];
inline std::vector<int64_t>* kit_answers[KIT_MAX_MODS];

// Calls the module's own handler and records what it answers to each render.
inline int64_t kit_spy(int32_t mod, msynth_event* evt, msynth_net* net) {
    int64_t a = kit_real_handler[mod](mod, evt, net);
    if (evt->command == MSYNTH_CMD_RENDER && kit_answers[mod]) kit_answers[mod]->push_back(a);
    return a;
}

inline int64_t kit_probe(int32_t mod, msynth_event* evt, msynth_net* net);

// An event a receiver got, with its frame counted from the first block.
struct kit_event {
    uint32_t command;
    int32_t  id;
    int64_t  frame;
    int32_t  pitch;
    uint16_t velocity;  // the value of a controller event
    uint16_t ctl;       // the controller number of a controller event
    int32_t  phase;     // the value of a MSYNTH_CMD_SET_PHASE or _SET_PHASE_SAMPLES event
};

constexpr int KIT_RECEIVER_CTLS = 8;  // most controllers a receiver is given

struct kit_receiver_data {
    std::vector<kit_event>* log;
    const int64_t*          block_start;
    int32_t                 ctl[KIT_RECEIVER_CTLS];
};

// Logs the note, phase and controller events it gets.
inline int64_t kit_receiver(int32_t mod, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:   return sizeof(kit_receiver_data);
    case MSYNTH_CMD_GET_NAME:        return (int64_t)"Receiver";
    case MSYNTH_CMD_GET_INPUTS_NUM:
    case MSYNTH_CMD_GET_OUTPUTS_NUM: return 2;
    default:                         break;
    }
    if (evt->command < MSYNTH_CMD_NOTE_ON || evt->command > MSYNTH_CMD_SET_GLOBAL_CTL) return 0;
    kit_receiver_data* d = (kit_receiver_data*)net->mods[mod].data;
    bool ctl = evt->command == MSYNTH_CMD_SET_LOCAL_CTL || evt->command == MSYNTH_CMD_SET_GLOBAL_CTL;
    bool phase = evt->command == MSYNTH_CMD_SET_PHASE || evt->command == MSYNTH_CMD_SET_PHASE_SAMPLES;
    d->log->push_back({evt->command, evt->id, *d->block_start + evt->offset, evt->note.pitch,
                       evt->note.velocity, ctl ? evt->ctl.num : (uint16_t)0, phase ? evt->i.val : 0});
    return 0;
}

// A note event (NOTE_ON, SET_PITCH, SET_VELOCITY, NOTE_OFF, ...) for a module's queue.
inline msynth_event kit_note(uint32_t command, int32_t id, int32_t pitch = 0, int velocity = 256,
                             int32_t offset = 0) {
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = command;
    e.id = id;
    e.offset = offset;
    e.note.pitch = pitch;
    e.note.velocity = (uint16_t)velocity;
    return e;
}

// The events of one command from a receiver's log, in order.
inline std::vector<kit_event> kit_of(const std::vector<kit_event>& log, uint32_t command) {
    std::vector<kit_event> r;
    for (const kit_event& e : log)
        if (e.command == command) r.push_back(e);
    return r;
}

// The values of one command's events from a receiver's log, in order: a controller event's
// value, a note event's velocity.
inline std::vector<uint16_t> kit_values(const std::vector<kit_event>& log,
                                        uint32_t command = MSYNTH_CMD_SET_GLOBAL_CTL) {
    std::vector<uint16_t> v;
    for (const kit_event& e : kit_of(log, command)) v.push_back(e.velocity);
    return v;
}

struct module_kit {
    msynth_net*          net = nullptr;
    int                  probe = -1;  // source module
    int                  mod = -1;    // module under test
    int                  rate;
    kit_source           source;      // what the probe plays
    std::vector<float>   out[2];      // the module's outputs, block after block
    std::vector<int64_t> answers;     // the module's render answers
    int64_t              frames = 0;  // frames rendered
    uint64_t             usage_before = 0;

    // A net at rate with the module of handler h linked between the probe and Output.
    // spy = false leaves the module's handler pointer alone (types that look for their own).
    explicit module_kit(msynth_handler h, int sample_rate = 44100, uint32_t version = KIT_VERSION,
                        bool spy = true)
        : rate(sample_rate) {
        usage_before = kmem_get_usage();
        net = (msynth_net*)kmem_new(sizeof(msynth_net), "module kit");
        EXPECT_EQ(msynth_init(MSYNTH_NET_NO_MIDI | MSYNTH_NET_NO_SCOPES, rate, 125, 6, nullptr,
                              version, net), 0);
        probe = add_source(&source);
        mod = add(h);
        if (spy) watch(mod, &answers);
        link(probe, mod);
        link(mod, 0);
        msynth_do_command((uint32_t)mod, MSYNTH_CMD_SETUP_FINISHED, net);
    }
    ~module_kit() {
        for (int i = 0; i < KIT_MAX_MODS; i++) kit_answers[i] = nullptr;
        msynth_deinit(net);
        EXPECT_EQ(kmem_get_usage(), usage_before) << "the net leaked";
    }

    int add(msynth_handler h) {
        int n = msynth_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, net);
        EXPECT_TRUE(n > 0 && n < KIT_MAX_MODS);
        return n;
    }
    // One more probe playing src (which must outlive the kit's renders).
    int add_source(kit_source* src) {
        int n = add(kit_probe);
        ((kit_probe_data*)net->mods[n].data)->src = src;
        return n;
    }
    // A receiver of the module's events (linked to its output, or to src's) that logs into
    // log. It has ctls scaled controllers 0..32768 (at most KIT_RECEIVER_CTLS), which the net
    // stores.
    int add_receiver(std::vector<kit_event>* log, int relnote = 0, int finetune = 0, int ctls = 0,
                     int src = -1) {
        int n = add(kit_receiver);
        kit_receiver_data* d = (kit_receiver_data*)net->mods[n].data;
        d->log = log;
        d->block_start = &frames;
        ctls = std::min(ctls, KIT_RECEIVER_CTLS);
        if (ctls > 0) msynth_resize_ctls_storage((uint32_t)n, (uint32_t)ctls, net);
        for (int c = 0; c < ctls; c++)
            msynth_register_ctl((uint32_t)n, "Receiver ctl", "", 0, 32768, 0, MSYNTH_CTL_SCALED,
                                &d->ctl[c], 32768, 0, net);
        net->mods[n].relnote = relnote;
        net->mods[n].finetune = finetune;
        link(src < 0 ? mod : src, n);
        return n;
    }
    // Records module m's render answers into list.
    void watch(int m, std::vector<int64_t>* list) {
        kit_real_handler[m] = net->mods[m].handler;
        kit_answers[m] = list;
        net->mods[m].handler = kit_spy;
    }
    // src feeds dst's inputs.
    void link(int src, int dst) { msynth_add_link(1, (uint32_t)dst, (uint32_t)src, -1, net); }
    // Removes the link between linked src and dst (a toggle: it would add a missing one); its
    // entries stay empty (-1) in both lists.
    void unlink(int src, int dst) { msynth_toggle_link((uint32_t)dst, (uint32_t)src, net); }
    msynth_module* module() { return &net->mods[mod]; }
    template <class T> T* data() { return (T*)net->mods[mod].data; }

    // The event value that stores value into controller ctl (scaled or direct).
    uint16_t ctl_value(int ctl, int value, int m = -1) {
        msynth_module* mm = &net->mods[m < 0 ? mod : m];
        int min = mm->ctls[ctl].min;
        if (mm->ctls[ctl].type == MSYNTH_CTL_DIRECT) return (uint16_t)value;
        return (uint16_t)msynth_normalize_ctl_value((uint32_t)(m < 0 ? mod : m), ctl, value - min, 1, net);
    }
    msynth_event ctl_event(int ctl, int value, int offset = 0, int m = -1) {
        msynth_event e;
        memset(&e, 0, sizeof(e));
        e.command = MSYNTH_CMD_SET_GLOBAL_CTL;
        e.offset = offset;
        e.ctl.num = (uint16_t)ctl;
        e.ctl.val = ctl_value(ctl, value, m);
        return e;
    }
    // At once, outside a block, as the user interface sets it.
    void set_ctl(int ctl, int value, int m = -1) {
        msynth_event e = ctl_event(ctl, value, 0, m);
        msynth_handle_event((uint32_t)(m < 0 ? mod : m), &e, net);
    }
    int32_t ctl(int ctl) { return *net->mods[mod].ctls[ctl].val; }
    // Into the next block at offset.
    void queue(const msynth_event& e, int m = -1) {
        ASSERT_NE(msynth_add_event((uint32_t)(m < 0 ? mod : m), &e, net), nullptr);
    }
    void queue_ctl(int ctl, int value, int offset) { queue(ctl_event(ctl, value, offset)); }
    void command(uint32_t cmd) { msynth_do_command((uint32_t)mod, cmd, net); }

    // The probe plays stereo (right = left when r is empty) from the next frame on.
    void play(const std::vector<float>& l, const std::vector<float>& r = {}) { source.play(l, r); }
    void clear_output() {
        out[0].clear();
        out[1].clear();
        answers.clear();
    }
    // Renders frames in blocks, appending the module's outputs (channels it lacks give zeros).
    void render(int64_t n, int block = 256) {
        block = std::min(block, net->max_block_frames);
        ASSERT_GT(block, 0) << "a net below 50 Hz has no room for a block";
        while (n > 0) {
            int32_t b = (int32_t)std::min<int64_t>(n, block);
            msynth_prepare_render(b, 1000, nullptr, 0, 0, net);
            msynth_render_all(net);
            msynth_clear_events(net);
            msynth_module* m = module();
            for (int c = 0; c < 2; c++) {
                const float* o = c < m->output_num ? m->outputs[c] : nullptr;
                if (o) out[c].insert(out[c].end(), o, o + b);
                else out[c].insert(out[c].end(), (size_t)b, 0.0f);
            }
            frames += b;
            n -= b;
        }
    }
    // Whether the last answer was NOTHING (so the net cleared the range).
    int64_t last_answer() const { return answers.empty() ? -1 : answers.back(); }
};

inline int64_t kit_probe(int32_t mod, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_DATA_SIZE:   return sizeof(kit_probe_data);
    case MSYNTH_CMD_GET_NAME:        return (int64_t)"Probe";
    case MSYNTH_CMD_GET_OUTPUTS_NUM: return 2;
    case MSYNTH_CMD_GET_FLAGS:       return MSYNTH_FLAG_GENERATOR;
    case MSYNTH_CMD_RENDER:          break;
    default:                         return 0;
    }
    msynth_module* m = &net->mods[mod];
    kit_source* src = ((kit_probe_data*)m->data)->src;
    if (!src) return MSYNTH_RENDER_NOTHING;
    int32_t off = m->render_offset, n = m->render_frames;
    bool any = false;
    for (int c = 0; c < 2; c++) {
        const std::vector<float>& f = src->feed[c];
        for (int32_t i = 0; i < n; i++) {
            int64_t p = src->fed + i;
            bool real = p < (int64_t)f.size();
            m->outputs[c][off + i] = real ? f[(size_t)p] : 0.0f;
            any |= real;
        }
    }
    src->fed += n;
    return any ? MSYNTH_RENDER_SIGNAL : MSYNTH_RENDER_NOTHING;
}

// [SECTION] Signals

inline std::vector<float> kit_sine(double freq, int rate, int64_t n, double amp = 0.5) {
    std::vector<float> v((size_t)n);
    for (int64_t i = 0; i < n; i++) v[(size_t)i] = (float)(amp * std::sin(2 * M_PI * freq * (double)i / rate));
    return v;
}

inline std::vector<float> kit_constant(float x, int64_t n) { return std::vector<float>((size_t)n, x); }

// One frame of 1.0, then silence.
inline std::vector<float> kit_impulse(int64_t n) {
    std::vector<float> v((size_t)n, 0.0f);
    if (n > 0) v[0] = 1.0f;
    return v;
}

// Repeatable white noise in -amp..amp.
inline std::vector<float> kit_noise(int64_t n, double amp = 0.5, uint32_t seed = 1) {
    std::vector<float> v((size_t)n);
    for (auto& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = (float)(amp * ((double)(seed >> 8) / 8388608.0 - 1.0));
    }
    return v;
}

inline double kit_rms(const std::vector<float>& v, int64_t from = 0, int64_t to = -1) {
    if (to < 0) to = (int64_t)v.size();
    double s = 0;
    for (int64_t i = from; i < to; i++) s += (double)v[(size_t)i] * v[(size_t)i];
    return to > from ? std::sqrt(s / (double)(to - from)) : 0.0;
}

inline double kit_peak(const std::vector<float>& v, int64_t from = 0, int64_t to = -1) {
    if (to < 0) to = (int64_t)v.size();
    double p = 0;
    for (int64_t i = from; i < to; i++) p = std::max(p, (double)std::fabs(v[(size_t)i]));
    return p;
}

inline bool kit_all_finite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// Amplitude of the freq component of v[from, to) (a whole number of periods is best): the
// correlation with a sine and a cosine, so other frequencies and DC average out.
inline double kit_tone(const std::vector<float>& v, double freq, int rate, int64_t from, int64_t to) {
    double s = 0, c = 0;
    for (int64_t i = from; i < to; i++) {
        double w = 2 * M_PI * freq * (double)i / rate;
        s += v[(size_t)i] * std::sin(w);
        c += v[(size_t)i] * std::cos(w);
    }
    double n = (double)(to - from);
    return 2 * std::sqrt(s * s + c * c) / n;
}

// A mono float signal made by sox ("synth 1 sine 1000" and the like) at rate; empty on failure.
inline std::vector<float> kit_sox(const std::string& synth, int rate) {
    std::string cmd = "sox -R -D -r " + std::to_string(rate) +
                      " -c 1 -n -b 32 -e floating-point -t raw kit_sox.raw " + synth + " 2>kit_sox.txt";
    std::vector<float> v;
    if (std::system(cmd.c_str()) != 0) return v;
    std::string bytes = test_read_file("kit_sox.raw");
    v.resize(bytes.size() / sizeof(float));
    memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    remove("kit_sox.raw");
    remove("kit_sox.txt");
    return v;
}

// [SECTION] Extreme controller values

// Renders noise through a fresh module with each controller at its minimum and at its
// maximum in turn (the others at their defaults), then all at their minimums and all at
// their maximums; every output sample must be finite. Under UBSan this also shows any
// undefined arithmetic on the way. setup runs after the controllers are set.
inline void kit_extremes(msynth_handler h, int rate,
                         const std::function<void(module_kit&)>& setup = nullptr) {
    int count;
    {
        module_kit probe(h, rate);
        count = (int)probe.module()->ctls_num;
    }
    // Row -2: all at the minimum, -1: all at the maximum, then controller k low and high.
    for (int row = -2; row < 2 * count; row++) {
        module_kit kit(h, rate);
        msynth_module* m = kit.module();
        std::string name;
        for (int k = 0; k < count; k++) {
            bool all = row < 0, high = all ? row == -1 : row % 2 == 1;
            if (!all && k != row / 2) continue;
            int v = high ? m->ctls[k].max : m->ctls[k].min;
            kit.set_ctl(k, v);
            name += std::string(m->ctls[k].name ? m->ctls[k].name : "?") + "=" + std::to_string(v) + " ";
        }
        SCOPED_TRACE(name);
        if (setup) setup(kit);
        kit.play(kit_noise(rate / 2, 1.0), kit_noise(rate / 2, 1.0, 7));
        kit.render(rate / 2 + rate / 4, 300);
        ASSERT_TRUE(kit_all_finite(kit.out[0]) && kit_all_finite(kit.out[1]));
    }
}
