// tests/msynth/msynth_ctl_test.cpp: controllers (registration, storing and normalising
// values, value texts, limits, counts) and MIDI bindings: keys, every message kind, curves,
// trigger and toggle, ranges, rebinding, unbinding at module removal without a leak, the
// MIDI-in list, and bindings changed on one thread while another applies messages.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/kmem.h"
#include "base/ksymtab.h"
#include "msynth/msynth.h"
#include "msynth/msynth_ctl.h"
#include "test_support.h"

// Tests the controller records of msynth modules and the net's MIDI binding table. A small module
// type registers seven controllers in different shapes: scaled or direct, a negative minimum, a
// shown offset, a label and an item list. Controller tests store events with msynth_set_ctl and
// check the variables. Binding tests bind a controller to a message kind, channel and number, send
// a message through msynth_handle_ctl_midi_in, and then store the queued events with deliver, as
// the render would. The binding table is read directly: keys map to kmem arrays of module and
// controller entries, with -1 marking freed slots. Some tests advance block_counter by hand to
// mark render blocks, and two tests run a second thread.
static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

// [SECTION] A test type whose controllers cover every shape

enum : uint32_t {
    RAW,     // scaled 0..32768: the stored value is the event value
    VOLUME,  // scaled 0..256
    WAVE,    // direct 0..4, a selector
    PAN,     // scaled 0..256 shown from -128
    TIME,    // scaled 0..3 "ms"
    SWITCH,  // direct 0..1
    BEND,    // scaled -100..100 "%"
    // Number of controllers the type registers; also used as the first controller number that is
    // out of range.
    CTLS
};

// Module data of the test type; the controller variables live here, so ctls[c].val points into it.
struct test_data {
    int32_t v[40];
};

// Handler of the test type. INIT reserves storage for all seven controllers before registering
// them, so no resize message is logged. The registration arguments used in this file are min, max,
// default, flags, variable, normal value and group. The default is written into the variable at
// once, which is why Volume and Pan start at 128.
static int64_t test_type(int32_t mod, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    case MSYNTH_CMD_GET_NAME:      return (int64_t)"C";
    case MSYNTH_CMD_GET_DATA_SIZE: return sizeof(test_data);
    case MSYNTH_CMD_INIT: {
        int32_t* v = ((test_data*)net->mods[mod].data)->v;
        uint32_t m = (uint32_t)mod;
        msynth_resize_ctls_storage(m, CTLS, net);
        msynth_register_ctl(m, "Raw", "", 0, 32768, 0, MSYNTH_CTL_SCALED, &v[RAW], 0, 0, net);
        msynth_register_ctl(m, "Volume", "", 0, 256, 128, MSYNTH_CTL_SCALED, &v[VOLUME], 256, 0, net);
        msynth_register_ctl(m, "Wave", "sin;saw;saw2;square;random", 0, 4, 0, MSYNTH_CTL_DIRECT,
                            &v[WAVE], 0, 1, net);
        msynth_register_ctl(m, "Pan", "", 0, 256, 128, MSYNTH_CTL_SCALED, &v[PAN], 128, 0, net);
        // Pan is stored as 0..256 but shown from -128 to 128.
        msynth_set_ctl_show_offset(m, PAN, -128, net);
        msynth_register_ctl(m, "Time", "ms", 0, 3, 0, MSYNTH_CTL_SCALED, &v[TIME], 0, 2, net);
        msynth_register_ctl(m, "Switch", "", 0, 1, 0, MSYNTH_CTL_DIRECT, &v[SWITCH], 0, 0, net);
        msynth_register_ctl(m, "Bend", "%", -100, 100, 0, MSYNTH_CTL_SCALED, &v[BEND], 0, 0, net);
        return 0;
    }
    default: return 0;
    }
}

// Scopes are always off; callers add MSYNTH_NET_NO_MIDI to test a net without bindings.
static msynth_net* new_net(uint32_t flags = 0) {
    msynth_net* net = (msynth_net*)kmem_new(sizeof(msynth_net), "test");
    EXPECT_EQ(msynth_init(flags | MSYNTH_NET_NO_SCOPES, 44100, 125, 6, nullptr, 0, net), 0);
    return net;
}

static uint32_t add_c(msynth_net* net) {
    // Module numbers from add_c are positive; 0 is never handed out here.
    int m = msynth_add_module(-1, test_type, nullptr, 0, 0, 0, 0, 125, 6, net);
    EXPECT_GT(m, 0);
    return (uint32_t)m;
}

static int32_t var(msynth_net* net, uint32_t mod, uint32_t ctl) {
    // Reads the controller through the pointer in its record, so it sees exactly what
    // msynth_set_ctl stored.
    return *net->mods[mod].ctls[ctl].val;
}

// Number and value are cut to 16 bits, so event values between 0x8000 and 0xFFFF reach the capping
// code unchanged.
static msynth_event ctl_event(uint32_t num, uint32_t val, uint32_t command = MSYNTH_CMD_SET_GLOBAL_CTL) {
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = command;
    e.ctl.num = (uint16_t)num;
    e.ctl.val = (uint16_t)val;
    return e;
}

// A queued controller event as the binding made it.
struct queued {
    uint32_t mod;
    uint32_t command;
    uint32_t ctl;
    uint32_t val;
    int32_t  offset;
    // A defaulted equality (C++20) lets whole lists of queued events be compared.
    bool operator==(const queued&) const = default;
};

// Stores every queued controller event as the render does after a handler answered 0,
// then forgets them; returns what was queued, module by module.
static std::vector<queued> deliver(msynth_net* net) {
    // Each module's events array holds indexes into net->events. Events are stored whatever the
    // module type would answer, and clearing them afterwards keeps a later send from seeing them
    // twice.
    std::vector<queued> out;
    for (uint32_t i = 0; i < net->mods_num; i++) {
        msynth_module* m = msynth_get_module(i, net);
        if (!m) continue;
        for (uint32_t k = 0; k < m->events_num; k++) {
            const msynth_event* e = &net->events[m->events[k]];
            out.push_back({i, e->command, e->ctl.num, e->ctl.val, e->offset});
            msynth_set_ctl(m, e);
        }
    }
    msynth_clear_events(net);
    return out;
}

// Kind, 16-bit number and value, and channel, in the order the struct declares them.
static msynth_ctl_midi_event midi(int kind, uint32_t num, uint32_t val, uint8_t ch = 0) {
    return msynth_ctl_midi_event{kind, (uint16_t)num, (uint16_t)val, ch};
}

// Applies one message and delivers what it queued.
static std::vector<queued> send(msynth_net* net, msynth_ctl_midi_event e, int32_t offset = 0) {
    msynth_handle_ctl_midi_in(&e, offset, net);
    return deliver(net);
}

// The default range 0..200 is full scale: the range tests treat 200 as 100 %, so 100..200 is 50
// %..100 % and 255 is 127.5 %.
static int bind(msynth_net* net, uint32_t mod, uint32_t ctl, uint32_t kind, uint32_t number,
                uint32_t ch = 0, uint32_t curve = 0, uint32_t lower = 0, uint32_t upper = 200) {
    return msynth_set_ctl_midi_in(mod, ctl, msynth_midi_binding(kind, ch, curve),
                                  msynth_midi_pars(number, lower, upper), net);
}

// The live entries under a key, or none when the key is absent.
static std::vector<int32_t> entries(msynth_net* net, const char* key) {
    // The key is looked up without creating it, so a key never bound gives an empty list.
    std::vector<int32_t> out;
    ksymtab_item* it = ksymtab_lookup(key, -1, false, 0, nullptr, nullptr, net->midi_bindings);
    // An absent key and a key without an entry array are both reported as no entries.
    if (!it || !it->ptr) return out;
    const int32_t* e = (const int32_t*)it->ptr;
    for (uint64_t i = 0; i < kmem_get_size(e) / sizeof(int32_t); i++)
        if (e[i] != -1) out.push_back(e[i]);
    return out;
}

// Counts every slot, including freed ones marked -1, so tests can tell reuse from growth.
static uint64_t entry_slots(msynth_net* net, const char* key) {
    ksymtab_item* it = ksymtab_lookup(key, -1, false, 0, nullptr, nullptr, net->midi_bindings);
    return it ? kmem_get_size(it->ptr) / sizeof(int32_t) : 0;
}

// Controller number in the high 16 bits, module in the low 16: module 1, Volume (1) gives 0x10001.
static int32_t entry(uint32_t mod, uint32_t ctl) {
    return (int32_t)((ctl << 16) | mod);
}

// [SECTION] Controllers

TEST(msynth_ctl, registration_writes_defaults_and_records) {
    msynth_net* net = new_net();
    uint32_t m = add_c(net);
    msynth_module* mod = &net->mods[m];
    ASSERT_EQ(mod->ctls_num, CTLS);
    EXPECT_EQ(var(net, m, VOLUME), 128);
    EXPECT_EQ(var(net, m, PAN), 128);
    EXPECT_STREQ(mod->ctls[WAVE].name, "Wave");
    EXPECT_EQ(mod->ctls[PAN].show_offset, -128);
    EXPECT_EQ(mod->ctls[TIME].group, 2);
    for (uint32_t c = 0; c < CTLS; c++) {
        SCOPED_TRACE(c);
        EXPECT_EQ(mod->ctls[c].midi_binding, 0u);
        // Every controller starts unbound, with the pars word at 0xFF000000.
        EXPECT_EQ(mod->ctls[c].midi_pars, 0xFF000000u);
    }
    // Registration on a module that does not exist returns -1.
    EXPECT_EQ(msynth_register_ctl(999, "X", "", 0, 1, 0, 0, nullptr, 0, 0, net), -1);
    msynth_deinit(net);
}

TEST(msynth_ctl, registration_limits_and_warnings) {
    msynth_net* net = new_net();
    // A module without a type has no reserved controller storage.
    int m = msynth_add_module(-1, nullptr, "Plain", 0, 0, 0, 0, 125, 6, net);
    int32_t vars[34];
    testing::internal::CaptureStdout();
    // No storage reserved: each registration grows it by one and says so.
    EXPECT_EQ(msynth_register_ctl(m, "A", "", 0, 10, 3, 0, &vars[0], 11, 0, net), 0);
    for (int i = 1; i < 32; i++) msynth_register_ctl(m, "B", "", 0, 10, i, 0, &vars[i], 0, 0, net);
    vars[32] = -1;
    // Thirty-two controllers are already counted. The 33rd registration returns number 32 and
    // writes the default into its variable, but ctls_num stays 32.
    EXPECT_EQ(msynth_register_ctl(m, "C", "", 0, 10, 7, 0, &vars[32], 0, 0, net), 32);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Ctls storage resize for Plain\n"), std::string::npos);
    EXPECT_NE(out.find("WARNING: ctl_normal_value > ctl_max in A\n"), std::string::npos);
    EXPECT_NE(out.find("Controllers count limit for Plain\n"), std::string::npos);
    EXPECT_EQ(net->mods[m].ctls_num, 32u);
    EXPECT_EQ(vars[0], 3);
    EXPECT_EQ(vars[32], 7) << "the 33rd variable still starts at its default";
    // The uncounted 33rd takes no event.
    msynth_event e = ctl_event(32, 0x8000);
    // Number 32 equals the count, so msynth_set_ctl ignores the event.
    msynth_set_ctl(&net->mods[m], &e);
    EXPECT_EQ(vars[32], 7);
    msynth_deinit(net);
}

TEST(msynth_ctl, storing_event_values) {
    msynth_net* net = new_net();
    uint32_t m = add_c(net);
    struct row {
        uint32_t ctl, val, command;
        int32_t  expect;
    } rows[] = {
        {VOLUME, 0x8000, MSYNTH_CMD_SET_GLOBAL_CTL, 256},
        {VOLUME, 0x4000, MSYNTH_CMD_SET_GLOBAL_CTL, 128},
        {VOLUME, 40000, MSYNTH_CMD_SET_GLOBAL_CTL, 256},  // capped at 0x8000 first
        {VOLUME, 0, MSYNTH_CMD_SET_LOCAL_CTL, 0},
        {TIME, 0x8000, MSYNTH_CMD_SET_GLOBAL_CTL, 3},
        {TIME, 10923, MSYNTH_CMD_SET_GLOBAL_CTL, 1},
        {WAVE, 7, MSYNTH_CMD_SET_GLOBAL_CTL, 4},        // direct: lowered to max
        {WAVE, 2, MSYNTH_CMD_SET_GLOBAL_CTL, 2},
        {BEND, 0x4000, MSYNTH_CMD_SET_GLOBAL_CTL, 0},   // negative min
        {BEND, 0, MSYNTH_CMD_SET_GLOBAL_CTL, -100},
        {BEND, 0x8000, MSYNTH_CMD_SET_GLOBAL_CTL, 100},
        {RAW, 12345, MSYNTH_CMD_SET_GLOBAL_CTL, 12345},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "ctl " << r.ctl << " value " << r.val);
        msynth_event e = ctl_event(r.ctl, r.val, r.command);
        msynth_set_ctl(&net->mods[m], &e);
        EXPECT_EQ(var(net, m, r.ctl), r.expect);
    }
    // Other commands and numbers beyond the count leave everything alone.
    msynth_event note = ctl_event(VOLUME, 0x1000, MSYNTH_CMD_NOTE_ON);
    msynth_set_ctl(&net->mods[m], &note);
    EXPECT_EQ(var(net, m, VOLUME), 0);
    // Number CTLS is beyond the count; the event must not write outside the records.
    msynth_event beyond = ctl_event(CTLS, 0x8000);
    msynth_set_ctl(&net->mods[m], &beyond);
    msynth_deinit(net);
}

TEST(msynth_ctl, normalising_round_trips_through_storing) {
    msynth_net* net = new_net();
    int m = msynth_add_module(-1, nullptr, "Ranges", 0, 0, 0, 0, 125, 6, net);
    struct range {
        int32_t min, max, offset;
    } ranges[] = {{0, 3, 0}, {0, 256, 0}, {0, 1000, 0}, {-50, 50, 0}, {0, 256, -128},
                  {1, 4000, 0}, {0, 32768, 0}, {0, 7, 10}};
    int32_t v = 0;
    for (const range& r : ranges) {
        SCOPED_TRACE(testing::Message() << r.min << ".." << r.max << " shown " << r.offset);
        // With the count set back to 0, each registration reuses record 0 and the single variable
        // v.
        msynth_set_ctls_count(m, 0, net);
        int c = msynth_register_ctl(m, "R", "", r.min, r.max, r.min, 0, &v, 0, 0, net);
        msynth_set_ctl_show_offset(m, c, r.offset, net);
        for (int32_t x = r.min; x <= r.max; x++) {
            // The input is the shown value (x + offset). Storing the normalised result must give
            // back exactly x, and the zero-based form (x - min) must give the same number.
            int n = msynth_normalize_ctl_value(m, c, x + r.offset, 0, net);
            ASSERT_LE(n, 0x8000);
            msynth_event e = ctl_event(c, n);
            msynth_set_ctl(&net->mods[m], &e);
            ASSERT_EQ(v, x) << "normalised " << n;
            ASSERT_EQ(msynth_normalize_ctl_value(m, c, x - r.min, 1, net), n) << "zero-based";
        }
    }
    msynth_deinit(net);
}

TEST(msynth_ctl, normalising_table) {
    msynth_net* net = new_net();
    uint32_t m = add_c(net);
    struct row {
        int ctl, value, zero_based, expect;
    } rows[] = {
        {VOLUME, 128, 0, 0x4000},
        {TIME, 1, 0, 10923},
        {PAN, 0, 0, 0x4000},         // shown 0 is the middle
        {PAN, 0, 1, 0},
        {WAVE, 3, 0, 3},             // direct: the value itself
        {VOLUME, 300, 0, 0x8000},    // above max: capped
        {VOLUME, -1, 0, 0x8000},     // below min: negative, capped as unsigned
        {127 + 7, 64, 0, 128},       // 14-bit MIDI controller: x 2
        {127 + 7, 16383, 0, 32766},
        {127 + 31, 100, 0, 200},
        {127 + 32, 100, 0, 25600},   // first 7-bit controller: << 8
        {127 + 40, 64, 0, 0x4000},
        {127 + 40, 127, 0, 0x7F00},
        {127 + 40, 200, 0, 0x8000},
        {100, 300, 0, 300},          // beyond the count, below 127: the value itself
        {100, 40000, 0, 0x8000},
        {-5, 77, 0, 77},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "ctl " << r.ctl << " value " << r.value);
        EXPECT_EQ(msynth_normalize_ctl_value(m, r.ctl, r.value, r.zero_based, net), r.expect);
    }
    // A missing module gives -1.
    EXPECT_EQ(msynth_normalize_ctl_value(77, 0, 5, 0, net), -1);
    msynth_deinit(net);
}

TEST(msynth_ctl, value_texts) {
    msynth_net* net = new_net();
    uint32_t m = add_c(net);
    struct row {
        uint32_t    ctl;
        int         value;
        const char* text;
    } rows[] = {
        {VOLUME, 0x4000, "128"},
        {VOLUME, 0x8000, "256"},
        {VOLUME, -5, "0"},          // clamped to 0..0x8000
        {VOLUME, 99999, "256"},
        {PAN, 0x4000, "0"},
        {PAN, 0, "-128"},
        {TIME, 0x8000, "3 ms"},
        {BEND, 0x4000, "0 %"},
        {BEND, 0, "-100 %"},
        {WAVE, 0x8000, "4 random"},
        {WAVE, 0, "0 sin"},
        {WAVE, 0x4000, "2 saw2"},
        {SWITCH, 0x8000, "1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "ctl " << r.ctl << " value " << r.value);
        char buf[MSYNTH_CTL_TEXT_SIZE];
        msynth_get_ctl_value_text(m, r.ctl, r.value, buf, net);
        EXPECT_STREQ(buf, r.text);
    }
    // A bad controller or module writes nothing.
    char buf[MSYNTH_CTL_TEXT_SIZE] = "keep";
    msynth_get_ctl_value_text(m, CTLS, 0, buf, net);
    msynth_get_ctl_value_text(55, 0, 0, buf, net);
    EXPECT_STREQ(buf, "keep");
    msynth_deinit(net);
}

TEST(msynth_ctl, value_text_edges) {
    msynth_net* net = new_net();
    int m = msynth_add_module(-1, nullptr, "T", 0, 0, 0, 0, 125, 6, net);
    std::string long_label(1000, 'x');
    int32_t v;
    // A 1000-character label must be cut to fit the text buffer.
    int a = msynth_register_ctl(m, "A", long_label.c_str(), 0, 10, 0, 0, &v, 0, 0, net);
    int b = msynth_register_ctl(m, "B", "one;two", 0, 5, 0, MSYNTH_CTL_DIRECT, &v, 0, 0, net);
    int c = msynth_register_ctl(m, "C", nullptr, INT32_MIN, INT32_MAX, 0, 0, &v, 0, 0, net);
    msynth_set_ctl_show_offset(m, c, INT32_MAX, net);
    char buf[MSYNTH_CTL_TEXT_SIZE + 16];
    memset(buf, '#', sizeof(buf));
    msynth_get_ctl_value_text(m, a, 0x8000, buf, net);
    EXPECT_EQ(strlen(buf), (size_t)MSYNTH_CTL_TEXT_SIZE - 1) << "cut to the buffer";
    // The byte at MSYNTH_CTL_TEXT_SIZE stays '#', so no more than the buffer size is written,
    // including the terminator.
    EXPECT_EQ(buf[MSYNTH_CTL_TEXT_SIZE], '#');
    msynth_get_ctl_value_text(m, b, 0x8000, buf, net);
    EXPECT_STREQ(buf, "5 ") << "an item beyond the list is empty";
    // Full scale maps to max, INT32_MAX, and adding the shown offset INT32_MAX gives 4294967294,
    // so the sum is printed without wrapping into a negative number.
    msynth_get_ctl_value_text(m, c, 0x8000, buf, net);
    EXPECT_STREQ(buf, "4294967294");
    msynth_deinit(net);
}

TEST(msynth_ctl, limits_and_counts) {
    msynth_net* net = new_net();
    uint32_t m = add_c(net);
    msynth_module* mod = &net->mods[m];
    *mod->ctls[VOLUME].val = 200;
    testing::internal::CaptureStdout();
    // An argument of -1 keeps that limit. The normal value 150 above the new max of 100 only
    // warns, and the stored 200 is clamped to 100.
    msynth_change_ctl_limits(m, VOLUME, -1, 100, 150, net);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: ctl_normal_value > ctl_max in Volume\n"), std::string::npos);
    EXPECT_EQ(mod->ctls[VOLUME].min, 0);
    EXPECT_EQ(mod->ctls[VOLUME].max, 100);
    EXPECT_EQ(mod->ctls[VOLUME].normal, 150);
    EXPECT_EQ(var(net, m, VOLUME), 100);
    // Raising the min to 50 and then lowering the max to 80 clamps the stored 100 down to 80.
    msynth_change_ctl_limits(m, VOLUME, 50, -1, -1, net);
    msynth_change_ctl_limits(m, VOLUME, -1, 80, -1, net);
    EXPECT_EQ(var(net, m, VOLUME), 80);
    *mod->ctls[VOLUME].val = 10;
    // Even a call that changes nothing clamps the stored value into the range: 10 is raised to the
    // min of 50.
    msynth_change_ctl_limits(m, VOLUME, -1, -1, -1, net);
    EXPECT_EQ(var(net, m, VOLUME), 50);

    // Counts: records beyond a lowered count stay; raising past the storage adds zeroed ones.
    msynth_set_ctls_count(m, 2, net);
    EXPECT_EQ(mod->ctls_num, 2u);
    // Raising the count back within the storage brings back the records that stayed beyond the
    // lowered count.
    msynth_set_ctls_count(m, CTLS, net);
    EXPECT_STREQ(mod->ctls[BEND].name, "Bend");
    testing::internal::CaptureStdout();
    // Forty is limited to 32. The storage grows to exactly 32 records, and the new ones are
    // zeroed, so record 31 has no name.
    msynth_set_ctls_count(m, 40, net);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Controllers count limit for C\n"), std::string::npos);
    EXPECT_EQ(mod->ctls_num, 32u);
    EXPECT_EQ(mod->ctls[31].name, nullptr);
    EXPECT_EQ(kmem_get_size(mod->ctls), 32 * sizeof(msynth_ctl));

    int plain = msynth_add_module(-1, nullptr, "Plain", 0, 0, 0, 0, 125, 6, net);
    msynth_set_ctls_count(plain, 0, net);
    EXPECT_EQ(net->mods[plain].ctls, nullptr) << "0 with no storage does nothing";
    msynth_deinit(net);
}

TEST(msynth_ctl, storage_failure_leaves_no_controllers) {
    msynth_net* net = new_net();
    int m = msynth_add_module(-1, nullptr, "Plain", 0, 0, 0, 0, 125, 6, net);
    int32_t v;
    msynth_register_ctl(m, "A", "", 0, 1, 0, 0, &v, 0, 0, net);
    // Usage plus 64 bytes cannot hold 1000 records, so the resize fails.
    kmem_set_test_limit(kmem_get_usage() + 64);
    testing::internal::CaptureStdout();
    msynth_resize_ctls_storage(m, 1000, net);
    testing::internal::GetCapturedStdout();
    kmem_set_test_limit(0);
    // The failed resize leaves the module with no controllers at all, not even the one registered
    // before it.
    EXPECT_EQ(net->mods[m].ctls_num, 0u);
    msynth_deinit(net);
}

// [SECTION] MIDI bindings: keys and kinds

TEST(msynth_ctl_midi, binding_keys) {
    msynth_net* net = new_net();
    uint32_t m = add_c(net);
    struct row {
        uint32_t    ctl, kind, number, ch;
        const char* key;
    } rows[] = {
        {RAW, MSYNTH_MIDI_CONTROL_CHANGE, 7, 0, "037"},
        {VOLUME, MSYNTH_MIDI_NOTE, 60, 9, "913C"},
        {WAVE, MSYNTH_MIDI_PITCH_BEND, 1234, 2, "28"},  // no number for kinds 7 and 8
        {PAN, MSYNTH_MIDI_NRPN, 0x3FFF, 15, "F43FFF"},
        {TIME, MSYNTH_MIDI_RPN, 0, 0, "050"},
        {SWITCH, MSYNTH_MIDI_PROGRAM_CHANGE, 5, 1, "165"},
        {BEND, MSYNTH_MIDI_CHANNEL_PRESSURE, 0, 0, "07"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(bind(net, m, r.ctl, r.kind, r.number, r.ch), 0);
        EXPECT_EQ(entries(net, r.key), std::vector<int32_t>{entry(m, r.ctl)});
    }
    // Binding any controller marks the module as taking MIDI input.
    EXPECT_TRUE(net->mods[m].vstate & MSYNTH_VSTATE_MIDI_IN);
    msynth_deinit(net);
}

TEST(msynth_ctl_midi, every_kind_moves_its_controller) {
    msynth_net* net = new_net();
    uint32_t m = add_c(net);
    // Raw (0..32768) with the range 0..100 %: the stored value is the message's x.
    struct row {
        const char*           what;
        uint32_t              kind, number, ch;
        msynth_ctl_midi_event evt;
        int32_t               expect;  // -1: no event
    } rows[] = {
        {"note velocity 127", MSYNTH_MIDI_NOTE, 60, 0, midi(MSYNTH_MIDI_NOTE, 60, 127), 32768},
        {"note off", MSYNTH_MIDI_NOTE, 60, 0, midi(MSYNTH_MIDI_NOTE, 60, 0), 0},
        {"other note", MSYNTH_MIDI_NOTE, 60, 0, midi(MSYNTH_MIDI_NOTE, 61, 127), -1},
        {"key pressure", MSYNTH_MIDI_KEY_PRESSURE, 60, 3, midi(MSYNTH_MIDI_KEY_PRESSURE, 60, 64, 3), 16513},
        {"note is not key pressure", MSYNTH_MIDI_KEY_PRESSURE, 60, 0, midi(MSYNTH_MIDI_NOTE, 60, 64), -1},
        {"CC 7-bit", MSYNTH_MIDI_CONTROL_CHANGE, 74, 0, midi(MSYNTH_MIDI_CONTROL_CHANGE, 74, 64), 16513},
        {"CC 14-bit middle", MSYNTH_MIDI_CONTROL_CHANGE, 1, 0, midi(MSYNTH_MIDI_CONTROL_CHANGE, 1, 0x8000 | 8192), 16385},
        {"CC 14-bit top", MSYNTH_MIDI_CONTROL_CHANGE, 1, 0, midi(MSYNTH_MIDI_CONTROL_CHANGE, 1, 0x8000 | 16383), 32768},
        {"CC 7-bit ignores bits 7-14", MSYNTH_MIDI_CONTROL_CHANGE, 1, 0, midi(MSYNTH_MIDI_CONTROL_CHANGE, 1, 0x7F00 | 127), 32768},
        {"CC other channel", MSYNTH_MIDI_CONTROL_CHANGE, 74, 0, midi(MSYNTH_MIDI_CONTROL_CHANGE, 74, 64, 1), -1},
        {"NRPN", MSYNTH_MIDI_NRPN, 130, 0, midi(MSYNTH_MIDI_NRPN, 130, 100), 25801},
        {"NRPN 14-bit", MSYNTH_MIDI_NRPN, 0x3FFF, 0, midi(MSYNTH_MIDI_NRPN, 0x3FFF, 0x8000 | 8192), 16385},
        {"RPN", MSYNTH_MIDI_RPN, 0, 15, midi(MSYNTH_MIDI_RPN, 0, 127, 15), 32768},
        {"RPN is not NRPN", MSYNTH_MIDI_RPN, 130, 0, midi(MSYNTH_MIDI_NRPN, 130, 100), -1},
        {"program", MSYNTH_MIDI_PROGRAM_CHANGE, 5, 0, midi(MSYNTH_MIDI_PROGRAM_CHANGE, 5, 0), 32768},
        {"other program", MSYNTH_MIDI_PROGRAM_CHANGE, 5, 0, midi(MSYNTH_MIDI_PROGRAM_CHANGE, 6, 0), -1},
        {"channel pressure", MSYNTH_MIDI_CHANNEL_PRESSURE, 0, 0, midi(MSYNTH_MIDI_CHANNEL_PRESSURE, 100, 0), 25801},
        {"bend centre", MSYNTH_MIDI_PITCH_BEND, 0, 2, midi(MSYNTH_MIDI_PITCH_BEND, 0xA000, 0, 2), 16385},
        {"bend down", MSYNTH_MIDI_PITCH_BEND, 0, 2, midi(MSYNTH_MIDI_PITCH_BEND, 0x8000, 0, 2), 0},
        {"bend up", MSYNTH_MIDI_PITCH_BEND, 0, 2, midi(MSYNTH_MIDI_PITCH_BEND, 0xBFFF, 0, 2), 32768},
        {"kind 0", MSYNTH_MIDI_CONTROL_CHANGE, 74, 0, midi(0, 74, 64), -1},
        {"kind 9", MSYNTH_MIDI_CONTROL_CHANGE, 74, 0, midi(9, 74, 64), -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each bind replaces RAW's previous binding, so only this row's key can move it.
        ASSERT_EQ(bind(net, m, RAW, r.kind, r.number, r.ch), 0);
        *net->mods[m].ctls[RAW].val = -1;
        std::vector<queued> q = send(net, r.evt, 17);
        if (r.expect < 0) {
            EXPECT_TRUE(q.empty());
            continue;
        }
        ASSERT_EQ(q.size(), 1u);
        // The offset passed with the message, 17, is carried into the queued event.
        EXPECT_EQ(q[0], (queued{m, MSYNTH_CMD_SET_GLOBAL_CTL, RAW, (uint32_t)r.expect, 17}));
        EXPECT_EQ(var(net, m, RAW), r.expect);
    }
    msynth_deinit(net);
}

TEST(msynth_ctl_midi, nrpn_and_rpn_sequences_reach_their_own_bindings) {
    // The messages the song engine decodes from CC 99 = 1, CC 98 = 2, CC 6 = 100, CC 6 = 50:
    // the first data entry is the NRPN 130, the second a plain CC 6.
    msynth_net* net = new_net();
    uint32_t m = add_c(net);
    // The NRPN and RPN bindings share the number 130 but get different keys, by kind.
    bind(net, m, RAW, MSYNTH_MIDI_NRPN, 130);
    bind(net, m, VOLUME, MSYNTH_MIDI_CONTROL_CHANGE, 6);
    bind(net, m, PAN, MSYNTH_MIDI_RPN, 130);
    msynth_ctl_midi_event seq[] = {
        midi(MSYNTH_MIDI_CONTROL_CHANGE, 99, 1),
        midi(MSYNTH_MIDI_CONTROL_CHANGE, 98, 2),
        midi(MSYNTH_MIDI_NRPN, 130, 100),
        midi(MSYNTH_MIDI_CONTROL_CHANGE, 6, 50),
    };
    std::vector<queued> all;
    for (const msynth_ctl_midi_event& e : seq) {
        std::vector<queued> q = send(net, e);
        all.insert(all.end(), q.begin(), q.end());
    }
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].ctl, RAW);
    EXPECT_EQ(var(net, m, RAW), 25801);
    EXPECT_EQ(all[1].ctl, VOLUME);
    // 50 maps to (50 << 15) / 127 = 12900, and Volume stores 12900 x 256 >> 15 = 100.
    EXPECT_EQ(var(net, m, VOLUME), (int32_t)((((50u << 15) / 127) * 256) >> 15));
    EXPECT_EQ(var(net, m, PAN), 128) << "the RPN binding of the same number stays";
    msynth_deinit(net);
}

// [SECTION] Curves, trigger, toggle, ranges

TEST(msynth_ctl_midi, curves_and_trigger) {
    msynth_net* net = new_net();
    uint32_t m = add_c(net);
    const int vel[] = {0, 32, 63, 64, 96, 127};
    struct row {
        uint32_t curve;
        int32_t  expect[6];
    } rows[] = {
        {MSYNTH_MIDI_CURVE_LINEAR, {0, 8256, 16254, 16513, 24769, 32768}},
        {MSYNTH_MIDI_CURVE_FAST, {0, 14432, 24446, 24705, 30816, 32768}},
        {MSYNTH_MIDI_CURVE_SLOW, {0, 2080, 8062, 8321, 18722, 32768}},
        {MSYNTH_MIDI_CURVE_S, {0, 4870, 16179, 16586, 28181, 32768}},
        {MSYNTH_MIDI_CURVE_TRIGGER, {0, 0, 0, 32768, 32768, 32768}},
        {6, {0, 8256, 16254, 16513, 24769, 32768}},  // unknown curve: linear
    };
    for (const row& r : rows) {
        // Rebinding the same controller to the same key with a new curve replaces the curve.
        bind(net, m, RAW, MSYNTH_MIDI_CONTROL_CHANGE, 10, 0, r.curve);
        for (int i = 0; i < 6; i++) {
            SCOPED_TRACE(testing::Message() << "curve " << r.curve << " value " << vel[i]);
            std::vector<queued> q = send(net, midi(MSYNTH_MIDI_CONTROL_CHANGE, 10, vel[i]));
            ASSERT_EQ(q.size(), 1u);
            EXPECT_EQ(var(net, m, RAW), r.expect[i]);
        }
    }
    msynth_deinit(net);
}

TEST(msynth_ctl_midi, ranges_and_direct_controllers) {
    msynth_net* net = new_net();
    uint32_t m = add_c(net);
    struct row {
        uint32_t ctl, lower, upper, value;
        uint32_t queued_val;
        int32_t  stored;
    } rows[] = {
        {VOLUME, 0, 255, 127, 41779, 256},   // default range reaches 127.5 %, cut when stored
        {VOLUME, 0, 255, 0, 0, 0},
        {RAW, 50, 150, 0, 8192, 8192},       // 25 % .. 75 %
        {RAW, 50, 150, 127, 24576, 24576},
        {RAW, 200, 0, 127, 0, 0},            // reversed range
        {RAW, 200, 0, 0, 32768, 32768},
        {WAVE, 0, 200, 127, 4, 4},           // direct: the range maps onto min..max
        {WAVE, 0, 200, 64, 2, 2},
        {WAVE, 0, 255, 127, 5, 4},           // 127.5 % of 0..4 is 5, lowered to max
        {SWITCH, 0, 200, 127, 1, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "ctl " << r.ctl << " " << r.lower << ".." << r.upper
                                        << " value " << r.value);
        bind(net, m, r.ctl, MSYNTH_MIDI_CONTROL_CHANGE, 20, 0, 0, r.lower, r.upper);
        std::vector<queued> q = send(net, midi(MSYNTH_MIDI_CONTROL_CHANGE, 20, r.value));
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].val, r.queued_val);
        EXPECT_EQ(var(net, m, r.ctl), r.stored);
        // Kind 0 unbinds the controller. Every row uses CC 20, and without this the earlier
        // controllers would also queue events, breaking the size check of 1.
        bind(net, m, r.ctl, 0, 0);
    }
    msynth_deinit(net);
}

TEST(msynth_ctl_midi, toggle_flips_on_presses_and_follows_outside_changes) {
    msynth_net* net = new_net();
    uint32_t m = add_c(net);
    // Raw with the range 50 %..100 %: off is 16384, on 32768.
    bind(net, m, RAW, MSYNTH_MIDI_NOTE, 36, 0, MSYNTH_MIDI_CURVE_TOGGLE, 100, 200);
    *net->mods[m].ctls[RAW].val = 16384;
    struct step {
        const char* what;
        bool        new_block;
        int32_t     set_var;   // -1: leave the variable
        uint32_t    velocity;
        int32_t     expect;    // -1: no event
    } steps[] = {
        {"press turns on", true, -1, 100, 32768},
        {"release does nothing", true, -1, 0, -1},
        {"soft press (x <= 0x3FFF) does nothing", true, -1, 63, -1},
        {"press turns off", true, -1, 127, 16384},
        {"press turns on", true, -1, 64, 32768},
        {"moved off elsewhere: press turns on again", true, 16384, 127, 32768},
        {"moved on elsewhere: press turns off", true, 20000, 127, 16384},
        {"second press in one block flips back", false, 20000, 127, 32768},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        // Advancing block_counter starts a new render block, so the toggle reads the variable
        // again.
        if (s.new_block) net->block_counter++;
        if (s.set_var >= 0) *net->mods[m].ctls[RAW].val = s.set_var;
        std::vector<queued> q = send(net, midi(MSYNTH_MIDI_NOTE, 36, s.velocity));
        if (s.expect < 0) {
            EXPECT_TRUE(q.empty());
            continue;
        }
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(var(net, m, RAW), s.expect);
    }
    // Two presses queued in one block: on, then off; the last one wins when stored.
    net->block_counter++;
    *net->mods[m].ctls[RAW].val = 16384;
    msynth_ctl_midi_event press = midi(MSYNTH_MIDI_NOTE, 36, 127);
    msynth_handle_ctl_midi_in(&press, 0, net);
    // Both presses fall in one block: the second flips from the first one's output instead of the
    // still unstored variable, and it keeps its offset of 10.
    msynth_handle_ctl_midi_in(&press, 10, net);
    std::vector<queued> q = deliver(net);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].val, 32768u);
    EXPECT_EQ(q[1].val, 16384u);
    EXPECT_EQ(q[1].offset, 10);
    msynth_deinit(net);
}

// [SECTION] Binding changes

TEST(msynth_ctl_midi, rebinding_moves_the_entry_and_never_doubles_it) {
    msynth_net* net = new_net();
    uint32_t a = add_c(net), b = add_c(net);
    bind(net, a, RAW, MSYNTH_MIDI_CONTROL_CHANGE, 7);
    // Binding the same controller to the same key twice leaves a single slot.
    bind(net, a, RAW, MSYNTH_MIDI_CONTROL_CHANGE, 7);
    EXPECT_EQ(entries(net, "037"), std::vector<int32_t>{entry(a, RAW)});
    EXPECT_EQ(entry_slots(net, "037"), 1u);

    // Two controllers of two modules on one key both move.
    bind(net, b, VOLUME, MSYNTH_MIDI_CONTROL_CHANGE, 7);
    std::vector<queued> q = send(net, midi(MSYNTH_MIDI_CONTROL_CHANGE, 7, 127));
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(var(net, a, RAW), 32768);
    EXPECT_EQ(var(net, b, VOLUME), 256);
    // Moving a bound controller sets the module's MIDI_CTL view mark.
    EXPECT_TRUE(net->mods[a].vstate & MSYNTH_VSTATE_MIDI_CTL);
    EXPECT_TRUE(net->mods[b].vstate & MSYNTH_VSTATE_MIDI_CTL);

    // Moving a's binding to CC 8 empties its entry; b keeps CC 7.
    bind(net, a, RAW, MSYNTH_MIDI_CONTROL_CHANGE, 8);
    EXPECT_EQ(entries(net, "037"), std::vector<int32_t>{entry(b, VOLUME)});
    EXPECT_EQ(entries(net, "038"), std::vector<int32_t>{entry(a, RAW)});
    // The emptied entry is reused: the list does not grow.
    bind(net, a, PAN, MSYNTH_MIDI_CONTROL_CHANGE, 7);
    // Pan takes the slot a's RAW left behind (-1), so the array still has 2 slots.
    EXPECT_EQ(entry_slots(net, "037"), 2u);
    EXPECT_EQ(entries(net, "037").size(), 2u);

    // Unbinding: the module's MIDI mark goes with its last binding.
    EXPECT_EQ(msynth_set_ctl_midi_in(a, RAW, 0, MSYNTH_CTL_MIDI_PARS_DEFAULT, net), 0);
    // a still has Pan bound, so the MIDI input mark stays until its last binding goes.
    EXPECT_TRUE(net->mods[a].vstate & MSYNTH_VSTATE_MIDI_IN);
    EXPECT_EQ(msynth_set_ctl_midi_in(a, PAN, 0, MSYNTH_CTL_MIDI_PARS_DEFAULT, net), 0);
    EXPECT_FALSE(net->mods[a].vstate & MSYNTH_VSTATE_MIDI_IN);
    EXPECT_TRUE(entries(net, "038").empty());
    EXPECT_EQ(entries(net, "037"), std::vector<int32_t>{entry(b, VOLUME)});
    // Unbinding also resets the pars word to the default.
    EXPECT_EQ(net->mods[a].ctls[RAW].midi_pars, MSYNTH_CTL_MIDI_PARS_DEFAULT);
    msynth_deinit(net);
}

TEST(msynth_ctl_midi, bad_arguments_and_nets_without_midi) {
    msynth_net* net = new_net();
    uint32_t m = add_c(net);
    // Controller number CTLS is beyond the count, and module 40 does not exist; both give -1.
    EXPECT_EQ(bind(net, m, CTLS, MSYNTH_MIDI_NOTE, 1), -1);
    EXPECT_EQ(bind(net, 40, 0, MSYNTH_MIDI_NOTE, 1), -1);
    // A kind no message carries (a corrupt file) is kept but never matches.
    EXPECT_EQ(bind(net, m, RAW, 9, 1), 0);
    EXPECT_EQ(net->mods[m].ctls[RAW].midi_binding & 0xFF, 9u);
    // A channel above 15 keys on its low digit, never on two.
    EXPECT_EQ(bind(net, m, VOLUME, MSYNTH_MIDI_CONTROL_CHANGE, 7, 0x13), 0);
    // Channel 0x13 keys on its low digit, 3.
    EXPECT_EQ(entries(net, "337"), std::vector<int32_t>{entry(m, VOLUME)});
    // A null message is ignored.
    msynth_handle_ctl_midi_in(nullptr, 0, net);
    msynth_deinit(net);

    msynth_net* quiet = new_net(MSYNTH_NET_NO_MIDI);
    m = add_c(quiet);
    // On a net without MIDI, binding returns 0 but stores nothing, and messages move nothing.
    EXPECT_EQ(bind(quiet, m, RAW, MSYNTH_MIDI_NOTE, 1), 0);
    EXPECT_EQ(quiet->mods[m].ctls[RAW].midi_binding, 0u) << "nothing done without MIDI";
    EXPECT_TRUE(send(quiet, midi(MSYNTH_MIDI_NOTE, 1, 127)).empty());
    msynth_deinit(quiet);
}

TEST(msynth_ctl_midi, out_of_memory_leaves_the_controller_unbound) {
    msynth_net* net = new_net();
    uint32_t m = add_c(net);
    uint64_t before = kmem_get_usage();
    // Allocation failures are logged; the output is captured to keep it out of the test log.
    testing::internal::CaptureStdout();
    int rv = -1;
    // The limit is raised 8 bytes at a time until the bind succeeds. Every failure before that
    // must leave neither the controller binding nor a key entry behind.
    for (uint64_t extra = 0; rv != 0 && extra < 4096; extra += 8) {
        kmem_set_test_limit(kmem_get_usage() + extra);
        rv = bind(net, m, RAW, MSYNTH_MIDI_NRPN, 0x1234);
        kmem_set_test_limit(0);
        if (rv != 0) {
            SCOPED_TRACE(extra);
            EXPECT_EQ(net->mods[m].ctls[RAW].midi_binding, 0u);
            EXPECT_TRUE(entries(net, "041234").empty());
        }
    }
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(rv, 0);
    EXPECT_EQ(entries(net, "041234"), std::vector<int32_t>{entry(m, RAW)});
    // The successful bind allocated the key and its entry array.
    EXPECT_GT(kmem_get_usage(), before);
    msynth_deinit(net);
}

// [SECTION] Removal

TEST(msynth_ctl_midi, removal_unbinds_and_leaks_nothing) {
    uint64_t baseline = kmem_get_usage();
    msynth_net* net = new_net();
    uint32_t keep = add_c(net);
    bind(net, keep, RAW, MSYNTH_MIDI_CONTROL_CHANGE, 7);
    uint64_t after_cycle = 0;
    for (int cycle = 0; cycle < 4; cycle++) {
        SCOPED_TRACE(cycle);
        uint32_t m = add_c(net);
        // Each cycle removes module 2 again, so the next add_c reuses that slot.
        ASSERT_EQ(m, 2u);
        bind(net, m, RAW, MSYNTH_MIDI_CONTROL_CHANGE, 7);
        bind(net, m, WAVE, MSYNTH_MIDI_NOTE, 60);
        // A binding on a record beyond a lowered count goes too.
        bind(net, m, BEND, MSYNTH_MIDI_PITCH_BEND, 0);
        // Lowering the count leaves Bend's record and its binding beyond ctls_num; removal must
        // still unbind it.
        msynth_set_ctls_count(m, 2, net);
        msynth_remove_module(m, net);
        EXPECT_EQ(entries(net, "037"), std::vector<int32_t>{entry(keep, RAW)});
        EXPECT_TRUE(entries(net, "08").empty());
        // A new module in the freed slot inherits no binding.
        m = add_c(net);
        std::vector<queued> q = send(net, midi(MSYNTH_MIDI_CONTROL_CHANGE, 7, 127));
        EXPECT_EQ(q, (std::vector<queued>{{keep, MSYNTH_CMD_SET_GLOBAL_CTL, RAW, 32768, 0}}));
        // The new module in the old slot has no binding, so the pitch bend that moved Bend now
        // moves nothing.
        EXPECT_TRUE(send(net, midi(MSYNTH_MIDI_PITCH_BEND, 0xBFFF, 0)).empty());
        msynth_remove_module(m, net);
        // Keys stay with empty entries for reuse; every cycle after the first costs nothing.
        if (cycle == 0) after_cycle = kmem_get_usage();
        else EXPECT_EQ(kmem_get_usage(), after_cycle);
    }
    msynth_deinit(net);
    // msynth_deinit must free the net, every key and every entry array, even with the keep binding
    // still live.
    EXPECT_EQ(kmem_get_usage(), baseline) << "the net with live bindings leaked";
}

// [SECTION] MIDI-in list

TEST(msynth_ctl_midi, midi_in_list_follows_the_flags) {
    msynth_net* net = new_net();
    uint32_t mods[6];
    for (uint32_t& m : mods) m = add_c(net);  // 1..6
    auto set_flag = [&](uint32_t m, bool on) {
        // Bit 0x4 stays set in both cases, so only MSYNTH_MODULE_INPUT_MIDI decides membership.
        net->mods[m].midi_in_flags = on ? MSYNTH_MODULE_INPUT_MIDI | 0x4 : 0x4;
        msynth_handle_midi_in_flags(m, net);
    };
    auto list = [&]() {
        // Entries past midi_in_count are not read; a removed module leaves 0 in its entry.
        return std::vector<int32_t>(net->midi_in_list, net->midi_in_list + net->midi_in_count);
    };
    struct step {
        uint32_t             mod;
        bool                 on;
        std::vector<int32_t> expect;
    } steps[] = {
        {1, true, {1}},
        {2, true, {1, 2}},
        {2, true, {1, 2}},           // set twice: listed once
        {3, true, {1, 2, 3}},
        {2, false, {1, 0, 3}},
        {4, true, {1, 4, 3}},        // the first free entry
        {5, true, {1, 4, 3, 5}},
        {6, true, {1, 4, 3, 5, 6}},  // grows by 4
        {6, false, {1, 4, 3, 5}},
        {5, false, {1, 4, 3}},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(testing::Message() << "module " << s.mod << (s.on ? " on" : " off"));
        set_flag(s.mod, s.on);
        EXPECT_EQ(list(), s.expect);
    }
    // Five entries outgrew the first four slots, so the list grew by 4 to 8 slots and does not
    // shrink.
    EXPECT_EQ(kmem_get_size(net->midi_in_list), 8 * sizeof(int32_t));
    for (uint32_t m : {1u, 3u, 4u}) set_flag(m, false);
    EXPECT_EQ(net->midi_in_count, 0);
    EXPECT_EQ(net->midi_in_list, nullptr) << "an empty list is freed";
    msynth_deinit(net);
}

// [SECTION] Through the render, and across threads

// A type that takes controller events itself for Volume (answers 1) and lets the net store
// the rest.
static int64_t self_storing_type(int32_t mod, msynth_event* evt, msynth_net* net) {
    // Answering 1 for Volume keeps the net from storing that event. The other events and the INIT
    // setup go to test_type.
    if (evt->command == MSYNTH_CMD_SET_GLOBAL_CTL && evt->ctl.num == VOLUME) return 1;
    return test_type(mod, evt, net);
}

TEST(msynth_ctl_midi, render_stores_bound_moves) {
    msynth_net* net = new_net();
    int m = msynth_add_module(-1, self_storing_type, nullptr, 0, 0, 0, 0, 125, 6, net);
    bind(net, m, RAW, MSYNTH_MIDI_CONTROL_CHANGE, 7);
    bind(net, m, VOLUME, MSYNTH_MIDI_CONTROL_CHANGE, 7);
    uint32_t counter = net->ctl_event_counter;
    // Drops any events queued while the module was set up, so only the two bound moves are
    // rendered.
    msynth_clear_events(net);
    msynth_ctl_midi_event e = midi(MSYNTH_MIDI_CONTROL_CHANGE, 7, 127);
    msynth_handle_ctl_midi_in(&e, 5, net);
    // The render passes events to the module handler and stores those it answered 0 for.
    msynth_prepare_render(256, 0, nullptr, 0, 0, net);
    msynth_render_all(net);
    EXPECT_EQ(var(net, m, RAW), 32768);
    EXPECT_EQ(var(net, m, VOLUME), 128) << "the handler answered 1: the net stores nothing";
    // The counter rises by 2: both moves are counted, including the one the handler took.
    EXPECT_EQ(net->ctl_event_counter, counter + 2);
    msynth_deinit(net);
}

TEST(msynth_ctl_midi, bindings_change_while_messages_arrive) {
    // The UI thread rebinds, removes and adds modules while the audio thread applies
    // messages; both hold the engine lock, as the song engine does.
    msynth_net* net = new_net();
    uint32_t keep = add_c(net);
    bind(net, keep, RAW, MSYNTH_MIDI_CONTROL_CHANGE, 7);
    std::mutex engine_lock;
    // The audio thread alternates CC 7 and CC 8 and advances block_counter as renders would, so
    // toggles and the other curves see new blocks.
    std::thread audio([&]() {
        for (int i = 0; i < 2000; i++) {
            std::lock_guard<std::mutex> g(engine_lock);
            msynth_ctl_midi_event e = midi(MSYNTH_MIDI_CONTROL_CHANGE, 7 + (i & 1), i & 127);
            msynth_handle_ctl_midi_in(&e, 0, net);
            deliver(net);
            net->block_counter++;
        }
    });
    // Binds varying controllers and curves to CC 7 or 8. Odd rounds remove the new module at once,
    // so keys gain and lose entries while messages arrive.
    for (int i = 0; i < 300; i++) {
        std::lock_guard<std::mutex> g(engine_lock);
        uint32_t m = add_c(net);
        bind(net, m, (uint32_t)(i % CTLS), MSYNTH_MIDI_CONTROL_CHANGE, 7 + (i & 1), 0,
             (uint32_t)(i % 6));
        if (i & 1) msynth_remove_module(m, net);
    }
    audio.join();
    // Module 1 is keep; every other module left from the loop is removed before the tables are
    // checked.
    for (uint32_t m = 2; m < net->mods_num; m++) msynth_remove_module(m, net);
    EXPECT_EQ(entries(net, "037"), std::vector<int32_t>{entry(keep, RAW)});
    EXPECT_TRUE(entries(net, "038").empty());
    msynth_deinit(net);
}

// Regression: a MIDI move set the view marks and raised the change counter with plain writes
// on the audio thread while a view cleared the mark with an atomic operation (a data race,
// reported by ThreadSanitizer). Every clear the view makes is followed by one raise.
TEST(msynth_ctl_midi, midi_marks_race_free_with_a_view_clearing_them) {
    msynth_net* net = new_net();
    uint32_t m = add_c(net);
    bind(net, m, RAW, MSYNTH_MIDI_CONTROL_CHANGE, 7);
    msynth_module* mod = &net->mods[m];
    // Taken atomically because the view thread is about to touch the same module.
    uint16_t counter = std::atomic_ref<uint16_t>(mod->change_counter).load();
    std::atomic<bool> done{false};
    int clears = 0;
    std::thread view([&]() {
        while (!done.load()) {
            // fetch_and returns the bits before the clear, so a clear is counted only when it
            // actually removed a mark.
            uint8_t old = std::atomic_ref<uint8_t>(mod->vstate).fetch_and((uint8_t)~MSYNTH_VSTATE_MIDI_CTL);
            if (old & MSYNTH_VSTATE_MIDI_CTL) clears++;
            std::this_thread::yield();
        }
    });
    msynth_ctl_midi_event e = midi(MSYNTH_MIDI_CONTROL_CHANGE, 7, 64);
    for (int i = 0; i < 20000; i++) {
        msynth_handle_ctl_midi_in(&e, 0, net);
        msynth_clear_events(net);
    }
    done = true;
    view.join();
    uint8_t shown = std::atomic_ref<uint8_t>(mod->vstate).load();
    EXPECT_TRUE(shown & MSYNTH_VSTATE_MIDI_IN);
    // The view may take the last mark after the writer's last move; the mark still shown
    // counts as one raise not yet cleared.
    int pending = (shown & MSYNTH_VSTATE_MIDI_CTL) ? 1 : 0;
    // The difference is taken in 16 bits, so a wrapped counter still gives the right count for
    // 20000 moves. The equality also shows that a move raises the counter only when it finds the
    // mark clear.
    uint16_t raised = (uint16_t)(std::atomic_ref<uint16_t>(mod->change_counter).load() - counter);
    EXPECT_EQ(raised, (uint16_t)(clears + pending));
    msynth_deinit(net);
}
