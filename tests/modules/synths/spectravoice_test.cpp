// tests/modules/synths/spectravoice_test.cpp: SpectraVoice through a real net (SpectraVoice ->
// Output): the table a spectrum builds (its bins, its repeatability, the wrap of old
// projects), the harmonic controllers and the builder thread, the voices (polyphony,
// envelope, sustain, modes, panning), harmonic changes on a render thread while the builder
// runs, extreme settings, and a pattern played by the song engine.
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "base/ktime.h"
#include "modules/synths/spectravoice.h"
#include "modules/synths/synth_common.h"
#include "modules/synth_kit.h"
#include "msynth/msynth_dsp.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

namespace {

constexpr int RATE = 44100;

int32_t load32(int32_t& x) { return std::atomic_ref<int32_t>(x).load(std::memory_order_acquire); }

// Waits until the table in use is the one of the latest request. No table is swapped in
// after that until a new request: a build of an older one that ends late is dropped.
bool wait_for_builds(spectravoice_data* d) {
    for (int i = 0; i < 2000; i++) {
        int32_t want = load32(d->build_requests);
        kmutex_lock(&d->mutex);
        int32_t have = d->table_request;
        kmutex_unlock(&d->mutex);
        if (have == want) return true;
        ktime_sleep(2);
    }
    return false;
}

struct skit : module_kit {
    explicit skit(int rate = RATE, uint32_t version = KIT_VERSION)
        : module_kit(msynth_spectravoice, rate, version) {}
    spectravoice_data* d() { return data<spectravoice_data>(); }
    std::vector<int16_t> table() {
        EXPECT_TRUE(wait_for_builds(d()));
        return std::vector<int16_t>(d()->wavetable, d()->wavetable + d()->wavetable_len);
    }
    // Sets a harmonic's four values through its controllers.
    void harmonic(int h, int freq, int volume, int width = 3, int type = 0) {
        set_ctl(SPECTRAVOICE_HARMONIC, h);
        set_ctl(SPECTRAVOICE_H_FREQ, freq);
        set_ctl(SPECTRAVOICE_H_VOLUME, volume);
        set_ctl(SPECTRAVOICE_H_WIDTH, width);
        set_ctl(SPECTRAVOICE_H_TYPE, type);
    }
};

// Energy of each bin 0..N/2 of a table.
std::vector<double> bin_energy(const std::vector<int16_t>& t) {
    uint32_t n = (uint32_t)t.size();
    std::vector<float> re(n), im(n, 0.0f);
    for (uint32_t i = 0; i < n; i++) re[i] = t[i];
    msynth_fft(0, im.data(), re.data(), n);
    std::vector<double> e(n / 2 + 1);
    for (uint32_t k = 0; k <= n / 2; k++) e[k] = (double)re[k] * re[k] + (double)im[k] * im[k];
    return e;
}

double energy_share(const std::vector<double>& e, size_t from, size_t to) {
    double part = 0, all = 0;
    for (size_t k = 0; k < e.size(); k++) {
        all += e[k];
        if (k >= from && k <= to) part += e[k];
    }
    return all > 0 ? part / all : 0;
}

// Share of the energy of v[from, from + 4096) between lo and hi Hz (Hann window).
double band_share(const std::vector<float>& v, int64_t from, int rate, double lo, double hi) {
    const uint32_t n = 4096;
    std::vector<float> re(v.begin() + from, v.begin() + from + n), im(n, 0.0f);
    for (uint32_t i = 0; i < n; i++) re[i] *= (float)(0.5 - 0.5 * std::cos(2 * M_PI * i / n));
    msynth_fft(0, im.data(), re.data(), n);
    double part = 0, all = 0;
    for (uint32_t k = 1; k < n / 2; k++) {
        double e = (double)re[k] * re[k] + (double)im[k] * im[k], hz = (double)k * rate / n;
        all += e;
        if (hz >= lo && hz <= hi) part += e;
    }
    return all > 0 ? part / all : 0;
}

TEST(spectravoice, type_answers_controllers_and_chunks) {
    synth_expect_type(msynth_spectravoice, "SpectraVoice", "#FF00E8", MSYNTH_FLAG_GENERATOR,
                      "FFT Based Synth.\nLocal controllers:\n * Panning");

    skit kit;
    msynth_module* m = kit.module();
    EXPECT_EQ(m->input_num, 0);
    EXPECT_EQ(m->output_num, 2);
    // The saved state is these values by number: the order is part of the file format.
    const synth_ctl_row rows[SPECTRAVOICE_CTLS] = {
        {"Volume", 0, 256, 128, 256, 0, 0, ""},
        {"Panning", 0, 256, 128, 128, 0, 0, ""},
        {"Attack", 0, 512, 10, 512, 0, 1, ""},
        {"Release", 0, 512, 512, 512, 0, 1, ""},
        {"Polyphony", 1, 32, 8, 32, 1, 1, "ch."},
        {"Mode", 0, 4, 4, 4, 1, 1, "HQ;HQmono;LQ;LQmono;HQspline"},
        {"Sustain", 0, 1, 1, 1, 1, 1, "off;on"},
        {"Spectrum resolution", 0, 5, 1, 5, 1, 2, ""},
        {"Harmonic", 0, 15, 0, 15, 1, 3, ""},
        {"H.freq", 0, 22050, 1098, 1098, 1, 3, "Hz"},
        {"H.volume", 0, 255, 255, 255, 1, 3, ""},
        {"H.width", 0, 255, 3, 255, 1, 3, ""},
        {"H.type", 0, 13, 0, 13, 1, 3,
         "hsin;rect;org1;org2;org3;org4;sin;random;triangle1;triangle2;overtones1;overtones2;overtones3;overtones4"},
    };
    ASSERT_NO_FATAL_FAILURE(synth_expect_ctls(m, rows, SPECTRAVOICE_CTLS, [&](uint32_t i, const msynth_ctl& c) {
        EXPECT_EQ(c.val, &kit.d()->ctl[i]);
        EXPECT_EQ(c.show_offset, i == SPECTRAVOICE_PANNING ? -128 : 0);
    }));
    // Harmonic 0 as the controllers show it; the other 15 silent.
    const uint8_t freqs[32] = {1098 & 255, 1098 >> 8};
    const uint8_t vols[16] = {255}, widths[16] = {3}, types[16] = {0};
    const void* want[4] = {freqs, vols, widths, types};
    for (uint32_t c = 0; c < 4; c++) {
        SCOPED_TRACE(c);
        uint64_t size = 0;
        uint32_t flags = 1;
        int32_t freq = 1;
        ASSERT_EQ(msynth_get_chunk_info((uint32_t)kit.mod, c, kit.net, &size, &flags, &freq), 0);
        EXPECT_EQ(size, c == 0 ? 32u : 16u);
        EXPECT_EQ(flags, 0u);
        EXPECT_EQ(freq, 0);
        EXPECT_EQ(memcmp(msynth_get_chunk((uint32_t)kit.mod, c, kit.net), want[c], size), 0);
    }
    EXPECT_EQ(kit.d()->base_step, synth_pitch_nearest_step(44100));
    EXPECT_EQ(spectravoice_get_base_note((uint32_t)kit.mod, kit.net),
              (7680 - kit.d()->base_step + 32) / 64);
}

// A new module: harmonic 0 at 1098 Hz, width 3, at resolution 1 (N = 8192) is the band of
// bins 199..207 around bin 203; the base note plays the table at one sample per frame, so
// the band sounds at 203 x 44100 / 8192 = 1093 Hz.
TEST(spectravoice, a_new_module_plays_a_narrow_band) {
    skit kit;
    std::vector<int16_t> t = kit.table();
    ASSERT_EQ(t.size(), 8192u);
    std::vector<double> e = bin_energy(t);
    EXPECT_GT(energy_share(e, 199, 208), 0.99);
    EXPECT_GT(e[203], e[199] * 2) << "the half-sine shape peaks in the middle";
    int16_t peak = 0;
    for (int16_t x : t) peak = std::max<int16_t>(peak, (int16_t)std::abs(x));
    EXPECT_GE(peak, 32766) << "normalised";
    EXPECT_EQ(kit.d()->spectrum_view[(203 * (0x800000 / 4096)) >> 15], 255);

    kit.set_ctl(SPECTRAVOICE_ATTACK, 0);
    kit.queue(kit_note(MSYNTH_CMD_NOTE_ON, 1, kit.d()->base_step * 4));
    kit.render(RATE / 2);
    double hz = 203.0 * msynth_get_pitch_step(kit.d()->base_step * 4) / 8192;
    EXPECT_NEAR(hz, 1093.0, 1.0);
    EXPECT_GT(band_share(kit.out[0], 4410, RATE, hz - 30, hz + 30), 0.98);
    EXPECT_GT(band_share(kit.out[1], 4410, RATE, hz - 30, hz + 30), 0.98);
    // Volume 128 x velocity 256: half of the table's peak.
    EXPECT_NEAR(kit_peak(kit.out[0]), 0.5, 0.03);
}

TEST(spectravoice, builds_are_repeatable_and_follow_the_harmonics) {
    struct row {
        const char* name;
        int         freq, volume, width, type, resolution;
        size_t      from, to;  // bins that hold nearly all energy (centre x (j+1) per overtone)
    } rows[] = {
        {"hsin 441 Hz", 441, 255, 3, 0, 1, 76, 88},
        {"rect wide", 2000, 255, 40, 1, 0, 120, 250},
        {"triangle2 at resolution 3", 5000, 200, 10, 9, 3, 3650, 3780},
        {"sin", 1000, 100, 20, 6, 2, 320, 420},
        {"random", 3000, 255, 9, 7, 1, 500, 620},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        skit kit;
        kit.set_ctl(SPECTRAVOICE_RESOLUTION, r.resolution);
        kit.harmonic(0, r.freq, r.volume, r.width, r.type);
        std::vector<int16_t> t = kit.table();
        ASSERT_EQ(t.size(), (size_t)4096 << r.resolution);
        EXPECT_GT(energy_share(bin_energy(t), r.from, r.to), 0.98);
        // The same spectrum built again, on this thread: the same table, bit for bit.
        recalc_samples(0, kit.d(), load32(kit.d()->build_requests));
        EXPECT_EQ(std::vector<int16_t>(kit.d()->wavetable, kit.d()->wavetable + t.size()), t);
    }
    // org1: eight overtones at the multiples of the base position.
    skit kit;
    kit.harmonic(0, 441, 255, 3, 2);
    std::vector<double> e = bin_energy(kit.table());
    for (int j = 1; j <= 8; j++) {
        SCOPED_TRACE(j);
        EXPECT_GT(energy_share(e, 82 * j - 8, 82 * j + 8), 0.05);
    }
    // A silent spectrum is a table of zeros.
    kit.harmonic(0, 441, 0);
    for (int16_t x : kit.table()) ASSERT_EQ(x, 0);
}

// "Harmonic" shows the chosen harmonic's chunk entries in controllers 9..12; H.volume then
// changes only that harmonic's byte and asks for one build.
TEST(spectravoice, harmonic_controllers_edit_their_chunk_entry) {
    skit kit;
    ASSERT_TRUE(wait_for_builds(kit.d()));
    uint8_t* vols = (uint8_t*)msynth_get_chunk((uint32_t)kit.mod, 1, kit.net);
    uint8_t* types = (uint8_t*)msynth_get_chunk((uint32_t)kit.mod, 3, kit.net);
    uint8_t* freqs = (uint8_t*)msynth_get_chunk((uint32_t)kit.mod, 0, kit.net);
    vols[5] = 77;
    types[5] = 11;
    freqs[10] = 5000 & 255;
    freqs[11] = 5000 >> 8;
    uint16_t before = kit.module()->change_counter;
    kit.set_ctl(SPECTRAVOICE_HARMONIC, 5);
    EXPECT_EQ(kit.ctl(SPECTRAVOICE_HARMONIC), 5);
    EXPECT_EQ(kit.ctl(SPECTRAVOICE_H_FREQ), 5000);
    EXPECT_EQ(kit.ctl(SPECTRAVOICE_H_VOLUME), 77);
    EXPECT_EQ(kit.ctl(SPECTRAVOICE_H_WIDTH), 0);
    EXPECT_EQ(kit.ctl(SPECTRAVOICE_H_TYPE), 11);
    EXPECT_NE(kit.module()->change_counter, before) << "the controller views refresh";

    int32_t requests = load32(kit.d()->build_requests);
    std::vector<uint8_t> old(vols, vols + 16);
    kit.set_ctl(SPECTRAVOICE_H_VOLUME, 200);
    EXPECT_EQ(load32(kit.d()->build_requests), requests + 1);
    old[5] = 200;
    EXPECT_EQ(std::vector<uint8_t>(vols, vols + 16), old);
    EXPECT_EQ(kit.ctl(SPECTRAVOICE_H_VOLUME), 200);
    // Values beyond a controller's range reach the chunk limited, as the controller shows them.
    msynth_event e = kit.ctl_event(SPECTRAVOICE_H_TYPE, 0);
    e.ctl.val = 200;
    msynth_handle_event((uint32_t)kit.mod, &e, kit.net);
    EXPECT_EQ(types[5], 13);
    EXPECT_EQ(kit.ctl(SPECTRAVOICE_H_TYPE), 13);
    e = kit.ctl_event(SPECTRAVOICE_HARMONIC, 0);
    e.ctl.val = 99;
    msynth_handle_event((uint32_t)kit.mod, &e, kit.net);
    EXPECT_EQ(kit.ctl(SPECTRAVOICE_HARMONIC), 15);
    ASSERT_TRUE(wait_for_builds(kit.d()));
}

// Chunks loaded from a damaged file may be short or missing: they are made whole with
// zeros before use, never read past their end.
TEST(spectravoice, short_chunks_are_made_whole) {
    skit kit;
    msynth_remove_chunk((uint32_t)kit.mod, 2, kit.net);
    msynth_new_chunk((uint32_t)kit.mod, 0, 3, 0, 0, kit.net);
    kit.command(MSYNTH_CMD_SETUP_FINISHED);
    uint64_t size = 0;
    msynth_get_chunk_info((uint32_t)kit.mod, 0, kit.net, &size, nullptr, nullptr);
    EXPECT_EQ(size, 32u);
    msynth_get_chunk_info((uint32_t)kit.mod, 2, kit.net, &size, nullptr, nullptr);
    EXPECT_EQ(size, 16u);
    kit.set_ctl(SPECTRAVOICE_HARMONIC, 15);
    EXPECT_EQ(kit.ctl(SPECTRAVOICE_H_FREQ), 0);
}

// Old projects formed F x N in 32 signed bits: at resolution 5 a harmonic at 20000 Hz wraps
// to a negative position and gets no band; newer projects get it at bin 59443.
TEST(spectravoice, old_projects_wrap_high_harmonics_at_resolution_5) {
    struct row {
        uint32_t version;
        bool     band;
    } rows[] = {{0x01080000, false}, {0x0108FFFF, false}, {0x01090000, true}, {KIT_VERSION, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.version);
        skit kit(RATE, r.version);
        kit.set_ctl(SPECTRAVOICE_RESOLUTION, 5);
        kit.harmonic(0, 20000, 255, 3, 0);
        std::vector<int16_t> t = kit.table();
        ASSERT_EQ(t.size(), 131072u);
        bool any = false;
        for (int16_t x : t) any |= x != 0;
        EXPECT_EQ(any, r.band);
        if (r.band) {
            EXPECT_GT(energy_share(bin_energy(t), 59443 - 60, 59443 + 60), 0.99);
        }
    }
}

TEST(spectravoice, polyphony_and_retriggers) {
    // Polyphony 1: a second note takes voice 0 at once.
    {
        skit kit;
        kit.set_ctl(SPECTRAVOICE_POLYPHONY, 1);
        kit.table();
        kit.queue(synth_note_on(60, 1));
        kit.render(500);
        kit.queue(synth_note_on(72, 2));
        kit.render(10);
        spectravoice_data* d = kit.d();
        EXPECT_EQ(d->voices[0].id, 2);
        EXPECT_EQ(d->voices[0].env, 10 * 0x100000) << "restarted from silence (Attack 10: 2^20 a frame)";
        EXPECT_EQ(d->voices[1].playing, 0);
    }
    // A note with the id of a playing voice releases that voice; the new note has its own.
    {
        skit kit;
        kit.table();
        kit.queue(synth_note_on(60, 7));
        kit.render(500);
        kit.queue(synth_note_on(64, 7));
        kit.render(10);
        spectravoice_data* d = kit.d();
        EXPECT_EQ(d->next_voice, 1);
        EXPECT_EQ(d->voices[0].id, -1);
        EXPECT_EQ(d->voices[0].held, 0);
        EXPECT_EQ(d->voices[0].playing, 1) << "fading with its release";
        EXPECT_EQ(d->voices[1].id, 7);
        EXPECT_EQ(d->voices[0].playing + d->voices[1].playing, 2);
        EXPECT_EQ(d->start_phase, 666) << "start phases 333 apart";
    }
}

// Without an envelope a note sounds only while held with Sustain on, and ends at once;
// with one, the release fades it (Release 64 at 44100 Hz: 104857 a frame, 10240 frames).
TEST(spectravoice, envelope_and_sustain) {
    struct row {
        int     attack, release, sustain;
        int64_t off;   // note-off frame, -1 none
        int64_t last;  // last frame with sound, -1 none
    } rows[] = {
        {0, 0, 0, -1, -1},
        {0, 0, 1, 3000, 2999},
        {0, 0, 1, -1, 16383},
        {10, 512, 1, -1, 16383},
        {0, 64, 1, 1000, 1000 + 10240},
        {1, 1, 0, -1, 1},  // both instant: up at frame 0, down after frame 1
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.attack) + " " + std::to_string(r.release) + " " + std::to_string(r.sustain));
        skit kit;
        kit.table();
        kit.set_ctl(SPECTRAVOICE_ATTACK, r.attack);
        kit.set_ctl(SPECTRAVOICE_RELEASE, r.release);
        kit.set_ctl(SPECTRAVOICE_SUSTAIN, r.sustain);
        kit.queue(synth_note_on(60, 1));
        int64_t done = 0;
        if (r.off >= 0) {
            done = r.off - r.off % 256;
            kit.render(done);
            kit.queue(kit_note(MSYNTH_CMD_NOTE_OFF, 1, 0, 0, (int)(r.off % 256)));
        }
        kit.render(16384 - done);
        EXPECT_NEAR((double)synth_last_sound(kit.out[0]), (double)r.last, 3.0);
    }
}

TEST(spectravoice, modes_and_panning) {
    // HQmono gives one output on the next render; HQ gives two again.
    {
        skit kit;
        kit.table();
        kit.set_ctl(SPECTRAVOICE_MODE, SPECTRAVOICE_MODE_HQ_MONO);
        kit.render(64);
        EXPECT_EQ(kit.module()->output_num, 1);
        kit.set_ctl(SPECTRAVOICE_MODE, SPECTRAVOICE_MODE_HQ);
        kit.render(64);
        EXPECT_EQ(kit.module()->output_num, 2);
    }
    // LQ: each channel is the table itself, channel 1 half a table further on.
    {
        skit kit;
        std::vector<int16_t> t = kit.table();
        kit.set_ctl(SPECTRAVOICE_MODE, SPECTRAVOICE_MODE_LQ);
        kit.set_ctl(SPECTRAVOICE_ATTACK, 0);
        kit.set_ctl(SPECTRAVOICE_RELEASE, 0);
        kit.set_ctl(SPECTRAVOICE_VOLUME, 256);
        kit.queue(kit_note(MSYNTH_CMD_NOTE_ON, 1, 0));  // f = 535232: 12.1 frames a step
        kit.render(256);
        uint64_t f = msynth_get_pitch_step(0), whole = f / RATE, frac = (((f % RATE) << 14) / RATE) << 2;
        for (uint64_t i = 0; i < 200; i += 17) {
            SCOPED_TRACE(i);
            uint32_t pos = (uint32_t)(i * whole + ((i * frac) >> 16));
            EXPECT_NEAR(kit.out[0][(size_t)i], t[pos & 8191] / 32768.0, 1.0 / 32768);
            EXPECT_NEAR(kit.out[1][(size_t)i], t[(pos + 4096) & 8191] / 32768.0, 1.0 / 32768);
        }
    }
    // Panning: the global value and the voice's own add around the centre. Every row plays
    // the same frames; the centred row gives the level.
    auto peaks = [](int global, int local, double* left, double* right) {
        skit kit;
        kit.table();
        kit.set_ctl(SPECTRAVOICE_MODE, SPECTRAVOICE_MODE_LQ);
        kit.set_ctl(SPECTRAVOICE_ATTACK, 0);
        kit.set_ctl(SPECTRAVOICE_RELEASE, 0);
        kit.set_ctl(SPECTRAVOICE_PANNING, global);
        kit.queue(synth_note_on(60, 3));
        kit.queue(synth_local_ctl(SPECTRAVOICE_PANNING, (uint16_t)(local << 7), 3));
        kit.render(8192);
        *left = kit_peak(kit.out[0]);
        *right = kit_peak(kit.out[1]);
        EXPECT_EQ(kit.ctl(SPECTRAVOICE_PANNING), global) << "the voice took the local value";
    };
    double centre_l, centre_r;
    peaks(128, 128, &centre_l, &centre_r);
    ASSERT_GT(centre_l, 0.1);
    struct row {
        int    global, local;
        double left, right;  // of the centred level
    } rows[] = {{128, 128, 1, 1}, {0, 128, 1, 0}, {256, 128, 0, 1}, {128, 0, 1, 0}, {64, 128, 1, 0.5}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.global) + " " + std::to_string(r.local));
        double l, rr;
        peaks(r.global, r.local, &l, &rr);
        EXPECT_NEAR(l, centre_l * r.left, 0.001);
        EXPECT_NEAR(rr, centre_r * r.right, 0.001);
    }
}

// A build without memory for its scratch keeps the table in use, and the voices play on.
TEST(spectravoice, a_build_without_memory_keeps_the_old_table) {
    skit kit;
    std::vector<int16_t> t = kit.table();
    kit.queue(synth_note_on(60, 1));
    kit.render(256);
    int32_t finished = std::atomic_ref<int32_t>(kit.d()->builds_finished).load();
    kmem_set_test_limit(kmem_get_usage() + 4096);
    kit.set_ctl(SPECTRAVOICE_RESOLUTION, 5);  // 1.3 MB of scratch and table
    while (std::atomic_ref<int32_t>(kit.d()->builds_finished).load() == finished) ktime_sleep(2);
    kmem_set_test_limit(0);
    EXPECT_EQ(kit.d()->wavetable_len, 8192);
    EXPECT_EQ(std::vector<int16_t>(kit.d()->wavetable, kit.d()->wavetable + 8192), t);
    kit.render(256);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_SIGNAL);
    kit.set_ctl(SPECTRAVOICE_RESOLUTION, 5);
    EXPECT_EQ(kit.table().size(), 131072u) << "with memory again the next change builds";
}

// While the builder swaps a table in, the render plays silence rather than wait.
TEST(spectravoice, render_is_silent_while_the_table_is_being_replaced) {
    skit kit;
    kit.table();
    kit.queue(synth_note_on(60, 1));
    kit.render(256);
    ASSERT_EQ(kit.last_answer(), MSYNTH_RENDER_SIGNAL);
    std::atomic<int> step{0};
    std::thread builder([&] {  // holds the mutex as a swap does, from another thread
        kmutex_lock(&kit.d()->mutex);
        step = 1;
        while (step != 2) ktime_sleep(1);
        kmutex_unlock(&kit.d()->mutex);
    });
    while (step != 1) ktime_sleep(1);
    kit.render(256);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_NOTHING);
    EXPECT_EQ(kit_peak(kit.out[0], 256, 512), 0.0);
    step = 2;
    builder.join();
    kit.render(256);
    EXPECT_EQ(kit.last_answer(), MSYNTH_RENDER_SIGNAL);
}

// The audio thread moves H.freq every block while notes play: each change only raises
// build_requests, the one builder thread (never a new one) merges them into the builds it
// can make, the render never reads a table being written (TSan watches), and the last
// table is the final spectrum's.
TEST(spectravoice, harmonics_change_while_a_render_thread_plays) {
    skit kit;
    kit.set_ctl(SPECTRAVOICE_RESOLUTION, 3);
    kit.table();
    pthread_t builder = kit.d()->thread.id;
    std::thread audio([&] {
        for (int i = 0; i < 8; i++) kit.queue(synth_note_on(48 + i * 5, i, i * 10));
        for (int b = 0; b < 400; b++) {
            kit.queue(kit.ctl_event(SPECTRAVOICE_H_FREQ, 200 + b * 37 % 8000, b % 200));
            if (b % 50 == 0) kit.queue(kit.ctl_event(SPECTRAVOICE_H_WIDTH, b % 256, 0));
            kit.render(256);
        }
    });
    audio.join();
    ASSERT_TRUE(wait_for_builds(kit.d()));
    EXPECT_TRUE(pthread_equal(builder, kit.d()->thread.id));
    int32_t builds = std::atomic_ref<int32_t>(kit.d()->builds_finished).load();
    EXPECT_GE(builds, 1);
    EXPECT_LT(builds, load32(kit.d()->build_requests)) << "requests during a build were merged";
    EXPECT_TRUE(kit_all_finite(kit.out[0]) && kit_all_finite(kit.out[1]));
    EXPECT_GT(kit_rms(kit.out[0]), 0.01);
    std::vector<int16_t> t = kit.table();
    recalc_samples(0, kit.d(), load32(kit.d()->build_requests));
    EXPECT_EQ(std::vector<int16_t>(kit.d()->wavetable, kit.d()->wavetable + t.size()), t);
}

// CLOSE during a long build joins the builder; nothing leaks (the kit checks kmem).
TEST(spectravoice, close_during_a_build) {
    for (int i = 0; i < 3; i++) {
        skit kit;
        kit.set_ctl(SPECTRAVOICE_RESOLUTION, 5);
        kit.set_ctl(SPECTRAVOICE_H_TYPE, 13);
        ktime_sleep(i * 10);
    }
}

TEST(spectravoice, extreme_settings_stay_finite) {
    kit_extremes(msynth_spectravoice, RATE, [](module_kit& kit) {
        wait_for_builds((spectravoice_data*)kit.module()->data);
        for (int i = 0; i < 6; i++) kit.queue(synth_note_on(i * 24, i, i * 40, i * 51));
        kit.queue(kit_note(MSYNTH_CMD_NOTE_ON, 20, INT32_MIN, 256, 10));
        kit.queue(kit_note(MSYNTH_CMD_NOTE_ON, 21, INT32_MAX, 65535, 20));
    });
}

// A pattern through the song engine: C5 at line 0 and G5 at line 2 (one line = 6 ticks of
// 882 frames) start at their lines, the second at 3/2 of the first's frequency.
TEST(spectravoice, plays_a_pattern_through_the_song_engine) {
    std::unique_ptr<test_song> s(new test_song);
    s->init(0);
    int m = synth_song_add(*s, msynth_spectravoice);
    ASSERT_GT(m, 0);
    spectravoice_data* d = (spectravoice_data*)s->e.net->mods[m].data;
    d->ctl[SPECTRAVOICE_ATTACK] = 0;
    int p = s->pattern(8, 1, 0);
    s->set(p, 0, 0, cell_of(61, 0, m + 1));
    s->set(p, 0, 2, cell_of(68, 0, m + 1));
    s->queue_play(0);
    std::vector<float> left;
    for (int t = 0; t < 24; t++) {
        s->render(TICK_FRAMES);
        for (int i = 0; i < TICK_FRAMES; i++) left.push_back(s->buf[2 * i] / 32768.0f);
    }
    const int64_t line = 6 * TICK_FRAMES;
    int64_t onset = synth_first_above(left, 0.0f);
    EXPECT_LE(onset, 2);
    // C5: pitch 15360, f = t[0] >> 5 = 16726, so bin 203 of 8192 sounds at 414 Hz.
    double c5 = 203.0 * msynth_get_pitch_step(15360) / 8192;
    double g5 = c5 * std::pow(2.0, 7 / 12.0);
    EXPECT_NEAR(c5, 414.5, 0.5);
    EXPECT_GT(band_share(left, 200, 44100, c5 - 15, c5 + 15), 0.9);
    EXPECT_LT(band_share(left, 200, 44100, g5 - 15, g5 + 15), 0.02);
    // A band of random phases swells and fades over the table's period (0.5 s here), so
    // the two notes' shares of a short window vary: both are there, the released one too.
    EXPECT_GT(band_share(left, 2 * line + 200, 44100, g5 - 15, g5 + 15), 0.05);
    EXPECT_GT(band_share(left, 2 * line + 200, 44100, c5 - 15, c5 + 15), 0.05);
    EXPECT_GT(band_share(left, 2 * line + 200, 44100, c5 - 15, c5 + 15) +
                  band_share(left, 2 * line + 200, 44100, g5 - 15, g5 + 15), 0.9);
    s->deinit();
}

}  // namespace
