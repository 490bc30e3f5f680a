// tests/modules/synths/synth_common_test.cpp: the nearest frequency-table step of the table-playing
// synths, the base-note names of their panels and the voice choice every synth shares.
#include <cstdlib>
#include <string>

#include "modules/synths/synth_common.h"
#include "msynth/msynth_dsp.h"
#include "test_support.h"

namespace {

int64_t value_at(int32_t step) {
    return msynth_freq_table[step % MSYNTH_FREQ_TABLE_SIZE] >> (step / MSYNTH_FREQ_TABLE_SIZE);
}

TEST(synth_pitch, nearest_step_is_the_closest_table_value) {
    const int64_t targets[] = {1, 8272, 22050, 44100, 48000, 96000, 535232, 600000};
    for (int64_t target : targets) {
        SCOPED_TRACE(target);
        int32_t step = synth_pitch_nearest_step(target);
        ASSERT_GE(step, 0);
        ASSERT_LT(step, SYNTH_PITCH_STEPS);
        int64_t dist = std::llabs(value_at(step) - target);
        for (int32_t i = 0; i < SYNTH_PITCH_STEPS; i++) ASSERT_GE(std::llabs(value_at(i) - target), dist) << i;
    }
    EXPECT_EQ(synth_pitch_nearest_step(0), SYNTH_PITCH_STEPS - 1) << "the walk reaches the end";
    EXPECT_EQ(synth_pitch_nearest_step(1 << 30), 0);
}

TEST(synth_pitch, base_notes_and_their_names) {
    struct row {
        int32_t     step;
        int         round, relnote, finetune;
        int32_t     note;
        const char* name;
    } rows[] = {
        {3840, 0, 0, 0, 60, "C5"},      {3841, 0, 0, 0, 59, "B4"},   {3841, 1, 0, 0, 60, "C5"},
        {3808, 1, 0, 0, 61, "c5"},      {3809, 1, 0, 0, 60, "C5"},   {3840, 0, 4, 0, 56, "g4"},
        {3840, 0, 0, 128, 59, "B4"},    {3840, 0, 0, -129, 61, "c5"}, {0, 0, 0, 0, 120, "?"},
        {7679, 0, 0, 0, 0, "C0"},       {7679, 0, 1, 0, -1, "?"},    {64, 0, 0, 0, 119, "B9"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.step) + " " + std::to_string(r.round));
        int32_t n = synth_pitch_base_note(r.step, r.round, r.relnote, r.finetune);
        EXPECT_EQ(n, r.note);
        char name[4] = "xx";
        synth_pitch_note_name(n, name);
        EXPECT_STREQ(name, r.name);
    }
}

struct busy_voice {
    uint8_t playing;
    uint8_t active;
};

// Both ways of naming the busy field walk the same search from *next, wrapping, and steal
// the voice after *next when all are busy.
TEST(synth_choose_voice, free_voice_from_next_else_the_one_after) {
    struct row {
        const char* busy;  // '1' = busy, one character per voice
        int         count;
        int32_t     next;
        int         pick;
    } rows[] = {
        {"0000", 4, 2, 2}, {"0010", 4, 2, 3}, {"0111", 4, 1, 0}, {"1111", 4, 1, 2},
        {"1111", 4, 3, 0}, {"0000", 4, 7, 0}, {"1000", 4, -1, 1}, {"1111", 0, 0, 0},
        {"0100", 2, 1, 0},  // a lowered count: voices beyond it are never taken
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.busy) + " next " + std::to_string(r.next));
        busy_voice v[4] = {};
        for (int i = 0; i < 4; i++) v[i].playing = v[i].active = r.busy[i] == '1';
        int32_t next = r.next;
        EXPECT_EQ(synth_choose_voice(v, r.count, &next), r.pick);
        EXPECT_EQ(next, r.pick);
        next = r.next;
        EXPECT_EQ(synth_choose_voice(v, r.count, &next, &busy_voice::active), r.pick);
    }
}

}  // namespace
