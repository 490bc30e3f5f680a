// tests/wm/wm_jpeg_test.cpp: load_jpeg against djpeg's pixels (shared fixtures and files
// made here with cjpeg) in the three formats; memory-file, disk and virtual-disk handles;
// refused files (12-bit, arithmetic coding, not a JPEG), files that end early, headers
// claiming a huge size, an unknown format, failing allocations, and decoder warnings that
// must reach the log and never stderr. Every load ends with all its memory back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/kfs.h"
#include "base/klog.h"
#include "base/kmem.h"
#include "test_support.h"
#include "wm/wm_image.h"

namespace {

class jpeg_env : public test_base_env {
public:
    void SetUp() override {
        test_base_env::SetUp();
        klog_global_init("1:/wm_jpeg_test_log.txt");
    }
    void TearDown() override {
        test_close_log();
        test_base_env::TearDown();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new jpeg_env);

// [SECTION] Helpers: files, djpeg's pixels, the expected conversions

std::string dir() {
    static std::string d = test_make_dir("jpeg");
    return d;
}

std::string fixture(const char* name) { return test_data_path(std::string("jpeg/") + name); }

bool run(const std::string& cmd) { return system(cmd.c_str()) == 0; }

// A w x h PPM with a colour pattern that changes at every pixel.
std::string write_ppm(const char* name, int w, int h, bool white = false) {
    std::string bytes = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            bytes += white ? (char)255 : (char)(x * 255 / (w > 1 ? w - 1 : 1));
            bytes += white ? (char)255 : (char)(y * 255 / (h > 1 ? h - 1 : 1));
            bytes += white ? (char)255 : (char)((x * 37 + y * 91) & 255);
        }
    std::string path = dir() + "/" + name;
    EXPECT_TRUE(test_write_file(path, bytes));
    return path;
}

// A JPEG made from the pattern with cjpeg and the given options.
std::string make_jpeg(const char* name, int w, int h, const std::string& options, bool white = false) {
    std::string ppm = write_ppm((std::string(name) + ".ppm").c_str(), w, h, white);
    std::string out = dir() + "/" + name;
    EXPECT_TRUE(run("cjpeg " + options + " -outfile '" + out + "' '" + ppm + "'")) << name;
    return out;
}

struct Picture {
    int w = 0, h = 0, components = 0;
    std::vector<uint8_t> bytes;  // 1 or 3 bytes per pixel
};

// djpeg's decoding of a file (PGM for grey, PPM for colour).
Picture djpeg(const std::string& jpeg) {
    std::string out = dir() + "/djpeg_out.pnm";
    Picture p;
    if (!run("djpeg -pnm -outfile '" + out + "' '" + jpeg + "' 2>/dev/null")) return p;
    std::string s = test_read_file(out);
    char magic[3] = {0};
    int maxval = 0, used = 0;
    if (sscanf(s.c_str(), "%2s %d %d %d%n", magic, &p.w, &p.h, &maxval, &used) != 4) return p;
    p.components = strcmp(magic, "P6") == 0 ? 3 : 1;
    p.bytes.assign(s.begin() + used + 1, s.end());  // one whitespace byte ends the header
    EXPECT_EQ(p.bytes.size(), (size_t)p.w * p.h * p.components);
    return p;
}

// What load_jpeg must give in a format, worked from djpeg's pixels.
std::vector<uint8_t> expected(const Picture& p, int format) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < (size_t)p.w * p.h; i++) {
        uint32_t r, g, b;
        if (p.components == 1) r = g = b = p.bytes[i];
        else r = p.bytes[i * 3], g = p.bytes[i * 3 + 1], b = p.bytes[i * 3 + 2];
        uint32_t grey = p.components == 1 ? r : (g * 38470 + r * 19595 + b * 7471 + 0x8000) >> 16;
        if (format == 0) out.push_back((uint8_t)grey);
        else if (format == 1) out.insert(out.end(), {(uint8_t)r, (uint8_t)g, (uint8_t)b});
        else {
            uint32_t v = p.components == 1 ? r * 0x010101u : (r << 16) | (g << 8) | b;
            out.insert(out.end(), {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)});
        }
    }
    return out;
}

// Lines logged since the object was made.
struct log_since {
    size_t start = test_log_text().size();
    std::string text() const { return test_log_text().substr(start); }
};

// One load_jpeg call with its outputs and what it wrote to stderr.
struct Load {
    uint8_t*    block = nullptr;
    int         w = -7, h = -7, components = -7;  // -7: not written
    std::string log;
    std::string stderr_text;
};

Load load(const char* path, kfs_fd fd, int format) {
    Load r;
    log_since since;
    std::string err_path = dir() + "/stderr.txt";
    fflush(stderr);
    int saved = dup(2);
    int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err_fd, 2);
    close(err_fd);
    r.block = (uint8_t*)load_jpeg(path, fd, &r.w, &r.h, &r.components, format);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    r.log = since.text();
    r.stderr_text = test_read_file(err_path);
    return r;
}

int bytes_per_pixel(int format) { return format == 0 ? 1 : format == 1 ? 3 : 4; }

// Offset of the first start-of-frame marker (FFC0..FFC2) or npos.
size_t find_sof(const std::string& b) {
    for (size_t i = 2; i + 9 < b.size(); i++)
        if ((uint8_t)b[i] == 0xFF && ((uint8_t)b[i + 1] & 0xFC) == 0xC0 && (uint8_t)b[i + 1] != 0xC3) return i;
    return std::string::npos;
}

std::string with_size(std::string b, int w, int h) {
    size_t sof = find_sof(b);
    EXPECT_NE(sof, std::string::npos);
    b[sof + 5] = (char)(h >> 8), b[sof + 6] = (char)h;
    b[sof + 7] = (char)(w >> 8), b[sof + 8] = (char)w;
    return b;
}

std::string write_bytes(const char* name, const std::string& bytes) {
    std::string path = dir() + "/" + name;
    EXPECT_TRUE(test_write_file(path, bytes));
    return path;
}

struct Jpeg : ::testing::Test {
    uint64_t usage0 = 0;
    void SetUp() override { usage0 = kmem_get_usage(); }
    void TearDown() override {
        kmem_set_test_limit(0);
        EXPECT_EQ(kmem_get_usage(), usage0);
    }
};

// [SECTION] Pixels

TEST_F(Jpeg, pixels_match_djpeg_in_every_format) {
    struct Row {
        const char* name;
        std::string path;
    } rows[] = {
        {"baseline 4:2:0", fixture("testorig.jpg")},
        {"progressive, same coefficients", fixture("gen_testorig_jpegtran_progressive.jpg")},
        {"progressive q85", fixture("gen_progressive_q85.jpg")},
        {"grey", fixture("gen_grayscale.jpg")},
        {"4:4:4 with restart markers", fixture("gen_444_restart2.jpg")},
        {"4:2:2 optimized tables", fixture("gen_422_optimized.jpg")},
        {"odd size 4:4:4 q100", make_jpeg("odd444.jpg", 33, 17, "-quality 100 -sample 1x1")},
        {"odd size progressive 4:2:0", make_jpeg("oddprog.jpg", 31, 19, "-progressive -sample 2x2")},
        {"odd size grey, restart every row", make_jpeg("oddgrey.jpg", 9, 23, "-grayscale -restart 1")},
        {"one pixel", make_jpeg("one.jpg", 1, 1, "-quality 90")},
        {"RGB colour space", make_jpeg("rgb.jpg", 20, 10, "-rgb -quality 95")},
    };
    for (const Row& r : rows) {
        Picture want = djpeg(r.path);
        ASSERT_GT(want.w, 0) << r.name;
        for (int format = 0; format <= 2; format++) {
            SCOPED_TRACE(std::string(r.name) + ", format " + std::to_string(format));
            Load got = load(r.path.c_str(), 0, format);
            ASSERT_NE(got.block, nullptr) << got.log;
            EXPECT_EQ(got.w, want.w);
            EXPECT_EQ(got.h, want.h);
            EXPECT_EQ(got.components, want.components);
            EXPECT_EQ(kmem_get_size(got.block), (uint64_t)want.w * want.h * bytes_per_pixel(format));
            std::vector<uint8_t> e = expected(want, format);
            ASSERT_EQ(kmem_get_size(got.block), e.size());
            EXPECT_EQ(memcmp(got.block, e.data(), e.size()), 0);
            EXPECT_EQ(got.log, "");
            EXPECT_EQ(got.stderr_text, "");
            kmem_free(got.block);
        }
    }
}

// The grey weights sum to 65536: a white colour pixel stays 255.
TEST_F(Jpeg, white_stays_white_in_grey) {
    std::string path = make_jpeg("white.jpg", 8, 8, "-quality 100", true);
    Picture want = djpeg(path);
    ASSERT_EQ(want.components, 3);
    ASSERT_EQ(want.bytes, std::vector<uint8_t>(8 * 8 * 3, 255));
    Load got = load(path.c_str(), 0, 0);
    ASSERT_NE(got.block, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(got.block, got.block + 64), std::vector<uint8_t>(64, 255));
    kmem_free(got.block);
}

// [SECTION] Handles and paths

// A JPEG embedded after other bytes is read from the handle's position; the caller's
// handle stays open, positioned after what the decoder read.
TEST_F(Jpeg, reads_a_memory_file_from_its_position_and_leaves_it_open) {
    std::string jpeg = test_read_file(fixture("testorig.jpg"));
    std::string bytes = std::string(100, 'x') + jpeg;
    void* data = kmem_new(bytes.size(), "test");
    memcpy(data, bytes.data(), bytes.size());
    kfs_fd fd = kfs_open_in_memory(data, bytes.size());
    ASSERT_NE(fd, 0u);
    ASSERT_EQ(kfs_seek(fd, 100, SEEK_SET), 0);
    Load got = load("no/such/file.jpg", fd, 2);  // a given handle wins over the path
    ASSERT_NE(got.block, nullptr) << got.log;
    std::vector<uint8_t> want = expected(djpeg(fixture("testorig.jpg")), 2);
    EXPECT_EQ(memcmp(got.block, want.data(), want.size()), 0);
    kmem_free(got.block);
    EXPECT_EQ(kfs_get_data(fd), data);
    EXPECT_GT(kfs_tell(fd), 100u);
    kfs_close(fd);
    kmem_free(data);
}

TEST_F(Jpeg, disk_handles_and_paths) {
    std::string jpeg = test_read_file(fixture("gen_grayscale.jpg"));
    ASSERT_TRUE(test_write_file("grey_copy.jpg", jpeg));  // "1:/" is the working folder
    std::vector<uint8_t> want = expected(djpeg(fixture("gen_grayscale.jpg")), 1);

    kfs_fd fd = kfs_open(fixture("gen_grayscale.jpg").c_str(), "rb");
    ASSERT_NE(fd, 0u);
    Load by_handle = load(nullptr, fd, 1);
    EXPECT_GT(kfs_tell(fd), 0u);  // still open
    kfs_close(fd);
    Load by_disk = load("1:/grey_copy.jpg", 0, 1);
    Load by_path = load(fixture("gen_grayscale.jpg").c_str(), 0, 1);
    for (Load* l : {&by_handle, &by_disk, &by_path}) {
        ASSERT_NE(l->block, nullptr) << l->log;
        EXPECT_EQ(memcmp(l->block, want.data(), want.size()), 0);
        kmem_free(l->block);
    }
}

TEST_F(Jpeg, nothing_to_open_fails_without_a_log_line) {
    Load none = load(nullptr, 0, 0);
    EXPECT_EQ(none.block, nullptr);
    EXPECT_EQ(none.log, "");
    Load missing = load("1:/no_such.jpg", 0, 0);
    EXPECT_EQ(missing.block, nullptr);
    EXPECT_EQ(missing.log, "");
    EXPECT_EQ(missing.w, -7);
}

// [SECTION] Refusals and damaged files

TEST_F(Jpeg, refused_at_init_with_sizes_untouched) {
    std::string jpeg = test_read_file(fixture("testorig.jpg"));
    struct Row {
        const char* name;
        std::string path;
    } rows[] = {
        {"12-bit samples", fixture("monkey12.jpg")},
        {"arithmetic coding", fixture("testimgari.jpg")},
        {"arithmetic coding, made here", make_jpeg("ari.jpg", 16, 16, "-arithmetic")},
        {"not a JPEG", fixture("testorig.ppm")},
        {"empty file", write_bytes("empty.jpg", "")},
        {"ends inside the header", write_bytes("header_cut.jpg", jpeg.substr(0, find_sof(jpeg) + 6))},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Load got = load(r.path.c_str(), 0, 1);
        EXPECT_EQ(got.block, nullptr);
        EXPECT_EQ(test_count_of(got.log, "JPEG loading: jd_init() error "), 1) << got.log;
        EXPECT_EQ(got.w, -7);
        EXPECT_EQ(got.stderr_text, "");
        EXPECT_EQ(kmem_get_usage(), usage0);
    }
}

// libjpeg alone only warns when the data runs out (or stops at a marker) and pads the
// picture with grey; both are errors here. A progressive file is read whole as decoding
// begins, so it fails there.
TEST_F(Jpeg, file_that_ends_early_fails_and_frees_the_block) {
    struct Row {
        const char* name;
        const char* file;
        double keep;
        const char* tail;  // appended after the cut
        const char* line;
    } rows[] = {
        {"baseline cut in half", "testorig.jpg", 0.5, "", "JPEG loading: jd_decode() error "},
        {"baseline missing its last bytes", "testorig.jpg", 0.97, "", "JPEG loading: jd_decode() error "},
        {"baseline cut, end marker kept", "testorig.jpg", 0.5, "\xFF\xD9", "JPEG loading: jd_decode() error "},
        {"restart markers, cut", "gen_444_restart2.jpg", 0.6, "", "JPEG loading: jd_decode() error "},
        {"progressive cut in half", "gen_progressive_q85.jpg", 0.5, "", "JPEG loading: jd_begin_decoding() error "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string jpeg = test_read_file(fixture(r.file));
        std::string cut = write_bytes("cut.jpg", jpeg.substr(0, (size_t)(jpeg.size() * r.keep)) + r.tail);
        Picture whole = djpeg(fixture(r.file));
        Load got = load(cut.c_str(), 0, 2);
        EXPECT_EQ(got.block, nullptr);
        EXPECT_EQ(test_count_of(got.log, r.line), 1) << got.log;
        EXPECT_EQ(test_count_of(got.log, "remature end"), 1) << got.log;
        EXPECT_EQ(got.w, whole.w);  // the header was read
        EXPECT_EQ(got.h, whole.h);
        EXPECT_EQ(got.stderr_text, "");
        EXPECT_EQ(kmem_get_usage(), usage0);
    }
}

// A header may claim up to 65500 x 65500 pixels (16 GiB as 32-bit pixels): refused before
// anything that size is allocated. A claim within the limit over too little data is
// allocated, fails on the first missing line and is freed.
TEST_F(Jpeg, header_claiming_a_huge_size) {
    std::string base = test_read_file(make_jpeg("small.jpg", 16, 16, "-quality 80"));
    std::string prog = test_read_file(make_jpeg("small_prog.jpg", 16, 16, "-progressive"));
    struct Row {
        const char* name;
        std::string bytes;
        int w, h;
        const char* line;
    } rows[] = {
        {"baseline 65500 x 65500", with_size(base, 65500, 65500), 65500, 65500, "jd_begin_decoding() error"},
        {"progressive 65500 x 65500", with_size(prog, 65500, 65500), 65500, 65500, "jd_begin_decoding() error"},
        {"progressive 20000 x 9000", with_size(prog, 20000, 9000), 20000, 9000, "jd_begin_decoding() error"},
        {"baseline 4000 x 3000 over 16 x 16 of data", with_size(base, 4000, 3000), 4000, 3000, "jd_decode() error"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string path = write_bytes("huge.jpg", r.bytes);
        // Nothing of the engine's may be allocated near the claimed size.
        kmem_set_test_limit(usage0 + (64ull << 20));
        Load got = load(path.c_str(), 0, 2);
        kmem_set_test_limit(0);
        EXPECT_EQ(got.block, nullptr);
        EXPECT_EQ(got.w, r.w);
        EXPECT_EQ(got.h, r.h);
        EXPECT_EQ(test_count_of(got.log, r.line), 1) << got.log;
        EXPECT_EQ(test_count_of(got.log, "MEM ALLOC ERROR"), 0) << got.log;
        EXPECT_EQ(kmem_get_usage(), usage0);
    }
}

// An unknown format used to give an empty block that callers would read as pixels.
TEST_F(Jpeg, format_above_2_fails) {
    for (int format : {3, 7, -1}) {
        SCOPED_TRACE(format);
        Load got = load(fixture("testorig.jpg").c_str(), 0, format);
        EXPECT_EQ(got.block, nullptr);
        EXPECT_EQ(got.w, 227);
        EXPECT_EQ(test_count_of(got.log, "JPEG loading: format"), 1) << got.log;
    }
}

// Corrupt data the decoder can step over (bytes between markers) still loads; its warning
// goes to the log, never to stderr.
TEST_F(Jpeg, decoder_warnings_reach_the_log_not_stderr) {
    std::string jpeg = test_read_file(fixture("testorig.jpg"));
    size_t sof = find_sof(jpeg);
    std::string damaged = jpeg.substr(0, sof) + "junk" + jpeg.substr(sof);
    std::string path = write_bytes("junk.jpg", damaged);
    Load got = load(path.c_str(), 0, 1);
    ASSERT_NE(got.block, nullptr) << got.log;
    std::vector<uint8_t> want = expected(djpeg(fixture("testorig.jpg")), 1);
    EXPECT_EQ(memcmp(got.block, want.data(), want.size()), 0);
    kmem_free(got.block);
    EXPECT_EQ(test_count_of(got.log, "JPEG decoder: Corrupt JPEG data: 4 extraneous bytes"), 1) << got.log;
    EXPECT_EQ(got.stderr_text, "");
}

// The allocator refuses step by step more: every refusal gives NULL with nothing left
// behind, until the whole picture loads.
TEST_F(Jpeg, failing_allocations_leave_nothing_behind) {
    std::string path = fixture("testorig.jpg");
    std::vector<uint8_t> want = expected(djpeg(path), 2);
    int failures = 0;
    for (uint64_t extra = 1;; extra += 1024) {  // a limit of 0 would mean none
        SCOPED_TRACE(extra);
        kmem_set_test_limit(usage0 + extra);
        Load got = load(path.c_str(), 0, 2);
        kmem_set_test_limit(0);
        if (got.block) {
            EXPECT_EQ(memcmp(got.block, want.data(), want.size()), 0);
            kmem_free(got.block);
            break;
        }
        failures++;
        EXPECT_EQ(kmem_get_usage(), usage0);
        ASSERT_LT(extra, 2u << 20);
    }
    EXPECT_GT(failures, 100);  // the path, the scan line and the block were each refused
}

}  // namespace
