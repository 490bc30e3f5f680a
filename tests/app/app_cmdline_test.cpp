// tests/app/app_cmdline_test.cpp: the application's part of the command line as one table
// (options with and without values, their count, "clearall" anywhere, the last file wins,
// the engine main's options skipped with their values) and the name of the "-o" render's file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_cmdline.h"
#include "base/kmem.h"
#include "test_support.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

TEST(app_parse_cmdline, options_table) {
    struct row {
        std::vector<const char*> args;
        const char* file;
        int         volume;
        int         start_line;
        int         play;
        const char* output;
        int         format;
        int         options;
        int         clear_all;
    } rows[] = {
        {{}, nullptr, APP_NO_VOLUME, APP_NO_START_LINE, 0, nullptr, 0, 0, 0},
        {{"song.xm"}, "song.xm", APP_NO_VOLUME, APP_NO_START_LINE, 0, nullptr, 0, 0, 0},
        {{"a.xm", "b.mod"}, "b.mod", APP_NO_VOLUME, APP_NO_START_LINE, 0, nullptr, 0, 0, 0},
        {{"-v", "1000"}, nullptr, 400, APP_NO_START_LINE, 0, nullptr, 0, 1, 0},
        {{"-v", "-5"}, nullptr, -5, APP_NO_START_LINE, 0, nullptr, 0, 1, 0},  // counts, sets nothing
        {{"-t", "0"}, nullptr, APP_NO_VOLUME, 0, 0, nullptr, 0, 1, 0},
        {{"x.xm", "-t"}, "x.xm", APP_NO_VOLUME, APP_NO_START_LINE, 0, nullptr, 0, 0, 0},  // no value
        {{"-p", "-p"}, nullptr, APP_NO_VOLUME, APP_NO_START_LINE, 1, nullptr, 0, 2, 0},
        {{"-of", "wav32"}, nullptr, APP_NO_VOLUME, APP_NO_START_LINE, 0, nullptr, 1, 1, 0},
        {{"-of", "flac"}, nullptr, APP_NO_VOLUME, APP_NO_START_LINE, 0, nullptr, 0, 1, 0},
        {{"s.xm", "-o", ".", "-of", "wav32"}, "s.xm", APP_NO_VOLUME, APP_NO_START_LINE, 0, ".", 1, 2, 0},
        {{"-id", "5", "-cfg", "k=v", "s.xm"}, "s.xm", APP_NO_VOLUME, APP_NO_START_LINE, 0, nullptr, 0, 0, 0},
        {{"-x", "s.xm"}, "s.xm", APP_NO_VOLUME, APP_NO_START_LINE, 0, nullptr, 0, 0, 0},  // skipped alone
        {{"-v", "50", "s.xm", "clearall"}, "s.xm", 50, APP_NO_START_LINE, 0, nullptr, 0, 1, 1},
    };
    for (const row& r : rows) {
        std::vector<char*> argv = {(char*)"brenix"};
        std::string trace;
        for (const char* a : r.args) {
            argv.push_back((char*)a);
            trace += std::string(a) + " ";
        }
        SCOPED_TRACE(trace);
        app_cmdline c;
        app_parse_cmdline((int)argv.size(), argv.data(), &c);
        EXPECT_STREQ(c.file, r.file);
        EXPECT_EQ(c.volume, r.volume);
        EXPECT_EQ(c.start_line, r.start_line);
        EXPECT_EQ(c.play, r.play);
        EXPECT_STREQ(c.output, r.output);
        EXPECT_EQ(c.output_format, r.format);
        EXPECT_EQ(c.options, r.options);
        EXPECT_EQ(c.clear_all, r.clear_all);
    }
}

TEST(app_output_name, dot_rule) {
    struct row {
        const char* output;
        const char* file;
        const char* name;
    } rows[] = {
        {".", "song.brenix", "song.wav"},
        {".", "dir/song.xm", "dir/song.wav"},
        {".", "a.b/song", "a.b/song.wav"},          // the folder's dot is not the name's
        {".", "a.b/tune.v2.mid", "a.b/tune.v2.wav"}, // the last dot of the name
        {".", "song", "song.wav"},
        {".", "dir/.hidden", "dir/.hidden.wav"},
        {"out.wav", "song.xm", "out.wav"},
        {"out", "song.xm", "out"},                  // a name given is used as it is
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.output) + " " + r.file);
        char* n = app_output_name(r.output, r.file);
        ASSERT_NE(n, nullptr);
        EXPECT_STREQ(n, r.name);
        kmem_free(n);
    }
}

}  // namespace
