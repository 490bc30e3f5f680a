// tests/modules/control/metamodule_thread_test.cpp: the MetaModule's flags word shared by two
// threads: the render rewrites GENERATOR and EFFECT every block while the Edit button sets and
// clears MSYNTH_FLAG_STACK_EDIT; neither may lose the other's bit (run under ThreadSanitizer).
#include <atomic>
#include <thread>

#include "base/kthread.h"
#include "engine/brenix_render.h"
#include "engine/msynth_brenix.h"
#include "modules/control/metamodule.h"
#include "modules/control/metamodule_test_env.h"
#include "msynth/msynth_types.h"

static ::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new metamodule_test_env("1:/metamodule_thread_test_log.txt"));

// The outer engine's lock, as the sound stream's mutex is: held around every render.
static void stream_lock(uint32_t code, void* data, brenix_engine*) {
    kmutex* m = (kmutex*)data;
    if (code == BRENIX_CB_LOCK || code == BRENIX_CB_SUSPEND) kmutex_lock(m);
    else if (code == BRENIX_CB_UNLOCK || code == BRENIX_CB_RESUME) kmutex_unlock(m);
}

TEST(metamodule_thread, stack_edit_and_the_render_keep_each_others_bits) {
    kmutex lock;
    ASSERT_EQ(kmutex_init(&lock, 0), 0);
    brenix_engine outer{};
    brenix_engine_init(TEST_ENGINE_FLAGS, 44100, nullptr, nullptr, stream_lock, &lock, &outer);
    int mod = msynth_add_module(-1, msynth_metamodule, nullptr, 0, 0, 0, 0, 125, 6, outer.net);
    ASSERT_GT(mod, 0);
    msynth_do_command((uint32_t)mod, MSYNTH_CMD_SETUP_FINISHED, outer.net);
    msynth_add_link(1, 0, (uint32_t)mod, -1, outer.net);
    metamodule_data* d = (metamodule_data*)outer.net->mods[mod].data;
    brenix_engine* inner = d->container->engines[0];
    int gen = msynth_add_module(-1, msynth_drumsynth, nullptr, 0, 0, 0, 0, 125, 6, inner->net);
    int amp = msynth_add_module(-1, msynth_amplifier, nullptr, 0, 0, 0, 0, 125, 6, inner->net);
    ASSERT_GT(gen, 0);
    ASSERT_GT(amp, 0);

    constexpr int BLOCKS = 4000;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        float buf[2 * 64];
        for (int i = 0; i < BLOCKS; i++) {
            kmutex_lock(&lock);
            // The Input module flips between a generator and an effect: the render rewrites
            // both bits of the flags word every block.
            d->ctl[METAMODULE_INPUT_MODULE] = (i & 1) ? amp : gen;
            brenix_render_request q{};
            q.out_type = 2;
            q.out_buffer = buf;
            q.frames = 64;
            q.out_channels = 2;
            brenix_render(&q, &outer);
            kmutex_unlock(&lock);
        }
        done = true;
    });
    int lost = 0;
    for (int i = 0; !done; i++) {
        bool on = (i & 1) == 0;
        metamodule_set_stack_edit((uint32_t)mod, on, outer.net);
        kmutex_lock(&lock);
        if (((outer.net->mods[mod].flags & MSYNTH_FLAG_STACK_EDIT) != 0) != on) lost++;
        kmutex_unlock(&lock);
    }
    audio.join();
    EXPECT_EQ(lost, 0);
    uint32_t flags = outer.net->mods[mod].flags;
    EXPECT_TRUE(flags & MSYNTH_FLAG_EFFECT) << "the last block's Input module was the Amplifier";
    EXPECT_FALSE(flags & MSYNTH_FLAG_GENERATOR);
    EXPECT_TRUE(flags & MSYNTH_FLAG_MUTEX) << "the other bits stay";

    // Only one marked module may take the edited project back.
    metamodule_set_stack_edit((uint32_t)mod, true, outer.net);
    EXPECT_EQ(metamodule_find_stack_edit(outer.net), mod);
    int second = msynth_add_module(-1, msynth_metamodule, nullptr, 0, 0, 0, 0, 125, 6, outer.net);
    metamodule_set_stack_edit((uint32_t)second, true, outer.net);
    EXPECT_EQ(metamodule_find_stack_edit(outer.net), -2);
    metamodule_set_stack_edit((uint32_t)mod, false, outer.net);
    metamodule_set_stack_edit((uint32_t)second, false, outer.net);
    EXPECT_EQ(metamodule_find_stack_edit(outer.net), -1);
    brenix_engine_deinit(&outer);
    kmutex_destroy(&lock);
}
