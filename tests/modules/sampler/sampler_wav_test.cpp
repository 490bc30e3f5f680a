// tests/modules/sampler/sampler_wav_test.cpp: WAV sample files: values read as sox decodes the same
// files (sample-exact for PCM), loops from the files' own "smpl" chunks, files that must be
// refused, a table of malformed files (run under ASan), and the writer of one slot: its
// format, a save that fails (a full disk, a read-only folder) keeping the file that was there,
// and a save through a link or over a file with its own permission bits.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "modules/sampler/sampler_data.h"
#include "modules/sampler/sampler_load.h"
#include "modules/sampler/sampler_wav.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"
#include "modules/sampler/sampler_net_test.h"
#include "base/kprofile.h"
#include "test_support.h"
#include "widgets/dialog_support.h"
#include "widgets/fdialog_support.h"
#include "widgets/text.h"

static ::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new sampler_log_env("1:/sampler_wav_test_log.txt"));

// sampler_read_wav on a whole file given by its real path. 0 read, 1 not.
static int read_wav(const std::string& path, sampler_file_sample* s) {
    memset(s, 0, sizeof(*s));
    kfs_fd f = kfs_open(path.c_str(), "rb");
    if (!f) return -1;
    uint8_t riff[12];
    int r = kfs_read(riff, 1, 12, f) == 12 ? sampler_read_wav(f, kfs_get_file_size(path.c_str()), s) : -1;
    kfs_close(f);
    return r;
}

static std::string data_of(const sampler_file_sample& s) {
    return s.data ? std::string((const char*)s.data, s.size) : std::string();
}

// Bytes of the first "data" chunk of a RIFF file, found by a walk of our own.
static std::string riff_data_chunk(const std::string& file) {
    for (size_t p = 12; p + 8 <= file.size();) {
        uint32_t size = kbytes_get_le32((const uint8_t*)file.data() + p + 4);
        if (file.compare(p, 4, "data") == 0) return file.substr(p + 8, size);
        p += 8 + size + (size & 1);
    }
    return "";
}

TEST(sampler_read_wav, pcm_and_float_values_match_the_files) {
    struct row {
        const char* file;
        int bits, channels, rate;
        uint64_t frames;
        const char* sox;  // sox decode to compare with; "int32": see sox_int32_as_float; NULL:
                          // the data chunk's own float bytes
    } rows[] = {
        {"wav/mono_pcm_8_44100.wav", 8, 1, 44100, 2240, "-e signed -b 8"},
        {"wav/mono_pcm_8_44100_with_padding_byte.wav", 8, 1, 44100, 2241, "-e signed -b 8"},
        {"wav/blip8.wav", 8, 1, 16000, 3800, "-e signed -b 8"},
        {"wav/stereo_pcm_16_44100.wav", 16, 2, 44100, 2240, "-e signed -b 16"},
        {"wav/mono_pcm_16_44100_junk_chunk_with_padding_byte.wav", 16, 1, 44100, 2240, "-e signed -b 16"},
        {"wav/format_chunk_with_extra_bytes.wav", 8, 1, 44100, 2240, "-e signed -b 8"},
        {"wav/send.wav", 16, 2, 22050, 14323, "-e signed -b 16"},
        {"wav/stereo_pcm_24_44100.wav", 32, 2, 44100, 2240, "-e floating-point -b 32"},
        {"wav/extensible_stereo_pcm_24_44100.wav", 32, 2, 44100, 2240, "-e floating-point -b 32"},
        {"wav/gen_loop_two_loops_24bit_stereo.wav", 32, 2, 48000, 9600, "-e floating-point -b 32"},
        {"wav/stereo_pcm_32_44100.wav", 32, 2, 44100, 2240, "int32"},
        {"wav/mono_float_32_44100.wav", 32, 1, 44100, 2240, nullptr},
        {"wav/stereo_float_32_44100.wav", 32, 2, 44100, 2240, nullptr},
        {"wav/extensible_mono_float_32_44100.wav", 32, 1, 44100, 2240, nullptr},
        {"wav/no_samples.wav", 8, 1, 44100, 0, "-e signed -b 8"},  // a data chunk of 0 bytes: a sound of no frames
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        std::string path = test_data_path(r.file);
        sampler_file_sample s;
        ASSERT_EQ(read_wav(path, &s), 0);
        EXPECT_EQ(s.bits, r.bits);
        EXPECT_EQ(s.channels, r.channels);
        EXPECT_EQ(s.rate, r.rate);
        EXPECT_EQ(sampler_file_sample_frames(&s), r.frames);
        std::string want = !r.sox ? riff_data_chunk(test_read_file(path))
                           : strcmp(r.sox, "int32") == 0 ? sox_int32_as_float(path)
                                                         : sox_raw(path, r.sox);
        ASSERT_EQ(want.empty(), r.frames == 0) << "the reference decode";
        EXPECT_TRUE(data_of(s) == want) << "values differ from the reference decode";
        sampler_file_sample_free(&s);
    }
}

TEST(sampler_read_wav, files_that_sox_writes_read_back_exactly) {
    struct row {
        const char* make;  // sox output options
        int bits, channels;
        const char* sox;
    } rows[] = {
        {"-e unsigned -b 8 -c 1 -r 8000", 8, 1, "-e signed -b 8"},
        {"-e signed -b 16 -c 2 -r 96000", 16, 2, "-e signed -b 16"},
        {"-e signed -b 24 -c 1 -r 44100", 32, 1, "-e floating-point -b 32"},
        {"-e signed -b 32 -c 2 -r 48000", 32, 2, "int32"},
    };
    std::string dir = test_make_dir("sox_written");
    for (const row& r : rows) {
        SCOPED_TRACE(r.make);
        std::string path = dir + "/made.wav";
        std::string cmd = std::string("sox -n ") + r.make + " '" + path + "' synth 0.05 sine 300 sine 770 vol 0.9";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        sampler_file_sample s;
        ASSERT_EQ(read_wav(path, &s), 0);
        EXPECT_EQ(s.bits, r.bits);
        EXPECT_EQ(s.channels, r.channels);
        std::string want = strcmp(r.sox, "int32") == 0 ? sox_int32_as_float(path) : sox_raw(path, r.sox);
        EXPECT_TRUE(data_of(s) == want);
        sampler_file_sample_free(&s);
    }
}

TEST(sampler_read_wav, thirty_two_bit_integers_become_floats_not_float_bits) {
    // The full-scale values of a 32-bit PCM file must land near +-1, as 24-bit ones do.
    sampler_file_sample s;
    ASSERT_EQ(read_wav(test_data_path("wav/stereo_pcm_32_44100.wav"), &s), 0);
    const float* v = (const float*)s.data;
    float peak = 0;
    for (uint64_t i = 0; i < s.size / 4; i++) {
        ASSERT_TRUE(std::isfinite(v[i]));
        peak = std::max(peak, std::fabs(v[i]));
    }
    EXPECT_GT(peak, 0.1f);
    EXPECT_LE(peak, 1.0f);
    sampler_file_sample_free(&s);
}

// The first loop of the last "smpl" chunk with a loop, read by a walk of our own, as
// {start, end, type}; found = false without one.
struct smpl_loop {
    bool found;
    uint32_t start, end, type;
};
static smpl_loop last_smpl_loop(const std::string& file) {
    smpl_loop l = {false, 0, 0, 0};
    const uint8_t* b = (const uint8_t*)file.data();
    for (size_t p = 12; p + 8 <= file.size();) {
        uint32_t size = kbytes_get_le32(b + p + 4);
        if (file.compare(p, 4, "smpl") == 0 && size >= 60 && p + 8 + 60 <= file.size() &&
            kbytes_get_le32(b + p + 8 + 28) > 0) {
            const uint8_t* loop = b + p + 8 + 36;
            l = {true, kbytes_get_le32(loop + 8), kbytes_get_le32(loop + 12), kbytes_get_le32(loop + 4)};
        }
        p += 8 + size + (size & 1);
    }
    return l;
}

TEST(sampler_read_wav, loops_come_from_the_files_smpl_chunks) {
    const char* files[] = {
        "wav/gen_loop_fwd_16bit_mono.wav",            // forward, after "data"
        "wav/gen_loop_pingpong_8bit_mono.wav",        // alternating, before "data"
        "wav/gen_loop_two_loops_24bit_stereo.wav",    // only the first loop counts
        "wav/with_smpl_chunk_after_data_chunk.wav",   // backward: played forward
        "wav/with_smpl_chunk_before_data_chunk.wav",
        "wav/with_multiple_smpl_chunks_after_data_chunk.wav",  // the last chunk wins
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        std::string path = test_data_path(file);
        smpl_loop want = last_smpl_loop(test_read_file(path));
        ASSERT_TRUE(want.found);
        sampler_file_sample s;
        ASSERT_EQ(read_wav(path, &s), 0);
        EXPECT_EQ(s.loop_start, want.start);
        EXPECT_EQ(s.loop_len, want.end + 1 - want.start);
        EXPECT_EQ(s.loop_type, want.type == 1 ? SAMPLER_LOOP_PINGPONG : SAMPLER_LOOP_FORWARD);
        EXPECT_LE((uint64_t)s.loop_start + s.loop_len, sampler_file_sample_frames(&s));
        sampler_file_sample_free(&s);
    }
}

TEST(sampler_read_wav, loops_that_do_not_fit_the_sample_are_turned_off) {
    const char* files[] = {
        "wav/with_smpl_chunk_with_fields_out_of_range.wav",  // start = end = 9999999 of 2240 frames
        "wav/with_smpl_chunk_no_loops.wav",
        "wav/invalid_smpl_chunk_truncated.wav",              // "smpl" claims more than the file has
        "wav/stereo_pcm_16_44100.wav",                       // no "smpl" at all
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        sampler_file_sample s;
        ASSERT_EQ(read_wav(test_data_path(file), &s), 0);
        EXPECT_EQ(s.loop_type, SAMPLER_LOOP_OFF);
        EXPECT_EQ(s.loop_start, 0u);
        EXPECT_EQ(s.loop_len, 0u);
        sampler_file_sample_free(&s);
    }
}

TEST(sampler_read_wav, files_it_cannot_use_are_refused_with_their_reason) {
    struct row {
        const char* file;
        const char* log;
    } rows[] = {
        {"wav/mono_float_64_44100.wav", "64 bits not supported"},
        {"wav/tri_pcm_16_44100.wav", "3 channels not supported"},
        {"wav/invalid_data_chunk_truncated.wav", "Incorrect 'data' chunk (100000 bytes)"},
        {"wav/invalid_no_data_chunk.wav", nullptr},
        // An extensible "fmt " chunk is read only at its 40 bytes; the Sampler's converter takes
        // the longer ones.
        {"wav/extensible_format_chunk_oversized_extension.wav", "Unsupported SubFormat size 44"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        sampler_file_sample s;
        EXPECT_EQ(read_wav(test_data_path(r.file), &s), 1);
        EXPECT_EQ(s.data, nullptr);
        if (r.log) {
            EXPECT_NE(test_log_text().find(r.log), std::string::npos);
        }
    }
}

// A RIFF file from chunks given as (id, size field, body); the body may be shorter than the
// size says, as in cut or forged files.
struct test_chunk {
    std::string id;
    uint32_t size;
    std::string body;
};
static std::string le16(uint16_t v) { return std::string((const char*)&v, 2); }
static std::string fmt_body(int tag, int channels, int rate, int bits) {
    return le16((uint16_t)tag) + le16((uint16_t)channels) + le32((uint32_t)rate) + le32(0) + le16(0) +
           le16((uint16_t)bits);
}
static std::string riff(const std::vector<test_chunk>& chunks) {
    std::string body = "WAVE";
    for (const test_chunk& c : chunks) body += c.id + le32(c.size) + c.body;
    return "RIFF" + le32((uint32_t)body.size()) + body;
}

TEST(sampler_read_wav, malformed_files_are_read_within_their_bounds) {
    std::string fmt16 = fmt_body(1, 1, 44100, 16);
    std::string smpl_huge = std::string(28, '\0') + le32(0xFFFFFFFF) + le32(0xFFFFFFF0) +
                            std::string(8, '\0') + le32(10) + le32(0xFFFFFFF0) + std::string(8, '\0');
    struct row {
        const char* what;
        std::string file;
        int result;       // sampler_read_wav
        uint64_t frames;  // when read
    } rows[] = {
        {"cut inside the chunk header", riff({{"fmt ", 16, fmt16}}).substr(0, 18), 1, 0},
        {"fmt shorter than 16 bytes", riff({{"fmt ", 2, "\1\0"}, {"data", 4, "abcd"}}), 1, 0},
        {"fmt size beyond the file", riff({{"fmt ", 0xFFFFFFF0, fmt16}}), 1, 0},
        {"zero channels", riff({{"fmt ", 16, fmt_body(1, 0, 44100, 16)}, {"data", 4, "abcd"}}), 1, 0},
        {"data size near 4 GB", riff({{"fmt ", 16, fmt16}, {"data", 0xFFFFFFF0, "abcd"}}), 1, 0},
        {"data longer than what follows", riff({{"fmt ", 16, fmt16}, {"data", 40, std::string(10, 'x')}}), 0, 5},
        {"odd byte of a 16-bit value", riff({{"fmt ", 16, fmt16}, {"data", 5, "abcde"}}), 0, 2},
        {"half a stereo frame",
         riff({{"fmt ", 16, fmt_body(1, 2, 44100, 16)}, {"data", 6, "abcdef"}}), 0, 1},
        {"unknown chunk beyond the file", riff({{"fmt ", 16, fmt16}, {"data", 4, "abcd"}, {"LIST", 0x7FFFFFFF, ""}}), 0, 2},
        {"smpl with huge counts",
         riff({{"fmt ", 16, fmt16}, {"data", 4, "abcd"}, {"smpl", 60, smpl_huge}}), 0, 2},
        {"smpl cut short", riff({{"fmt ", 16, fmt16}, {"data", 4, "abcd"}, {"smpl", 60, std::string(20, '\0')}}), 0, 2},
        {"extensible header cut short", riff({{"fmt ", 40, fmt_body(0xFFFE, 1, 44100, 16)}}), 1, 0},
        {"rate beyond 31 bits", riff({{"fmt ", 16, fmt_body(1, 1, -1, 16)}, {"data", 4, "abcd"}}), 0, 2},
    };
    std::string dir = test_make_dir("malformed_wav");
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string path = dir + "/bad.wav";
        ASSERT_TRUE(test_write_file(path, r.file));
        sampler_file_sample s;
        EXPECT_EQ(read_wav(path, &s), r.result);
        if (r.result == 0) {
            EXPECT_EQ(sampler_file_sample_frames(&s), r.frames);
            EXPECT_LE((uint64_t)s.loop_start + s.loop_len, r.frames);
            EXPECT_GE(s.rate, 0);
        }
        sampler_file_sample_free(&s);
    }
}

// [SECTION] Writing

class save_test : public sampler_net_test {
protected:
    save_test() : sampler_net_test("saved") {}
    // Slot 0 of bits, channels and rate with bytes of data counting up from 1, and a loop.
    void make_slot(int bits, int channels, int rate, uint32_t bytes, uint8_t loop, uint32_t start, uint32_t len) {
        uint8_t* d = (uint8_t*)sampler_new_sample("s", m, bytes, bits, channels, rate, net, 0);
        ASSERT_NE(d, nullptr);
        for (uint32_t i = 0; i < bytes; i++) d[i] = (uint8_t)(i + 1);
        sampler_sample_header* h = sampler_get_sample_header(m, 0, net);
        h->type = (uint8_t)((h->type & ~SAMPLER_LOOP_MASK) | loop);
        h->loop_start = start;
        h->loop_len = len;
    }
    std::string save() {
        std::string path = dir + "/out.wav";
        EXPECT_EQ(sampler_save_wav(m, 0, net, path.c_str()), 0);
        return test_read_file(path);
    }
};

static uint32_t at32(const std::string& f, size_t p) { return kbytes_get_le32((const uint8_t*)f.data() + p); }
static uint32_t at16(const std::string& f, size_t p) { return kbytes_get_le16((const uint8_t*)f.data() + p); }

TEST_F(save_test, files_carry_the_format_and_loop_of_the_slot) {
    struct row {
        const char* what;
        int bits, channels, rate;
        uint8_t loop;
        uint32_t start, len;
        uint32_t tag, align, per_second, smpl_type;
    } rows[] = {
        {"8-bit mono, no loop", 8, 1, 22050, SAMPLER_LOOP_OFF, 0, 0, 1, 1, 22050, 0},
        {"8-bit forward loop", 8, 1, 22050, SAMPLER_LOOP_FORWARD, 10, 20, 1, 1, 22050, 0},
        {"loop length 0 writes no loop", 8, 1, 22050, SAMPLER_LOOP_FORWARD, 10, 0, 1, 1, 22050, 0},
        {"16-bit stereo ping-pong", 16, 2, 48000, SAMPLER_LOOP_PINGPONG, 3, 40, 1, 4, 4 * 48000, 1},
        {"float mono", 32, 1, 96000, SAMPLER_LOOP_OFF, 0, 0, 3, 4, 4 * 96000, 0},
        {"rate 0 is 44100", 16, 1, 0, SAMPLER_LOOP_FORWARD, 0, 5, 1, 2, 2 * 44100, 0},
    };
    const uint32_t D = 400;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        make_slot(r.bits, r.channels, r.rate, D, r.loop, r.start, r.len);
        std::string f = save();
        bool smpl = r.loop != SAMPLER_LOOP_OFF && r.len != 0;
        uint32_t L = smpl ? 68 : 0;
        ASSERT_EQ(f.size(), 44 + L + D);
        EXPECT_EQ(f.substr(0, 4), "RIFF");
        EXPECT_EQ(at32(f, 4), 36 + L + D);
        EXPECT_EQ(f.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(at32(f, 16), 16u);
        EXPECT_EQ(at16(f, 20), r.tag);
        EXPECT_EQ(at16(f, 22), (uint32_t)r.channels);
        uint32_t rate = r.rate ? (uint32_t)r.rate : 44100;
        EXPECT_EQ(at32(f, 24), rate);
        EXPECT_EQ(at32(f, 28), r.per_second);
        EXPECT_EQ(at16(f, 32), r.align);
        EXPECT_EQ(at16(f, 34), (uint32_t)r.bits);
        if (smpl) {
            EXPECT_EQ(f.substr(36, 4), "smpl");
            EXPECT_EQ(at32(f, 40), 60u);
            EXPECT_EQ(at32(f, 52), 1000000000u / rate);
            EXPECT_EQ(at32(f, 56), (uint32_t)sampler_get_base_note(0, m, sampler_get_data(m, net), net));
            EXPECT_EQ(at32(f, 72), 1u);
            EXPECT_EQ(at32(f, 84), r.smpl_type);
            EXPECT_EQ(at32(f, 88), r.start);
            EXPECT_EQ(at32(f, 92), r.start + r.len - 1);
        }
        EXPECT_EQ(f.substr(36 + L, 4), "data");
        EXPECT_EQ(at32(f, 40 + L), D);
        uint8_t first = (uint8_t)f[44 + L];
        EXPECT_EQ(first, r.bits == 8 ? 1 + 128 : 1) << "8-bit data goes out unsigned";
    }
}

TEST_F(save_test, a_loaded_sample_saved_again_reads_back_the_same) {
    const char* files[] = {"wav/gen_loop_pingpong_8bit_mono.wav", "wav/gen_loop_fwd_16bit_mono.wav",
                           "wav/stereo_float_32_44100.wav"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        ASSERT_EQ(sampler_load(test_data_path(file).c_str(), 0, m, net, 0, 0), 0);
        save();
        sampler_file_sample a, b;
        ASSERT_EQ(read_wav(test_data_path(file), &a), 0);
        ASSERT_EQ(read_wav(dir + "/out.wav", &b), 0);
        EXPECT_EQ(b.bits, a.bits);
        EXPECT_EQ(b.channels, a.channels);
        EXPECT_EQ(b.rate, a.rate);
        EXPECT_EQ(b.loop_start, a.loop_start);
        EXPECT_EQ(b.loop_len, a.loop_len);
        EXPECT_EQ(b.loop_type, a.loop_type);
        EXPECT_TRUE(data_of(a) == data_of(b));
        sampler_file_sample_free(&a);
        sampler_file_sample_free(&b);
    }
}

TEST_F(save_test, a_save_that_fails_is_reported) {
    make_slot(16, 1, 44100, 100000, SAMPLER_LOOP_OFF, 0, 0);
    struct row {
        std::string path;
        const char* log;
    } rows[] = {
        {dir + "/no/such/folder/out.wav", "cannot be created"},
        {"/dev/full", "save_sample: writing /dev/full failed"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(sampler_save_wav(m, 0, net, r.path.c_str()), -1);
        EXPECT_NE(test_log_text().find(r.log), std::string::npos);
    }
    EXPECT_EQ(sampler_save_wav(m, 9, net, (dir + "/x.wav").c_str()), -1) << "an empty slot";
    EXPECT_NE(test_log_text().find("Can't get sample properties"), std::string::npos);
}

// A save that cannot be finished keeps the file that was at the name and leaves nothing
// there or beside it: written in place, a full disk cut the user's keep.wav to what fitted
// under a header that still claimed the whole sample. The read-only folder's rows save as a
// user other than root (a child process drops the rights), since root writes anywhere.
TEST_F(save_test, a_failed_save_keeps_the_old_file_and_leaves_nothing_partial) {
    make_slot(16, 1, 44100, 100000, SAMPLER_LOOP_OFF, 0, 0);
    const std::string old = test_read_file(test_data_path("wav/gen_loop_fwd_16bit_mono.wav"));
    ASSERT_FALSE(old.empty());
    struct row {
        const char* what;
        bool        over;       // the name holds the user's keep.wav
        uint64_t    limit;      // bytes a file may hold; 0: no limit
        bool        read_only;  // the folder takes no new name
    } rows[] = {
        {"a full disk, over a file", true, 65536, false},
        {"a full disk, a new name", false, 65536, false},
        {"a read-only folder, over a writable file", true, 0, true},
        {"a read-only folder, a new name", false, 0, true},
    };
    const std::string path = dir + "/keep.wav";
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        unlink(path.c_str());
        if (r.over) {
            ASSERT_TRUE(test_write_file(path, old));
            ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        }
        std::vector<std::string> before = test_names_in(dir);
        const std::string said = "save_sample: writing " + path + " failed";
        int said_before = test_count_of(test_log_text(), said);
        if (r.read_only) {
            ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
        }
        int saved = test_in_child(
            [&] {
                if (r.read_only && geteuid() == 0 &&
                    (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                    return 8;
                if (r.read_only && access(dir.c_str(), X_OK) != 0) return 9;
                return sampler_save_wav(m, 0, net, path.c_str()) == -1 ? 0 : 11;
            },
            r.limit);
        chmod(dir.c_str(), 0755);
        // The read-only rows come last, so a skip leaves no other row unchecked.
        if (saved == 8 || saved == 9) GTEST_SKIP() << "no other user reaches the test's folder";
        EXPECT_EQ(saved, 0) << "11: the save did not fail";
        EXPECT_EQ(test_names_in(dir), before) << "a partial file or a temporary one left";
        if (r.over) {
            EXPECT_TRUE(test_read_file(path) == old) << "the old file changed";
        }
        if (!r.read_only) {  // the other user may not write the log
            EXPECT_EQ(test_count_of(test_log_text(), said), said_before + 1) << "the failure is not logged";
        }
    }
}

// The save replaces a file whole yet keeps what the user set on it: a link at the name
// stays and the file it names (also one a dangling link names) gets the sample, as a module
// save does, and a file saved over keeps its permission bits.
TEST_F(save_test, a_save_over_a_file_keeps_its_link_and_permission_bits) {
    make_slot(16, 2, 22050, 4000, SAMPLER_LOOP_OFF, 0, 0);
    const std::string want = save();
    unlink((dir + "/out.wav").c_str());
    std::filesystem::create_directories(dir + "/else");
    struct row {
        const char* what;
        const char* link;    // the name is a link with this text; NULL: a file
        const char* target;  // where the bytes go, below dir
        int         mode;    // of the file there before the save; -1: none
    } rows[] = {
        {"a file of mode 0640", nullptr, "keep.wav", 0640},
        {"a link to a file of mode 0604", "else/target.wav", "else/target.wav", 0604},
        {"a dangling link", "else/gone.wav", "else/gone.wav", -1},
    };
    const std::string path = dir + "/keep.wav";
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string target = dir + "/" + r.target;
        if (r.link) {
            ASSERT_EQ(symlink(r.link, path.c_str()), 0);
        }
        if (r.mode >= 0) {
            ASSERT_TRUE(test_write_file(target, "the old sample"));
            ASSERT_EQ(chmod(target.c_str(), (mode_t)r.mode), 0);
        }
        std::vector<std::string> names = test_names_in(dir), in_else = test_names_in(dir + "/else");
        ASSERT_EQ(sampler_save_wav(m, 0, net, path.c_str()), 0);
        EXPECT_TRUE(test_read_file(target) == want);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), r.link != nullptr) << "the link was replaced";
        if (r.mode >= 0) {
            ASSERT_EQ(stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, (mode_t)r.mode);
        }
        EXPECT_EQ(test_names_in(dir), names) << "a temporary file left";
        if (r.mode >= 0) {
            EXPECT_EQ(test_names_in(dir + "/else"), in_else) << "a temporary file left";
        }
        unlink(path.c_str());
        unlink(target.c_str());
    }
}

// The Sampler's "Save" through the real file dialog: the name typed gets ".wav" and the file
// holds the slot as sampler_save_wav writes it; over an existing file the question comes
// first, and No keeps the old file.
TEST_F(save_test, save_sample_writes_the_file_chosen_in_the_file_dialog) {
    make_slot(16, 2, 22050, 4000, SAMPLER_LOOP_OFF, 0, 0);
    std::string want = save();
    struct profile_release {  // the window manager's profile is no block of the Sampler's
        ~profile_release() { kprofile_close(kprofile_get_default()); }
    } release;
    dialog_run r;
    std::string folder = dir + "/";
    auto choose = [&](const char* name) {
        r.then([&folder, name](window_manager* wm) {
            fdialog_data* d = fd_of(wm);
            if (!d) return false;
            fdialog_set_current_dir(d, folder.c_str());
            fdialog_refresh(d);
            text_set_text(d->name_field, name, wm);
            return true;
        });
        r.then_click([](window_manager* wm) { return fd_of(wm) ? fd_of(wm)->ok_button : nullptr; });
    };
    choose("take");
    save_sample(m, 0, net, r.get());
    EXPECT_TRUE(r.steps.empty());
    EXPECT_EQ(test_read_file(dir + "/take.wav"), want);

    ASSERT_TRUE(test_write_file(dir + "/take.wav", "old"));
    for (int key : {'n', 'y'}) {
        SCOPED_TRACE((char)key);
        choose("take.wav");
        r.then_key(key);
        save_sample(m, 0, net, r.get());
        EXPECT_TRUE(r.steps.empty());
        EXPECT_EQ(test_read_file(dir + "/take.wav"), key == 'n' ? "old" : want);
    }
}

TEST_F(save_test, a_wav_file_read_from_its_handle_fills_a_slot_or_a_new_instrument) {
    std::string path = test_data_path("wav/gen_loop_pingpong_8bit_mono.wav");
    for (int slot : {5, -1}) {
        SCOPED_TRACE(slot);
        kfs_fd f = kfs_open(path.c_str(), "rb");
        ASSERT_NE(f, 0u);
        uint8_t riff[12];
        ASSERT_EQ(kfs_read(riff, 1, 12, f), 12u);
        EXPECT_EQ(sampler_load_wav(f, "from a handle", kfs_get_file_size(path.c_str()), m, net, slot), 0);
        kfs_close(f);
        sampler_sample_header* h = sampler_get_sample_header(m, slot < 0 ? 0 : (uint32_t)slot, net);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->length, 8000u);
        EXPECT_EQ(h->loop_start, 1000u);
        EXPECT_EQ(h->loop_len, 5000u);
        EXPECT_EQ(h->type & SAMPLER_LOOP_MASK, SAMPLER_LOOP_PINGPONG);
    }
    EXPECT_EQ(strncmp(sampler_get_instrument(m, net)->name, "from a handle", 22), 0);
    kfs_fd f = kfs_open(test_data_path("wav/invalid_no_data_chunk.wav").c_str(), "rb");
    uint8_t riff[12];
    ASSERT_EQ(kfs_read(riff, 1, 12, f), 12u);
    EXPECT_EQ(sampler_load_wav(f, "bad", 36, m, net, 5), 1);
    kfs_close(f);
    EXPECT_EQ(sampler_get_sample_header(m, 5, net)->length, 8000u) << "the slot keeps its sample";
}
