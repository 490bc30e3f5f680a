// tests/msynth/msynth_net_test.cpp: the module net: init, adding and naming modules, slot
// growth, removal and what a handler sees then, links, channel counts, MIDI-out state and
// bytes, and allocation failures (no leak, kmem usage back to its baseline).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/kmem.h"
#include "base/kprofile.h"
#include "msynth/msynth.h"
#include "msynth/msynth_dsp.h"
#include "test_support.h"

static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

// [SECTION] A configurable test type that records what it is sent

struct sent {
    int32_t  mod;
    uint32_t command;
    void*    data;  // the module's private data as the handler finds it
};

// Answers the test handler gives to the GET_* queries. SetUp resets it, so each test starts from
// type name "X", two inputs, two outputs, no flags and no private data, and changes only what it
// needs before calling add().
struct type_config {
    const char* name = "X";
    int64_t     inputs = 2;
    int64_t     outputs = 2;
    uint32_t    flags = 0;
    int64_t     data_size = 0;
};

// Shared by both handler instantiations, so a change to cfg also changes what later modules of
// type_x are told.
static type_config cfg;
// Every handler call from every module, in call order. SetUp clears it, and tests clear it again
// before the step they inspect.
static std::vector<sent> log_;
// Last values carried by a SPEED_CHANGED command. They are overwritten by each new module that
// asks for speed changes.
static int32_t speed_val;
static uint8_t speed_tpl;

// Each ID gives a distinct function address, so the net sees two module types. The two
// instantiations differ only in the name they answer: ID 0 gives cfg.name and ID 1 always gives
// "Y". Every call is logged before it is answered.
template <int ID>
static int64_t test_handler(int32_t mod, msynth_event* evt, msynth_net* net) {
    // The guard leaves data null for a negative or out-of-range index, so the handler never reads
    // past the module array. The value is read at call time, which is how the removal test tells
    // whether a command after CLOSE still sees the freed private block.
    void* data = (net && mod >= 0 && (uint32_t)mod < net->mods_num) ? net->mods[mod].data : nullptr;
    log_.push_back({mod, evt->command, data});
    switch (evt->command) {
    case MSYNTH_CMD_GET_NAME:        return (int64_t)(ID == 0 ? cfg.name : "Y");
    // Parsed by the net into color bytes 0x10, 0x20 and 0x30, as the creation-order test checks.
    case MSYNTH_CMD_GET_COLOR:       return (int64_t)"#102030";
    case MSYNTH_CMD_GET_INPUTS_NUM:  return cfg.inputs;
    case MSYNTH_CMD_GET_OUTPUTS_NUM: return cfg.outputs;
    case MSYNTH_CMD_GET_FLAGS:       return cfg.flags;
    case MSYNTH_CMD_GET_DATA_SIZE:   return cfg.data_size;
    // Only reaches modules whose flags include MSYNTH_FLAG_GET_SPEED_CHANGES; the creation-order
    // test shows that without the flag the command is not sent.
    case MSYNTH_CMD_SPEED_CHANGED:
        speed_val = evt->i.val;
        speed_tpl = evt->i.tpl;
        return 0;
    // Zero for everything else, including CLOSE and the link-changed commands, which the tests
    // only need to see logged.
    default:
        return 0;
    }
}

// Instance numbers are counted per handler, so the first type_y module is plain "Y" even after
// several type_x modules.
static msynth_handler const type_x = test_handler<0>;
static msynth_handler const type_y = test_handler<1>;

// Commands module mod received, in order.
static std::vector<uint32_t> commands_of(int32_t mod) {
    // Filters the shared log by module index. A slot reused after removal keeps its index, so
    // tests clear log_ before the step they want to isolate.
    std::vector<uint32_t> out;
    for (const sent& s : log_)
        if (s.mod == mod) out.push_back(s.command);
    return out;
}

// Copies all n entries, empty -1 entries included, so a whole list, its length and the position of
// each link are compared at once.
static std::vector<int32_t> list_of(const int32_t* links, int32_t n) {
    return std::vector<int32_t>(links, links + n);
}

// Every link is named on both sides: B in A's outputs exactly when A is in B's inputs.
static void expect_links_consistent(msynth_net* net) {
    // Walks every slot. msynth_get_module answers null for a free slot, and those are skipped, as
    // are -1 entries. An ASSERT here only returns from this helper, so callers that loop check
    // HasFailure themselves.
    for (uint32_t a = 0; a < net->mods_num; a++) {
        msynth_module* m = msynth_get_module(a, net);
        if (!m) continue;
        for (int i = 0; i < m->input_links_num; i++) {
            int32_t src = m->input_links[i];
            if (src < 0) continue;
            msynth_module* s = msynth_get_module((uint32_t)src, net);
            ASSERT_NE(s, nullptr) << a << " names a missing input " << src;
            std::vector<int32_t> outs = list_of(s->output_links, s->output_links_num);
            EXPECT_NE(std::find(outs.begin(), outs.end(), (int32_t)a), outs.end())
                << src << " feeds " << a << " but does not list it";
        }
        for (int i = 0; i < m->output_links_num; i++) {
            int32_t dst = m->output_links[i];
            if (dst < 0) continue;
            msynth_module* d = msynth_get_module((uint32_t)dst, net);
            ASSERT_NE(d, nullptr) << a << " names a missing output " << dst;
            std::vector<int32_t> ins = list_of(d->input_links, d->input_links_num);
            EXPECT_NE(std::find(ins.begin(), ins.end(), (int32_t)a), ins.end())
                << a << " lists " << dst << " as output but is not its input";
        }
    }
}

// A fresh net per test; kmem usage must be back at its baseline after msynth_deinit.
class net_test : public ::testing::Test {
protected:
    msynth_net* net = nullptr;
    // Usage read before the net exists. TearDown's check therefore also covers the msynth_net
    // block from new_net, which msynth_deinit has to free.
    uint64_t    baseline = 0;

    void SetUp() override {
        // Reset before the net is made, so Output's creation runs with the default answers and
        // nothing from an earlier test.
        cfg = type_config();
        log_.clear();
        baseline = kmem_get_usage();
        net = new_net(0);
    }
    void TearDown() override {
        msynth_deinit(net);
        EXPECT_EQ(kmem_get_usage(), baseline) << "the net leaked";
    }
    // 125 is the BPM and 6 the value that arrives as speed_tpl. With 44100 Hz the block is 882
    // frames: 20 ms.
    static msynth_net* new_net(uint32_t flags, int rate = 44100) {
        msynth_net* n = (msynth_net*)kmem_new(sizeof(msynth_net), "test");
        EXPECT_EQ(msynth_init(flags, rate, 125, 6, nullptr, 0, n), 0);
        return n;
    }
    // A slot of -1 asks for the first free slot. A given slot has to be free and inside the
    // current array.
    int add(msynth_handler h = type_x, const char* name = nullptr, int slot = -1) {
        return msynth_add_module(slot, h, name, 0, 0, 0, 0, 125, 6, net);
    }
    // Indexes mods directly, unlike msynth_get_module, so it also reaches freed slots; the removal
    // tests use that to check that a freed slot's flags are zero.
    msynth_module* mod(int n) { return &net->mods[n]; }
};

// [SECTION] Init

TEST_F(net_test, new_net_holds_only_the_output_module) {
    // Four slots from the start, with only slot 0 in use; the loop at the end checks that the
    // other three are free.
    EXPECT_EQ(net->mods_num, 4u);
    msynth_module* out = msynth_get_module(0, net);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->name, "Output");
    EXPECT_EQ(out->flags, MSYNTH_FLAG_EXISTS | MSYNTH_FLAG_OUTPUT | MSYNTH_FLAG_INITIALIZED);
    EXPECT_EQ(out->handler, msynth_default_handler);
    EXPECT_EQ(out->input_num, 2);
    EXPECT_EQ(out->output_num, 2);
    for (int c = 0; c < 2; c++) {
        EXPECT_NE(out->inputs[c], nullptr);
        EXPECT_EQ(out->outputs[c], nullptr) << "Output has input buffers only";
        EXPECT_NE(out->scopes[c], nullptr);
        // A start equal to the block length (882) means no frame of the block holds signal yet.
        // The lowering test below shows the same value being set for a dropped channel.
        EXPECT_EQ(out->in_start[c], 882);
    }
    EXPECT_EQ(out->x, 512);
    EXPECT_EQ(out->y, 512);
    EXPECT_EQ(out->scale, 256);
    EXPECT_EQ(out->visualizer_pars, 0xC0101);
    EXPECT_EQ(out->midi_out_port, -1);
    for (uint32_t i = 1; i < net->mods_num; i++) EXPECT_EQ(msynth_get_module(i, net), nullptr);

    EXPECT_EQ(net->sample_rate, 44100);
    // 44100 / 50 = 882, one 20 ms block.
    EXPECT_EQ(net->max_block_frames, 882);
    EXPECT_EQ(net->global_volume, 80);
    EXPECT_EQ(net->fft_size, 2048);
    EXPECT_EQ(net->fft_module, -1);
    EXPECT_NE(net->fft, nullptr);
    // The event list holds 256 events.
    EXPECT_EQ(kmem_get_size(net->events), 256 * sizeof(msynth_event));
    EXPECT_NE(net->midi_client, nullptr);
    EXPECT_NE(net->midi_bindings, nullptr);
}

// Each flag removes only its own part. NO_SCOPES also removes the FFT buffer. Opening MIDI out
// with a null name still answers 0 when MIDI is left out.
TEST_F(net_test, net_flags_leave_out_scopes_midi_and_buffers) {
    struct row {
        uint32_t flags;
        bool     scopes, midi, buffers;
    } rows[] = {
        {MSYNTH_NET_NO_SCOPES, false, true, true},
        {MSYNTH_NET_NO_MIDI, true, false, true},
        {MSYNTH_NET_NO_MODULE_BUFFERS, true, true, false},
        {MSYNTH_NET_NO_SCOPES | MSYNTH_NET_NO_MIDI | MSYNTH_NET_NO_MODULE_BUFFERS, false, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.flags);
        msynth_net* n = new_net(r.flags);
        EXPECT_EQ(n->mods[0].scopes[0] != nullptr, r.scopes);
        EXPECT_EQ(n->fft != nullptr, r.scopes);
        EXPECT_EQ(n->midi_client != nullptr, r.midi);
        EXPECT_EQ(n->midi_bindings != nullptr, r.midi);
        EXPECT_EQ(n->mods[0].inputs[0] != nullptr, r.buffers);
        int m = msynth_add_module(-1, type_x, nullptr, 0, 0, 0, 0, 125, 6, n);
        EXPECT_EQ(m, 1);
        EXPECT_EQ(n->mods[m].outputs[1] != nullptr, r.buffers);
        EXPECT_EQ(msynth_open_midi_out((uint32_t)m, nullptr, 3, n), 0);
        msynth_deinit(n);
    }
}

// The "fft" profile value is kept within 64..32768: 10 becomes 64, 4096 is kept and 100000 becomes
// 32768. A fresh profile is made and closed for each row, so one row's value never reaches the
// next net.
TEST_F(net_test, fft_size_follows_the_profile_within_limits) {
    struct row {
        int profile, size;
    } rows[] = {{10, 64}, {4096, 4096}, {100000, 32768}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.profile);
        kprofile_new(kprofile_get_default());
        kprofile_set_int_value("fft", r.profile, nullptr);
        msynth_net* n = new_net(0);
        EXPECT_EQ(n->fft_size, r.size);
        // The FFT buffer holds fft_size floats.
        EXPECT_EQ(kmem_get_size(n->fft), r.size * sizeof(float));
        msynth_deinit(n);
        kprofile_close(nullptr);
    }
}

// A rate of 0 makes init answer -1. deinit must still accept that net and free its block, or
// TearDown's usage check fails.
TEST_F(net_test, init_refuses_a_rate_below_one_and_deinit_still_frees_it) {
    msynth_net* n = (msynth_net*)kmem_new(sizeof(msynth_net), "test");
    EXPECT_EQ(msynth_init(0, 0, 125, 6, nullptr, 0, n), -1);
    msynth_deinit(n);
}

// [SECTION] Adding and naming

TEST_F(net_test, unnamed_modules_of_one_type_are_x_x2_x3_and_reuse_numbers_by_slot) {
    EXPECT_EQ(add(), 1);
    EXPECT_EQ(add(), 2);
    EXPECT_EQ(add(), 3);
    EXPECT_STREQ(mod(1)->name, "X");
    EXPECT_STREQ(mod(2)->name, "X2");
    EXPECT_STREQ(mod(3)->name, "X3");

    // Removing X2: X3 still counts, so the module in the reused slot is X4.
    msynth_remove_module(2, net);
    EXPECT_EQ(add(), 2);
    EXPECT_STREQ(mod(2)->name, "X4");
}

// The reused slot loses the old number, so the freed X3 does not count.
TEST_F(net_test, removing_x3_of_three_and_adding_gives_x3_again) {
    add();
    add();
    add();
    msynth_remove_module(3, net);
    EXPECT_EQ(add(), 3);
    EXPECT_STREQ(mod(3)->name, "X3");
}

TEST_F(net_test, names_count_per_type_and_given_names_keep_instance_zero) {
    // A given name is stored as given, and the module's instance is 0.
    EXPECT_EQ(add(type_x, "Lead"), 1);
    EXPECT_EQ(mod(1)->instance, 0);
    add(type_x);  // the named X still counts as instance 0
    // Even so, the next unnamed module of the type is numbered 2.
    EXPECT_STREQ(mod(2)->name, "X2");
    add(type_y);
    EXPECT_STREQ(mod(3)->name, "Y");

    add(nullptr);  // default handler: no type name, and Output counts as its first
    // The default handler's modules are counted with Output among them, so the first added one is
    // MODULE2.
    EXPECT_STREQ(mod(4)->name, "MODULE2");
    EXPECT_EQ(mod(4)->handler, msynth_default_handler);
    cfg.name = "";
    add(type_x);
    EXPECT_STREQ(mod(5)->name, "MODULE3") << "an empty type name is MODULE, counted per handler";

    // Names are cut to 32 characters; a null name leaves the old one.
    msynth_rename_module(1, "0123456789012345678901234567890123456789", net);
    EXPECT_STREQ(mod(1)->name, "01234567890123456789012345678901");
    msynth_rename_module(1, nullptr, net);
    EXPECT_STREQ(mod(1)->name, "01234567890123456789012345678901");
}

TEST_F(net_test, a_long_type_name_gives_way_to_the_instance_number) {
    cfg.name = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh";  // 34 characters
    add();
    add();
    EXPECT_STREQ(mod(1)->name, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef");
    // The digit takes the last place, so one more letter is dropped: 31 letters plus "2".
    EXPECT_STREQ(mod(2)->name, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde2");
}

TEST_F(net_test, the_fifth_module_grows_the_slots_from_4_to_8) {
    // Slots 1 to 3 fill the initial array of four.
    for (int i = 1; i <= 3; i++) EXPECT_EQ(add(), i);
    EXPECT_EQ(net->mods_num, 4u);
    EXPECT_EQ(add(), 4);
    // Only the fifth module, in slot 4, grows the array, and it doubles to 8. The new slots start
    // with zero flags, so they read as free.
    EXPECT_EQ(net->mods_num, 8u);
    for (uint32_t i = 5; i < 8; i++) EXPECT_EQ(net->mods[i].flags, 0u);
}

TEST_F(net_test, a_given_slot_must_be_free_and_inside_the_array) {
    // A given slot does not grow the array: slot 3 lies inside the four, while slot 4 is refused
    // with -1 even though growing would have made room for it.
    EXPECT_EQ(add(type_x, nullptr, 3), 3);
    EXPECT_EQ(add(type_x, nullptr, 3), -1) << "occupied";
    EXPECT_EQ(add(type_x, nullptr, 4), -1) << "outside the array";
    EXPECT_EQ(add(), 1) << "-1 takes the first free slot";
}

TEST_F(net_test, a_new_module_receives_the_creation_commands_in_order) {
    cfg.flags = MSYNTH_FLAG_GET_SPEED_CHANGES;
    int m = add();
    // Set against the named case below, command 2 is the one a given name drops, and 30 is the
    // speed command the flag adds.
    std::vector<uint32_t> want = {7, 4, 2, 1, 10, 5, 6, 30};
    EXPECT_EQ(commands_of(m), want);
    // 15360 / 24 = 640, so the value is 44100 * 640 / 125 = 225792.
    EXPECT_EQ(speed_val, 44100 * 15360 / 125 / 24);
    EXPECT_EQ(speed_tpl, 6);
    EXPECT_EQ(mod(m)->flags, MSYNTH_FLAG_EXISTS | MSYNTH_FLAG_INITIALIZED | MSYNTH_FLAG_GET_SPEED_CHANGES);
    EXPECT_EQ(mod(m)->color[0], 0x10);
    EXPECT_EQ(mod(m)->color[1], 0x20);
    EXPECT_EQ(mod(m)->color[2], 0x30);

    cfg.flags = 0;
    log_.clear();
    m = add(type_x, "Named");
    want = {7, 4, 1, 10, 5, 6};
    EXPECT_EQ(commands_of(m), want) << "a given name asks no type name; no speed without the flag";
}

TEST_F(net_test, speed_uses_64_bit_arithmetic_and_survives_bpm_zero) {
    msynth_net* n = new_net(MSYNTH_NET_NO_MIDI, 192000);
    cfg.flags = MSYNTH_FLAG_GET_SPEED_CHANGES;
    // 192000 * 15360 is past 2^31: a 32-bit product would overflow.
    msynth_add_module(-1, type_x, nullptr, 0, 0, 0, 0, 120, 4, n);
    // 192000 * 15360 is 2,949,120,000, beyond 2^31. The expected value is 192000 * 640 / 120 =
    // 1,024,000.
    EXPECT_EQ(speed_val, 192000 * 640 / 120);
    msynth_add_module(-1, type_x, nullptr, 0, 0, 0, 0, 0, 4, n);
    // With BPM 0 treated as 1 the value is 192000 * 640 = 122,880,000.
    EXPECT_EQ(speed_val, 192000 * 640) << "BPM 0 counts as 1";
    msynth_deinit(n);
}

// The number of buffers per side is the larger of the two counts, each kept within 0..2. {0, 2}
// therefore makes two input buffers, and {7, -3} is read as 2 and 0.
TEST_F(net_test, channel_buffers_cover_the_larger_count) {
    struct row {
        int64_t in, out;
        int     channels;
        int     want_in, want_out;
    } rows[] = {
        {0, 2, 2, 0, 2},  // a generator still gets 2 input buffers
        {1, 0, 1, 1, 0},
        {0, 0, 0, 0, 0},
        {7, -3, 2, 2, 0},  // out-of-range answers are kept within 0..2
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.in * 10 + r.out);
        cfg.inputs = r.in;
        cfg.outputs = r.out;
        int m = add();
        EXPECT_EQ(mod(m)->input_num, r.want_in);
        EXPECT_EQ(mod(m)->output_num, r.want_out);
        for (int c = 0; c < 2; c++) {
            bool made = c < r.channels;
            EXPECT_EQ(mod(m)->inputs[c] != nullptr, made);
            EXPECT_EQ(mod(m)->outputs[c] != nullptr, made);
            EXPECT_EQ(mod(m)->scopes[c] != nullptr, made);
            if (made) {
                // Each channel buffer holds one block of 882 floats, and each scope 16384 floats.
                EXPECT_EQ(kmem_get_size(mod(m)->inputs[c]), 882 * sizeof(float));
                EXPECT_EQ(kmem_get_size(mod(m)->scopes[c]), 16384 * sizeof(float));
            }
            // Channels without buffers still start at 882: no signal.
            EXPECT_EQ(mod(m)->out_start[c], 882);
        }
        msynth_remove_module((uint32_t)m, net);
    }
    cfg = type_config();
    // MSYNTH_FLAG_NO_SCOPE leaves the scope buffers out even when channels exist.
    cfg.flags = MSYNTH_FLAG_NO_SCOPE;
    int m = add();
    EXPECT_EQ(mod(m)->scopes[0], nullptr);
}

TEST_F(net_test, private_data_is_zeroed_and_the_mutex_exists_only_with_its_flag) {
    cfg.data_size = 100;
    int a = add();
    ASSERT_NE(mod(a)->data, nullptr);
    EXPECT_EQ(kmem_get_size(mod(a)->data), 100u);
    std::vector<char> zeros(100, 0);
    // The private block is zero-filled at creation.
    EXPECT_EQ(memcmp(mod(a)->data, zeros.data(), 100), 0);

    // Asking for a missing mutex prints a line naming the module, and that line is captured here.
    testing::internal::CaptureStdout();
    EXPECT_EQ(msynth_get_module_mutex((uint32_t)a, net), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Module X has no mutex!\n"), std::string::npos);

    cfg.flags = MSYNTH_FLAG_MUTEX;
    int b = add();
    kmutex* mx = msynth_get_module_mutex((uint32_t)b, net);
    // With MSYNTH_FLAG_MUTEX the mutex lives inside the module record and its address is what the
    // call returns.
    ASSERT_EQ(mx, &mod(b)->mutex);
    EXPECT_EQ(kmutex_lock(mx), 0);
    EXPECT_EQ(kmutex_unlock(mx), 0);
}

// [SECTION] Removing

// Cause: the link-changed commands after CLOSE used to reach the handler with its private
// data pointer still set to the freed block.
TEST_F(net_test, link_changes_after_close_carry_no_private_data) {
    cfg.data_size = 64;
    int a = add();
    int b = add();
    // The first argument is the destination and the second the source.
    msynth_toggle_link((uint32_t)b, (uint32_t)a, net);  // a feeds b
    msynth_toggle_link((uint32_t)a, (uint32_t)b, net);  // both directions exist: removes
    msynth_toggle_link((uint32_t)b, (uint32_t)a, net);
    // a now has Output as its input and b as its output, so removing a has links to clear on both
    // sides.
    msynth_toggle_link((uint32_t)a, 0, net);            // Output feeds a (a cycle is allowed)
    log_.clear();

    msynth_remove_module((uint32_t)a, net);
    std::vector<uint32_t> want = {MSYNTH_CMD_CLOSE, MSYNTH_CMD_INPUT_LINKS_CHANGED,
                                  MSYNTH_CMD_OUTPUT_LINKS_CHANGED};
    EXPECT_EQ(commands_of(a), want);
    bool closed = false;
    for (const sent& s : log_) {
        if (s.mod != a) continue;
        if (s.command == MSYNTH_CMD_CLOSE) {
            EXPECT_NE(s.data, nullptr) << "CLOSE still has the data to free";
            closed = true;
        } else {
            EXPECT_TRUE(closed);
            EXPECT_EQ(s.data, nullptr) << "command " << s.command << " after CLOSE";
        }
    }
    // Output runs the default handler, so it leaves nothing in the log. b, the only logged
    // neighbour, hears a single INPUT_LINKS_CHANGED.
    EXPECT_EQ(commands_of(b), std::vector<uint32_t>{MSYNTH_CMD_INPUT_LINKS_CHANGED});
    // Entries naming the removed module become -1, and the list keeps its length.
    EXPECT_EQ(list_of(mod(b)->input_links, mod(b)->input_links_num), (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(list_of(mod(0)->output_links, mod(0)->output_links_num), (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(mod(a)->flags, 0u);
    EXPECT_EQ(msynth_get_module((uint32_t)a, net), nullptr);
    expect_links_consistent(net);
}

TEST_F(net_test, remove_all_keeps_the_output_module) {
    for (int i = 0; i < 6; i++) add();
    // Module 1 feeds Output, so removing everything has an entry on Output's side to clear.
    msynth_toggle_link(0, 1, net);
    msynth_remove_all_modules(net);
    EXPECT_NE(msynth_get_module(0, net), nullptr);
    for (uint32_t i = 1; i < net->mods_num; i++) EXPECT_EQ(msynth_get_module(i, net), nullptr);
    // Output's input list keeps its length of two, with both entries now -1.
    EXPECT_EQ(list_of(mod(0)->input_links, mod(0)->input_links_num), (std::vector<int32_t>{-1, -1}));
}

TEST_F(net_test, operations_on_missing_modules_change_nothing) {
    add();
    msynth_remove_module(1, net);
    // A freed slot, an index equal to mods_num, one far past it, and one whose int32 reading is
    // -1.
    uint32_t bad[] = {1, 4, 1000, 0xFFFFFFFF};
    for (uint32_t m : bad) {
        SCOPED_TRACE(m);
        msynth_remove_module(m, net);
        msynth_rename_module(m, "Z", net);
        msynth_set_flags(m, MSYNTH_FLAG_MUTE, 0, net);
        msynth_toggle_link(0, m, net);
        msynth_add_link(1, 0, m, -1, net);
        msynth_add_link(1, m, 0, -1, net);
        msynth_set_number_of_outputs(1, m, net);
        msynth_set_midi_prog(m, 1, 1, net);
        EXPECT_EQ(msynth_open_midi_out(m, "dev", 0, net), -1);
        EXPECT_EQ(msynth_get_number_of_inputs(m, net), 0);
        EXPECT_EQ(msynth_get_number_of_outputs(m, net), 0);
        EXPECT_EQ(msynth_get_module_mutex(m, net), nullptr);
    }
    EXPECT_EQ(mod(1)->flags, 0u);
    // Output's input list was never created, so no call with a missing module added a link to it.
    EXPECT_EQ(mod(0)->input_links_num, 0);
}

TEST_F(net_test, set_flags_sets_after_clearing) {
    int m = add();
    msynth_set_flags((uint32_t)m, MSYNTH_FLAG_MUTE | MSYNTH_FLAG_SOLO, 0, net);
    // The third argument is cleared before the second is set: clearing MUTE and BYPASS and then
    // setting BYPASS leaves SOLO and BYPASS.
    msynth_set_flags((uint32_t)m, MSYNTH_FLAG_BYPASS, MSYNTH_FLAG_MUTE | MSYNTH_FLAG_BYPASS, net);
    EXPECT_EQ(mod(m)->flags, MSYNTH_FLAG_EXISTS | MSYNTH_FLAG_INITIALIZED | MSYNTH_FLAG_SOLO |
                                 MSYNTH_FLAG_BYPASS);
}

// [SECTION] Links

TEST_F(net_test, toggling_twice_leaves_empty_entries_in_place) {
    int a = add(), b = add();
    msynth_toggle_link((uint32_t)b, (uint32_t)a, net);
    // A first link makes a list of two entries, with the spare one -1.
    EXPECT_EQ(list_of(mod(b)->input_links, mod(b)->input_links_num), (std::vector<int32_t>{a, -1}));
    EXPECT_EQ(list_of(mod(a)->output_links, mod(a)->output_links_num), (std::vector<int32_t>{b, -1}));
    EXPECT_EQ(commands_of(b).back(), MSYNTH_CMD_INPUT_LINKS_CHANGED);
    EXPECT_EQ(commands_of(a).back(), MSYNTH_CMD_OUTPUT_LINKS_CHANGED);

    log_.clear();
    msynth_toggle_link((uint32_t)a, (uint32_t)b, net);  // the other direction also unlinks
    EXPECT_EQ(list_of(mod(b)->input_links, mod(b)->input_links_num), (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(list_of(mod(a)->output_links, mod(a)->output_links_num), (std::vector<int32_t>{-1, -1}));
    ASSERT_EQ(log_.size(), 2u);
    EXPECT_EQ(log_[0].mod, b) << "the source of this toggle (b) hears first";
    EXPECT_EQ(log_[0].command, MSYNTH_CMD_INPUT_LINKS_CHANGED);
    EXPECT_EQ(log_[1].mod, a);
    EXPECT_EQ(log_[1].command, MSYNTH_CMD_OUTPUT_LINKS_CHANGED);

    msynth_toggle_link((uint32_t)b, (uint32_t)a, net);
    // The list does not grow: the -1 entry at index 0 is filled again.
    EXPECT_EQ(mod(b)->input_links_num, 2) << "the empty entry is reused";
    EXPECT_EQ(mod(b)->input_links[0], a);
}

TEST_F(net_test, a_module_may_link_to_itself) {
    int a = add();
    // One toggle enters a in both its own input and output lists. A second toggle empties both.
    msynth_toggle_link((uint32_t)a, (uint32_t)a, net);
    EXPECT_EQ(mod(a)->input_links[0], a);
    EXPECT_EQ(mod(a)->output_links[0], a);
    msynth_toggle_link((uint32_t)a, (uint32_t)a, net);
    EXPECT_EQ(mod(a)->input_links[0], -1);
    EXPECT_EQ(mod(a)->output_links[0], -1);
}

TEST_F(net_test, add_link_places_entries_and_grows_lists) {
    int a = add(), b = add(), c = add(), d = add();
    // The first argument 1 puts the third module into the second's input list.
    msynth_add_link(1, (uint32_t)b, (uint32_t)a, 3, net);  // empty list: made entry + 1 long
    EXPECT_EQ(list_of(mod(b)->input_links, mod(b)->input_links_num), (std::vector<int32_t>{-1, -1, -1, a}));
    msynth_add_link(1, (uint32_t)b, (uint32_t)c, 5, net);  // beyond: grown to entry + 2
    EXPECT_EQ(list_of(mod(b)->input_links, mod(b)->input_links_num),
              (std::vector<int32_t>{-1, -1, -1, a, -1, c, -1}));
    msynth_add_link(1, (uint32_t)b, (uint32_t)d, -1, net);  // first empty entry
    // -1 fills the first empty entry, which is index 0 here.
    EXPECT_EQ(mod(b)->input_links[0], d);

    log_.clear();
    msynth_add_link(1, (uint32_t)b, (uint32_t)a, 6, net);  // already listed: nothing
    EXPECT_TRUE(log_.empty());
    // A module already in the list stays where it is, the requested position stays empty, and no
    // command is sent.
    EXPECT_EQ(mod(b)->input_links[6], -1);

    msynth_add_link(0, (uint32_t)a, (uint32_t)c, -1, net);  // output form: a.outputs = [b, -1]
    EXPECT_EQ(list_of(mod(a)->output_links, mod(a)->output_links_num), (std::vector<int32_t>{b, c}));
    expect_links_consistent(net);

    testing::internal::CaptureStdout();
    // The position is refused, the list stays empty, and the printed message is captured and
    // dropped.
    msynth_add_link(1, (uint32_t)d, (uint32_t)a, 0x7FFFFFF0, net);  // corrupt position
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mod(d)->input_links_num, 0);
}

// Cause: overwriting an entry left the displaced module naming this one in its outputs, and
// the linked module never named it back, so a later toggle saw a link that was not there.
TEST_F(net_test, add_link_over_another_entry_keeps_both_sides_consistent) {
    int a = add(), b = add(), c = add();
    msynth_toggle_link((uint32_t)b, (uint32_t)a, net);  // b.inputs = [a, -1]
    log_.clear();
    // Overwriting entry 0 removes a from b's inputs. a drops b from its outputs and c names b, so
    // all three hear a change.
    msynth_add_link(1, (uint32_t)b, (uint32_t)c, 0, net);
    EXPECT_EQ(mod(b)->input_links[0], c) << "the entry is overwritten";
    EXPECT_EQ(list_of(mod(a)->output_links, mod(a)->output_links_num), (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(mod(c)->output_links[0], b);
    EXPECT_EQ(commands_of(b), std::vector<uint32_t>{MSYNTH_CMD_INPUT_LINKS_CHANGED});
    EXPECT_EQ(commands_of(a), std::vector<uint32_t>{MSYNTH_CMD_OUTPUT_LINKS_CHANGED});
    EXPECT_EQ(commands_of(c), std::vector<uint32_t>{MSYNTH_CMD_OUTPUT_LINKS_CHANGED});
    expect_links_consistent(net);

    // Toggling a and b now links them, as nothing joins them any more.
    msynth_toggle_link((uint32_t)b, (uint32_t)a, net);
    EXPECT_EQ(mod(b)->input_links[1], a);
    expect_links_consistent(net);
}

TEST_F(net_test, loader_style_links_keep_their_stored_positions) {
    // A loader restores b's input list itself, then puts b into each source's output list
    // at the stored position; b already names the source, so nothing else moves.
    int a = add(), b = add();
    // A list made with kmem is freed together with the module, which TearDown's usage check
    // confirms.
    mod(b)->input_links = (int32_t*)kmem_new(2 * sizeof(int32_t), "test");
    mod(b)->input_links[0] = -1;
    mod(b)->input_links[1] = a;
    mod(b)->input_links_num = 2;
    // With a's output list empty, position 2 gives a list of 3 entries, 2 + 1.
    msynth_add_link(0, (uint32_t)a, (uint32_t)b, 2, net);
    EXPECT_EQ(list_of(mod(a)->output_links, mod(a)->output_links_num), (std::vector<int32_t>{-1, -1, b}));
    EXPECT_EQ(list_of(mod(b)->input_links, mod(b)->input_links_num), (std::vector<int32_t>{-1, a}));
    expect_links_consistent(net);
}

TEST_F(net_test, links_stay_consistent_through_a_mixed_sequence) {
    // Output and five added modules fill slots 0..5, so every x and y drawn below names a module.
    for (int i = 0; i < 5; i++) add();
    uint32_t seed = 7;
    auto next = [&](uint32_t n) {
        // A fixed linear congruential sequence from seed 7, so every run performs the same 300
        // steps.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int step = 0; step < 300; step++) {
        uint32_t x = next(6), y = next(6);
        switch (next(4)) {
        case 0:  msynth_toggle_link(x, y, net); break;
        // Positions range over -1..4, mixing first-empty placement with entries inside the list
        // and past its end.
        case 1:  msynth_add_link((int)next(2), x, y, (int)next(6) - 1, net); break;
        case 2:  msynth_add_link((int)next(2), x, y, -1, net); break;
        default:
            // Output is never removed. The freed slot is filled again at once, so later steps
            // still find six modules.
            if (x > 0 && next(8) == 0) {
                msynth_remove_module(x, net);
                add();
            }
        }
        expect_links_consistent(net);
        // Stops at the first broken step, so the failure names that step instead of piling up 300
        // reports.
        if (HasFailure()) FAIL() << "after step " << step;
    }
}

// [SECTION] Channel counts

TEST_F(net_test, lowering_a_channel_count_silences_the_dropped_channels) {
    int m = add();
    float* ch1 = mod(m)->outputs[1];
    for (int i = 0; i < 882; i++) ch1[i] = 1.0f;
    // Signal in channel 1 now starts at frame 10.
    mod(m)->out_start[1] = 10;
    msynth_set_number_of_outputs(1, (uint32_t)m, net);
    EXPECT_EQ(msynth_get_number_of_outputs((uint32_t)m, net), 1);
    EXPECT_EQ(mod(m)->out_start[1], 882);
    // Lowering the count to 1 zeroes channel 1 from its start (frame 10) to the end of the block
    // and sets the start back to 882.
    EXPECT_EQ(ch1[9], 1.0f) << "frames before the signal start are left";
    EXPECT_EQ(ch1[10], 0.0f);
    EXPECT_EQ(ch1[881], 0.0f);
    EXPECT_EQ(mod(m)->outputs[1], ch1) << "no buffer is freed or made";

    // Dropping to zero inputs does the same to input channel 0.
    msynth_set_number_of_inputs(0, (uint32_t)m, net);
    EXPECT_EQ(msynth_get_number_of_inputs((uint32_t)m, net), 0);
    EXPECT_EQ(mod(m)->in_start[0], 882);
    // Raising the count again reuses the buffer that was kept.
    msynth_set_number_of_outputs(2, (uint32_t)m, net);
    EXPECT_EQ(mod(m)->output_num, 2);
    EXPECT_EQ(mod(m)->outputs[1], ch1);
}

// [SECTION] MIDI output

// Cause: the bank's high byte was bank >> 7 unmasked, so a bank of 16384 or more put a
// status byte (0x80 and up) into the middle of the message.
TEST(msynth_midi_prog_bytes, masks_every_data_byte_to_7_bits) {
    struct row {
        int                  channel, bank, program;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {3, -1, 5, {0xC3, 0x05}},
        {0, 200, 1, {0xB0, 0x00, 0x01, 0xB0, 0x20, 0x48, 0xC0, 0x01}},
        {15, 0x3FFF, -1, {0xBF, 0x00, 0x7F, 0xBF, 0x20, 0x7F}},
        {0, 16384, -1, {0xB0, 0x00, 0x00, 0xB0, 0x20, 0x00}},
        {1, 0x7FFFFFFF, 300, {0xB1, 0x00, 0x7F, 0xB1, 0x20, 0x7F, 0xC1, 0x2C}},
        {19, -1, 0, {0xC3, 0x00}},  // the channel keeps its low 4 bits
        {0, -1, -1, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.bank) + "/" + std::to_string(r.program));
        // The longest form, bank and program, takes 8 bytes.
        uint8_t out[8];
        int n = msynth_midi_prog_bytes(out, r.channel, r.bank, r.program);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), r.bytes);
    }
}

TEST_F(net_test, midi_out_settings_are_kept_without_a_port) {
    int m = add();
    msynth_set_midi_prog((uint32_t)m, 3, 7, net);
    EXPECT_EQ(mod(m)->midi_out_bank, 3);
    EXPECT_EQ(mod(m)->midi_out_prog, 7);
    // The name and channel are stored even though no port opens.
    EXPECT_EQ(msynth_open_midi_out((uint32_t)m, "Synth 1", 9, net), 0);
    EXPECT_STREQ(mod(m)->midi_out_name, "Synth 1");
    EXPECT_EQ(mod(m)->midi_out_ch, 9);
    EXPECT_EQ(mod(m)->midi_out_port, -1) << "no MIDI driver is open in a test";
    EXPECT_EQ(msynth_open_midi_out((uint32_t)m, "Synth 2", 2, net), 0);
    EXPECT_STREQ(mod(m)->midi_out_name, "Synth 2");
    // A null name clears the stored name but keeps the new channel.
    EXPECT_EQ(msynth_open_midi_out((uint32_t)m, nullptr, 4, net), 0);
    EXPECT_EQ(mod(m)->midi_out_name, nullptr);
    EXPECT_EQ(mod(m)->midi_out_ch, 4);
    // Left open on purpose: the module's removal in deinit must free the name, or TearDown's usage
    // check fails.
    msynth_open_midi_out((uint32_t)m, "Synth 3", 0, net);  // freed with the module
}

TEST(msynth_default_handler, answers_two_channels_and_zero_otherwise) {
    msynth_event evt;
    memset(&evt, 0, sizeof(evt));
    // Covers commands 0 to 40 with a null net and module index -1.
    for (uint32_t cmd = 0; cmd <= 40; cmd++) {
        evt.command = cmd;
        int64_t want = (cmd == MSYNTH_CMD_GET_INPUTS_NUM || cmd == MSYNTH_CMD_GET_OUTPUTS_NUM) ? 2 : 0;
        EXPECT_EQ(msynth_default_handler(-1, &evt, nullptr), want) << cmd;
    }
}

TEST(msynth_global, deinit_frees_the_shared_noise_table) {
    EXPECT_EQ(msynth_global_init(), 0);
    uint64_t before = kmem_get_usage();
    // The table is made on first use, so usage rises only here, after global init.
    ASSERT_NE(msynth_get_noise_table(), nullptr);
    EXPECT_GT(kmem_get_usage(), before);
    EXPECT_EQ(msynth_global_deinit(), 0);
    EXPECT_EQ(kmem_get_usage(), before);
}

// [SECTION] Allocation failures

// Each allocation of msynth_add_module is made to fail in turn: every failure answers -1,
// leaves the slot free and leaks nothing.
TEST_F(net_test, add_module_fails_cleanly_at_every_allocation) {
    cfg.data_size = 48;
    cfg.flags = MSYNTH_FLAG_MUTEX;
    uint64_t before = kmem_get_usage();
    int result = -1;
    int failures = 0;
    testing::internal::CaptureStdout();  // one "MEM ALLOC ERROR" line per failure
    // Each round raises the limit by 64 bytes, until add() succeeds or 400000 bytes are passed.
    for (uint64_t extra = 0; extra < 400000 && result < 0; extra += 64) {
        kmem_set_test_limit(before + extra);
        result = add();
        // The limit is cleared right after the call, so only add() runs under it.
        kmem_set_test_limit(0);
        if (result >= 0) break;
        failures++;
        // Each failed attempt leaves slot 1 free and usage back at its starting value.
        EXPECT_EQ(net->mods[1].flags, 0u);
        EXPECT_EQ(kmem_get_usage(), before) << "at limit +" << extra;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1);
    // More than four failures mean the limit cut in at several different allocations, not only the
    // first.
    EXPECT_GT(failures, 4);
    msynth_remove_module(1, net);
    EXPECT_EQ(kmem_get_usage(), before);
}

// Regression: when the event list could not be made, the module's mutex, not made yet, was
// destroyed. Destroying marks a mutex in its bytes, so the cleared record must show none.
TEST_F(net_test, a_failed_event_list_leaves_the_unmade_mutex_alone) {
    cfg.flags = MSYNTH_FLAG_MUTEX;
    testing::internal::CaptureStdout();
    // With the limit at current usage, the first allocation fails.
    kmem_set_test_limit(kmem_get_usage());  // the event list is the first block asked for
    int result = add();
    kmem_set_test_limit(0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(mod(1)->flags, 0u);
    kmutex untouched;
    // Slot 1 was never used, so its mutex bytes are still zero. Any byte changed by a destroy call
    // shows up in the comparison.
    memset(&untouched, 0, sizeof(untouched));
    EXPECT_EQ(memcmp(&mod(1)->mutex, &untouched, sizeof(kmutex)), 0) << "a mutex never made was destroyed";
    // The same slot accepts a module once the limit is gone.
    EXPECT_EQ(add(), 1);  // the slot is whole again
}

TEST_F(net_test, init_fails_cleanly_at_every_allocation) {
    uint64_t before = kmem_get_usage();
    testing::internal::CaptureStdout();
    for (uint64_t extra = 0; extra < 400000; extra += 64) {
        // The net block is allocated before the limit, so only init's own allocations can fail.
        msynth_net* n = (msynth_net*)kmem_new(sizeof(msynth_net), "test");
        kmem_set_test_limit(kmem_get_usage() + extra);
        int r = msynth_init(0, 44100, 125, 6, nullptr, 0, n);
        kmem_set_test_limit(0);
        // deinit runs after failed inits as well, and each time usage must fall back to the value
        // from before the loop.
        msynth_deinit(n);
        EXPECT_EQ(kmem_get_usage(), before) << "at limit +" << extra;
        if (r == 0) break;
    }
    std::string out = testing::internal::GetCapturedStdout();
    // At least one failure was printed, so the loop did reach allocations that fail.
    EXPECT_NE(out.find("MEM ALLOC ERROR"), std::string::npos);
}
