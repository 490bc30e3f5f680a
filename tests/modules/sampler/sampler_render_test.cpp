// tests/modules/sampler/sampler_render_test.cpp: reading a voice's sample: forward and
// ping-pong loops frame by frame against a model of the loop rules, one-shot ends, sustain
// loops, reads that stay inside damaged or short data, the three interpolations, and the
// voice step from a pitch.
#include <cmath>
#include <string>
#include <vector>

#include "sampler_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

namespace {

// A 16-bit ramp: frame i holds i * 100, so an uninterpolated read shows the position.
std::vector<int16_t> ramp(int n) {
    std::vector<int16_t> v((size_t)n);
    for (int i = 0; i < n; i++) v[(size_t)i] = (int16_t)(i * 100);
    return v;
}

sampler_sample_header header_of(uint32_t length, uint32_t ls, uint32_t ll, uint8_t type) {
    sampler_sample_header h{};
    h.length = length;
    h.loop_start = ls;
    h.loop_len = ll;
    h.type = type;
    h.volume = 64;
    h.panning = 128;
    return h;
}

sampler_voice voice_at(double step, int32_t pos = 0, int32_t frac = 0) {
    sampler_voice v{};
    v.flags = SAMPLER_VOICE_PLAYING | SAMPLER_VOICE_KEY_DOWN;
    v.pos = pos;
    v.pos_frac = frac;
    int64_t s = std::llround(step * 65536);
    v.step = (int32_t)(s >> 16);
    v.step_frac = (int32_t)(s & 0xFFFF);
    return v;
}

// The loop rules as mirrors of a 16.16 position X: forward loops wrap by whole loop lengths;
// ping-pong loops mirror at the loop end (a landing on the end itself stays one unit below)
// and, moving backward, at the loop start. Positions a frame read; -1 where the voice ended.
std::vector<int> model(int len, int ls, int ll, int lt, double step, int frames) {
    const int64_t S = std::llround(step * 65536), LS = (int64_t)ls << 16, LL = (int64_t)ll << 16, LE = LS + LL;
    int64_t X = 0;
    bool back = false;
    std::vector<int> out;
    for (int k = 0; k < frames; k++) {
        if (ll && lt == 1 && X >= LE) X = LS + (X - LS) % LL;
        if (ll && lt == 2) {
            if (X >= LE) {
                int64_t c = (X - LS) / LL;
                back = c & 1;
                X = back ? 2 * LS + (c + 1) * LL - X : X - c * LL;
                if (X == LE) X = LE - 1;
            }
            if (back && X < LS) {
                X = 2 * LS - X;
                back = false;
            }
        }
        if ((X >> 16) >= len) break;
        out.push_back((int)(X >> 16));
        X += back ? -S : S;
    }
    return out;
}

std::vector<int> played(const std::vector<float>& l, int n) {
    std::vector<int> p;
    for (int i = 0; i < n; i++) p.push_back((int)std::lround(l[(size_t)i] * 32768 / 100));
    return p;
}

}  // namespace

TEST(sampler_render, loops_follow_the_model_frame_by_frame) {
    struct row {
        const char* name;
        int         len, ls, ll, lt;
        double      step;
        int         frames;
    };
    const row rows[] = {
        {"one-shot of 10 frames at 1.0", 10, 0, 0, 0, 1.0, 50},
        {"forward at 3.0", 300, 50, 100, 1, 3.0, 400},
        {"forward at 1.37", 300, 50, 100, 1, 1.37, 600},
        {"forward at 0.5", 120, 100, 20, 1, 0.5, 600},
        {"forward, loop of one frame", 40, 39, 1, 1, 1.0, 100},
        {"forward at 250.0 over a short loop", 300, 10, 7, 1, 250.0, 50},
        {"ping-pong at 1.0", 200, 50, 100, 2, 1.0, 700},
        {"ping-pong at 2.7", 200, 50, 100, 2, 2.7, 700},
        {"ping-pong at 0.9 from 0", 60, 0, 37, 2, 0.9, 500},
        {"ping-pong at 33.3", 250, 20, 150, 2, 33.3, 300},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<int16_t> data = ramp(r.len);
        sampler_sample_header h = header_of((uint32_t)r.len, (uint32_t)r.ls, (uint32_t)r.ll,
                                            (uint8_t)(SAMPLER_SMP_16BIT | r.lt));
        sampler_voice v = voice_at(r.step);
        std::vector<float> l((size_t)r.frames), rr((size_t)r.frames);
        // In pieces, as ticks cut a range.
        int made = 0;
        for (int piece = 0; made < r.frames; piece++) {
            int n = std::min(r.frames - made, 7 + piece % 5);
            int m = sampler_render_voice(&v, &h, data.data(), data.size() * 2, 0, l.data() + made, rr.data() + made, n);
            made += m;
            if (m < n) break;
        }
        std::vector<int> expect = model(r.len, r.ls, r.ll, r.lt, r.step, r.frames);
        std::vector<int> got = played(l, made);
        EXPECT_EQ(got, expect);
        for (size_t i = 0; i < std::min(got.size(), expect.size()); i++)
            if (got[i] != expect[i]) {
                ADD_FAILURE() << "first difference at frame " << i << ": " << got[i] << " vs " << expect[i]
                              << " (before: " << (i ? got[i - 1] : -1) << ")";
                break;
            }
        EXPECT_EQ(made < r.frames, !(v.flags & SAMPLER_VOICE_PLAYING));
        EXPECT_EQ(l, rr) << "a mono sample gives the same right channel";
    }
    // A forward loop of 100 from 50 at 3.0: 149 + 3 wraps to 52.
    std::vector<int16_t> data = ramp(300);
    sampler_sample_header h = header_of(300, 50, 100, SAMPLER_SMP_16BIT | SAMPLER_LOOP_FORWARD);
    sampler_voice v = voice_at(3.0, 149);
    float l[2], r[2];
    ASSERT_EQ(sampler_render_voice(&v, &h, data.data(), 600, 0, l, r, 2), 2);
    EXPECT_EQ(std::lround(l[0] * 32768 / 100), 149);
    EXPECT_EQ(std::lround(l[1] * 32768 / 100), 52);
    std::vector<int> one = model(10, 0, 0, 0, 1.0, 50);
    EXPECT_EQ(one.size(), 10u);
}

TEST(sampler_render, pingpong_landing_on_the_loop_end_turns_just_below_it) {
    std::vector<int16_t> data = ramp(200);
    sampler_sample_header h = header_of(200, 50, 100, SAMPLER_SMP_16BIT | SAMPLER_LOOP_PINGPONG);
    sampler_voice v = voice_at(1.0, 149);
    float l[2], r[2];
    ASSERT_EQ(sampler_render_voice(&v, &h, data.data(), 400, 0, l, r, 2), 2);
    EXPECT_EQ(std::lround(l[1] * 32768 / 100), 149);
    EXPECT_TRUE(v.flags & SAMPLER_VOICE_BACKWARD);
    EXPECT_EQ(v.pos, 148);
    EXPECT_EQ(v.pos_frac, 0xFFFF);
}

TEST(sampler_render, sustain_loop_is_left_when_the_key_is_up) {
    std::vector<int16_t> data = ramp(100);
    for (uint8_t lt : {SAMPLER_LOOP_FORWARD, SAMPLER_LOOP_PINGPONG}) {
        SCOPED_TRACE((int)lt);
        sampler_sample_header h = header_of(100, 20, 30, (uint8_t)(SAMPLER_SMP_16BIT | SAMPLER_LOOP_SUSTAIN | lt));
        sampler_voice v = voice_at(1.0);
        std::vector<float> l(1000), r(1000);
        EXPECT_EQ(sampler_render_voice(&v, &h, data.data(), 200, 2, l.data(), r.data(), 1000), 1000) << "held: loops";
        v.flags &= ~SAMPLER_VOICE_KEY_DOWN;
        int m = sampler_render_voice(&v, &h, data.data(), 200, 2, l.data(), r.data(), 1000);
        EXPECT_LT(m, 100) << "released: plays on to the end";
        EXPECT_FALSE(v.flags & SAMPLER_VOICE_PLAYING);
        EXPECT_EQ(v.id, -1);
    }
}

// Every read stays in the data: the vectors are exactly as long as the data, so the address
// sanitizer sees any read outside them.
TEST(sampler_render, reads_stay_inside_damaged_and_short_data) {
    struct row {
        const char* name;
        int         frames;  // in the data
        uint32_t    length, ls, ll;
        uint8_t     type;
    };
    const row rows[] = {
        {"header longer than the data", 100, 5000, 0, 0, SAMPLER_SMP_16BIT},
        {"loop beyond the data", 100, 100, 80, 1000, SAMPLER_SMP_16BIT | SAMPLER_LOOP_FORWARD},
        {"ping-pong loop beyond the data", 100, 100, 80, 1000, SAMPLER_SMP_16BIT | SAMPLER_LOOP_PINGPONG},
        {"loop start beyond the data", 100, 100, 250, 10, SAMPLER_SMP_16BIT | SAMPLER_LOOP_FORWARD},
        {"loop end wrapping past 32 bits", 100, 100, 60, 0xFFFFFFF0u, SAMPLER_SMP_16BIT | SAMPLER_LOOP_FORWARD},
        {"one-frame loop at the end", 100, 100, 99, 1, SAMPLER_SMP_16BIT | SAMPLER_LOOP_FORWARD},
        {"one-frame ping-pong at the start", 100, 100, 0, 1, SAMPLER_SMP_16BIT | SAMPLER_LOOP_PINGPONG},
        {"stereo float loop beyond", 50, 100, 10, 90, SAMPLER_SMP_FLOAT | SAMPLER_SMP_STEREO | SAMPLER_LOOP_PINGPONG},
        {"8-bit, no data", 0, 100, 0, 50, SAMPLER_LOOP_FORWARD},
    };
    for (const row& r : rows) {
        for (int interp = 0; interp < 3; interp++) {
            SCOPED_TRACE(std::string(r.name) + ", interpolation " + std::to_string(interp));
            int fmt = (r.type >> 4) & 3, ch = (r.type & SAMPLER_SMP_STEREO) ? 2 : 1;
            size_t bytes = (size_t)r.frames * ch * (fmt == 1 ? 2 : fmt == 2 ? 4 : 1);
            std::vector<uint8_t> data(bytes, 0x11);
            sampler_sample_header h = header_of(r.length, r.ls, r.ll, r.type);
            for (double step : {0.3, 1.0, 7.9}) {
                sampler_voice v = voice_at(step);
                std::vector<float> l(600), rr(600);
                int m = sampler_render_voice(&v, &h, bytes ? data.data() : nullptr, bytes, interp, l.data(), rr.data(), 600);
                EXPECT_LE(m, 600);
                EXPECT_TRUE(kit_all_finite(l) && kit_all_finite(rr));
            }
        }
    }
}

// The spline's first frame has no frame before it: a value just before the data must not
// leak into the output of a forward loop that starts at frame 0.
TEST(sampler_render, spline_first_frame_does_not_read_before_the_data) {
    std::vector<int16_t> block = {32767, 0, 0, 0, 0, 0, 0, 0, 0};
    const int16_t* data = block.data() + 1;
    sampler_sample_header h = header_of(8, 0, 8, SAMPLER_SMP_16BIT | SAMPLER_LOOP_FORWARD);
    sampler_voice v = voice_at(0.25, 0, 0x8000);
    float l[4], r[4];
    ASSERT_EQ(sampler_render_voice(&v, &h, data, 16, 2, l, r, 4), 4);
    for (float x : l) EXPECT_EQ(x, 0.0f);
}

TEST(sampler_render, interpolations_of_constants_and_formats) {
    struct row {
        const char* name;
        uint8_t     type;
        std::vector<uint8_t> bytes;  // two frames of one value
        int         interp;
        float       expect;
    };
    auto i16 = [](int16_t x) { std::vector<uint8_t> b(4); memcpy(b.data(), &x, 2); memcpy(b.data() + 2, &x, 2); return b; };
    auto f32 = [](float x) { std::vector<uint8_t> b(8); memcpy(b.data(), &x, 4); memcpy(b.data() + 4, &x, 4); return b; };
    const row rows[] = {
        {"16-bit off", SAMPLER_SMP_16BIT, i16(16384), 0, 0.5f},
        {"16-bit linear weights add up to 0x7FFF", SAMPLER_SMP_16BIT, i16(16384), 1, 16383.0f / 32768},
        {"16-bit spline", SAMPLER_SMP_16BIT, i16(16384), 2, 0.5f},
        {"8-bit off", 0, {64, 64}, 0, 0.5f},
        {"8-bit linear", 0, {64, 64}, 1, 16383.0f / 32768},
        {"8-bit spline", 0, {192, 192}, 2, -0.5f},
        {"float off", SAMPLER_SMP_FLOAT, f32(0.75f), 0, 0.75f},
        {"float linear", SAMPLER_SMP_FLOAT, f32(1.0f), 1, 32767.0f / 32768},
        {"float spline", SAMPLER_SMP_FLOAT, f32(-0.25f), 2, -0.25f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sampler_sample_header h = header_of(2, 0, 2, (uint8_t)(r.type | SAMPLER_LOOP_FORWARD));
        sampler_voice v = voice_at(0.3, 0, 0x4000);
        float l[8], rr[8];
        ASSERT_EQ(sampler_render_voice(&v, &h, r.bytes.data(), r.bytes.size(), r.interp, l, rr, 8), 8);
        for (float x : l) EXPECT_FLOAT_EQ(x, r.expect);
    }
}

// A sine of 64 frames a period read at 0.37 frames a frame: each better interpolation comes
// nearer to the true curve.
TEST(sampler_render, interpolation_modes_rank_by_error) {
    const int n = 640;
    std::vector<int16_t> data((size_t)n);
    for (int i = 0; i < n; i++) data[(size_t)i] = (int16_t)std::lround(16000 * std::sin(2 * M_PI * i / 64));
    sampler_sample_header h = header_of(n, 0, n, SAMPLER_SMP_16BIT | SAMPLER_LOOP_FORWARD);
    const double limits[3] = {0.05, 0.0025, 0.0002};
    double err[3];
    for (int interp = 0; interp < 3; interp++) {
        sampler_voice v = voice_at(0.37);
        std::vector<float> l(1000), r(1000);
        ASSERT_EQ(sampler_render_voice(&v, &h, data.data(), n * 2, interp, l.data(), r.data(), 1000), 1000);
        err[interp] = 0;
        // From the second frame on: the first has no frame before it (it is held at frame 0).
        for (int k = 3; k < 1000; k++) {
            double x = std::fmod((double)k * 24248 / 65536, n);  // 0.37 in whole 16.16 steps
            double truth = 16000.0 / 32768 * std::sin(2 * M_PI * x / 64);
            err[interp] = std::max(err[interp], std::fabs(l[(size_t)k] - truth));
        }
        SCOPED_TRACE(interp);
        EXPECT_LT(err[interp], limits[interp]);
    }
    EXPECT_GT(err[0], err[1]);
    EXPECT_GT(err[1], err[2]);
}

TEST(sampler_render, voice_step_from_pitch) {
    struct row {
        int32_t pitch;  // 1/256 semitone
        int32_t rate;
        double  step;   // expected frames per frame
    };
    // p = 0 is note 120 at 535232 / 32 Hz; each 768 quarter-units halve it.
    const row rows[] = {
        {0, 44100, 535232.0 / 44100},
        {4 * 768, 44100, 535232.0 / 2 / 44100},
        {4 * 768 * 10, 48000, 535232.0 / 1024 / 48000},
        {-4 * 768, 44100, 535232.0 * 2 / 44100},
        {-40000, 44100, 535232.0 * 1024 / 44100},  // above the table: the ceiling
        {INT32_MAX / 2, 44100, 0.0},                // far below: no movement, no fault
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.pitch);
        sampler_voice v{};
        v.pitch = r.pitch;
        sampler_set_voice_step(&v, msynth_freq_table, r.rate);
        double got = v.step + v.step_frac / 65536.0;
        EXPECT_NEAR(got, r.step, r.step * 1e-4 + 1e-4);
        EXPECT_EQ(v.step_frac & 3, 0);
    }
}
