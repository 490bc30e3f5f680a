// tests/modules/sampler/sampler_net_test.h: the fixture of the Sampler's file tests: a net with
// one set-up Sampler and a scratch folder, checked for leaked blocks at the end.
#pragma once
#include <string>

#include <gtest/gtest.h>

#include "base/kmem.h"
#include "msynth/msynth.h"
#include "msynth/msynth_types.h"
#include "test_support.h"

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
