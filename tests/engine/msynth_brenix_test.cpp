// tests/engine/msynth_brenix_test.cpp: song engines inside a module: the container's engines
// and flags, the lock callback holding the owner's mutex (seen from a second thread), early
// answers of an empty container, replacing the modules by type, by path and from a handle,
// saving module 1 and reading it back, events to one module or to all, and rendering a
// module over the caller's buffers (mono and stereo, offsets, refused lengths).
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/msynth_brenix.h"
#include "file_test_support.h"

// The environment is registered at static initialisation, so it is set up before any test runs;
// the last test reads its log back with test_log_text to find the refused loads reported there.
static ::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new file_test_env("1:/msynth_brenix_test_log.txt"));

// [SECTION] Module types of the test

// The owner: a module with a mutex of its own, as the Sampler and MetaModule have.
static int64_t owner_handler(int32_t, msynth_event* evt, msynth_net*) {
    // Answers only its name and MSYNTH_FLAG_MUTEX; the lock tests depend on the owner having a
    // mutex that msynth_get_module_mutex can return.
    switch (evt->command) {
    case MSYNTH_CMD_GET_NAME:  return (int64_t)"Owner";
    case MSYNTH_CMD_GET_FLAGS: return MSYNTH_FLAG_MUTEX;
    default:                   return 0;
    }
}

// "Doubler": output c = 2 x input c (7 without inputs); its output count is chosen per test.
static int g_doubler_outputs = 2;
// Filled in call order, so a test can see exactly which slots an event reached and in what
// sequence.
static std::vector<int> g_doubler_events;  // modules that got MSYNTH_CMD_SET_GLOBAL_CTL
// Raised once per module set up, so replacing with a count of 3 must leave it at exactly 3.
static int g_doubler_setups = 0;

static int64_t doubler(int32_t mod, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_NAME:        return (int64_t)"Doubler";
    case MSYNTH_CMD_GET_INPUTS_NUM:  return 2;
    case MSYNTH_CMD_GET_OUTPUTS_NUM: return g_doubler_outputs;
    case MSYNTH_CMD_GET_FLAGS:       return MSYNTH_FLAG_EFFECT;
    case MSYNTH_CMD_SETUP_FINISHED:  g_doubler_setups++; return 0;
    case MSYNTH_CMD_SET_GLOBAL_CTL:
        g_doubler_events.push_back(mod);
        // The answer encodes the module number, so the value returned to the container shows which
        // module answered: module 3 gives 30 and module 1 gives 10.
        return mod * 10;
    case MSYNTH_CMD_RENDER: {
        // Writes only frames render_offset to render_offset + render_frames - 1 of each output, so
        // frames outside the caller's range keep their values.
        msynth_module* m = &net->mods[mod];
        for (int c = 0; c < m->output_num; c++)
            for (int i = m->render_offset; i < m->render_offset + m->render_frames; i++)
                m->outputs[c][i] = m->inputs[c] ? 2 * m->inputs[c][i] : 7.0f;
        return MSYNTH_RENDER_SIGNAL;
    }
    default: return 0;
    }
}

// Each test gets a fresh host engine holding one owner module; TearDown compares kmem usage, so
// every container a test makes must be removed before the test ends.
class container_test : public ::testing::Test {
protected:
    brenix_engine host{};  // the engine whose net holds the owner module
    int           owner = -1;
    uint64_t      usage = 0;
    void SetUp() override {
        // Read before brenix_engine_init, so the host engine's own memory is counted too and must
        // be released by brenix_engine_deinit.
        usage = kmem_get_usage();
        brenix_engine_init(TEST_ENGINE_FLAGS, 48000, nullptr, nullptr, nullptr, nullptr, &host);
        // The result must be above 0 because slot 0 of a net holds the Output, as the first test
        // checks inside each sub-engine.
        owner = msynth_add_module(-1, owner_handler, "Owner", 0, 0, 0, 0, 125, 6, host.net);
        ASSERT_GT(owner, 0);
        // These globals are static and shared by all tests, so each test resets them to the
        // defaults the render and event checks expect.
        g_doubler_outputs = 2;
        g_doubler_events.clear();
        g_doubler_setups = 0;
    }
    void TearDown() override {
        brenix_engine_deinit(&host);
        EXPECT_EQ(kmem_get_usage(), usage) << "leaked";
    }
    // By the first test's table, passing BRENIX_ENGINE_NO_MODULE_BUFFERS is what gives a container
    // its two buffers, and passing 0 leaves them null; the default therefore makes containers that
    // can render.
    msynth_brenix* make(uint32_t count = 1, uint32_t extra = BRENIX_ENGINE_NO_MODULE_BUFFERS) {
        return msynth_brenix_new(host.net, owner, count, extra);
    }
    // Whether another thread can take the owner's mutex now.
    bool free_elsewhere() {
        kmutex* m = msynth_get_module_mutex((uint32_t)owner, host.net);
        bool got = false;
        // A second thread does the trylock, so a hold by the test thread shows up as a failure
        // here; a lock it does get is released at once, so the probe leaves the mutex as it found
        // it.
        std::thread t([&] {
            got = kmutex_trylock(m) == 0;
            if (got) kmutex_unlock(m);
        });
        // The thread must be joined before got is read.
        t.join();
        return got;
    }
};

// [SECTION] Lifecycle and lock

TEST_F(container_test, engines_are_made_without_interface_undo_or_midi_at_the_owners_rate) {
    struct row {
        uint32_t count, extra;
        bool     buffers, ready;
    } rows[] = {
        {1, BRENIX_ENGINE_NO_MODULE_BUFFERS, true, true},
        {3, 0, false, true},
        {2, BRENIX_ENGINE_NOT_READY, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.count);
        msynth_brenix* c = make(r.count, r.extra);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->net, host.net);
        EXPECT_EQ(c->mod_num, owner);
        // The flags are a fixed base ORed with the extra bits the caller passed, and each engine
        // copies them.
        EXPECT_EQ(c->flags, 0x9F8u | r.extra);
        EXPECT_EQ(c->engines_num, r.count);
        EXPECT_EQ(c->refresh_flags, 0u);
        EXPECT_EQ(c->buffers[0] != nullptr, r.buffers);
        EXPECT_EQ(c->buffers[1] != nullptr, r.buffers);
        for (uint32_t i = 0; i < r.count; i++) {
            brenix_engine* e = c->engines[i];
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->flags, c->flags);
            EXPECT_EQ(e->freq, 48000);
            // Only the BRENIX_ENGINE_NOT_READY row leaves the engines not ready.
            EXPECT_EQ(e->ready, r.ready ? 1u : 0u);
            // Because each sub-engine calls the lock callback with the container as its data,
            // brenix_engine_lock on a sub-engine reaches the owner's mutex, as the next test
            // checks.
            EXPECT_EQ(e->callback, msynth_brenix_module_lock_callback);
            EXPECT_EQ(e->callback_data, c);
            EXPECT_EQ(e->win, nullptr);
            EXPECT_EQ(e->midi_kbd, nullptr);
            EXPECT_EQ(e->undo.handler, nullptr) << "no undo manager";
            EXPECT_EQ(e->play_states, nullptr);
            ASSERT_NE(e->net, nullptr);
            EXPECT_EQ(e->net->flags & (MSYNTH_NET_NO_MIDI | MSYNTH_NET_NO_SCOPES), MSYNTH_NET_NO_MIDI | MSYNTH_NET_NO_SCOPES);
            EXPECT_TRUE(msynth_get_module(0, e->net) && !msynth_get_module(1, e->net)) << "only the Output";
        }
        if (r.buffers) {
            // Each buffer holds one block of floats: max_block_frames times 4 bytes.
            EXPECT_EQ(kmem_get_size(c->buffers[0]), (uint64_t)c->engines[0]->net->max_block_frames * sizeof(float));
        }
        msynth_brenix_remove(c);
    }
    // Removing a null container must return without crashing.
    msynth_brenix_remove(nullptr);
}

TEST_F(container_test, lock_callback_holds_the_owners_mutex) {
    msynth_brenix* c = make();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(free_elsewhere());
    struct row {
        uint32_t code;
        bool     held_after;
    } rows[] = {{BRENIX_CB_LOCK, true}, {BRENIX_CB_UNLOCK, false}, {BRENIX_CB_SUSPEND, true}, {BRENIX_CB_RESUME, false},
                {BRENIX_CB_INPUT_ON, false}, {BRENIX_CB_INPUT_OFF, false}, {77, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.code);
        msynth_brenix_module_lock_callback(r.code, c, c->engines[0]);
        EXPECT_EQ(free_elsewhere(), !r.held_after);
    }
    // The engine's own lock calls go through it.
    brenix_engine_lock(c->engines[0]);
    EXPECT_FALSE(free_elsewhere());
    brenix_engine_unlock(c->engines[0]);
    EXPECT_TRUE(free_elsewhere());
    msynth_brenix_remove(c);
    // Checked after removal to make sure that removing the container does not leave the owner's
    // mutex held.
    EXPECT_TRUE(free_elsewhere()) << "removal leaves the mutex free";
}

TEST_F(container_test, an_empty_container_answers_early_everywhere) {
    msynth_brenix* c = make(0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->engines_num, 0u);
    // With zero engines there are no buffers, even though the default extra asks for them.
    EXPECT_EQ(c->buffers[0], nullptr);
    EXPECT_EQ(msynth_brenix_get_module(c), nullptr);
    // Replacing modules returns 1 both for an empty container and for a null one.
    EXPECT_EQ(msynth_brenix_replace_modules(doubler, nullptr, 0, 2, c), 1);
    kfs_fd f = memory_file();
    // Saving returns -999 and writes no bytes at all.
    EXPECT_EQ(msynth_brenix_save_module(f, c), -999);
    EXPECT_EQ(memory_file_bytes(f), "");
    msynth_event evt{};
    evt.command = MSYNTH_CMD_SET_GLOBAL_CTL;
    EXPECT_EQ(msynth_brenix_handle_event(0, &evt, c), 0);
    EXPECT_EQ(msynth_brenix_handle_event(1, &evt, c), 0);
    float buf[4] = {1, 2, 3, 4};
    float* ch[1] = {buf};
    // Rendering returns early, so the caller's buffer keeps its values, including buf[3] = 4.
    msynth_brenix_render_module(1, ch, 1, 0, 4, c);
    EXPECT_EQ(buf[3], 4.0f);
    msynth_brenix_remove(c);
    EXPECT_EQ(msynth_brenix_replace_modules(doubler, nullptr, 0, 1, nullptr), 1);
    EXPECT_EQ(msynth_brenix_get_module(nullptr), nullptr);
    EXPECT_EQ(msynth_brenix_save_module(0, nullptr), -999);
}

// [SECTION] Modules of the first engine

TEST_F(container_test, replace_by_type_path_or_handle_makes_modules_1_to_count) {
    msynth_brenix* c = make();
    ASSERT_NE(c, nullptr);
    msynth_net* net = c->engines[0]->net;
    // A count of 3 creates modules 1 to 3, and each module gets SETUP_FINISHED once.
    ASSERT_EQ(msynth_brenix_replace_modules(doubler, nullptr, 0, 3, c), 0);
    for (uint32_t i = 1; i <= 3; i++) {
        SCOPED_TRACE(i);
        ASSERT_NE(msynth_get_module(i, net), nullptr);
        EXPECT_STREQ(net->mods[i].name, "Doubler");
        EXPECT_EQ(net->mods[i].handler, doubler);
    }
    EXPECT_EQ(g_doubler_setups, 3);
    EXPECT_EQ(msynth_brenix_get_module(c), &net->mods[1]);

    // Module 1 written out and read back twice from the handle's position.
    msynth_rename_module(1, "Mine", net);
    kfs_fd f = memory_file();
    // The four bytes written first make both the save and the load work from the handle's current
    // position rather than from the start of the file.
    ASSERT_EQ(kfs_write("junk", 1, 4, f), 4u);
    ASSERT_EQ(msynth_brenix_save_module(f, c), 0);
    kfs_seek(f, 4, SEEK_SET);
    // Loading from a handle with a count of 2 puts two copies of the saved module in slots 1 and 2
    // and removes the old third module.
    ASSERT_EQ(msynth_brenix_replace_modules(nullptr, nullptr, f, 2, c), 0);
    EXPECT_STREQ(net->mods[1].name, "Mine");
    EXPECT_STREQ(net->mods[2].name, "Mine");
    EXPECT_EQ(msynth_get_module(3, net), nullptr) << "the third module went";
    std::string bytes = memory_file_bytes(f).substr(4);
    // The saved data is expected to start with the tag BSYN and to contain no SXXX anywhere.
    EXPECT_EQ(bytes.substr(0, 4), "BSYN");
    EXPECT_EQ(bytes.find("SXXX"), std::string::npos) << "no place in the file";

    // The same file by path.
    std::string path = "1:/msynth_brenix_test.brnsynth";
    kfs_fd out = kfs_open(path.c_str(), "wb");
    ASSERT_NE(out, 0u);
    kfs_write(bytes.data(), 1, bytes.size(), out);
    kfs_close(out);
    // Loading by path with a count of 1 leaves only slot 1 filled, so module 2 goes away.
    ASSERT_EQ(msynth_brenix_replace_modules(nullptr, path.c_str(), 0, 1, c), 0);
    EXPECT_STREQ(msynth_brenix_get_module(c)->name, "Mine");
    EXPECT_EQ(msynth_get_module(2, net), nullptr);
    kfs_remove_file(path.c_str());
    msynth_brenix_remove(c);
}

TEST_F(container_test, events_go_to_one_module_or_to_all_up_to_the_first_empty_slot) {
    msynth_brenix* c = make();
    ASSERT_NE(c, nullptr);
    msynth_net* net = c->engines[0]->net;
    ASSERT_EQ(msynth_brenix_replace_modules(doubler, nullptr, 0, 3, c), 0);
    // Removing module 2 leaves a gap between modules 1 and 3, which limits where a broadcast event
    // can reach.
    msynth_remove_module(2, net);
    msynth_event evt{};
    evt.command = MSYNTH_CMD_SET_GLOBAL_CTL;
    // A positive number sends the event to that module alone; an empty slot or a module that does
    // not exist answers 0.
    EXPECT_EQ(msynth_brenix_handle_event(3, &evt, c), 30);
    EXPECT_EQ(msynth_brenix_handle_event(2, &evt, c), 0) << "an empty slot";
    EXPECT_EQ(msynth_brenix_handle_event(9, &evt, c), 0);
    EXPECT_EQ(g_doubler_events, (std::vector<int>{3}));
    g_doubler_events.clear();
    // Number 0 sends the event to modules from 1 upward, stops at the first empty slot and returns
    // the last answer, so only module 1 is reached here and the result is 10.
    EXPECT_EQ(msynth_brenix_handle_event(0, &evt, c), 10) << "the last answer: module 1's";
    EXPECT_EQ(g_doubler_events, (std::vector<int>{1})) << "slot 2 is empty: module 3 is not reached";
    msynth_brenix_remove(c);
}

TEST_F(container_test, render_runs_the_module_over_the_callers_buffers) {
    struct row {
        const char* name;
        int         outputs;   // of the module
        int         channels;  // the caller's
        int         offset, frames;
        float       want0, want1;  // in the rendered range
    } rows[] = {
        {"stereo module, two channels", 2, 2, 0, 64, 2, 4},
        {"mono module, two channels", 1, 2, 5, 100, 2, 2},
        {"one channel", 2, 1, 3, 32, 2, 2},
        {"no channels", 2, 0, 0, 16, 1, 2},
    };
    // Traced rows: with a mono module, input 1.0 becomes 2 in both channels; with one channel from
    // offset 3, left becomes 2 and right keeps 2.0; with no channels nothing changes at all.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        g_doubler_outputs = r.outputs;
        msynth_brenix* c = make();
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(msynth_brenix_replace_modules(doubler, nullptr, 0, 1, c), 0);
        std::vector<float> left(200, 1.0f), right(200, 2.0f);
        float* ch[2] = {left.data(), right.data()};
        msynth_brenix_render_module(1, ch, r.channels, r.offset, r.frames, c);
        for (int i = 0; i < 200; i++) {
            bool in = r.channels > 0 && i >= r.offset && i < r.offset + r.frames;
            ASSERT_EQ(left[i], in ? r.want0 : 1.0f) << i;
            ASSERT_EQ(right[i], in && r.channels > 1 ? r.want1 : 2.0f) << i;
        }
        // The module's input pointer is null after rendering, so the module does not keep the
        // caller's buffers.
        EXPECT_EQ(c->engines[0]->net->mods[1].inputs[0], nullptr) << "the caller's buffers are not kept";
        msynth_brenix_remove(c);
    }
}

TEST_F(container_test, render_refuses_lengths_the_buffers_cannot_hold) {
    msynth_brenix* c = make();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(msynth_brenix_replace_modules(doubler, nullptr, 0, 1, c), 0);
    int max = c->engines[0]->net->max_block_frames;
    std::vector<float> left(max * 2, 1.0f), right(max * 2, 1.0f);
    float* ch[2] = {left.data(), right.data()};
    // Lengths above max_block_frames, zero and negative lengths all leave the buffers unchanged;
    // left[max] is also checked, to confirm nothing was written past one block.
    for (int frames : {max + 1, max * 2, 0, -5}) {
        SCOPED_TRACE(frames);
        msynth_brenix_render_module(1, ch, 2, 0, frames, c);
        EXPECT_EQ(left[0], 1.0f);
        EXPECT_EQ(left[max], 1.0f);
    }
    msynth_brenix_render_module(1, ch, 2, -1, 8, c);
    EXPECT_EQ(left[0], 1.0f) << "a negative offset";
    msynth_brenix_render_module(5, ch, 2, 0, 8, c);
    EXPECT_EQ(left[0], 1.0f) << "no module 5";
    // Exactly one block is accepted, and the last frame becomes 2 (twice 1.0).
    msynth_brenix_render_module(1, ch, 2, 0, max, c);
    EXPECT_EQ(left[max - 1], 2.0f) << "the whole block fits";
    msynth_brenix_remove(c);

    // Without its own buffers (a container made without NO_MODULE_BUFFERS) nothing renders.
    c = make(1, 0);
    // The accepted render above turned right into 2, so it is reset to 1 to tell whether this
    // container writes anything.
    std::fill(right.begin(), right.end(), 1.0f);
    ASSERT_EQ(msynth_brenix_replace_modules(doubler, nullptr, 0, 1, c), 0);
    msynth_brenix_render_module(1, ch, 2, 0, 8, c);
    EXPECT_EQ(right[0], 1.0f);
    msynth_brenix_remove(c);
}

TEST_F(container_test, a_file_that_does_not_load_keeps_the_present_modules) {
    msynth_brenix* c = make();
    ASSERT_NE(c, nullptr);
    msynth_net* net = c->engines[0]->net;
    ASSERT_EQ(msynth_brenix_replace_modules(doubler, nullptr, 0, 3, c), 0);
    kfs_fd f = memory_file();
    ASSERT_EQ(msynth_brenix_save_module(f, c), 0);
    // The bytes are copied before kfs_close, which ends the memory file.
    std::string good = memory_file_bytes(f);
    kfs_close(f);
    struct file_case {
        const char* what;
        std::string bytes;  // written to the file; "-" for no file at all
    } cases[] = {
        {"missing", "-"},
        {"empty", ""},
        {"not a module file", "hello, this is text"},
        {"cut after its header", good.substr(0, 12)},
    };
    std::string path = "1:/msynth_brenix_keep_test.brnsynth";
    for (const file_case& fc : cases) {
        SCOPED_TRACE(fc.what);
        // Removing the file first means the missing case really has no file and each other case
        // starts from a fresh one.
        kfs_remove_file(path.c_str());
        if (fc.bytes != "-") {
            kfs_fd out = kfs_open(path.c_str(), "wb");
            ASSERT_NE(out, 0u);
            kfs_write(fc.bytes.data(), 1, fc.bytes.size(), out);
            kfs_close(out);
        }
        // Every bad file returns 2, keeps the three Doubler modules, adds no fourth module and
        // writes the function's name to the log.
        EXPECT_EQ(msynth_brenix_replace_modules(nullptr, path.c_str(), 0, 3, c), 2);
        for (uint32_t i = 1; i <= 3; i++) {
            ASSERT_NE(msynth_get_module(i, net), nullptr) << i;
            EXPECT_EQ(net->mods[i].handler, doubler);
        }
        EXPECT_EQ(msynth_get_module(4, net), nullptr) << "no copy stays beside them";
        EXPECT_NE(test_log_text().find("msynth_brenix_replace_modules"), std::string::npos);
    }
    // The good file afterwards replaces all three, read from one read of the file.
    kfs_fd out = kfs_open(path.c_str(), "wb");
    kfs_write(good.data(), 1, good.size(), out);
    kfs_close(out);
    // Renaming module 1 to Old means that finding Doubler in every slot proves the good file
    // really replaced all three modules.
    msynth_rename_module(1, "Old", net);
    EXPECT_EQ(msynth_brenix_replace_modules(nullptr, path.c_str(), 0, 3, c), 0);
    for (uint32_t i = 1; i <= 3; i++) EXPECT_STREQ(net->mods[i].name, "Doubler") << i;
    EXPECT_EQ(msynth_get_module(4, net), nullptr);
    kfs_remove_file(path.c_str());
    msynth_brenix_remove(c);
}
