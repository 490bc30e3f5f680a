// tests/modules/sampler/sampler_load_test.cpp: sample and instrument files into a Sampler: XI
// instruments (real files and ones built here with known values), AIFF and AIFF-C against
// sox's decode, malformed files (run under ASan), the external converter with and without
// ffmpeg on PATH and two conversions at once, JPEG pictures and raw data, and the rule that a
// file which does not load leaves the instrument in memory as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "base/ktime.h"
#include "modules/sampler/sampler_data.h"
#include "modules/sampler/sampler_load.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"
#include "modules/sampler/sampler_net_test.h"
#include "test_support.h"
#include "widgets/dialog_support.h"
#include "widgets/scrollbar.h"
#include "widgets/text.h"
#include "wm/wm.h"

// Registers a sampler_log_env with gtest as a global environment while static objects are set up,
// before any test runs. Tests below search test_log_text() for logged messages, such as the sowt
// refusal and the converter's time limit.
static ::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new sampler_log_env("1:/sampler_load_test_log.txt"));

// sampler_read_file on an open handle (so the converter never runs). 0 read, 1 not.
static int read_content(const std::string& path, int slot, sampler_file* sf) {
    // The file is opened here, so sampler_read_file gets a handle and a null path.
    kfs_fd f = kfs_open(path.c_str(), "rb");
    if (!f) {
        // When the open fails, sf is zeroed and -1 is returned. Callers then call
        // sampler_file_free on a record whose pointers and counts are all null or zero.
        memset(sf, 0, sizeof(*sf));
        return -1;
    }
    // Slot -1 asks for a whole instrument and other slots ask for one sample. The XI rows below
    // show that an XI file is refused for any slot but -1.
    int r = sampler_read_file(nullptr, f, slot, sf);
    kfs_close(f);
    return r;
}

// A null pointer gives an empty string, so a missing decode fails the comparison instead of being
// read. Exactly n bytes are copied, embedded zeros included.
static std::string bytes_of(const void* p, uint64_t n) { return p ? std::string((const char*)p, n) : ""; }
// Writes most significant byte first, so be32(18) is "\0\0\0\x12". be16 below does the same with
// two bytes.
static std::string be32(uint32_t v) {
    return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}
static std::string be16(uint16_t v) { return std::string{(char)(v >> 8), (char)v}; }

// [SECTION] AIFF

// The SSND values of an AIFF-C fl32 file, byte-swapped to host floats by a walk of our own.
static std::string aiff_ssnd_floats(const std::string& file) {
    // Chunks start at byte 12, after "FORM", its size and the form type. Each chunk has an 8-byte
    // header: a four-letter id, then a big-endian size.
    const uint8_t* b = (const uint8_t*)file.data();
    for (size_t p = 12; p + 8 <= file.size();) {
        uint32_t size = kbytes_get_be32(b + p + 4);
        // An SSND body opens with an 8-byte offset and block size. So the values start at p + 16
        // and span size - 8 bytes.
        if (file.compare(p, 4, "SSND") == 0) {
            std::string v = file.substr(p + 16, size - 8);
            // Reverses each group of four bytes. This turns big-endian floats into little-endian
            // ones, for example 3F 80 00 00 into 00 00 80 3F.
            for (size_t i = 0; i + 4 <= v.size(); i += 4) std::swap(v[i], v[i + 3]), std::swap(v[i + 1], v[i + 2]);
            return v;
        }
        // Chunks are padded to an even length. A size of 3 therefore advances 8 + 3 + 1 = 12
        // bytes.
        p += 8 + size + (size & 1);
    }
    // With no SSND the result is empty, which cannot equal a real decode, so the row fails.
    return "";
}

// Each file is read through a handle, checked for kind, bits, channels, rate and frame count, and
// compared byte for byte with a reference decode. The 24-bit files are expected back as 32-bit
// values that match sox's floating-point decode.
TEST(sampler_read_aiff, values_match_sox_and_the_files) {
    struct row {
        const char* file;
        int bits, channels, rate;
        uint64_t frames;
        const char* ref;  // sox encoding, "int32" (sox_int32_as_float) or "fl32" (the SSND floats)
    } rows[] = {
        {"aiff/kick8b.aiff", 8, 1, 22050, 4484, "-e signed -b 8"},
        {"aiff/kick.aif", 16, 1, 22050, 4484, "-e signed -b 16"},
        {"aiff/kick32b.aiff", 32, 1, 22050, 4484, "int32"},
        {"aiff/padded24b.aif", 32, 1, 48000, 22913, "-e floating-point -b 32"},
        {"aiff/gen_stereo_24bit.aiff", 32, 2, 44100, 11025, "-e floating-point -b 32"},
        {"aiff/gen_aifc_none_16bit_stereo.aifc", 16, 2, 22050, 5512, "-e signed -b 16"},
        {"aiff/gen_aifc_fl32_mono.aifc", 32, 1, 48000, 12000, "fl32"},
    };
    // SCOPED_TRACE tags every failure with the row's file name.
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        std::string path = test_data_path(r.file);
        sampler_file sf;
        ASSERT_EQ(read_content(path, 5, &sf), 0);
        const sampler_file_sample& s = sf.sample;
        EXPECT_EQ(sf.kind, SAMPLER_FILE_SAMPLE);
        EXPECT_EQ(s.bits, r.bits);
        EXPECT_EQ(s.channels, r.channels);
        EXPECT_EQ(s.rate, r.rate);
        EXPECT_EQ(sampler_file_sample_frames(&s), r.frames);
        // Picks the reference by the row's ref field: sox_int32_as_float for "int32", this file's
        // own SSND walk for "fl32", and otherwise sox_raw with the row's encoding options.
        std::string want = !strcmp(r.ref, "int32")  ? sox_int32_as_float(path)
                           : !strcmp(r.ref, "fl32") ? aiff_ssnd_floats(test_read_file(path))
                                                    : sox_raw(path, r.ref);
        EXPECT_TRUE(bytes_of(s.data, s.size) == want) << "values differ from the reference decode";
        sampler_file_free(&sf);
    }
    sampler_file sf;
    // A second check that does not depend on sox: the first 14 values of kick.aif against fixed
    // numbers. memcmp covers 28 bytes.
    ASSERT_EQ(read_content(test_data_path("aiff/kick.aif"), 0, &sf), 0);
    const int16_t first[] = {76, 76, 75, 75, 72, 71, 72, 69, 70, 68, 65, 73, 529, 1425};
    EXPECT_EQ(memcmp(sf.sample.data, first, sizeof(first)), 0);
    sampler_file_free(&sf);
}

// A FORM file of the given type and chunks (id + size field + body as given).
static std::string form(const char* type, const std::vector<std::string>& chunks) {
    // The FORM size covers the form type and every chunk. For example, "AIFF" plus one COMM chunk
    // of 8 + 18 bytes gives a size of 30.
    std::string body = type;
    for (const std::string& c : chunks) body += c;
    return "FORM" + be32((uint32_t)body.size()) + body;
}
// The size field is taken as given, not from body.size(). This lets rows claim sizes the bytes do
// not have, such as an SSND of 0xFFFFFFF0 holding 14 bytes.
static std::string aiff_chunk(const char* id, uint32_t size, const std::string& body) {
    return std::string(id) + be32(size) + body;
}
// COMM body: channels, frames, bits, 44100 Hz as an 80-bit extended number.
static std::string comm(int channels, int bits) {
    // Builds an 18-byte COMM body: 2 bytes of channels, a frame count of 0, 2 bytes of bits and
    // the 10-byte rate. The rows write this body under a size field of 18.
    return be16((uint16_t)channels) + be32(0) + be16((uint16_t)bits) + std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10);
}

TEST(sampler_read_aiff, malformed_and_unsupported_files_are_refused_or_read_within_bounds) {
    // c16 is a well-formed mono 16-bit COMM chunk, shared by the rows that break something else.
    std::string c16 = aiff_chunk("COMM", 18, comm(1, 16));
    // Result 1 means refused; 0 means read, with the frames expected. For example, the near-4 GB
    // SSND holds 8 header bytes plus 6 data bytes, giving 3 mono 16-bit frames cut to the file.
    // After a 3-byte comment padded to 4, an SSND of 12 bytes keeps 4 bytes, which is 2 frames.
    struct row {
        const char* what;
        std::string file;
        int result;
        uint64_t frames;
    } rows[] = {
        {"SSND shorter than 8 bytes", form("AIFF", {c16, aiff_chunk("SSND", 4, "abcd")}), 1, 0},
        {"zero channels", form("AIFF", {aiff_chunk("COMM", 18, comm(0, 16)), aiff_chunk("SSND", 12, std::string(12, 0))}), 1, 0},
        {"three channels", form("AIFF", {aiff_chunk("COMM", 18, comm(3, 16)), aiff_chunk("SSND", 14, std::string(14, 0))}), 1, 0},
        {"12 bits", form("AIFF", {aiff_chunk("COMM", 18, comm(1, 12)), aiff_chunk("SSND", 12, std::string(12, 0))}), 1, 0},
        {"COMM cut short", form("AIFF", {aiff_chunk("COMM", 6, std::string(6, 0))}), 1, 0},
        {"AIFC COMM without compression", form("AIFC", {aiff_chunk("COMM", 18, comm(1, 16))}), 1, 0},
        {"sowt compression", form("AIFC", {aiff_chunk("COMM", 22, comm(2, 16) + "sowt")}), 1, 0},
        {"SSND size near 4 GB", form("AIFF", {c16, aiff_chunk("SSND", 0xFFFFFFF0, std::string(8, 0) + "abcdef")}), 0, 3},
        {"chunk size beyond the file before SSND", form("AIFF", {c16, aiff_chunk("NAME", 0x7FFFFFFF, "x")}), 1, 0},
        {"FORM of 4 bytes", "FORM" + be32(4) + "AIFF" + c16, 1, 0},
        {"unknown form type", form("8SVX", {c16}), 1, 0},
        {"odd comment before SSND", form("AIFF", {c16, aiff_chunk("COMT", 3, std::string("abc\0", 4)), aiff_chunk("SSND", 12, std::string(12, 0))}), 0, 2},
        {"AIFC name of odd length",
         form("AIFC", {aiff_chunk("COMM", 25, comm(1, 16) + "NONE" + std::string("\2ab\0", 4)), aiff_chunk("SSND", 12, std::string(12, 0))}), 0, 2},
        {"AIFC name of even length",
         form("AIFC", {aiff_chunk("COMM", 26, comm(1, 16) + "NONE" + "\3abc"), aiff_chunk("SSND", 12, std::string(12, 0))}), 0, 2},
        {"cut inside the FORM header", std::string("FORM\0\0", 6), 1, 0},
    };
    // Every row overwrites the same bad.aiff in a fresh folder.
    std::string dir = test_make_dir("malformed_aiff");
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string path = dir + "/bad.aiff";
        ASSERT_TRUE(test_write_file(path, r.file));
        sampler_file sf;
        // The read goes through a handle, so only the built-in reader meets these files.
        EXPECT_EQ(read_content(path, 0, &sf), r.result);
        if (r.result == 0) {
            EXPECT_EQ(sampler_file_sample_frames(&sf.sample), r.frames);
        }
        // Freed whether or not the read succeeded; a refused read leaves nothing to release.
        sampler_file_free(&sf);
    }
    // Checked once after the loop: the sowt row's refusal must log its compression name.
    EXPECT_NE(test_log_text().find("Compression sowt not supported."), std::string::npos);
}

// [SECTION] XI

// One sample of an XI file built here: its header fields and its plain values.
struct xi_sample {
    // Type bits as these tests use them: the low bits pick the loop (1 forward, 2 ping-pong), type
    // & 0x30 == 0x10 marks 16-bit, and 0x40 marks stereo.
    uint8_t type;
    std::string values;  // plain bytes (16-bit values little-endian)
    uint32_t loop_start, loop_len;  // bytes
};

// Delta codes bytes or 16-bit words, as XI files store them.
static std::string delta_code(const std::string& v, bool words) {
    // The first byte or word is kept as it is. Each later one becomes its difference from the one
    // before, so a reader rebuilds the values by running sums.
    std::string out = v;
    if (!words) {
        // Differences wrap modulo 256. For example, bytes 10, 15, 12 become 10, 5, 0xFD (-3).
        for (size_t i = out.size(); i-- > 1;) out[i] = (char)(uint8_t)(v[i] - v[i - 1]);
        return out;
    }
    // Words are pairs of bytes read in host order, with differences wrapping modulo 65536. An odd
    // trailing byte is copied unchanged.
    for (size_t i = out.size() / 2; i-- > 1;) {
        uint16_t a, b;
        memcpy(&a, v.data() + i * 2, 2);
        memcpy(&b, v.data() + i * 2 - 2, 2);
        uint16_t d = (uint16_t)(a - b);
        memcpy(&out[i * 2], &d, 2);
    }
    return out;
}

// An XI file: name, "PP" variant with finetune -5 and relative note 7 in its extension
// bytes, keymap (note n -> n % 3), and the samples; count_field overrides the sample count.
static std::string make_xi(const char* name, bool pp, const std::vector<xi_sample>& samples,
                           int count_field = -1) {
    // Header layout: 21 bytes of signature, 22 of name, 0x1A, 20 of tracker name and 2 of version,
    // so the 208-byte body starts at byte 66. The 22 extension bytes and the 2-byte count then
    // bring the first 40-byte sample header to byte 298.
    std::string f = "Extended Instrument: ";
    std::string n(22, '\0');
    // Names longer than 22 bytes are cut; shorter ones are padded with zeros and need no
    // terminator.
    memcpy(&n[0], name, std::min<size_t>(strlen(name), 22));
    f += n + "\x1A" + std::string("test tracker        ", 20) + (pp ? "PP" : "\x02\x01");
    std::string body(208, '\0');
    // The first 96 body bytes are the keymap. Note n maps to sample n % 3, which the module test
    // checks.
    for (int i = 0; i < 96; i++) body[i] = (char)(i % 3);
    body[96] = 0, body[98] = 64;  // a volume envelope point (0, 64): instrument byte 132
    body[192] = 1;                // one volume point: instrument byte 228
    body[200] = 1;                // volume envelope on: instrument byte 236
    f += body;
    std::string ext(22, '\0');
    // Only the "PP" variant sets extension bytes 1 and 3. The ordinary variant leaves them zero
    // and reads back finetune 0 and relative note 0.
    if (pp) ext[1] = (char)-5, ext[3] = 7;
    f += ext;
    // count_field can declare more samples than are present, such as 129 or 65535, while only the
    // given samples' bytes follow.
    uint16_t count = (uint16_t)(count_field >= 0 ? count_field : (int)samples.size());
    // Written as the two bytes of a uint16 in host order.
    f += std::string((const char*)&count, 2);
    for (const xi_sample& s : samples) {
        // Per sample: length, loop start and loop length in bytes, then six bytes: 33, -3, the
        // type, 100, 2, 0. The module test reads -3 and 2 back as finetune and relative note, but
        // the volume as 64. A 22-byte name of 'S' fills the header to 40 bytes.
        std::string h = le32((uint32_t)s.values.size()) + le32(s.loop_start) + le32(s.loop_len);
        h += std::string{(char)33, (char)-3, (char)s.type, (char)100, (char)2, 0};
        h += std::string(22, 'S');
        f += h;
    }
    // All sample headers come first, then all the data. Each sample is delta coded as words when
    // its type marks 16-bit, and as bytes otherwise.
    for (const xi_sample& s : samples) f += delta_code(s.values, (s.type & 0x30) == 0x10);
    return f;
}

// i * 37 - 100 wraps through int8: 0 gives -100, 1 gives -63, 4 gives 48 and 7 gives 159, which
// stores as -97. The deltas therefore cover both signs.
static std::string ramp8(int n) {
    std::string v;
    for (int i = 0; i < n; i++) v += (char)(int8_t)(i * 37 - 100);
    return v;
}
// Two bytes per value, so sine16(200) is 400 bytes, or 200 frames of 16-bit mono.
static std::string sine16(int n) {
    std::string v;
    for (int i = 0; i < n; i++) {
        int16_t s = (int16_t)lrint(30000 * sin(i * 0.3));
        v += std::string((const char*)&s, 2);
    }
    return v;
}

TEST(sampler_read_xi, samples_are_delta_decoded_and_the_extension_bytes_read) {
    std::string dir = test_make_dir("xi_made");
    // The stereo rows check that the reader undoes one delta stream running over both channels'
    // data, not one stream per channel.
    std::vector<xi_sample> samples = {
        {0x01, ramp8(300), 10, 20},           // 8-bit forward loop
        {0x12, sine16(200), 40, 80},          // 16-bit ping-pong
        {0x40, ramp8(2000), 0, 0},            // 8-bit stereo: one delta stream over both channels
        {0x50, sine16(64), 0, 0},             // 16-bit stereo
    };
    // The same samples are read from both header variants; only finetune and relative note must
    // differ.
    for (bool pp : {true, false}) {
        SCOPED_TRACE(pp ? "PP variant" : "ordinary XI");
        std::string path = dir + "/made.xi";
        ASSERT_TRUE(test_write_file(path, make_xi("Made here", pp, samples)));
        sampler_file sf;
        ASSERT_EQ(read_content(path, -1, &sf), 0);
        EXPECT_EQ(sf.kind, SAMPLER_FILE_INSTRUMENT);
        EXPECT_STREQ(sf.name, "Made here");
        EXPECT_EQ(sf.finetune, pp ? -5 : 0);
        EXPECT_EQ(sf.relnote, pp ? 7 : 0);
        ASSERT_EQ(sf.samples_num, samples.size());
        for (size_t j = 0; j < samples.size(); j++) {
            SCOPED_TRACE(j);
            // Each sample's data must equal the plain values, so delta decoding must be undone for
            // bytes and words, stereo included.
            EXPECT_TRUE(bytes_of(sf.data[j], samples[j].values.size()) == samples[j].values);
        }
        sampler_file_free(&sf);
    }
}

TEST(sampler_read_xi, real_files_read_their_headers_and_all_their_data) {
    struct row {
        const char* file;
        const char* name;
        int samples;
    } rows[] = {
        {"xi/SampleChange_ins02.xi", "", 1},
        {"xi/bidi_sync_ins02.xi", "                      ", 1},
        {"xi/ft2_note_range_ins01.xi", "Notes >A#9, <B--1 act", 3},
        {"xi/ft2_instrument_fade_update_ins01.xi", "Full loop 200h fade", 2},
        {"xi/PanSustainRelease_ins01.xi", "", 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        // The whole file is kept, so the reader's copies can be compared with the regions they
        // came from.
        std::string file = test_read_file(test_data_path(r.file));
        sampler_file sf;
        ASSERT_EQ(read_content(test_data_path(r.file), -1, &sf), 0);
        EXPECT_STREQ(sf.name, r.name);
        ASSERT_EQ(sf.samples_num, r.samples);
        // sf.xi must hold the 208 body bytes from offset 66 unchanged.
        EXPECT_EQ(memcmp(sf.xi, file.data() + 66, 208), 0);
        uint64_t total = 0;
        for (int j = 0; j < r.samples; j++) {
            // Each 40-byte sample header is kept exactly, starting at byte 298 + 40 * j.
            EXPECT_EQ(memcmp(sf.headers[j], file.data() + 298 + 40 * j, 40), 0);
            // The header's first four bytes are the length in bytes. A zero length must leave the
            // data pointer null, and any other length must give data.
            uint32_t len = kbytes_get_le32(sf.headers[j]);
            EXPECT_EQ(sf.data[j] != nullptr, len != 0);
            total += len;
        }
        // Header bytes plus every length equal the file size, so all data bytes were taken and
        // none were skipped.
        EXPECT_EQ(298 + 40ull * r.samples + total, file.size()) << "every byte of sample data was taken";
        sampler_file_free(&sf);
    }
}

TEST(sampler_read_xi, malformed_files_are_refused_or_cut_to_the_file) {
    std::vector<xi_sample> one = {{0x01, ramp8(100), 10, 20}};
    // whole is 298 + 40 + 100 = 438 bytes: one 100-byte sample with a loop from byte 10 of 20
    // bytes.
    std::string whole = make_xi("cut", false, one);
    std::string huge_len = whole;
    // The length field says about 4 GB, but only 100 data bytes follow, so 100 must be kept.
    huge_len.replace(298, 4, le32(0xFFFFFFF0));
    // Rows: counts over 128 are refused, and so are files cut inside the 298-byte header or the
    // first sample header (310 is 12 bytes into it). Data cut by 30 bytes keeps 70. Replacing byte
    // 9 of the signature is refused, and so is a valid XI aimed at slot 3.
    struct row {
        const char* what;
        std::string file;
        int slot;
        int result;
        uint32_t len;  // bytes kept of sample 0
    } rows[] = {
        {"129 samples", make_xi("many", false, one, 129), -1, 1, 0},
        {"65535 samples", make_xi("many", false, one, 65535), -1, 1, 0},
        {"header cut at 100 bytes", whole.substr(0, 100), -1, 1, 0},
        {"sample headers cut", whole.substr(0, 310), -1, 1, 0},
        {"sample data cut", whole.substr(0, whole.size() - 30), -1, 0, 70},
        {"length near 4 GB", huge_len, -1, 0, 100},
        {"not 'I' at byte 9", "Ext" + whole.substr(3, 6) + "X" + whole.substr(10), -1, 1, 0},
        {"XI into one slot", whole, 3, 1, 0},
    };
    std::string dir = test_make_dir("malformed_xi");
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string path = dir + "/bad.xi";
        ASSERT_TRUE(test_write_file(path, r.file));
        sampler_file sf;
        EXPECT_EQ(read_content(path, r.slot, &sf), r.result);
        if (r.result == 0) {
            // Both the header's length field and the block's allocated size must equal the bytes
            // kept, so the header and data agree after cutting.
            EXPECT_EQ(kbytes_get_le32(sf.headers[0]), r.len);
            EXPECT_EQ(kmem_get_size(sf.data[0]), r.len);
        }
        sampler_file_free(&sf);
    }
    // The slot-3 row must be refused with this message, not for another reason.
    EXPECT_NE(test_log_text().find("XI instrument can be loaded into the whole Sampler only (slot -1)"),
              std::string::npos);
}

// [SECTION] External converter

// A FLAC file made by sox in the test's folder.
static std::string make_flac(const char* name, const char* synth) {
    // The FLAC file is written to the current folder, from sox's null input (-n) with a synth at
    // 22050 Hz, stereo, 16-bit; sox's errors are discarded.
    std::string path = std::filesystem::current_path().string() + "/" + name;
    std::string cmd = std::string("sox -n -r 22050 -c 2 -b 16 '") + path + "' synth " + synth + " 2>/dev/null";
    // An empty result means sox failed. Callers assert on it, so a missing sox fails the test at
    // once.
    return std::system(cmd.c_str()) == 0 ? path : "";
}

// PATH for one scope.
struct path_env {
    // An unset PATH is saved as "", so the destructor restores it as empty, not unset.
    std::string old;
    explicit path_env(const std::string& value) : old(getenv("PATH") ? getenv("PATH") : "") {
        setenv("PATH", value.c_str(), 1);
    }
    // Restores PATH when the scope ends, including when an assertion returns early.
    ~path_env() { setenv("PATH", old.c_str(), 1); }
};

TEST(sampler_converter, converts_what_it_cannot_read_itself_and_probes_once) {
    // converter_state is global. Resetting it makes this test's first conversion probe for ffmpeg.
    converter_state = CONVERTER_UNPROBED;
    std::string flac = make_flac("tone.flac", "0.1 sine 440 sine 660");
    ASSERT_FALSE(flac.empty());
    // Counts earlier probe messages, so the check below sees only this test's probes.
    int found_before = test_count_of(test_log_text(), "FFMPEG found");
    struct row {
        std::string path;
        int channels;
        const char* name;
    } rows[] = {
        {flac, 2, "tone.flac"},
        {test_data_path("aiff/sowt.aif"), 2, "sowt.aif"},  // AIFF-C compression no reader here knows
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        sampler_file sf;
        // A path with handle 0 into slot 2: the readers refuse both files, so the converter must
        // produce them.
        ASSERT_EQ(sampler_read_file(r.path.c_str(), 0, 2, &sf), 0);
        EXPECT_EQ(sf.kind, SAMPLER_FILE_SAMPLE);
        EXPECT_STREQ(sf.name, r.name);
        EXPECT_EQ(sf.sample.bits, 16);
        EXPECT_EQ(sf.sample.channels, r.channels);
        // Converted data must equal sox's signed 16-bit decode of the same file.
        EXPECT_TRUE(bytes_of(sf.sample.data, sf.sample.size) == sox_raw(r.path, "-e signed -b 16"));
        sampler_file_free(&sf);
    }
    // Two conversions, one new "FFMPEG found": the probe result from the first file is reused for
    // the second.
    EXPECT_EQ(converter_state, CONVERTER_FFMPEG);
    EXPECT_EQ(test_count_of(test_log_text(), "FFMPEG found"), found_before + 1) << "probed once";
    // test_scratch_files lists leftover files named after brenix_temp. Empty means each conversion
    // removed its own output.
    EXPECT_TRUE(test_scratch_files("brenix_temp").empty()) << "the temporary file is removed";
}

// Regression: every conversion went through one fixed "3:/" name, so two at once (two
// programs, or two threads) removed and overwrote each other's output and read the other's.
TEST(sampler_converter, two_conversions_at_once_each_read_their_own_file) {
    converter_state = CONVERTER_UNPROBED;
    const char* synths[] = {"0.2 sine 440", "0.3 square 220"};
    std::string flac[2], alone[2];
    // Each file is first converted on its own. These bytes are what every threaded read of the
    // same file must give.
    for (int i = 0; i < 2; i++) {
        flac[i] = make_flac(("together" + std::to_string(i) + ".flac").c_str(), synths[i]);
        ASSERT_FALSE(flac[i].empty());
        sampler_file sf;
        ASSERT_EQ(sampler_read_file(flac[i].c_str(), 0, 0, &sf), 0);
        alone[i] = bytes_of(sf.sample.data, sf.sample.size);
        sampler_file_free(&sf);
    }
    // The two tones must decode differently, or a read of the other thread's output would go
    // unseen.
    ASSERT_NE(alone[0], alone[1]);
    int differ[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++) {
        // Each thread reads its own file three times and counts failed reads and wrong bytes.
        // Every thread writes only its own differ slot, so nothing is shared while the threads
        // run.
        threads.emplace_back([&, i] {
            for (int r = 0; r < 3; r++) {
                sampler_file sf;
                bool read = sampler_read_file(flac[i].c_str(), 0, 0, &sf) == 0;
                differ[i] += !read || bytes_of(sf.sample.data, sf.sample.size) != alone[i];
                // Only a successful read owns data to free.
                if (read) sampler_file_free(&sf);
            }
        });
    }
    // Joined before differ is read, so both counts are final.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(differ[0], 0);
    EXPECT_EQ(differ[1], 0);
    EXPECT_TRUE(test_scratch_files("brenix_temp").empty()) << "every temporary file is removed";
}

TEST(sampler_converter, without_a_converter_on_path_unknown_files_fail_without_probing_again) {
    // The FLAC file is made before PATH changes, while sox can still be found.
    std::string flac = make_flac("tone2.flac", "0.05 sine 300");
    ASSERT_FALSE(flac.empty());
    converter_state = CONVERTER_UNPROBED;
    sampler_file sf;
    {
        // PATH is a new empty folder, so no converter is found. The probe records CONVERTER_NONE
        // and the read returns 1.
        path_env empty(test_make_dir("empty_path"));
        EXPECT_EQ(sampler_read_file(flac.c_str(), 0, 0, &sf), 1);
        EXPECT_EQ(converter_state, CONVERTER_NONE);
    }
    // PATH is restored here, but converter_state stays CONVERTER_NONE, so no probe is made and the
    // file still fails.
    EXPECT_EQ(sampler_read_file(flac.c_str(), 0, 0, &sf), 1) << "ffmpeg is back on PATH but not looked for";
    EXPECT_EQ(sf.sample.data, nullptr);
    // Reset so that later tests probe again.
    converter_state = CONVERTER_UNPROBED;
}

// A link planted at the old fixed temporary name is neither written through nor, being
// another program's, removed.
TEST(sampler_converter, a_link_planted_at_the_temporary_name_is_not_written_through) {
    std::string flac = make_flac("tone3.flac", "0.05 sine 500");
    ASSERT_FALSE(flac.empty());
    // A file whose content must survive the conversion.
    std::string victim = std::filesystem::current_path().string() + "/victim.txt";
    ASSERT_TRUE(test_write_file(victim, "keep me"));
    // Anything already at the name is removed first; symlink fails if the name exists.
    unlink("/tmp/brenix_temp.wav");
    ASSERT_EQ(symlink(victim.c_str(), "/tmp/brenix_temp.wav"), 0);
    sampler_file sf;
    // The conversion must still succeed with the link in place, so its output goes to some other
    // name.
    EXPECT_EQ(sampler_read_file(flac.c_str(), 0, 0, &sf), 0);
    EXPECT_GT(sampler_file_sample_frames(&sf.sample), 0u);
    sampler_file_free(&sf);
    // The target still reads "keep me", so nothing was written through the link.
    EXPECT_EQ(test_read_file(victim), "keep me");
    struct stat st;
    // lstat looks at the link itself, not its target: the link must still be there.
    EXPECT_EQ(lstat("/tmp/brenix_temp.wav", &st), 0) << "another program's file stays";
    EXPECT_TRUE(test_scratch_files("brenix_temp").empty()) << "nothing of ours is left";
    unlink("/tmp/brenix_temp.wav");
}

TEST(sampler_converter, a_converter_that_hangs_is_stopped_at_the_time_limit) {
    // A stand-in "ffmpeg" that answers the probe and then never finishes a conversion.
    std::string dir = test_make_dir("hanging_converter");
    // The script answers "-version" with success, so the probe finds it. Any other call runs sleep
    // 30, which outlasts the limit.
    ASSERT_TRUE(test_write_file(dir + "/ffmpeg", "#!/bin/sh\n[ \"$1\" = -version ] && exit 0\nexec sleep 30\n"));
    // Made executable, so the PATH lookup can run it.
    chmod((dir + "/ffmpeg").c_str(), 0755);
    std::string flac = make_flac("tone4.flac", "0.05 sine 200");
    ASSERT_FALSE(flac.empty());
    converter_state = CONVERTER_UNPROBED;
    // The limit is lowered to one second for this test and restored at the end.
    int old_limit = sampler_converter_seconds;
    sampler_converter_seconds = 1;
    sampler_file sf;
    uint32_t start = ktime_get_ms();
    {
        // The script's folder goes first in PATH, so it is found before any real ffmpeg. The old
        // PATH follows, so sh and sleep are still found.
        path_env hanging(dir + ":" + (getenv("PATH") ? getenv("PATH") : ""));
        EXPECT_EQ(sampler_read_file(flac.c_str(), 0, 0, &sf), 1);
    }
    uint32_t took = ktime_get_ms() - start;
    // At least 1000 ms means the limit was waited out; under 5000 ms means the 30-second sleep was
    // stopped, not waited for.
    EXPECT_GE(took, 1000u);
    EXPECT_LT(took, 5000u);
    EXPECT_NE(test_log_text().find("ffmpeg did not finish in 1 s and was stopped"), std::string::npos);
    sampler_converter_seconds = old_limit;
    converter_state = CONVERTER_UNPROBED;
}

// [SECTION] JPEG pictures and raw data

// A picture made by cjpeg from a PPM of w x h pixels of one grey level.
static std::string make_jpeg(const char* name, int w, int h, int level) {
    std::string dir = std::filesystem::current_path().string();
    // A binary PPM (P6): the header, then w * h * 3 bytes, all of one grey level.
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    ppm += std::string((size_t)w * h * 3, (char)level);
    if (!test_write_file(dir + "/pic.ppm", ppm)) return "";
    std::string out = dir + "/" + name;
    // cjpeg writes the JPEG at quality 100 to standard output, which the shell sends to out.
    std::string cmd = "cjpeg -quality 100 '" + dir + "/pic.ppm' > '" + out + "'";
    return std::system(cmd.c_str()) == 0 ? out : "";
}

TEST(sampler_read_jpeg, pixels_become_signed_bytes_of_their_mean) {
    // Expected value = mean - 127, capped at 127: 255 gives 128, capped to 127; 0 gives -127; 128
    // gives 1.
    struct row {
        int level;
        int8_t value;
    } rows[] = {{255, 127}, {0, -127}, {128, 1}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.level);
        // 100 x 50 pixels give 5000 frames of 8-bit mono at 44100 Hz.
        std::string path = make_jpeg("grey.jpg", 100, 50, r.level);
        ASSERT_FALSE(path.empty());
        sampler_file sf;
        ASSERT_EQ(sampler_read_jpeg(path.c_str(), &sf), 0);
        EXPECT_EQ(sf.sample.bits, 8);
        EXPECT_EQ(sf.sample.channels, 1);
        EXPECT_EQ(sf.sample.rate, 44100);
        ASSERT_EQ(sampler_file_sample_frames(&sf.sample), 5000u);
        // Frame 2500 is a pixel well inside the picture.
        EXPECT_EQ(((int8_t*)sf.sample.data)[2500], r.value);
        // The name is the full path as given.
        EXPECT_STREQ(sf.name, path.c_str());
        sampler_file_free(&sf);
    }
    // A real photo against djpeg's decode of the same file.
    std::string photo = test_data_path("jpeg/testorig.jpg");
    std::string ppm = std::filesystem::current_path().string() + "/photo.ppm";
    // djpeg decodes the same photo to PPM, the reference for every pixel.
    ASSERT_EQ(std::system(("djpeg -ppm '" + photo + "' > '" + ppm + "'").c_str()), 0);
    std::string pixels = test_read_file(ppm);
    // Keeps the last 227 * 149 * 3 bytes, which drops the PPM header whatever its length; 227 x
    // 149 is the photo size asserted next.
    pixels = pixels.substr(pixels.size() - 227 * 149 * 3);
    sampler_file sf;
    ASSERT_EQ(sampler_read_jpeg(photo.c_str(), &sf), 0);
    ASSERT_EQ(sf.sample.size, 227u * 149u);
    int wrong = 0;
    for (size_t i = 0; i < sf.sample.size; i++) {
        const uint8_t* p = (const uint8_t*)pixels.data() + i * 3;
        // Integer mean of R, G and B, minus 127, capped at 127. For example, (200 + 100 + 50) / 3
        // = 116, so the value is -11.
        int v = std::min((p[0] + p[1] + p[2]) / 3 - 127, 127);
        wrong += ((int8_t*)sf.sample.data)[i] != v;
    }
    EXPECT_EQ(wrong, 0);
    sampler_file_free(&sf);
    // A 12-bit JPEG is refused with -1 and leaves no data.
    EXPECT_EQ(sampler_read_jpeg(test_data_path("jpeg/monkey12.jpg").c_str(), &sf), -1) << "12-bit JPEG";
    EXPECT_EQ(sf.sample.data, nullptr);
}

TEST(sampler_read_raw, the_whole_file_becomes_the_sample) {
    std::string dir = test_make_dir("raw");
    // 1001 bytes: 0, then 0x80 throughout. The odd size shows frames rounding down: 16-bit mono
    // gives 500, 8-bit stereo 500 and 32-bit 250, while all 1001 bytes are kept.
    std::string bytes(1001, '\x80');
    bytes[0] = 0;
    ASSERT_TRUE(test_write_file(dir + "/data.bin", bytes));
    ASSERT_TRUE(test_write_file(dir + "/empty.bin", ""));
    // bits -8 means unsigned 8-bit: byte 0 reads as -128 and 0x80 as 0. The other formats keep the
    // bytes as they are.
    struct row {
        int bits, channels;
        uint64_t frames;
        int8_t first, second;
    } rows[] = {
        {16, 1, 500, 0, (int8_t)0x80},
        {8, 2, 500, 0, (int8_t)0x80},
        {-8, 1, 1001, -128, 0},  // unsigned: 0x80 is the middle
        {32, 1, 250, 0, (int8_t)0x80},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.bits);
        sampler_file sf;
        ASSERT_EQ(sampler_read_raw((dir + "/data.bin").c_str(), r.bits, r.channels, 12345, &sf), 0);
        EXPECT_EQ(sf.sample.size, 1001u);
        EXPECT_EQ(sampler_file_sample_frames(&sf.sample), r.frames);
        EXPECT_EQ(sf.sample.rate, 12345);
        EXPECT_EQ(((int8_t*)sf.sample.data)[0], r.first);
        EXPECT_EQ(((int8_t*)sf.sample.data)[1], r.second);
        sampler_file_free(&sf);
    }
    sampler_file sf;
    // A missing file and an empty one both answer SAMPLER_RAW_EMPTY; a folder answers
    // SAMPLER_RAW_UNREADABLE.
    EXPECT_EQ(sampler_read_raw((dir + "/empty.bin").c_str(), 8, 1, 44100, &sf), SAMPLER_RAW_EMPTY);
    EXPECT_EQ(sampler_read_raw((dir + "/missing.bin").c_str(), 8, 1, 44100, &sf), SAMPLER_RAW_EMPTY);
    EXPECT_EQ(sampler_read_raw(dir.c_str(), 8, 1, 44100, &sf), SAMPLER_RAW_UNREADABLE) << "a folder";
}

// [SECTION] Loading into a Sampler module

class sampler_module_test : public sampler_net_test {
protected:
    // sampler_net_test provides the module index m, the net and the folder dir used below.
    sampler_module_test() : sampler_net_test("module_files") {}
    sampler_instrument* instrument() { return sampler_get_instrument(m, net); }
    sampler_sample_header* header(int slot) { return sampler_get_sample_header(m, (uint32_t)slot, net); }
    // A slot's data chunk, with its size taken from kmem_get_size. A slot with no chunk gives "".
    std::string slot_data(int slot) {
        void* d = msynth_get_chunk((uint32_t)m, sampler_data_chunk((uint32_t)slot), net);
        return d ? bytes_of(d, kmem_get_size(d)) : "";
    }
    uint32_t slot_flags(int slot) {
        // Stays 0 when the slot has no chunk to report on.
        uint32_t flags = 0;
        msynth_get_chunk_info((uint32_t)m, sampler_data_chunk((uint32_t)slot), net, nullptr, &flags, nullptr);
        return flags;
    }
    int32_t slot_rate(int slot) {
        // Stays -1 when the slot has no chunk to report on.
        int32_t freq = -1;
        msynth_get_chunk_info((uint32_t)m, sampler_data_chunk((uint32_t)slot), net, nullptr, nullptr, &freq);
        return freq;
    }
    std::string write(const char* name, const std::string& bytes) {
        std::string path = dir + "/" + name;
        EXPECT_TRUE(test_write_file(path, bytes));
        return path;
    }
    // The name field holds up to 22 bytes with no terminator, so strnlen bounds it.
    std::string name() { return std::string(instrument()->name, strnlen(instrument()->name, 22)); }
};

TEST_F(sampler_module_test, an_xi_instrument_replaces_the_whole_instrument) {
    // A sample goes into slot 7 first, to show that the XI load clears it.
    ASSERT_EQ(sampler_load(test_data_path("wav/blip8.wav").c_str(), 0, m, net, 7, 0), 0);
    std::vector<xi_sample> samples = {
        {0x01, ramp8(300), 10, 20},
        {0x12, sine16(200), 40, 80},
        {0x40, ramp8(2000), 0, 0},
        {0x50, sine16(64), 0, 0},
    };
    std::string path = write("made.xi", make_xi("XI made here", true, samples));
    // Slot -1 replaces the whole instrument.
    ASSERT_EQ(sampler_load(path.c_str(), 0, m, net, -1, 0), 0);
    EXPECT_EQ(name(), "XI made here");
    EXPECT_EQ(instrument()->samples_num, 4);
    EXPECT_EQ(instrument()->volume, 64);
    EXPECT_EQ(instrument()->finetune, -5);
    EXPECT_EQ(instrument()->relative_note, 7);
    // The keymap has 128 entries. Notes 0 to 95 come from the file (n % 3); notes 96 to 127 repeat
    // note 95's sample, which is 95 % 3 = 2.
    for (int n = 0; n < 128; n++) EXPECT_EQ(instrument()->keymap[n], n < 96 ? n % 3 : 95 % 3) << n;
    // The first envelope chunk must hold the file's single volume point and have its on flag set.
    sampler_envelope* vol = (sampler_envelope*)msynth_get_chunk((uint32_t)m, SAMPLER_CHUNK_ENVELOPES, net);
    ASSERT_NE(vol, nullptr);
    EXPECT_EQ(vol->points_num, 1);
    EXPECT_EQ(vol->flags & SAMPLER_ENV_FLAG_ON, SAMPLER_ENV_FLAG_ON);
    // Lengths and loops are in frames. 300 8-bit bytes give 300 frames. 400 bytes of 16-bit give
    // 200 frames, with the loop's 40 and 80 bytes becoming 20 and 40. 2000 bytes of 8-bit stereo
    // give 1000, and 128 bytes of 16-bit stereo give 32.
    struct want {
        uint32_t length, loop_start, loop_len, flags;
    } wants[] = {{300, 10, 20, 1}, {200, 20, 40, 2}, {1000, 0, 0, 9}, {32, 0, 0, 10}};
    for (int j = 0; j < 4; j++) {
        SCOPED_TRACE(j);
        ASSERT_NE(header(j), nullptr);
        EXPECT_EQ(header(j)->length, wants[j].length);
        EXPECT_EQ(header(j)->loop_start, wants[j].loop_start);
        EXPECT_EQ(header(j)->loop_len, wants[j].loop_len);
        EXPECT_EQ(header(j)->volume, 64) << "whatever the file says";
        EXPECT_EQ(header(j)->finetune, -3);
        EXPECT_EQ(header(j)->relative_note, 2);
        EXPECT_EQ(slot_flags(j), wants[j].flags);
        EXPECT_EQ(slot_rate(j), 44100);
        // Slot data holds the plain, delta-decoded values.
        EXPECT_TRUE(slot_data(j) == samples[j].values);
    }
    // Slot 7, loaded earlier, is gone with the instrument it belonged to.
    EXPECT_EQ(header(7), nullptr) << "the old samples went with the old instrument";
    EXPECT_EQ(slot_data(7), "");
}

TEST_F(sampler_module_test, real_xi_files_load_with_their_samples_in_frames) {
    struct row {
        const char* file;
        int slot;
        uint32_t length, loop_start, loop_len;
        uint8_t type;
        bool data;
    } rows[] = {
        {"xi/bidi_sync_ins02.xi", 0, 64, 0, 64, 0x12, true},
        {"xi/SampleChange_ins02.xi", 0, 14499, 0, 14499, 0x02, true},
        {"xi/ft2_note_range_ins01.xi", 2, 128, 96, 32, 0x01, true},
        {"xi/ft2_instrument_fade_update_ins01.xi", 1, 0, 0, 0, 0x00, false},  // an empty sample
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        // Each file replaces the whole instrument, so every row stands alone.
        ASSERT_EQ(sampler_load(test_data_path(r.file).c_str(), 0, m, net, -1, 0), 0);
        ASSERT_NE(header(r.slot), nullptr);
        EXPECT_EQ(header(r.slot)->length, r.length);
        EXPECT_EQ(header(r.slot)->loop_start, r.loop_start);
        EXPECT_EQ(header(r.slot)->loop_len, r.loop_len);
        EXPECT_EQ(header(r.slot)->type, r.type);
        // An empty sample has a header but no data chunk.
        EXPECT_EQ(slot_data(r.slot).empty(), !r.data);
    }
}

TEST_F(sampler_module_test, samples_fill_one_slot_or_start_a_new_instrument) {
    // The XI instrument gives the name and slot 2 (128 frames) that every row below must leave
    // alone.
    ASSERT_EQ(sampler_load(test_data_path("xi/ft2_note_range_ins01.xi").c_str(), 0, m, net, -1, 0), 0);
    struct row {
        const char* file;
        uint32_t length, loop_start, loop_len;
        uint8_t type;
        uint32_t flags;
        int32_t rate;
    } rows[] = {
        {"wav/gen_loop_fwd_16bit_mono.wav", 44100, 22050, 22050, 0x11, 2, 44100},
        {"wav/gen_loop_pingpong_8bit_mono.wav", 8000, 1000, 5000, 0x02, 1, 22050},
        {"wav/stereo_pcm_24_44100.wav", 2240, 0, 0, 0x60, 12, 44100},
        // The WAV reader refuses its longer extensible header; the converter reads it, in 16 bits.
        {"wav/extensible_format_chunk_oversized_extension.wav", 2240, 0, 0, 0x10, 2, 44100},
        {"aiff/gen_aifc_none_16bit_stereo.aifc", 5512, 0, 0, 0x50, 10, 22050},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        // Every file goes into slot 4 alone. The rows cover WAV loops in both directions, a 24-bit
        // stereo WAV, a WAV only the converter reads, and an AIFF-C file.
        ASSERT_EQ(sampler_load(test_data_path(r.file).c_str(), 0, m, net, 4, 0), 0);
        ASSERT_NE(header(4), nullptr);
        EXPECT_EQ(header(4)->length, r.length);
        EXPECT_EQ(header(4)->loop_start, r.loop_start);
        EXPECT_EQ(header(4)->loop_len, r.loop_len);
        EXPECT_EQ(header(4)->type, r.type);
        EXPECT_EQ(slot_flags(4), r.flags);
        EXPECT_EQ(slot_rate(4), r.rate);
        EXPECT_EQ(header(2)->length, 128u) << "the other slots stay";
        EXPECT_EQ(name(), "Notes >A#9, <B--1 act");
    }
    // A sample file into slot -1 starts a new instrument named after the file, holding one sample
    // in slot 0.
    ASSERT_EQ(sampler_load(test_data_path("wav/blip8.wav").c_str(), 0, m, net, -1, 0), 0);
    EXPECT_EQ(name(), "blip8.wav");
    EXPECT_EQ(instrument()->samples_num, 1);
    EXPECT_EQ(header(0)->length, 3800u);
    EXPECT_EQ(header(2), nullptr) << "a whole-instrument load empties the other slots";
}

TEST_F(sampler_module_test, a_file_that_does_not_load_leaves_the_instrument_as_it_was) {
    ASSERT_EQ(sampler_load(test_data_path("xi/ft2_note_range_ins01.xi").c_str(), 0, m, net, -1, 0), 0);
    // Slot 3 gets a WAV on top of the XI instrument; slots 3 and 1 are saved to compare after each
    // failed load.
    ASSERT_EQ(sampler_load(test_data_path("wav/stereo_pcm_16_44100.wav").c_str(), 0, m, net, 3, 0), 0);
    std::string before_slot3 = slot_data(3);
    std::string before_slot1 = slot_data(1);
    std::vector<xi_sample> one = {{0x01, ramp8(100), 0, 0}};
    // Neither the readers nor the converter can use these.
    const std::string bad[] = {
        test_data_path("wav/invalid_no_data_chunk.wav"),
        test_data_path("wav/invalid_bad_wavefile_format.wav"),
        test_data_path("wav/tri_pcm_16_44100.wav"),  // converted, but still 3 channels
        test_data_path("jpeg/monkey12.jpg"),
        write("many.xi", make_xi("many", false, one, 200)),
        write("text.txt", "just some text, no sound in it\n"),
        dir + "/missing.wav",
    };
    // Each bad file is tried into the whole instrument and into slot 3, with raw data off and on.
    // With raw allowed but no window manager set, a raw import cannot be asked for and fails too.
    for (int slot : {-1, 3}) {
        for (int allow_raw : {0, 1}) {
            for (const std::string& path : bad) {
                SCOPED_TRACE(path + " into slot " + std::to_string(slot) + " raw " + std::to_string(allow_raw));
                // Every failure must answer -1 and leave the name, the sample count and both saved
                // slots as they were.
                EXPECT_EQ(sampler_load(path.c_str(), 0, m, net, slot, allow_raw), -1);
                EXPECT_EQ(name(), "Notes >A#9, <B--1 act");
                EXPECT_EQ(instrument()->samples_num, 4);
                EXPECT_TRUE(slot_data(3) == before_slot3);
                EXPECT_TRUE(slot_data(1) == before_slot1);
            }
        }
    }
}

TEST_F(sampler_module_test, jpeg_pictures_and_raw_data_stand_in_for_unknown_files) {
    ASSERT_EQ(sampler_load(test_data_path("xi/ft2_note_range_ins01.xi").c_str(), 0, m, net, -1, 0), 0);
    std::string jpeg = make_jpeg("white.jpg", 100, 50, 255);
    // A picture is taken only when allow_raw is set.
    EXPECT_EQ(sampler_load(jpeg.c_str(), 0, m, net, 5, 0), -1) << "only when the caller allows it";
    // White gives 5000 frames of 8-bit mono at 44100 Hz, whose first value is 127.
    ASSERT_EQ(sampler_load(jpeg.c_str(), 0, m, net, 5, 1), 0);
    EXPECT_EQ(header(5)->length, 5000u);
    EXPECT_EQ(slot_flags(5), 1u);
    EXPECT_EQ(slot_rate(5), 44100);
    EXPECT_EQ(slot_data(5)[0], 127);
    ASSERT_EQ(sampler_load(jpeg.c_str(), 0, m, net, -1, 1), 0);
    // A picture loaded as the whole instrument is named after the first 22 bytes of its path.
    EXPECT_EQ(name(), std::string(jpeg, 0, 22)) << "named after the path";
    EXPECT_EQ(header(0)->length, 5000u);
    EXPECT_EQ(header(2)->length, 128u) << "a picture into the whole instrument keeps slots 1..127";

    // Raw data needs the format dialog: without a window system it cannot be asked (-1); a
    // dialog closed without an answer is the user's cancel (0). Neither changes the module.
    std::string text = write("raw.bin", std::string(1001, '\x11'));
    // Slot 2 is saved to show that neither outcome below changes it.
    std::string before = slot_data(2);
    EXPECT_EQ(sampler_load(text.c_str(), 0, m, net, 2, 1), -1);
    // With wm_global set, the dialog can open, but nothing answers it; the load returns 0 as a
    // cancel.
    sampler_get_data(m, net)->wm = &wm_global;
    EXPECT_EQ(sampler_load(text.c_str(), 0, m, net, 2, 1), 0);
    sampler_get_data(m, net)->wm = nullptr;
    EXPECT_TRUE(slot_data(2) == before);

    // What the format dialog would hand over, stored as the import stores it.
    sampler_file sf;
    // 1001 bytes as 16-bit mono at 8000 Hz give 500 frames; all 1001 bytes are stored.
    ASSERT_EQ(sampler_read_raw(text.c_str(), 16, 1, 8000, &sf), 0);
    ASSERT_EQ(sampler_store_file(&sf, m, net, 6), 0);
    sampler_file_free(&sf);
    EXPECT_EQ(header(6)->length, 500u);
    EXPECT_EQ(slot_data(6).size(), 1001u);
    EXPECT_EQ(slot_rate(6), 8000);
}

// Raw data through the real dialogs: "Load raw data" to the question, then the format form,
// whose widgets write the answers (channels from the slider, the rate from its field) that
// make the sample. A Sampler removed while its form is open is left alone: the import ends
// without touching it.
TEST_F(sampler_module_test, raw_data_asked_through_the_real_dialogs) {
    // 1000 bytes; as 8-bit stereo they make 500 frames.
    std::string raw = write("raw.bin", std::string(1000, '\x40'));
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "removed meanwhile" : "answered");
        struct profile_release {  // the window manager's profile is no block of the Sampler's
            ~profile_release() { kprofile_close(kprofile_get_default()); }
        } release;
        dialog_run r;
        // The dialog_run's window manager is given to the Sampler, so the import's dialogs open
        // there and its queued steps answer them.
        sampler_get_data(m, net)->wm = r.get();
        // First step: Enter on the question, which takes "Load raw data" per the comment above.
        r.then_key(KEY_ENTER);
        // Second step, on the format form: returns false while no dialog with items is on top.
        // Otherwise it moves the channels slider, sets the rate field to 22050 and runs its action
        // handler so the field's answer is taken.
        r.then([&](window_manager* wm) {
            dialog_data* d = dialog_of(top_dialog(wm));
            if (!d || !d->items) return false;
            scrollbar_set_value_and_notify(d->items[1].win, 1, wm);  // channels 1 + 1
            text_set_value(d->items[3].win, 22050, wm);
            text_call_action_handler(d->items[3].win);
            // The module is removed inside the form's step, while the import is still waiting on
            // the form.
            if (remove) msynth_remove_module((uint32_t)m, net);
            // A key-down Enter sent to the window manager confirms the form.
            send_event(nullptr, WM_EVT_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, 1024, wm);
            return true;
        });
        int result = sampler_load(raw.c_str(), 0, m, net, 2, 1);
        // Every queued step must have run.
        EXPECT_TRUE(r.steps.empty());
        if (remove) {
            // After the removal the load answers -1 and the module is gone. The loop stops, since
            // m names nothing any more.
            EXPECT_EQ(result, -1);
            EXPECT_EQ(msynth_get_module((uint32_t)m, net), nullptr);
            break;
        }
        sampler_get_data(m, net)->wm = nullptr;
        ASSERT_EQ(result, 0);
        // The form changed only channels and rate, so 1000 bytes give 500 frames of 8-bit stereo.
        EXPECT_EQ(header(2)->length, 500u) << "8-bit stereo";
        EXPECT_EQ(slot_rate(2), 22050);
    }
}

TEST_F(sampler_module_test, every_voice_is_stopped_by_a_load_and_none_by_a_failed_one) {
    sampler_data* d = sampler_get_data(m, net);
    ASSERT_NE(d, nullptr);
    // Every voice is marked as playing and key-down before the two loads.
    for (sampler_voice& v : d->voices) v.flags = SAMPLER_VOICE_PLAYING | SAMPLER_VOICE_KEY_DOWN;
    // A failed load must leave every voice playing.
    EXPECT_EQ(sampler_load(test_data_path("wav/invalid_no_data_chunk.wav").c_str(), 0, m, net, 0, 0), -1);
    for (sampler_voice& v : d->voices) EXPECT_TRUE(v.flags & SAMPLER_VOICE_PLAYING);
    // A successful load into slot 0 stops every voice, including voices that may play other slots.
    ASSERT_EQ(sampler_load(test_data_path("wav/blip8.wav").c_str(), 0, m, net, 0, 0), 0);
    for (sampler_voice& v : d->voices) EXPECT_FALSE(v.flags & SAMPLER_VOICE_PLAYING);
}

TEST_F(sampler_module_test, arguments_that_name_no_sampler_slot_are_refused) {
    std::string wav = test_data_path("wav/blip8.wav");
    // Refused with -1: module -1, slot 128 (past slots 0 to 127), module 0 (the Output) and m + 5,
    // where there is no module.
    EXPECT_EQ(sampler_load(wav.c_str(), 0, -1, net, 0, 0), -1);
    EXPECT_EQ(sampler_load(wav.c_str(), 0, m, net, 128, 0), -1);
    EXPECT_EQ(sampler_load(wav.c_str(), 0, 0, net, 0, 0), -1) << "the Output module is no Sampler";
    EXPECT_EQ(sampler_load(wav.c_str(), 0, m + 5, net, 0, 0), -1) << "no module there";
    // An open handle is read from its position; the path only names the instrument.
    kfs_fd f = kfs_open(wav.c_str(), "rb");
    ASSERT_NE(f, 0u);
    EXPECT_EQ(sampler_load("1:/named.wav", f, m, net, -1, 0), 0);
    kfs_close(f);
    EXPECT_EQ(name(), "named.wav");
}

TEST_F(sampler_module_test, running_out_of_memory_at_any_step_fails_cleanly) {
    // Lua's test allocator, here for a load: every limit below the one that succeeds must
    // answer -1 with nothing leaked. Read from a handle, so a failed read never reaches the
    // converter.
    std::vector<xi_sample> samples = {{0x01, ramp8(3000), 10, 20}, {0x10, sine16(2000), 0, 0}};
    // Two samples, 3000 bytes of 8-bit and 4000 bytes of 16-bit, so the load makes several
    // allocations that can fail.
    std::string xi = write("oom.xi", make_xi("oom", false, samples));
    const std::string paths[] = {xi, test_data_path("wav/stereo_pcm_24_44100.wav")};
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        const char* path = p.c_str();
        bool loaded = false;
        // The allowance above current usage grows by 64 bytes a step, up to 200000, until a load
        // succeeds. Every failing step must answer -1.
        for (uint64_t extra = 0; !loaded && extra < 200000; extra += 64) {
            kfs_fd f = kfs_open(path, "rb");
            ASSERT_NE(f, 0u);
            // The limit is set after kfs_open, so the handle's own allocation is not counted
            // against the load.
            kmem_set_test_limit(kmem_get_usage() + extra);
            int r = sampler_load(nullptr, f, m, net, -1, 0);
            // The limit is lifted before close and the checks, so only the load runs under it.
            kmem_set_test_limit(0);
            kfs_close(f);
            loaded = r == 0;
            if (!loaded) {
                EXPECT_EQ(r, -1);
            }
        }
        // The load must succeed within the largest allowance.
        EXPECT_TRUE(loaded);
    }
}

TEST_F(sampler_module_test, the_converter_runs_while_the_sampler_keeps_playing) {
    // A stand-in "ffmpeg" that says when it runs and waits for a go before converting: while
    // it waits, another thread (the audio thread's part) must be able to take the mutex.
    std::string bin = test_make_dir("waiting_converter");
    std::string real = "/usr/bin/ffmpeg";
    // The script answers the probe. On a conversion it creates "running", polls for "go" up to 500
    // times at 10 ms (about 5 s), then runs /usr/bin/ffmpeg with the same arguments.
    ASSERT_TRUE(test_write_file(bin + "/ffmpeg",
        "#!/bin/sh\n[ \"$1\" = -version ] && exit 0\ntouch '" + bin + "/running'\n"
        "i=0; while [ ! -e '" + bin + "/go' ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done\n"
        "exec " + real + " \"$@\"\n"));
    chmod((bin + "/ffmpeg").c_str(), 0755);
    std::string flac = make_flac("tone5.flac", "0.05 sine 600");
    ASSERT_FALSE(flac.empty());
    converter_state = CONVERTER_UNPROBED;
    kmutex* mutex = msynth_get_module_mutex((uint32_t)m, net);
    ASSERT_NE(mutex, nullptr);
    int trylock = -1;
    // This thread waits up to 500 x 10 ms for "running", then tries the module's mutex while the
    // script is waiting.
    std::thread audio([&] {
        for (int i = 0; i < 500 && access((bin + "/running").c_str(), F_OK) != 0; i++) ktime_sleep(10);
        // kmutex_trylock answers 0 when it takes the lock, which is then released at once.
        trylock = kmutex_trylock(mutex);
        if (trylock == 0) kmutex_unlock(mutex);
        // "go" is written whether or not the lock was taken, so the script goes on to convert.
        test_write_file(bin + "/go", "");
    });
    int r;
    {
        // The script's folder goes first in PATH, ahead of the real ffmpeg.
        path_env waiting(bin + ":" + (getenv("PATH") ? getenv("PATH") : ""));
        r = sampler_load(flac.c_str(), 0, m, net, 1, 0);
    }
    audio.join();
    // Reset so that later tests do not reuse the probe of this script.
    converter_state = CONVERTER_UNPROBED;
    EXPECT_EQ(r, 0);
    EXPECT_EQ(trylock, 0) << "the module's mutex was held while the converter ran";
    ASSERT_NE(header(1), nullptr);
    EXPECT_GT(header(1)->length, 0u);
}

// Loop bytes from the file become frames and are kept within the sample.
TEST_F(sampler_module_test, xi_loops_beyond_their_sample_are_cut_or_turned_off) {
    struct row {
        uint8_t type;
        uint32_t start, len;          // bytes, as the file says
        uint32_t want_start, want_len;
        uint8_t want_type;
    } rows[] = {
        {0x01, 90, 50, 90, 10, 0x01},         // 8-bit: runs past the end, cut
        {0x02, 200, 5, 0, 0, 0x00},           // starts past the end: no loop
        {0x11, 100, 0xFFFFFF00, 50, 50, 0x11}, // 16-bit, huge length: cut to the frames left
        {0x01, 0, 0, 0, 0, 0x00},             // loop type without a length
    };
    std::vector<xi_sample> samples;
    // 16-bit rows get sine16(100), which is 200 bytes; the others get ramp8(100). Both hold 100
    // frames.
    for (const row& r : rows) samples.push_back({r.type, (r.type & 0x10) ? sine16(100) : ramp8(100), r.start, r.len});
    std::string path = write("loops.xi", make_xi("loops", false, samples));
    // All four samples load as one whole instrument; slot j holds row j.
    ASSERT_EQ(sampler_load(path.c_str(), 0, m, net, -1, 0), 0);
    for (size_t j = 0; j < std::size(rows); j++) {
        SCOPED_TRACE(j);
        ASSERT_NE(header((int)j), nullptr);
        EXPECT_EQ(header((int)j)->loop_start, rows[j].want_start);
        EXPECT_EQ(header((int)j)->loop_len, rows[j].want_len);
        EXPECT_EQ(header((int)j)->type, rows[j].want_type);
    }
}
