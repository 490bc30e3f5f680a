// tests/modules/synth_kit.h: what the voice-synth tests add to the module kit: note and
// voice events, note pitches and frequencies, a frequency measured from zero crossings
// placed between samples, the checks of a synth type's answers and controllers, and a synth
// played by the song engine.
#pragma once
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/brenix_probe.h"
#include "module_kit.h"
#include "msynth/msynth_dsp.h"

// The base environment, with the process-wide noise table made before the first net, so a
// kit's leak check does not count it; it goes with the global state at the end.
class synth_env : public test_base_env {
public:
    void SetUp() override {
        test_base_env::SetUp();
        msynth_global_init();
        msynth_get_noise_table();
    }
    void TearDown() override {
        msynth_global_deinit();
        test_base_env::TearDown();
    }
};

inline int32_t synth_note_pitch(int note) { return 30720 - note * 256; }
// The frequency the note's table entry stands for (note 120 = 535232 / 32 Hz).
inline double synth_note_hz(int note) { return 535232.0 / 32.0 * std::pow(2.0, (note - 120) / 12.0); }

inline msynth_event synth_note_on(int note, int32_t id, int offset = 0, int velocity = 256) {
    return kit_note(MSYNTH_CMD_NOTE_ON, id, synth_note_pitch(note), velocity, offset);
}

inline msynth_event synth_voice_event(uint32_t command, int32_t id, int offset = 0) {
    return kit_note(command, id, 0, 0, offset);
}

inline msynth_event synth_local_ctl(uint16_t ctl, uint16_t value, int32_t id) {
    msynth_event e = synth_voice_event(MSYNTH_CMD_SET_LOCAL_CTL, id);
    e.ctl.num = ctl;
    e.ctl.val = value;
    return e;
}

// Frequency of v[from, to) from its upward zero crossings, each placed by linear
// interpolation between the two samples around it; 0 with fewer than two crossings.
inline double synth_crossing_hz(const std::vector<float>& v, int64_t from, int64_t to, int rate) {
    double first = -1, last = -1;
    int64_t count = 0;
    for (int64_t i = from + 1; i < to; i++) {
        float a = v[(size_t)i - 1], b = v[(size_t)i];
        if (a < 0.0f && b >= 0.0f) {
            double t = (double)(i - 1) + (double)a / (double)(a - b);
            if (first < 0) first = t;
            else count++;
            last = t;
        }
    }
    return count > 0 ? (double)count * rate / (last - first) : 0.0;
}

// First frame whose magnitude passes level, -1 for none.
inline int64_t synth_first_above(const std::vector<float>& v, float level, int64_t from = 0) {
    for (int64_t i = from; i < (int64_t)v.size(); i++)
        if (std::fabs(v[(size_t)i]) > level) return i;
    return -1;
}

// Last frame that is not zero, -1 for none.
inline int64_t synth_last_sound(const std::vector<float>& v) {
    for (int64_t i = (int64_t)v.size() - 1; i >= 0; i--)
        if (v[(size_t)i] != 0.0f) return i;
    return -1;
}

// One controller as a synth registers it: what synth_expect_ctls compares.
struct synth_ctl_row {
    const char* name;
    int32_t     min, max, def, normal;
    uint8_t     type, group;
    const char* label;
};

// The voice choice every synth shares (synth_choose_voice): note ids in order, one render
// between them, and the voice each takes.
struct synth_voice_case {
    const char*      name;
    int              polyphony;
    std::vector<int> ids;
    std::vector<int> voice;
};
inline const std::vector<synth_voice_case> synth_voice_cases = {
    {"one voice takes every note", 1, {1, 2, 3}, {0, 0, 0}},
    {"free voices in turn", 3, {1, 2, 3}, {0, 1, 2}},
    {"all busy: the one after the last", 3, {1, 2, 3, 4, 5}, {0, 1, 2, 0, 1}},
    {"a sounding id moves to a new voice", 4, {1, 2, 1}, {0, 1, 2}},
};

// The texts and flags a synth type answers before any module exists.
inline void synth_expect_type(msynth_handler h, const char* name, const char* color, int64_t flags,
                              const char* info) {
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = MSYNTH_CMD_GET_NAME;
    EXPECT_STREQ((const char*)h(-1, &e, nullptr), name);
    e.command = MSYNTH_CMD_GET_COLOR;
    EXPECT_STREQ((const char*)h(-1, &e, nullptr), color);
    e.command = MSYNTH_CMD_GET_FLAGS;
    EXPECT_EQ(h(-1, &e, nullptr), flags);
    e.command = MSYNTH_CMD_GET_INFO;
    EXPECT_STREQ((const char*)h(-1, &e, nullptr), info);
}

// The first note of a fresh module renders without allocating: whatever its render needs
// (the net's scratch buffer among it) is there from INIT, not taken on the audio thread.
inline void synth_expect_first_note_allocates_nothing(msynth_handler h, int rate) {
    module_kit kit(h, rate);
    kit.render(256);  // the net's own first block
    kit.queue(synth_note_on(60, 1));
    uint64_t before = kmem_get_usage();
    kit.render(256);
    EXPECT_GT(kit_peak(kit.out[0]), 0.0);
    EXPECT_EQ(kmem_get_usage(), before);
}

// Checks m's n controllers against rows in registration order (the order saved files keep):
// name, label (when the row has one), range, default, normal value, type and group; then
// more(i, ctl) for what the synth adds (where the value lives, its show offset).
template <class Row, class More>
void synth_expect_ctls(const msynth_module* m, const Row* rows, uint32_t n, More more) {
    ASSERT_EQ(m->ctls_num, n);
    for (uint32_t i = 0; i < n; i++) {
        const Row& r = rows[i];
        const msynth_ctl& c = m->ctls[i];
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(c.name, r.name);
        if constexpr (requires { r.label; }) {
            EXPECT_STREQ(c.label, r.label);
        }
        EXPECT_EQ(c.min, r.min);
        EXPECT_EQ(c.max, r.max);
        EXPECT_EQ(*c.val, r.def);
        EXPECT_EQ(c.normal, r.normal);
        EXPECT_EQ(c.type, r.type);
        EXPECT_EQ(c.group, r.group);
        more(i, c);
    }
}

// A module of handler h in the song's net, set up and linked to Output; its number, or 0 or
// less when it could not be added.
inline int synth_song_add(test_song& s, msynth_handler h) {
    int m = msynth_add_module(-1, h, nullptr, 0, 0, 0, 0, s.e.bpm, s.e.tpl, s.e.net);
    if (m <= 0) return m;
    msynth_do_command((uint32_t)m, MSYNTH_CMD_SETUP_FINISHED, s.e.net);
    msynth_add_link(1, 0, (uint32_t)m, -1, s.e.net);
    return m;
}

// The left channel of the song's float stream, rendered piece frames at a time until at
// least frames are there.
inline std::vector<float> synth_song_left(test_song& s, int64_t frames, int piece) {
    std::vector<float> left, buf((size_t)piece * 2);
    while ((int64_t)left.size() < frames) {
        s.render(piece, 2, 2, buf.data());
        for (int i = 0; i < piece; i++) left.push_back(buf[(size_t)(2 * i)]);
    }
    return left;
}
