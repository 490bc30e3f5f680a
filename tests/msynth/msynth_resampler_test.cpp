// tests/msynth/msynth_resampler_test.cpp: the net's shared buffers and the module resampler:
// its 16.16 steps and source frame counts, a sine carried across blocks of changing size,
// the played-out tail, and sources faster than the net.
#include "base/kmem.h"
#include "msynth/msynth.h"
#include "msynth/msynth_resampler.h"
#include "test_support.h"

#include <cmath>
#include <vector>

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

// A net without MIDI or scopes holding the Output module and one plain module (number 1).
class resampler_net : public ::testing::Test {
protected:
    msynth_net* net = nullptr;
    void make_net(int rate) {
        net = (msynth_net*)kmem_new(sizeof(msynth_net), "test");
        ASSERT_NE(net, nullptr);
        ASSERT_EQ(msynth_init(MSYNTH_NET_NO_MIDI | MSYNTH_NET_NO_SCOPES, rate, 125, 6, nullptr, 0, net), 0);
        ASSERT_EQ(msynth_add_module(-1, nullptr, "Voice", 0, 0, 0, 0, 125, 6, net), 1);
    }
    void TearDown() override { msynth_deinit(net); }
};

// Renders a sine at the source rate, as a module would into the resample buffers.
struct sine_source {
    double freq;
    int    rate;
    double frames = 0;  // source frames rendered so far
    void render(float* dst, int n) {
        for (int i = 0; i < n; i++) dst[i] = (float)std::sin(2 * M_PI * freq * (frames + i) / rate);
        frames += n;
    }
};

// One block through the resampler; returns end's answer. Channel 1 gets the sine negated.
static int run_block(msynth_resampler* r, msynth_net* net, sine_source* src, bool signal, float** out,
                     int channels, int offset, int frames) {
    int n = msynth_resampler_begin(r, frames);
    if (signal) {
        float* b0 = msynth_get_resample_buf(1, net, 0);
        float* b1 = msynth_get_resample_buf(1, net, 1);
        EXPECT_GE(kmem_get_size(b0) / sizeof(float), (uint64_t)n + 4);
        src->render(b0 + 4, n);
        for (int i = 0; i < n; i++) b1[4 + i] = -b0[4 + i];
    }
    return msynth_resampler_end(r, signal ? MSYNTH_RENDER_SIGNAL : 0, out, channels, offset);
}

TEST_F(resampler_net, shared_buffers) {
    make_net(44100);
    float* t0 = msynth_get_temp_buf(1, net, 0);
    ASSERT_NE(t0, nullptr);
    EXPECT_GE(kmem_get_size(t0), 882 * sizeof(float));
    EXPECT_EQ(msynth_get_temp_buf(0, net, 0), t0);  // one per net, shared by all modules
    EXPECT_NE(msynth_get_temp_buf(1, net, 1), nullptr);
    EXPECT_NE(msynth_get_temp_buf(1, net, 1), t0);
    float* r1 = msynth_get_resample_buf(1, net, 1);
    ASSERT_NE(r1, nullptr);
    EXPECT_GE(kmem_get_size(r1), (882 + 8) * sizeof(float));
    EXPECT_EQ(msynth_get_resample_buf(1, net, 1), r1);
    struct {
        uint32_t mod;
        int      index;
    } bad[] = {{1, 2}, {1, -1}, {2, 0}, {99, 0}, {(uint32_t)-1, 0}};
    for (const auto& b : bad) {
        SCOPED_TRACE(testing::Message() << b.mod << " " << b.index);
        EXPECT_EQ(msynth_get_temp_buf(b.mod, net, b.index), nullptr);
        EXPECT_EQ(msynth_get_resample_buf(b.mod, net, b.index), nullptr);
    }
    EXPECT_EQ(msynth_get_temp_buf(1, nullptr, 0), nullptr);
}

TEST_F(resampler_net, equal_rates_step_and_frame_counts) {
    make_net(44100);
    msynth_resampler* r = msynth_resampler_new(1, net, 44100, 44100);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->pos, 4u << 16);
    EXPECT_EQ(r->active, 0);
    std::vector<float> o0(256), o1(256);
    float* out[2] = {o0.data(), o1.data()};
    sine_source src{1000, 44100};
    EXPECT_EQ(msynth_resampler_begin(r, 256), 258);
    EXPECT_EQ(r->step, 0x10000u);
    src.render(msynth_get_resample_buf(1, net, 0) + 4, 258);
    EXPECT_EQ(msynth_resampler_end(r, MSYNTH_RENDER_SIGNAL, out, 1, 0), MSYNTH_RENDER_SIGNAL);
    EXPECT_EQ(r->pos, 2u << 16);
    for (int block = 0; block < 3; block++) EXPECT_EQ(run_block(r, net, &src, true, out, 2, 0, 256), 1);
    EXPECT_EQ(r->src_frames, 256);
    // At equal rates the interpolation lands on the source frames themselves (t = 0).
    sine_source ref{1000, 44100};
    std::vector<float> want(256 * 4);
    ref.render(want.data(), (int)want.size());
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(o0[i], want[256 * 3 + i]) << i;
        ASSERT_EQ(o1[i], -want[256 * 3 + i]) << i;
    }
    msynth_resampler_remove(r);
    msynth_resampler_remove(nullptr);
}

// A 1 kHz sine made at one rate comes out at the other as the same sine, without a seam at
// any block boundary. Output frame j sits at source frame j * step / 65536. Cubic Hermite
// interpolation of 1 kHz at 44.1 kHz is good to about 5e-5 of full scale; 2e-4 is the bound.
TEST_F(resampler_net, carries_a_sine_across_blocks) {
    struct {
        int      src_rate, dst_rate;
        uint32_t step;
    } cases[] = {
        {44100, 48000, 60211},   // 0xEB33
        {44100, 96000, 30105},
        {44100, 22050, 131072},  // source twice the net's rate
        {44100, 8000, 361267},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.src_rate << " -> " << c.dst_rate);
        make_net(c.dst_rate);
        msynth_resampler* r = msynth_resampler_new(1, net, c.src_rate, c.dst_rate);
        sine_source src{1000, c.src_rate};
        int max = net->max_block_frames;
        const int sizes[] = {max, 1, max / 2, 17, max, max - 1, 3, max};
        std::vector<float> got, got1;
        for (int rep = 0; rep < 6; rep++) {
            for (int frames : sizes) {
                std::vector<float> o0(frames + 5, 9.0f), o1(frames + 5, 9.0f);
                float* out[2] = {o0.data(), o1.data()};
                ASSERT_EQ(run_block(r, net, &src, true, out, 2, 5, frames), MSYNTH_RENDER_SIGNAL);
                EXPECT_EQ(r->step, c.step);
                EXPECT_EQ(o0[4], 9.0f);  // nothing before the offset
                got.insert(got.end(), o0.begin() + 5, o0.end());
                got1.insert(got1.end(), o1.begin() + 5, o1.end());
            }
        }
        double worst = 0;
        for (size_t j = 0; j < got.size(); j++) {
            double t = (double)j * c.step / 65536.0;
            double want = std::sin(2 * M_PI * 1000 * t / c.src_rate);
            if (t >= 1) worst = std::max(worst, std::fabs(got[j] - want));  // before: silence in the history
            ASSERT_EQ(got1[j], -got[j]);
        }
        EXPECT_LT(worst, 2e-4);
        msynth_resampler_remove(r);
        msynth_deinit(net);
        net = nullptr;
    }
}

// From a source faster than the net a block needs about rate ratio x block frames source
// frames, more than the max block + 8 floats the resample buffers were made with, so the
// module's render ran past their end. begin now grows them to hold every frame it asks for.
TEST_F(resampler_net, fast_source_fits_the_resample_buffers) {
    make_net(22050);
    float* before = msynth_get_resample_buf(1, net, 0);
    ASSERT_NE(before, nullptr);
    EXPECT_LT(kmem_get_size(before) / sizeof(float), 2u * 441);
    msynth_resampler* r = msynth_resampler_new(1, net, 44100, 22050);
    int n = msynth_resampler_begin(r, net->max_block_frames);
    EXPECT_EQ(n, 2 * 441 + 1);
    for (int c = 0; c < 2; c++)
        EXPECT_GE(kmem_get_size(msynth_get_resample_buf(1, net, c)) / sizeof(float), (uint64_t)n + 4);
    msynth_resampler_remove(r);
}

TEST_F(resampler_net, tail_is_played_once_then_nothing) {
    make_net(48000);
    msynth_resampler* r = msynth_resampler_new(1, net, 44100, 48000);
    sine_source src{440, 44100};
    std::vector<float> o0(960, 7.0f), o1(960, 7.0f);
    float* out[2] = {o0.data(), o1.data()};
    // Idle and silent: nothing written.
    EXPECT_EQ(run_block(r, net, &src, false, out, 2, 0, 960), 0);
    EXPECT_EQ(o0, std::vector<float>(960, 7.0f));
    for (int i = 0; i < 3; i++) EXPECT_EQ(run_block(r, net, &src, true, out, 2, 0, 960), 1);
    EXPECT_EQ(r->active, 1);
    float last = o0[959];
    // The module goes silent: one more block carries the decay out of the history.
    std::fill(o0.begin(), o0.end(), 7.0f);
    EXPECT_EQ(run_block(r, net, &src, false, out, 2, 0, 960), 1);
    // Its first frame still follows the sine; only its farthest neighbour is already silence.
    EXPECT_NEAR(o0[0], std::sin(2 * M_PI * 440 * 960 * 3 * 60211.0 / 65536 / 44100), 2e-3);
    EXPECT_NE(o0[0], 0.0f);
    EXPECT_NEAR(o0[0], last, 0.1);
    for (int i = 4; i < 960; i++) ASSERT_EQ(o0[i], 0.0f) << i;
    EXPECT_EQ(r->active, 0);
    EXPECT_EQ(r->pos, 4u << 16);
    // Then nothing at all.
    std::fill(o0.begin(), o0.end(), 7.0f);
    EXPECT_EQ(run_block(r, net, &src, false, out, 2, 0, 960), 0);
    EXPECT_EQ(o0, std::vector<float>(960, 7.0f));
    msynth_resampler_remove(r);
}

TEST_F(resampler_net, mono_zero_frames_and_impossible_ratios) {
    make_net(48000);
    msynth_resampler* r = msynth_resampler_new(1, net, 44100, 48000);
    sine_source src{440, 44100};
    std::vector<float> o0(960, 7.0f), o1(960, 7.0f);
    float* out[2] = {o0.data(), o1.data()};
    EXPECT_EQ(run_block(r, net, &src, true, out, 1, 0, 960), 1);
    EXPECT_NE(o0[100], 7.0f);
    EXPECT_EQ(o1, std::vector<float>(960, 7.0f));  // one channel asked for, one written
    EXPECT_EQ(msynth_resampler_begin(r, 0), 0);
    EXPECT_EQ(msynth_resampler_end(r, MSYNTH_RENDER_SIGNAL, out, 2, 0), 0);
    msynth_resampler_reset(r);
    EXPECT_EQ(r->pos, 4u << 16);
    EXPECT_EQ(r->active, 0);
    msynth_resampler_remove(r);

    // 10 MHz into 8 kHz would wrap the 32-bit block advance: refused, nothing written.
    r = msynth_resampler_new(1, net, 10000000, 8000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(msynth_resampler_begin(r, 960), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("out of range"), std::string::npos);
    std::fill(o0.begin(), o0.end(), 7.0f);
    EXPECT_EQ(msynth_resampler_end(r, MSYNTH_RENDER_SIGNAL, out, 2, 0), 0);
    EXPECT_EQ(o0, std::vector<float>(960, 7.0f));
    msynth_resampler_remove(r);
    // Rates that are not positive pass the source through one to one.
    r = msynth_resampler_new(1, net, 0, 48000);
    EXPECT_EQ(msynth_resampler_begin(r, 100), 102);
    EXPECT_EQ(r->step, 0x10000u);
    msynth_resampler_remove(r);
}
