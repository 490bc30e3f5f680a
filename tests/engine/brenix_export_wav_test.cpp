// tests/engine/brenix_export_wav_test.cpp: the WAV export, read back with soxi and sox: a
// Kicker project saved, reloaded and exported (rate, channels, sample type, length, kicks
// where the pattern puts them), exact headers, the per-module files and their names, the
// refusals (missing module, files that cannot be made, a full disk), the speed test chosen
// by the file's own name, an abort, the WAV size limit, and the engine restored after each.
// The export's worker starts through kthread_create, so this program also runs under
// ThreadSanitizer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/kbytes.h"
#include "engine/brenix_export_wav.h"
#include "engine/brenix_render.h"
#include "export_test_support.h"
#include "modules/effects/amplifier.h"

static ::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new file_test_env("1:/brenix_export_wav_test_log.txt"));

namespace {

constexpr int LINE = 5292;  // frames of a line at 44100 Hz, 125 BPM, 6 ticks per line

class wav_export : public ::testing::Test {
protected:
    kick_song   s;
    std::string dir;
    uint32_t    flags_before = 0;

    void SetUp() override {
        s.init();
        dir = test_make_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        brenix_export_set_wav_limit(0);
        s.deinit();
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // The files below dir (relative paths), sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& f : std::filesystem::recursive_directory_iterator(dir))
            if (f.is_regular_file()) out.push_back(std::filesystem::relative(f.path(), dir).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    int64_t song_frames() { return brenix_get_proj_frames(&s.e); }
    int export_wav(const std::string& p, int type = BRENIX_EXPORT_INT16, int mode = BRENIX_EXPORT_MIX,
                   int module = 0, brenix_export_progress_callback cb = nullptr, void* data = nullptr) {
        flags_before = s.e.flags;
        s.codes.clear();
        return brenix_export_to_wav(p.c_str(), type, mode, module, cb, data, &s.e);
    }
    // After any export: flags back, suspended and resumed in pairs, stopped, and silent.
    void expect_restored() {
        EXPECT_EQ(s.e.flags, flags_before);
        EXPECT_TRUE(s.callback_balanced());
        EXPECT_EQ(s.e.playing, 0);
        int16_t buf[2 * 1024] = {};
        brenix_render_request q;
        memset(&q, 0, sizeof(q));
        q.out_type = 1;
        q.out_buffer = buf;
        q.out_channels = 2;
        q.frames = 1024;
        q.out_time = ktime_get_ticks();
        brenix_render(&q, &s.e);
        EXPECT_EQ(q.silent, 1) << "nothing plays on after the export";
    }
    // A Kicker "Kick" into the Output with kicks every 4 lines of a lines-long pattern.
    int kick_pattern(int lines) {
        int k = s.add(msynth_kicker, "Kick");
        int p = s.pattern(lines, 1, 0);
        s.kicks(p, 0, k, 4);
        return k;
    }
};

// The value soxi prints; its warning on float files (a 16-byte format chunk, as this format
// has it, without the extension field newer readers look for) is left out.
std::string soxi(const std::string& what, const std::string& file) {
    std::string out = trim(run_tool("soxi " + what + " '" + file + "'"));
    size_t nl = out.rfind('\n');
    return nl == std::string::npos ? out : out.substr(nl + 1);
}

uint32_t le32_at(const std::string& bytes, size_t at) { return kbytes_get_le32((const uint8_t*)bytes.data() + at); }

std::string header(uint32_t data, uint16_t format, uint32_t rate, uint16_t bytes) {
    auto u16 = [](uint32_t v) { return std::string{(char)(v & 0xFF), (char)(v >> 8)}; };
    return "RIFF" + le32(data + 36) + "WAVEfmt " + le32(16) + u16(format) + u16(2) + le32(rate) +
           le32(rate * 2 * bytes) + u16(2 * bytes) + u16(8 * bytes) + "data" + le32(data);
}

// A Kicker project made with the engine's calls, saved and loaded again, then exported:
// the tools see the rate, two channels, the sample type, the song's frames, and a kick at
// every fourth line with silence between.
TEST_F(wav_export, saved_kick_project_exports_what_its_patterns_play) {
    kick_pattern(16);
    s.save_and_reload(path("kicks.brenix"));
    ASSERT_EQ(song_frames(), 16 * LINE);
    struct row {
        int         type;
        const char* bits;
        const char* encoding;
    } rows[] = {{BRENIX_EXPORT_INT16, "16", "Signed Integer PCM"},
                {BRENIX_EXPORT_FLOAT, "32", "Floating Point PCM"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.bits);
        std::string f = path(std::string("mix") + r.bits + ".wav");
        std::vector<int> progress;
        auto cb = [](void* data, int p) { ((std::vector<int>*)data)->push_back(p); };
        ASSERT_EQ(export_wav(f, r.type, BRENIX_EXPORT_MIX, 0, cb, &progress), BRENIX_EXPORT_OK);
        expect_restored();
        EXPECT_EQ(soxi("-r", f), "44100");
        EXPECT_EQ(soxi("-c", f), "2");
        EXPECT_EQ(soxi("-b", f), r.bits);
        EXPECT_EQ(soxi("-e", f), r.encoding);
        EXPECT_EQ(soxi("-s", f), std::to_string(16 * LINE));
        EXPECT_GT(sox_stat(f, "Maximum amplitude"), 0.5) << "not silent";
        for (int k = 0; k < 4; k++) {
            SCOPED_TRACE(k);
            std::string at = "trim " + std::to_string(k * 4 * LINE) + "s ";
            EXPECT_GT(sox_stat(f, "Maximum amplitude", at + "2000s"), 0.5) << "a kick";
            at = "trim " + std::to_string(k * 4 * LINE + 6000) + "s ";
            EXPECT_LT(sox_stat(f, "Maximum amplitude", at + "12000s"), 0.001) << "silence between";
        }
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), 256);
    }
}

// A project file's global volume multiplies everything it plays: a damaged one is taken at
// most at 400 %, the most the program sets itself, and never below silence.
TEST_F(wav_export, a_files_global_volume_is_kept_in_range) {
    kick_pattern(8);
    std::string saved = path("kicks.brenix");
    ASSERT_EQ(brenix_save_proj(saved.c_str(), 0, &s.e), 0);
    const std::string bytes = test_read_file(saved);
    const size_t gvol = bytes.find("GVOL");
    ASSERT_NE(gvol, std::string::npos);
    auto peak_at = [&](int32_t volume, int32_t* taken) {
        std::string b = bytes;
        b.replace(gvol + 8, 4, le32((uint32_t)volume));
        std::string f = path("volume.brenix"), wav = path("volume.wav");
        EXPECT_TRUE(test_write_file(f, b));
        EXPECT_EQ(brenix_load_proj(f.c_str(), 0, &s.e), 0);
        *taken = s.e.net->global_volume;
        EXPECT_EQ(export_wav(wav, BRENIX_EXPORT_FLOAT), BRENIX_EXPORT_OK);
        std::string w = test_read_file(wav);
        float peak = 0;
        for (size_t at = 44; at + 4 <= w.size(); at += 4) {
            float v;
            memcpy(&v, w.data() + at, 4);
            peak = std::max(peak, std::fabs(v));
        }
        return peak;
    };
    int32_t unity_taken = 0;
    const float unity = peak_at(256, &unity_taken);
    ASSERT_EQ(unity_taken, 256);
    ASSERT_GT(unity, 0.1f);
    struct row {
        int32_t file, taken;
    } rows[] = {{0, 0}, {1024, 1024}, {1025, 1024}, {0x7FFFFFFF, 1024}, {-1, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        int32_t taken = -2;
        float   peak = peak_at(r.file, &taken);
        EXPECT_EQ(taken, r.taken);
        EXPECT_NEAR(peak, unity * r.taken / 256, 1e-4f);
    }
}

// 40000 Hz, 100 BPM and 1 tick per line make a line of 1000 frames.
TEST(wav_export_header, sizes_and_format_follow_the_sample_type) {
    struct row {
        int      type, lines;
        uint32_t data;
        uint16_t format, bytes;
    } rows[] = {
        {BRENIX_EXPORT_INT16, 1, 4000, 1, 2},
        {BRENIX_EXPORT_FLOAT, 1, 8000, 3, 4},
        {BRENIX_EXPORT_INT16, 0, 0, 1, 2},  // no pattern: the header alone
        {BRENIX_EXPORT_FLOAT, 0, 0, 3, 4},
    };
    std::string dir = test_make_dir("headers");
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + " lines " + std::to_string(r.lines));
        kick_song s;
        s.init(40000, 100, 1);
        if (r.lines) s.pattern(r.lines, 1, 0);
        std::string f = dir + "/h.wav";
        EXPECT_EQ(brenix_export_to_wav(f.c_str(), r.type, BRENIX_EXPORT_MIX, 0, nullptr, nullptr, &s.e), 0);
        std::string bytes = test_read_file(f);
        ASSERT_EQ(bytes.size(), 44u + r.data);
        EXPECT_EQ(bytes.substr(0, 44), header(r.data, r.format, 40000, r.bytes));
        s.deinit();
    }
}

// Modules: 1 Kick -> Output, 2 "A/B\x01" -> 3 Amp (an effect) -> Output, 4 muted -> Output.
TEST_F(wav_export, per_module_files_by_mode) {
    int kick = s.add(msynth_kicker, "Kick");
    int odd = s.add(msynth_kicker, "A/B\x01", -1);
    int amp = s.add(msynth_amplifier, "Amp");
    msynth_add_link(1, (uint32_t)amp, (uint32_t)odd, -1, s.e.net);
    int muted = s.add(msynth_kicker, "Muted");
    msynth_set_flags((uint32_t)muted, MSYNTH_FLAG_MUTE, 0, s.e.net);
    int p = s.pattern(8, 3, 0);
    s.kicks(p, 0, kick, 4);
    s.kicks(p, 1, odd, 4);
    s.kicks(p, 2, muted, 4);
    struct row {
        int                      mode, module;
        std::vector<std::string> files;
    } rows[] = {
        {BRENIX_EXPORT_ALL, 0, {"mix.wav", "mix_01_Kick.wav", "mix_02_A_B_.wav", "mix_03_Amp.wav"}},
        {BRENIX_EXPORT_EFFECTS, 0, {"mix_03_Amp.wav"}},
        {BRENIX_EXPORT_TO_OUTPUT, 0, {"mix_01_Kick.wav", "mix_03_Amp.wav"}},
        {BRENIX_EXPORT_TO_MODULE, amp, {"mix_02_A_B_.wav"}},
        {9, 0, {"mix.wav", "mix_01_Kick.wav", "mix_02_A_B_.wav", "mix_03_Amp.wav"}},
        {BRENIX_EXPORT_MODULE, odd, {"mix.wav"}},
        {BRENIX_EXPORT_MIX, 0, {"mix.wav"}},
        {-1, 0, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ASSERT_EQ(export_wav(path("mix.wav"), BRENIX_EXPORT_INT16, r.mode, r.module), 0);
        expect_restored();
        EXPECT_EQ(files(), r.files);
        for (const std::string& f : r.files) {
            SCOPED_TRACE(f);
            EXPECT_EQ(soxi("-s", path(f)), std::to_string(8 * LINE));
            EXPECT_GT(sox_stat(path(f), "Maximum amplitude"), 0.3) << "each file holds its module";
        }
    }
}

// The extension is cut from the file's own name only; a folder's dot stays.
TEST_F(wav_export, file_names_from_the_name_without_its_extension) {
    kick_pattern(4);
    std::filesystem::create_directories(path("out.d"));
    struct row {
        std::string              name;
        std::vector<std::string> files;
    } rows[] = {
        {"out.d/mix", {"out.d/mix.wav", "out.d/mix_01_Kick.wav"}},
        {"song.x.wav", {"song.x.wav", "song.x_01_Kick.wav"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(export_wav(path(r.name), BRENIX_EXPORT_INT16, BRENIX_EXPORT_ALL), 0);
        for (const std::string& f : r.files) EXPECT_TRUE(std::filesystem::exists(path(f))) << f;
    }
    EXPECT_EQ(files().size(), 4u);
}

// Refusals leave no file behind and the engine as it was.
TEST_F(wav_export, refusals_create_nothing) {
    int k = kick_pattern(4);
    int muted = s.add(msynth_kicker, "Muted");
    msynth_set_flags((uint32_t)muted, MSYNTH_FLAG_MUTE, 0, s.e.net);
    // A folder stands where the Kick's file would go: the mix file made before it goes again.
    std::filesystem::create_directories(path("all/mix_01_Kick.wav"));
    struct row {
        const char* name;
        int         mode, module, result;
    } rows[] = {
        {"one.wav", BRENIX_EXPORT_MODULE, muted, BRENIX_EXPORT_BAD_MODULE},
        {"one.wav", BRENIX_EXPORT_MODULE, 9, BRENIX_EXPORT_BAD_MODULE},
        {"one.wav", BRENIX_EXPORT_MODULE, -1, BRENIX_EXPORT_BAD_MODULE},
        {"missing/mix.wav", BRENIX_EXPORT_MIX, 0, BRENIX_EXPORT_OPEN_FAILED},
        {"all/mix.wav", BRENIX_EXPORT_ALL, 0, BRENIX_EXPORT_OPEN_FAILED},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name + std::string(" ") + std::to_string(r.module));
        EXPECT_EQ(export_wav(path(r.name), BRENIX_EXPORT_INT16, r.mode, r.module), r.result);
        expect_restored();
        EXPECT_EQ(files(), std::vector<std::string>{});
        std::string error = "brenix_export_to_wav() error " + std::to_string(r.result);
        EXPECT_NE(test_log_text().find(error), std::string::npos);
    }
    EXPECT_NE(test_log_text().find("can't create " + path("all/mix_01_Kick.wav")), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(path("all/mix_01_Kick.wav"))) << "only files it made go";
    (void)k;
}

// A write the disk refuses is an error, not a success.
TEST_F(wav_export, full_disk_is_an_error) {
    kick_pattern(8);
    EXPECT_EQ(export_wav("/dev/full"), BRENIX_EXPORT_WRITE_ERROR);
    expect_restored();
}

TEST(brenix_export_is_speed_test, looks_only_at_the_file_name) {
    struct row {
        const char* path;
        bool        test;
    } rows[] = {
        {"exporttest", true},
        {"exporttest.wav", true},
        {"/home/me/my_exporttest_2.wav", true},
        {"1:/exporttest", true},
        {"/home/me/exporttests/song.wav", false},
        {"/tmp/exporttest/song.wav", false},
        {"exporttest/", false},
        {"song.wav", false},
        {"", false},
        {nullptr, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path ? r.path : "(null)");
        EXPECT_EQ(brenix_export_is_speed_test(r.path), r.test);
    }
}

TEST_F(wav_export, speed_test_renders_the_song_and_writes_nothing) {
    kick_pattern(16);
    std::filesystem::create_directories(path("exporttests"));
    std::vector<int> progress;
    auto cb = [](void* data, int p) { ((std::vector<int>*)data)->push_back(p); };
    ASSERT_EQ(export_wav(path("exporttests/exporttest.wav"), BRENIX_EXPORT_FLOAT,
                         BRENIX_EXPORT_ALL, 0, cb, &progress), 0);
    expect_restored();
    EXPECT_EQ(files(), std::vector<std::string>{});
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 256) << "the whole song rendered";
    EXPECT_NE(test_log_text().find("Export time: "), std::string::npos);
    // A folder named like the test does not make one.
    ASSERT_EQ(export_wav(path("exporttests/song.wav")), 0);
    EXPECT_EQ(files(), std::vector<std::string>{"exporttests/song.wav"});
}

// The user stops the export: the file's header states the frames it holds.
TEST_F(wav_export, abort_leaves_a_file_whose_header_matches_its_data) {
    kick_pattern(1024);  // about 2 minutes
    auto cb = [](void* data, int) {
        brenix_engine* e = (brenix_engine*)data;
        std::atomic_ref<uint8_t>(e->export_abort).store(1);
    };
    std::string f = path("stopped.wav");
    ASSERT_EQ(export_wav(f, BRENIX_EXPORT_INT16, BRENIX_EXPORT_MIX, 0, cb, &s.e), 0);
    expect_restored();
    std::string bytes = test_read_file(f);
    ASSERT_GT(bytes.size(), 44u);
    uint32_t data = le32_at(bytes, 40);
    EXPECT_EQ(data, bytes.size() - 44);
    EXPECT_EQ(le32_at(bytes, 4), data + 36);
    EXPECT_EQ(data % (8192 * 4), 0u) << "whole pieces";
    EXPECT_LT((int64_t)data / 4, song_frames());
    EXPECT_EQ(soxi("-s", f), std::to_string(data / 4));
}

// A song longer than a WAV file can state is written up to the limit, never with wrapped
// sizes (the limit lowered here in place of a song of hours).
TEST_F(wav_export, long_song_stops_at_the_size_limit) {
    kick_pattern(8);
    struct row {
        int      type;
        uint32_t limit;
        uint32_t frames;
    } rows[] = {
        {BRENIX_EXPORT_INT16, 40000, 10000},
        {BRENIX_EXPORT_FLOAT, 40000, 5000},
        {BRENIX_EXPORT_INT16, 40003, 10000},  // whole frames only
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + " " + std::to_string(r.limit));
        brenix_export_set_wav_limit(r.limit);
        std::string f = path("cut.wav");
        EXPECT_EQ(export_wav(f, r.type), BRENIX_EXPORT_CUT);
        expect_restored();
        std::string bytes = test_read_file(f);
        uint32_t data = r.frames * (r.type == BRENIX_EXPORT_FLOAT ? 8 : 4);
        ASSERT_EQ(bytes.size(), 44u + data);
        EXPECT_EQ(le32_at(bytes, 40), data);
        EXPECT_EQ(le32_at(bytes, 4), data + 36);
        EXPECT_EQ(soxi("-s", f), std::to_string(r.frames));
        EXPECT_NE(test_log_text().find("longer than a WAV file can hold"), std::string::npos);
    }
    brenix_export_set_wav_limit(0);
    EXPECT_EQ(export_wav(path("whole.wav")), BRENIX_EXPORT_OK);
    EXPECT_EQ(soxi("-s", path("whole.wav")), std::to_string(8 * LINE));
}

}  // namespace
