// tests/modules/sampler/sampler_net_test.h: what the Sampler's file tests share: their log
// environment, sox's decode of a file, and the fixture of a net with one set-up Sampler and a
// scratch folder, checked for leaked blocks at the end.
#pragma once
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/klog.h"
#include "base/kmem.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"
#include "test_support.h"

// The test environment with the program's log in the file log.
class sampler_log_env : public test_base_env {
public:
    explicit sampler_log_env(const char* log) : log_(log) {}
    void SetUp() override {
        test_base_env::SetUp();
        klog_global_init(log_);
    }
    void TearDown() override {
        test_close_log();
        test_base_env::TearDown();
    }

private:
    const char* log_;
};

// sox's decode of a file as raw values of the given encoding ("-e signed -b 16", ...).
inline std::string sox_raw(const std::string& path, const std::string& encoding) {
    std::string out = std::filesystem::current_path().string() + "/sox_out.raw";
    std::string cmd = "sox '" + path + "' -t raw " + encoding + " '" + out + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return "";
    return test_read_file(out);
}

// sox's 32-bit integer decode turned into floats x 2^-31 (sox's own float output rounds
// ties upwards, where a float conversion rounds them to even).
inline std::string sox_int32_as_float(const std::string& path) {
    std::string ints = sox_raw(path, "-e signed -b 32");
    for (size_t i = 0; i + 4 <= ints.size(); i += 4) {
        int32_t v;
        memcpy(&v, ints.data() + i, 4);
        float f = (float)v * (1.0f / 2147483648.0f);
        memcpy(&ints[i], &f, 4);
    }
    return ints;
}

inline std::string le32(uint32_t v) { return std::string((const char*)&v, 4); }

class sampler_net_test : public ::testing::Test {
protected:
    explicit sampler_net_test(const char* folder) : folder_(folder) {}
    msynth_net* net = nullptr;
    uint64_t    baseline = 0;
    int         m = 0;
    std::string dir;

    void SetUp() override {
        baseline = kmem_get_usage();
        net = (msynth_net*)kmem_new(sizeof(msynth_net), "test");
        ASSERT_EQ(msynth_init(MSYNTH_NET_NO_MIDI | MSYNTH_NET_NO_SCOPES, 44100, 125, 6, nullptr, 0, net), 0);
        m = msynth_add_module(-1, msynth_sampler, "Sampler", 0, 0, 0, 0, 125, 6, net);
        ASSERT_GT(m, 0);
        msynth_do_command((uint32_t)m, MSYNTH_CMD_SETUP_FINISHED, net);
        dir = test_make_dir(folder_);
    }
    void TearDown() override {
        msynth_deinit(net);
        EXPECT_EQ(kmem_get_usage(), baseline) << "blocks leaked";
    }

private:
    const char* folder_;
};
