// tests/modules/sampler/sampler_render_exact_test.cpp: the Sampler's rendered sound, bit for
// bit, against checksums of renders kept from a known good build: voices over every sample
// format, loop kind and interpolation, with and without envelopes, vibrato, release fades,
// stolen voices and odd block sizes, and gain glides over ticks of other lengths, through the
// per-voice effect and over many voices. A faster render must keep every bit.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/msynth_brenix.h"
#include "modules/sampler/sampler_read.h"
#include "msynth/msynth_types.h"
#include "sampler_kit.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

namespace {

struct exact_case {
    int      bits;      // 8, 16 or 32 (float)
    int      channels;
    uint8_t  loop;      // SAMPLER_LOOP_ bits
    int      interp;    // 0 off, 1 linear, 2 spline
    bool     envelopes; // Volume (sustain, loop), Panning and Pitch on, vibrato
    bool     env_interp;
    uint64_t sum;       // FNV-1a over the output floats' bits
    int      bpm = 125; // 125: ticks of 882 frames; ticks of other tempos outlast their glides by a frame
    bool     effect = false;  // an Amplifier per voice, its volume driven by a controller envelope
    int      polyphony = 6;     // above 6: a chord of 8 notes more steals voices mid-sound
    bool     volume_off = false;  // Volume envelope off: key-offs fade the voices out
    bool     toggle_glide = false;  // "Envelope interpolation" switched off and on inside ticks
    int      loop_len = 1300;       // frames from frame 1100 on
    int      transpose = 0;         // semitones added to every note
};

uint64_t fnv(uint64_t h, const std::vector<float>& v) {
    for (float f : v) {
        uint32_t b;
        memcpy(&b, &f, 4);
        for (int i = 0; i < 4; i++) h = (h ^ ((b >> (8 * i)) & 255)) * 0x100000001B3ull;
    }
    return h;
}

// Something with a spectrum, so that every interpolation reads differently.
double wave(int i, int c) { return 0.6 * std::sin(i * 0.07 + c) + 0.3 * std::sin(i * 0.91) * ((i % 37) < 20 ? 1 : -0.5); }

// The row's settings, for the trace of a failing row.
std::string describe(size_t i, const exact_case& t) {
    std::ostringstream m;
    m << "row " << i << ": " << t.bits << "-bit, " << t.channels << " ch, loop " << (int)t.loop << ", interpolation "
      << t.interp << (t.envelopes ? ", envelopes" : "") << (t.env_interp ? "" : ", no glide") << ", " << t.bpm
      << " BPM" << (t.effect ? ", effect" : "") << ", polyphony " << t.polyphony
      << (t.volume_off ? ", Volume envelope off" : "") << (t.toggle_glide ? ", glide toggled" : "") << ", loop of "
      << t.loop_len << ", transposed " << t.transpose;
    return m.str();
}

uint64_t render_case(const exact_case& t) {
    sampler_kit k;
    const int n = 3000;
    uint64_t bytes = (uint64_t)n * (uint64_t)t.channels * (t.bits == 8 ? 1 : t.bits == 16 ? 2 : 4);
    void* data = sampler_new_sample("exact", k.mod, bytes, t.bits, t.channels, SK_RATE, k.net, 0);
    EXPECT_NE(data, nullptr);
    if (!data) return 0;
    for (int i = 0; i < n; i++)
        for (int c = 0; c < t.channels; c++) {
            double x = wave(i, c);
            int j = i * t.channels + c;
            if (t.bits == 8) ((int8_t*)data)[j] = (int8_t)std::lround(x * 127);
            else if (t.bits == 16) ((int16_t*)data)[j] = (int16_t)std::lround(x * 32767);
            else ((float*)data)[j] = (float)x;
        }
    sampler_sample_header* h = k.header();
    h->loop_start = 1100;
    h->loop_len = (uint32_t)t.loop_len;
    h->type = (uint8_t)((h->type & ~(SAMPLER_LOOP_MASK | SAMPLER_LOOP_SUSTAIN)) | t.loop);
    h->panning = 100;
    k.set_ctl(2, t.interp);
    k.set_ctl(3, t.env_interp ? 1 : 0);
    k.set_ctl(4, t.polyphony);
    if (t.bpm != 125) {
        msynth_event speed{};
        speed.command = MSYNTH_CMD_SPEED_CHANGED;
        speed.i.val = (int32_t)((int64_t)SK_RATE * 15360 / t.bpm / 24);  // 1/256 frames, as the engine sends it
        msynth_handle_event((uint32_t)k.mod, &speed, k.net);
    }
    if (t.effect) {
        sampler_data* d = k.d();
        d->effect = msynth_brenix_new(k.net, k.mod, 1, 0x200);
        EXPECT_EQ(msynth_brenix_replace_modules(msynth_amplifier, nullptr, 0, SAMPLER_MAX_VOICES, d->effect), 0);
        k.envelope(SAMPLER_ENV_EFFCTL1, SAMPLER_ENV_FLAG_ON, {{0, 0x7000}, {6, 0x2000}, {20, 0x6000}});
        d->env[SAMPLER_ENV_EFFCTL1]->ctl = 0;  // the Amplifier's volume
    }
    if (t.envelopes) {
        k.envelope(SAMPLER_ENV_VOLUME, SAMPLER_ENV_FLAG_ON | SAMPLER_ENV_FLAG_SUSTAIN,
                   {{0, 0}, {2, 0x8000}, {5, 0x5000}, {9, 0x3000}, {14, 0}}, 2);
        k.envelope(SAMPLER_ENV_PANNING, SAMPLER_ENV_FLAG_ON | SAMPLER_ENV_FLAG_LOOP, {{0, 0x1000}, {3, 0x7000}, {6, 0x1000}});
        sampler_envelope* pan = (sampler_envelope*)msynth_get_chunk((uint32_t)k.mod, SAMPLER_CHUNK_ENVELOPES + 1, k.net);
        pan->loop_start = 0;
        pan->loop_end = 2;
        k.envelope(SAMPLER_ENV_PITCH, SAMPLER_ENV_FLAG_ON, {{0, 0x4000}, {4, 0x4800}, {10, 0x3800}});
        sampler_instrument* ins = k.ins();
        ins->vibrato_type = 0;
        ins->vibrato_depth = 6;
        ins->vibrato_rate = 20;
        ins->vibrato_sweep = 8;
        ins->volume_fadeout = 1500;
    }
    if (t.volume_off) k.envelope(SAMPLER_ENV_VOLUME, 0, {{0, 0x8000}});
    // Notes at steps below, near and above 1, one released, one stolen mid-sound.
    const int tr = t.transpose;
    k.note(60 + tr, 1, 0, 256);
    k.note(72 + tr, 2, 100, 180);
    k.note(53 + tr, 3, 400, 230);
    k.note(79 + tr, 4, 650, 120);
    k.render(1700, 300);
    k.note_off(2, 10);
    k.note(64 + tr, 5, 200, 250);
    k.render(5000, 441);
    k.note_off(1, 5);
    k.note_off(3, 5);
    k.note(67 + tr, 1, 123, 256);
    k.render(7000, 700);
    k.note_off(1, 0);
    k.note_off(4, 0);
    k.note_off(5, 0);
    k.render(30000, 882);
    if (t.polyphony > 6) {
        // More notes than voices over the whole keyboard, then half of them released.
        for (int v = 0; v < t.polyphony; v++) k.note(30 + 2 * v, 10 + v, 37 * v, 140 + 3 * v);
        k.render(3000, 512);
        for (int v = 0; v < 8; v++) k.note(35 + 5 * v, 50 + v, 53 * v, 200);
        k.render(4000, 700);
        for (int v = 0; v < t.polyphony; v += 2) k.note_off(10 + v, 11 * v);
        k.render(12000, 1024);
    }
    if (t.toggle_glide) {
        // A glide rising from silence to full stops 10 frames in and starts again 10 frames
        // into the next tick from that tick's full gains: at the loudest sample volume and
        // envelope gain it rises past 32 bits. The Volume envelope rises in one tick and holds.
        k.set_ctl(0, 512);
        k.header()->volume = 255;
        k.envelope(SAMPLER_ENV_VOLUME, SAMPLER_ENV_FLAG_ON,
                   {{0, 0}, {1, 0x8000}, {3, 0x8000}, {4, 0}, {5, 0x8000}, {7, 0x8000}, {8, 0}, {9, 0x8000}});
        k.d()->env[SAMPLER_ENV_VOLUME]->gain = 255;
        k.note(50, 60, 0, 256);
        k.note(62, 61, 0, 200);
        const int on[] = {892, 882, 2646, 882, 2646, 882, 1500};  // frames until the next switch
        for (int i = 0; i < 7; i++) {
            k.render(on[i], 441);
            k.set_ctl(3, i % 2);
        }
    }
    return fnv(fnv(0xCBF29CE484222325ull, k.out[0]), k.out[1]);
}

// Every row's checksum, with the spline read four frames at a time and, where the processor
// has the wider vectors, eight and sixteen.
void expect_sums(const std::vector<exact_case>& cases) {
    for (int width : {4, 8, 16}) {
        if (sampler_set_read_width(width) != width) continue;
        SCOPED_TRACE(std::to_string(width) + " frames at a time");
        for (size_t i = 0; i < cases.size(); i++) {
            const exact_case& t = cases[i];
            SCOPED_TRACE(describe(i, t));
            uint64_t sum = render_case(t);
            EXPECT_EQ(sum, t.sum) << std::hex << "0x" << sum;
        }
    }
    sampler_set_read_width(16);
}

}  // namespace

TEST(sampler_render_exact, renders_keep_every_bit) {
    const uint8_t F = SAMPLER_LOOP_FORWARD, P = SAMPLER_LOOP_PINGPONG, S = SAMPLER_LOOP_SUSTAIN;
    const std::vector<exact_case> cases = {
        {8, 1, 0, 0, false, true, 0x17f8ba1db5467abbull},
        {8, 1, 0, 1, false, true, 0x56b6a3dc857cb806ull},
        {8, 1, 0, 2, false, true, 0x33b8a7566366690ull},
        {8, 1, F, 0, false, true, 0xcaeebb2ef8654d79ull},
        {8, 1, F, 1, false, true, 0xabc5eef2c9c4492full},
        {8, 1, F, 2, false, true, 0x525a3a3a29332985ull},
        {8, 1, P, 0, false, true, 0x7a96879bbf906dc1ull},
        {8, 1, P, 1, false, true, 0xcaced9c794ba07d3ull},
        {8, 1, P, 2, false, true, 0xf7ec367fe4c27fd7ull},
        {8, 1, 0, 0, true, true, 0xa65e3a30aa2fdde0ull},
        {8, 1, F, 1, true, true, 0xdedf88717adfa555ull},
        {8, 1, P, 2, true, true, 0x6fa9398c84fc2d8full},
        {16, 1, 0, 0, false, true, 0xb1297f3bad534c47ull},
        {16, 1, 0, 1, false, true, 0x6225cadea0cfd51dull},
        {16, 1, 0, 2, false, true, 0xd9c62a79312939f8ull},
        {16, 1, F, 0, false, true, 0x5b719fb868ddb591ull},
        {16, 1, F, 1, false, true, 0x605076abde8750aaull},
        {16, 1, F, 2, false, true, 0xdd8973ea147090d0ull},
        {16, 1, P, 0, false, true, 0x6fd2f7101f541c5full},
        {16, 1, P, 1, false, true, 0xf6dcddec3495f6d1ull},
        {16, 1, P, 2, false, true, 0x71d27adc331cfa0cull},
        {16, 1, 0, 1, true, true, 0xffe80dbc5f940318ull},
        {16, 1, F, 2, true, true, 0x9d464f961453c18bull},
        {16, 1, P, 0, true, true, 0xfd46ec911e21af7aull},
        {16, 1, F, 1, true, false, 0xffd134a5222bfd5aull},
        {16, 1, P, 2, true, false, 0x8f04b248b8398593ull},
        {16, 1, F | S, 2, true, true, 0xa60ca06c248f07c9ull},
        {16, 2, F, 1, true, true, 0x7d17592dddfae309ull},
        {16, 2, P, 2, false, true, 0x16b500aee1dd5141ull},
        {32, 1, F, 2, true, true, 0x10eae34da1e832bfull},
        {32, 2, P, 1, true, true, 0xcebde3b4f2eb4066ull},
        {32, 1, 0, 0, false, true, 0xa69eb9e1b9356d78ull},
        {8, 2, F, 0, true, true, 0x221b93824a0bd0c6ull},
    };
    expect_sums(cases);
}

// Glides ending a frame before their tick does (tempos whose ticks are no whole frames), short
// ticks whose glides start and end inside runs of frames, the per-voice effect between the read
// and the glide, release fades and voices stolen mid-sound, up to 24 voices summed into one
// output, and glides that stop and start again as "Envelope interpolation" is switched.
TEST(sampler_render_exact, glides_keep_every_bit) {
    const uint8_t F = SAMPLER_LOOP_FORWARD, P = SAMPLER_LOOP_PINGPONG, S = SAMPLER_LOOP_SUSTAIN;
    const std::vector<exact_case> cases = {
        {8, 1, 0, 0, true, true, 0xf1755f22b50e8d10ull, 127},
        {8, 1, F, 2, true, true, 0x5c8c5eb58163b203ull, 127, false, 6, true},
        {8, 1, P, 1, true, true, 0x18443cd5e8593570ull, 133},
        {8, 2, F, 1, true, true, 0x349762fb5b7c38cbull, 125, false, 24},
        {8, 1, P, 2, true, true, 0x50484bb0065687b0ull, 16000, false, 6, true},
        {16, 1, 0, 2, true, true, 0x854fb37235423d3full, 127, false, 12},
        {16, 1, F, 0, true, true, 0xa61ad558806eb3aull, 133},
        {16, 1, P, 1, true, true, 0x28e0de1332a60d3cull, 127, false, 6, true},
        {16, 1, F, 2, true, true, 0x9dba431c6e4fff19ull, 999, false, 24, true},
        {16, 1, F, 1, true, true, 0x17d117bd1fa07e76ull, 16000, false, 24},
        {16, 1, F | S, 1, true, true, 0x62394b7d6a07894aull, 133},
        {16, 2, P, 2, true, true, 0x3699488b0a98aaceull, 127, false, 12, true},
        {16, 2, 0, 1, false, true, 0x6ff6f23e1cafb1eaull, 133, false, 24},
        {32, 1, F, 1, true, true, 0x65afce1acda20bb3ull, 127},
        {32, 1, P, 2, true, true, 0x521588e0f6bdbbf9ull, 125, false, 6, true},
        {32, 2, 0, 0, true, true, 0x4af42e2a63ca0c95ull, 133, false, 12},
        {16, 1, F, 2, true, true, 0xf053a0caeb8c5648ull, 125, true},
        {8, 1, P, 2, true, true, 0xca982b32c2bfa488ull, 127, true, 12, true},
        {32, 2, F, 1, true, true, 0x43413f101ae49a9cull, 133, true, 24},
        {16, 1, P, 2, true, false, 0x60d32c0176cba9d9ull, 127, false, 24},
        {16, 1, F, 2, true, true, 0x71310fa575385341ull, 133, false, 6, false, true},
        {8, 2, P, 1, true, true, 0xfc404498edebd295ull, 125, false, 6, false, true},
    };
    expect_sums(cases);
}

// Steps of 1.5 to 9 frames (every note transposed), where a read takes fewer frames at a time
// or reaches far ahead of its frame, and loops that end where the data ends, so a read's last
// frames lie just before the end of the sample's memory.
TEST(sampler_render_exact, steps_and_data_ends_keep_every_bit) {
    const uint8_t F = SAMPLER_LOOP_FORWARD, P = SAMPLER_LOOP_PINGPONG;
    struct row {
        int      bits;
        uint8_t  loop;
        bool     envelopes;
        int      loop_len, polyphony, transpose;
        uint64_t sum;
    } rows[] = {
        {8, F, false, 1900, 6, 9, 0xd5eacb59d33c58c3ull},
        {8, 0, true, 1300, 6, 30, 0xced877d6d854dda5ull},
        {8, F, true, 1900, 24, 18, 0xe35b8631ccfc64fdull},
        {16, F, false, 1900, 6, 9, 0x21bf8bd14237b7fcull},
        {16, F, true, 1300, 6, 30, 0x256293a110b4c079ull},
        {16, P, false, 1900, 6, 9, 0xf90c5fc503a3ffccull},
        {16, 0, true, 1300, 12, 14, 0xafa0c19df1fbd618ull},
    };
    std::vector<exact_case> cases;
    for (const row& r : rows) {
        exact_case c{r.bits, 1, r.loop, 2, r.envelopes, true, r.sum};
        c.loop_len = r.loop_len;
        c.polyphony = r.polyphony;
        c.transpose = r.transpose;
        cases.push_back(c);
    }
    expect_sums(cases);
}

// Loops of a few frames, which a voice goes round many times a block: every neighbour of the
// interpolation wraps, at steps below and above one frame, with and without envelopes.
TEST(sampler_render_exact, short_loops_keep_every_bit) {
    const uint8_t F = SAMPLER_LOOP_FORWARD, P = SAMPLER_LOOP_PINGPONG, S = SAMPLER_LOOP_SUSTAIN;
    struct row {
        int      bits, channels;
        uint8_t  loop;
        int      interp;
        bool     envelopes, env_interp;
        int      loop_len, bpm, polyphony;
        uint64_t sum;
    } rows[] = {
        {8, 1, F, 2, false, true, 16, 125, 6, 0xd7a08d851a9213c5ull},
        {8, 1, F, 1, false, true, 7, 125, 6, 0xa88d069339ad78efull},
        {8, 1, F, 0, false, true, 3, 125, 6, 0x3c8080a2d7755e21ull},
        {16, 1, F, 2, false, true, 1, 125, 6, 0x92b01d805fbd822full},
        {16, 1, F, 2, true, true, 32, 125, 6, 0x4322bd0dac31da7eull},
        {16, 1, F, 1, true, false, 5, 125, 6, 0x77f5be081e6141a1ull},
        {32, 1, F, 2, false, true, 64, 125, 6, 0x2fc00a3ee6f44af4ull},
        {32, 1, F, 1, true, true, 2, 125, 6, 0xc7409b068de9eb33ull},
        {16, 2, F, 2, true, true, 24, 125, 6, 0x1c99a300d699291bull},
        {16, 1, P, 2, false, true, 12, 125, 6, 0x4b0f35228b8323cbull},
        {16, 1, F | S, 2, true, true, 9, 125, 6, 0xbb0e490f2b4fef28ull},
        {8, 1, F, 2, true, true, 48, 127, 24, 0x1d990f2b44251044ull},
    };
    std::vector<exact_case> cases;
    for (const row& r : rows) {
        exact_case c{r.bits, r.channels, r.loop, r.interp, r.envelopes, r.env_interp, r.sum, r.bpm};
        c.polyphony = r.polyphony;
        c.loop_len = r.loop_len;
        cases.push_back(c);
    }
    expect_sums(cases);
}
