// tests/msynth/msynth_render_test.cpp: rendering a block through the net: render order and
// cycles, events in frame order, mute, solo, bypass and forwarders, signal starts and the
// four render answers, input mixing, global volume, immediate delivery, the event heap
// (growth while a handler runs, allocation failure), module MIDI output bytes, scopes,
// spectrum capture and CPU meters, also read from a second thread (std::thread) while the
// render runs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/kmem.h"
#include "msynth/msynth.h"
#include "msynth/msynth_ctl.h"
#include "test_support.h"

// Drives a scripted module type through full net renders and checks what each module was told and
// what landed in its buffers. logger answers the type queries from type_inputs and type_outputs
// and registers one controller on INIT. It renders as its slot's how entry says and records every
// other command in calls. The render fixture creates a net per test, adds loggers, links them and
// runs blocks, and table tests call TearDown and SetUp per row so each row starts on a fresh net.
// TearDown also checks that kmem usage returns to its value from before the net was allocated.
static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new test_base_env);

// [SECTION] A test type that logs what it gets and renders as told

constexpr int MAX_MODS = 16;

// Every command but the type queries and INIT, as text: "R0-100" for a render range,
// "17@100#3" for command 17 at offset 100 with id 3.
struct logged {
    int32_t     mod;
    std::string what;
};
// Shared by all tests and modules; tests clear it right before the block they inspect, so earlier
// blocks do not show up.
static std::vector<logged> calls;

// What each slot's logger does, indexed by module number; make_net resets every entry to these
// defaults, so a module renders NOTHING unless a test says otherwise.
struct behaviour {
    int64_t answer = MSYNTH_RENDER_NOTHING;  // answer to MSYNTH_CMD_RENDER
    float   value[2] = {1.0f, 1.0f};         // written over the range unless NOTHING
    bool    pass = false;                    // copies its inputs instead
    int     spin_us = 0;                     // busy time per render
    int64_t other_answer = 0;                // answer to the other commands
    // Called after logging for each command that reaches the default path, with the live event, so
    // a test can react to it or change it.
    std::function<void(int32_t, msynth_event*, msynth_net*)> on_event;
};
static behaviour how[MAX_MODS];
// Read by the type queries; tests change them just before an add() to give one module a different
// channel count, then set them back to 2.
static int64_t type_inputs = 2;
static int64_t type_outputs = 2;
// Filled through the storage pointer given on INIT; a SET_GLOBAL_CTL on controller 0 stores 0x4000
// as 128 and 0x8000 as 256 here.
static int32_t level[MAX_MODS];  // each module's controller 0 "Level", 0..256

// Busy-waits instead of sleeping, so the render call itself takes the time and the CPU meter test
// has a load to measure.
static void spin(int us) {
    auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    while (std::chrono::steady_clock::now() < end) {}
}

// Logs the range as "R<from>-<to>" and spends the scripted busy time. It then either copies inputs
// (pass) or fills the range for the scripted answer, and returns the answer the net's signal-start
// update acts on.
static int64_t render_as_told(int32_t mod, msynth_net* net) {
    msynth_module* m = &net->mods[mod];
    int32_t from = m->render_offset, to = from + m->render_frames;
    calls.push_back({mod, "R" + std::to_string(from) + "-" + std::to_string(to)});
    const behaviour& b = how[mod];
    spin(b.spin_us);
    if (b.pass) {
        bool any = false;
        for (int c = 0; c < m->output_num; c++) {
            // Output c reads input c, or the last input when there are fewer, so one input feeds
            // both outputs; with no inputs ic is -1 and the output is skipped, as are inputs whose
            // signal starts at or past the range end.
            int ic = std::min<int>(c, m->input_num - 1);
            if (ic < 0 || m->in_start[ic] >= to) continue;
            std::copy(m->inputs[ic] + from, m->inputs[ic] + to, m->outputs[c] + from);
            any = true;
        }
        return any ? MSYNTH_RENDER_SIGNAL : MSYNTH_RENDER_NOTHING;
    }
    // NOTHING leaves the outputs as they are; SILENCE writes zeros and SIGNAL or CHECK write
    // value[c], so a CHECK with 0.0 on one channel reports signal only on the other.
    if (b.answer != MSYNTH_RENDER_NOTHING)
        for (int c = 0; c < m->output_num; c++)
            std::fill(m->outputs[c] + from, m->outputs[c] + to,
                      b.answer == MSYNTH_RENDER_SILENCE ? 0.0f : b.value[c]);
    return b.answer;
}

static int64_t logger(int32_t mod, msynth_event* evt, msynth_net* net) {
    switch (evt->command) {
    // The name goes back as a pointer cast to the 64-bit answer.
    case MSYNTH_CMD_GET_NAME:        return (int64_t)"Logger";
    case MSYNTH_CMD_GET_INPUTS_NUM:  return type_inputs;
    case MSYNTH_CMD_GET_OUTPUTS_NUM: return type_outputs;
    case MSYNTH_CMD_GET_FLAGS:
    case MSYNTH_CMD_GET_COLOR:
    case MSYNTH_CMD_GET_INFO:
    case MSYNTH_CMD_GET_DATA_SIZE:   return 0;
    case MSYNTH_CMD_INIT:
        // One controller slot, then controller 0 registered with its storage in level[mod], so
        // tests see stored values without querying the net.
        msynth_resize_ctls_storage((uint32_t)mod, 1, net);
        msynth_register_ctl((uint32_t)mod, "Level", "", 0, 256, 0, MSYNTH_CTL_SCALED, &level[mod],
                            256, 0, net);
        return 0;
    case MSYNTH_CMD_RENDER:          return render_as_told(mod, net);
    default:                         break;
    }
    calls.push_back({mod, std::to_string(evt->command) + "@" + std::to_string(evt->offset) + "#" +
                              std::to_string(evt->id)});
    behaviour& b = how[mod];
    if (b.on_event) b.on_event(mod, evt, net);
    // other_answer goes back to the net for each non-render command; tests set it to refuse a mute
    // or a controller value, or to answer SIGNAL.
    return b.other_answer;
}

static std::vector<std::string> calls_of(int32_t mod) {
    std::vector<std::string> out;
    for (const logged& c : calls)
        if (c.mod == mod) out.push_back(c.what);
    return out;
}

// Zeroes the whole event first, so the union fields a command does not use read as 0.
static msynth_event make_event(uint32_t command, int32_t offset, int32_t id = 0) {
    msynth_event e;
    memset(&e, 0, sizeof(e));
    e.command = command;
    e.offset = offset;
    e.id = id;
    return e;
}

class render : public ::testing::Test {
protected:
    msynth_net* net = nullptr;
    uint64_t    usage_before = 0;

    void SetUp() override { make_net(MSYNTH_NET_NO_MIDI); }
    void TearDown() override {
        for (behaviour& b : how) b.on_event = nullptr;  // they capture the test's locals
        msynth_deinit(net);
        // usage_before was taken before kmem_new in make_net, so the net structure's own
        // allocation must be gone too for this to hold.
        EXPECT_EQ(kmem_get_usage(), usage_before) << "the net leaked";
    }
    void make_net(uint32_t flags) {
        // Every slot's script and both channel counts return to defaults, so rows that rebuild the
        // net mid-test inherit nothing from the previous row.
        for (behaviour& b : how) b = behaviour();
        type_inputs = type_outputs = 2;
        usage_before = kmem_get_usage();
        net = (msynth_net*)kmem_new(sizeof(msynth_net), "render test");
        ASSERT_EQ(msynth_init(flags, 44100, 125, 6, nullptr, 0, net), 0);
    }
    // Slot -1 lets the net pick a free slot; slot 0 is Output and how has only MAX_MODS entries,
    // hence the range check.
    int add(uint32_t flags = 0) {
        int n = msynth_add_module(-1, logger, nullptr, flags, 0, 0, 0, 125, 6, net);
        EXPECT_TRUE(n > 0 && n < MAX_MODS);
        return n;
    }
    // Adds src to dst's inputs (a toggle would take an opposite link away instead).
    void link(int src, int dst) { msynth_add_link(1, (uint32_t)dst, (uint32_t)src, -1, net); }
    void queue(int mod, uint32_t command, int32_t offset, int32_t id = 0) {
        msynth_event e = make_event(command, offset, id);
        // Tests that expect the add to fail call msynth_add_event directly instead of this helper.
        ASSERT_NE(msynth_add_event((uint32_t)mod, &e, net), nullptr);
    }
    // One block: the previous events forgotten, then whatever was queued since.
    void block(int32_t frames = 256, bool keep_events = false) {
        // The time is fixed at 1000; only the scope and meter tests wrap blocks in render_begin
        // and render_end with their own times.
        msynth_prepare_render(frames, 1000, nullptr, 0, 0, net);
        msynth_render_all(net);
        if (!keep_events) msynth_clear_events(net);
    }
    msynth_module* mod(int n) { return &net->mods[n]; }
    float out(int n, int c, int f) { return net->mods[n].outputs[c][f]; }
    float in(int n, int c, int f) { return net->mods[n].inputs[c][f]; }
};

// [SECTION] Order, cycles and events

TEST_F(render, cycle_renders_each_module_once_and_unlinked_modules_too) {
    int a = add(MSYNTH_FLAG_EFFECT), b = add(MSYNTH_FLAG_EFFECT), c = add();
    link(a, b);
    link(b, a);
    link(b, 0);
    how[a].answer = MSYNTH_RENDER_SIGNAL;
    // Two blocks in a row: the order and the single render per module must repeat, not just hold
    // on the first block.
    for (int pass = 0; pass < 2; pass++) {
        calls.clear();
        block();
        // Output pulls B, B pulls A, A finds B busy and skips it; C comes after in slot order.
        std::vector<std::string> order;
        for (const logged& l : calls) order.push_back(std::to_string(l.mod) + l.what);
        EXPECT_EQ(order, (std::vector<std::string>{std::to_string(a) + "R0-256",
                                                   std::to_string(b) + "R0-256",
                                                   std::to_string(c) + "R0-256"}));
    }
    // A's signal reached B through the link B does not skip.
    EXPECT_LT(mod(b)->in_start[0], 256);
    EXPECT_EQ(in(b, 0, 5), 1.0f);
}

TEST_F(render, events_are_delivered_in_frame_order_between_render_ranges) {
    struct row {
        const char*              name;
        int64_t                  outputs;
        std::vector<int32_t>     offsets;  // queued in this order, id = position
        std::vector<std::string> expect;
    };
    // In row one, offsets 100, 0, 0 get ids 0, 1, 2. Sorting by offset keeps ids 1 and 2 in queue
    // order at frame 0, before any range, and the event at 100 splits the block into R0-100 and
    // R100-256. An event at 256 comes after the last range, offsets outside the block fall before
    // or after the single range, and a module without outputs is never rendered but still gets its
    // events.
    const row rows[] = {
        {"two at 0, one at 100", 2, {100, 0, 0},
         {"17@0#1", "17@0#2", "R0-100", "17@100#0", "R100-256"}},
        {"at the block end", 2, {256, 10}, {"R0-10", "17@10#1", "R10-256", "17@256#0"}},
        {"outside the block", 2, {-5, 900}, {"17@-5#0", "R0-256", "17@900#1"}},
        {"no outputs: never rendered", 0, {100, 0}, {"17@0#1", "17@100#0"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        type_outputs = r.outputs;
        int x = add();
        link(x, 0);
        for (size_t i = 0; i < r.offsets.size(); i++)
            queue(x, MSYNTH_CMD_NOTE_ON, r.offsets[i], (int32_t)i);
        calls.clear();
        block();
        EXPECT_EQ(calls_of(x), r.expect);
        // Removing the module lets the next row add one with its own channel count.
        msynth_remove_module((uint32_t)x, net);
    }
}

TEST_F(render, prepare_clamps_the_block_and_clear_forgets_events) {
    int x = add();
    msynth_prepare_render(5000, 0, nullptr, 0, 0, net);
    // 5000 frames is above the limit, so the block is clamped to max_block_frames.
    EXPECT_EQ(net->block_frames, net->max_block_frames);
    uint32_t counter = net->block_counter;
    queue(x, MSYNTH_CMD_NOTE_ON, 3);
    // Clearing drops the event from the net's heap and from the module's own list, so the block
    // below renders x over R0-128 with no event.
    msynth_clear_events(net);
    EXPECT_EQ(net->events_num, 0u);
    EXPECT_EQ(mod(x)->events_num, 0u);
    calls.clear();
    block(128);
    // The counter is read after the first prepare, so the one block() after it adds exactly one.
    EXPECT_EQ(net->block_counter, counter + 1);
    EXPECT_EQ(calls_of(x), std::vector<std::string>{"R0-128"});
}

// [SECTION] Mute, solo, bypass, forwarders

TEST_F(render, mute_solo_and_forwarder_rules) {
    struct row {
        const char* name;
        uint32_t    flags;         // of the module under test
        bool        other_solo;    // another, unlinked module is solo
        uint32_t    feeder_flags;  // a module feeding it, 0 = none
        bool        audible;
        uint8_t     vstate;
    };
    const uint32_t G = MSYNTH_FLAG_GENERATOR, E = MSYNTH_FLAG_EFFECT, M = MSYNTH_FLAG_MUTE,
                   S = MSYNTH_FLAG_SOLO, F = MSYNTH_FLAG_EVENT_FORWARDER;
    // A generator goes quiet while another module is solo, an effect does not. IGNORE_BSM keeps a
    // muted module audible with vstate 0. A forwarder feeding the module hands down its mute or
    // solo state, while a plain muted feeder changes nothing.
    const row rows[] = {
        {"plain generator", G, false, 0, true, 0},
        {"muted generator", G | M, false, 0, false, MSYNTH_VSTATE_MUTE},
        {"muted generator that is solo", G | M | S, false, 0, true, MSYNTH_VSTATE_SOLO},
        {"generator while another is solo", G, true, 0, false, MSYNTH_VSTATE_MUTE},
        {"effect while another is solo", E, true, 0, true, 0},
        {"muted, ignoring mute and solo", G | M | MSYNTH_FLAG_IGNORE_BSM, true, 0, true, 0},
        {"fed by a muted forwarder", G, false, F | M, false, MSYNTH_VSTATE_MUTE},
        {"fed by a solo forwarder", G, false, F | S, true, MSYNTH_VSTATE_SOLO},
        {"fed by a muted plain module", G, false, M, true, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Rebuilding per row gives each case an empty net, so modules and flags from earlier rows
        // cannot feed or solo this one.
        TearDown();
        SetUp();
        int x = add(r.flags);
        link(x, 0);
        how[x].answer = MSYNTH_RENDER_SIGNAL;
        // The solo module stays unlinked, so it reaches x only through the net's solo state, not
        // through its signal.
        if (r.other_solo) add(G | S);
        if (r.feeder_flags) link(add(r.feeder_flags), x);
        block();
        // Audible means a signal start inside the block and the handler's 1.0 at frame 100, so
        // zeroed output counts as silent even when the handler rendered.
        EXPECT_EQ(mod(x)->out_start[0] < 256 && out(x, 0, 100) == 1.0f, r.audible);
        EXPECT_EQ(mod(x)->vstate, r.vstate);
    }
}

TEST_F(render, bypass_copies_inputs_and_the_module_still_gets_its_events) {
    // The generator has one output, which the bypassed module copies to both of its channels.
    type_outputs = 1;
    int src = add(MSYNTH_FLAG_GENERATOR);
    type_outputs = 2;
    int x = add(MSYNTH_FLAG_EFFECT | MSYNTH_FLAG_BYPASS);
    link(src, x);
    link(x, 0);
    how[src].answer = MSYNTH_RENDER_SIGNAL;
    how[src].value[0] = 0.5f;
    how[x].answer = MSYNTH_RENDER_SIGNAL;
    how[x].value[0] = how[x].value[1] = 9.0f;
    queue(x, MSYNTH_CMD_NOTE_ON, 64);
    calls.clear();
    block();
    EXPECT_EQ(calls_of(x), std::vector<std::string>{"17@64#0"});  // no RENDER of its own
    for (int c = 0; c < 2; c++) {
        EXPECT_EQ(out(x, c, 0), 0.5f);  // a mono input feeds both channels
        EXPECT_EQ(out(x, c, 255), 0.5f);
        // 0.3125 is the volume scale the net starts with, the same factor global volume 80 gives
        // in the volume test (80 / 256).
        EXPECT_FLOAT_EQ(in(0, c, 100), 0.5f * 0.3125f);
    }
    EXPECT_EQ(mod(x)->vstate, MSYNTH_VSTATE_BYPASS);
}

TEST_F(render, queued_mute_solo_bypass_and_tuning_change_the_block_where_they_fall) {
    struct row {
        const char* name;
        uint32_t    flags;
        bool        other_solo;
        uint32_t    command;
        uint8_t     bits;
        int64_t     answer;        // the handler's answer to the event
        float       before, after; // output before and after the event's frame
        uint32_t    flags_after;   // of MUTE | SOLO | BYPASS
    };
    const uint32_t G = MSYNTH_FLAG_GENERATOR, E = MSYNTH_FLAG_EFFECT, M = MSYNTH_FLAG_MUTE,
                   S = MSYNTH_FLAG_SOLO, B = MSYNTH_FLAG_BYPASS;
    // bits picks the switch: 1 mute, 2 solo, 4 bypass. The event at frame 128 splits the render,
    // so frame 127 shows the state before and frame 128 after. Mute drops 2.0 to 0 and bypass
    // replaces the handler's 2.0 with the source's 0.5. A handler answer of 1 refuses the change
    // and leaves the flag unset, IGNORE_BSM records the flag but keeps the sound, and solo only
    // sets its flag in this block.
    const row rows[] = {
        {"mute", G, false, MSYNTH_CMD_SET_BSM, 1, 0, 2.0f, 0.0f, M},
        {"mute refused by the handler", G, false, MSYNTH_CMD_SET_BSM, 1, 1, 2.0f, 2.0f, 0},
        {"mute ignored", G | MSYNTH_FLAG_IGNORE_BSM, false, MSYNTH_CMD_SET_BSM, 1, 0, 2.0f, 2.0f, M},
        {"unmute", G | M, false, MSYNTH_CMD_RESET_BSM, 1, 0, 0.0f, 2.0f, 0},
        {"unmute while another is solo", E | M, true, MSYNTH_CMD_RESET_BSM, 1, 0, 0.0f, 0.0f, 0},
        {"bypass", E, false, MSYNTH_CMD_SET_BSM, 4, 0, 2.0f, 0.5f, B},
        {"end bypass", E | B, false, MSYNTH_CMD_RESET_BSM, 4, 0, 0.5f, 2.0f, 0},
        {"solo: flag only until the next block", G, false, MSYNTH_CMD_SET_BSM, 2, 0, 2.0f, 2.0f, S},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        int src = add(G);
        int x = add(r.flags);
        link(src, x);
        link(x, 0);
        if (r.other_solo) add(G | S);
        how[src].answer = MSYNTH_RENDER_SIGNAL;
        how[src].value[0] = how[src].value[1] = 0.5f;
        how[x].answer = MSYNTH_RENDER_SIGNAL;
        how[x].value[0] = how[x].value[1] = 2.0f;
        how[x].other_answer = r.answer;
        msynth_event e = make_event(r.command, 128);
        e.bsm.bits = r.bits;
        msynth_add_event((uint32_t)x, &e, net);
        block();
        EXPECT_EQ(out(x, 0, 127), r.before);
        EXPECT_EQ(out(x, 0, 128), r.after);
        EXPECT_EQ(mod(x)->flags & (M | S | B), r.flags_after);
    }
}

TEST_F(render, tuning_event_sets_each_field_only_when_given_and_changed) {
    int x = add();
    uint16_t counter = mod(x)->change_counter;
    msynth_event e = make_event(MSYNTH_CMD_SET_RELNOTE_FINETUNE, 0);
    e.tuning.finetune = -300;  // below -256: left alone
    e.tuning.relnote = 12;
    msynth_add_event((uint32_t)x, &e, net);
    block();
    // finetune stays 0 because -300 was out of range, relnote takes 12, and the event counts one
    // change.
    EXPECT_EQ(mod(x)->finetune, 0);
    EXPECT_EQ(mod(x)->relnote, 12);
    EXPECT_EQ((uint16_t)(mod(x)->change_counter - counter), 1);
    // Now -256, the lowest accepted value; relnote is 12 again, and the counter rises by one more.
    e.tuning.finetune = -256;
    msynth_add_event((uint32_t)x, &e, net);
    block();
    EXPECT_EQ(mod(x)->finetune, -256);
    EXPECT_EQ((uint16_t)(mod(x)->change_counter - counter), 2);
}

// [SECTION] Signal starts, mixing and the Output module

TEST_F(render, the_four_render_answers_against_the_signal_start) {
    struct row {
        const char* name;
        int64_t     answer;
        int32_t     start;     // before; frames from it on hold 1.0, frames before it 0
        float       written;   // what the handler left in the range [100, 200)
        int32_t     expect;    // signal start after
        float       at_150;    // sample 150 after
    };
    // CHECK counts a sample as signal only when its magnitude is above 2^-24: exactly 2^-24 is
    // silence, while the next float up and -2^-23 are signal.
    const float just_above = std::nextafter(0x1p-24f, 1.0f);
    // The update covers frames [100, 200). NOTHING zeroes that range; a start of 150 moves to 200
    // because frames before 150 were zero, and a start of 0 stays because frames 0-99 still hold
    // 1.0. SIGNAL pulls a later start back to 100 and keeps an earlier one. SILENCE and a CHECK
    // that finds only silence keep an earlier start and move one inside the range to its end,
    // leaving the samples as written.
    const row rows[] = {
        {"nothing: stale range zeroed", MSYNTH_RENDER_NOTHING, 0, 1.0f, 0, 0.0f},
        {"nothing: start inside moves to the end", MSYNTH_RENDER_NOTHING, 150, 1.0f, 200, 0.0f},
        {"nothing on a silent channel", MSYNTH_RENDER_NOTHING, 256, 0.0f, 256, 0.0f},
        {"signal", MSYNTH_RENDER_SIGNAL, 256, 0.5f, 100, 0.5f},
        {"signal after an earlier start", MSYNTH_RENDER_SIGNAL, 50, 0.5f, 50, 0.5f},
        {"silence: start inside moves", MSYNTH_RENDER_SILENCE, 150, 0.0f, 200, 0.0f},
        {"silence after an earlier start", MSYNTH_RENDER_SILENCE, 50, 0.0f, 50, 0.0f},
        {"check: 2^-24 is silence", MSYNTH_RENDER_CHECK, 150, 0x1p-24f, 200, 0x1p-24f},
        {"check: just above 2^-24 is signal", MSYNTH_RENDER_CHECK, 150, just_above, 100, just_above},
        {"check: negative signal", MSYNTH_RENDER_CHECK, 150, -0x1p-23f, 100, -0x1p-23f},
        {"check: zeros", MSYNTH_RENDER_CHECK, 256, 0.0f, 256, 0.0f},
    };
    int x = add();
    // Prepared once; the rows call the signal-start update directly instead of rendering.
    msynth_prepare_render(256, 0, nullptr, 0, 0, net);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        msynth_module* m = mod(x);
        for (int c = 0; c < 2; c++) {
            for (int f = 0; f < 256; f++) m->outputs[c][f] = f < r.start ? 0.0f : 1.0f;
            for (int f = 100; f < 200; f++) m->outputs[c][f] = r.written;
            m->out_start[c] = r.start;
        }
        msynth_update_signal_start(100, 100, r.answer, m);
        for (int c = 0; c < 2; c++) {
            EXPECT_EQ(m->out_start[c], r.expect);
            EXPECT_EQ(m->outputs[c][150], r.at_150);
            EXPECT_EQ(m->outputs[c][220], r.start <= 220 ? 1.0f : 0.0f);  // outside: untouched
        }
    }
}

TEST_F(render, global_volume_scales_output_per_channel_mix) {
    // A mono source feeds both Output channels; a stereo one only carries channel 1.
    type_outputs = 1;
    int mono = add();
    type_outputs = 2;
    int stereo = add();
    link(mono, 0);
    link(stereo, 0);
    how[mono].answer = MSYNTH_RENDER_SIGNAL;
    how[mono].value[0] = 0.5f;
    how[stereo].answer = MSYNTH_RENDER_CHECK;
    how[stereo].value[0] = 0.0f;
    how[stereo].value[1] = 0.25f;
    struct row {
        int32_t volume;
        float   scale;
    };
    // Output scales its mix by volume / 256, so 80 gives 0.3125. Channel 0 gets only the mono 0.5;
    // channel 1 gets 0.5 + 0.25 = 0.75, since the stereo CHECK reports no signal on channel 0.
    for (row r : {row{80, 0.3125f}, row{256, 1.0f}, row{512, 2.0f}}) {
        SCOPED_TRACE(r.volume);
        net->global_volume = r.volume;
        block();
        EXPECT_EQ(in(0, 0, 0), 0.5f * r.scale);
        EXPECT_EQ(in(0, 1, 255), 0.75f * r.scale);
        EXPECT_EQ(mod(0)->in_start[0], 0);
    }
    // Nothing linked: both channels zeroed and silent.
    msynth_toggle_link(0, (uint32_t)mono, net);
    msynth_toggle_link(0, (uint32_t)stereo, net);
    block();
    for (int c = 0; c < 2; c++) {
        EXPECT_EQ(mod(0)->in_start[c], 256);
        EXPECT_EQ(in(0, c, 10), 0.0f);
    }
}

TEST_F(render, inputs_copy_the_first_signal_and_add_the_rest) {
    type_outputs = 1;
    int mono = add();
    type_outputs = 2;
    int stereo = add();
    int quiet = add();
    int x = add(MSYNTH_FLAG_EFFECT);
    link(quiet, x);  // silent first: copied as silence, the next one is copied again
    link(mono, x);
    link(stereo, x);
    how[mono].answer = MSYNTH_RENDER_SIGNAL;
    how[mono].value[0] = 0.5f;
    how[stereo].answer = MSYNTH_RENDER_CHECK;
    how[stereo].value[0] = 0.0f;
    how[stereo].value[1] = 0.25f;
    // Stale 7.0 everywhere shows that the mix overwrites the inputs rather than adding to them.
    for (int c = 0; c < 2; c++) std::fill(mod(x)->inputs[c], mod(x)->inputs[c] + 256, 7.0f);
    block();
    // Channel 0 holds the mono 0.5 alone; channel 1 is mono 0.5 plus stereo 0.25.
    EXPECT_EQ(in(x, 0, 0), 0.5f);
    EXPECT_EQ(in(x, 1, 0), 0.75f);
    EXPECT_EQ(mod(x)->in_start[0], 0);
    EXPECT_EQ(mod(x)->in_start[1], 0);
}

TEST_F(render, inputs_without_signal) {
    struct row {
        const char* name;
        uint32_t    flags;
        bool        linked;   // to a silent source
        float       after;    // input sample afterwards (stale 7.0 before)
        int32_t     start;
    };
    // Effects without links get zeroed inputs and start 256, while generators without links keep
    // what was there. A silent linked source is copied as silence, and INPUT_SET keeps
    // owner-written inputs with start 0. NO_INPUT_MIXING leaves the samples but still moves the
    // start to 256.
    const row rows[] = {
        {"effect, no links: zeroed", MSYNTH_FLAG_EFFECT, false, 0.0f, 256},
        {"generator, no links: left alone", MSYNTH_FLAG_GENERATOR, false, 7.0f, 0},
        {"generator, silent link: copied silence", MSYNTH_FLAG_GENERATOR, true, 0.0f, 256},
        {"effect, owner filled the inputs", MSYNTH_FLAG_EFFECT, false, 7.0f, 0},
        {"no input mixing: samples stay, starts follow", MSYNTH_FLAG_NO_INPUT_MIXING, true, 7.0f, 256},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int x = add(r.flags);
        int src = r.linked ? add() : -1;
        if (r.linked) link(src, x);
        for (int c = 0; c < 2; c++) {
            std::fill(mod(x)->inputs[c], mod(x)->inputs[c] + 256, 7.0f);
            mod(x)->in_start[c] = 0;
        }
        // The owner row is picked out by its name and marks the inputs as already set before the
        // block.
        if (std::string(r.name).find("owner") != std::string::npos)
            mod(x)->state |= MSYNTH_STATE_INPUT_SET;
        block();
        EXPECT_EQ(in(x, 0, 100), r.after);
        EXPECT_EQ(mod(x)->in_start[0], r.start);
        // Both modules go, so the next row starts without them.
        msynth_remove_module((uint32_t)x, net);
        if (src >= 0) msynth_remove_module((uint32_t)src, net);
    }
}

TEST_F(render, feedback_module_does_not_pull_another_feedback_module) {
    int a = add(MSYNTH_FLAG_FEEDBACK);
    int b = add(MSYNTH_FLAG_FEEDBACK | MSYNTH_FLAG_EFFECT);
    link(a, b);
    link(b, 0);
    how[a].answer = MSYNTH_RENDER_SIGNAL;
    calls.clear();
    block();
    EXPECT_EQ(mod(b)->in_start[0], 256);  // not mixed
    EXPECT_EQ(calls_of(a), std::vector<std::string>{"R0-256"});  // still rendered, in slot order
    // Output pulls b first, and b does not pull a; a only renders later in the slot-order pass.
    EXPECT_EQ(calls[0].mod, b);
}

TEST_F(render, clean_zeroes_inputs_and_outputs) {
    int x = add();
    for (int c = 0; c < 2; c++) {
        std::fill(mod(x)->inputs[c], mod(x)->inputs[c] + 256, 3.0f);
        std::fill(mod(x)->outputs[c], mod(x)->outputs[c] + 256, 3.0f);
        mod(x)->in_start[c] = mod(x)->out_start[c] = 0;
    }
    how[x].answer = MSYNTH_RENDER_SILENCE;  // leaves the stale signal start alone
    // CLEAN in the middle of the block still zeroes both buffers from frame 0 and resets both
    // signal starts to 256.
    queue(x, MSYNTH_CMD_CLEAN, 128);
    block();
    for (int c = 0; c < 2; c++) {
        EXPECT_EQ(mod(x)->in_start[c], 256);
        EXPECT_EQ(mod(x)->out_start[c], 256);
        EXPECT_EQ(in(x, c, 0), 0.0f);
        EXPECT_EQ(out(x, c, 200), 0.0f);
    }
}

// [SECTION] Immediate delivery and controllers

TEST_F(render, immediate_render_and_before_render_rewritten_to_a_render) {
    // MUTEX lets the test check that the lock is free after the render; GET_BEFORE_RENDER makes
    // the net send BEFORE_RENDER, logged as 15 before the range.
    int x = add(MSYNTH_FLAG_GET_BEFORE_RENDER | MSYNTH_FLAG_MUTEX);
    how[x].answer = MSYNTH_RENDER_SIGNAL;
    int32_t seen_frames = -1;
    how[x].other_answer = MSYNTH_RENDER_SIGNAL;
    how[x].on_event = [&](int32_t m, msynth_event* e, msynth_net* n) {
        if (e->command != MSYNTH_CMD_BEFORE_RENDER) return;
        seen_frames = n->mods[m].render_frames;
        e->command = MSYNTH_CMD_RENDER;
        std::fill(n->mods[m].outputs[0], n->mods[m].outputs[0] + 256, 4.0f);
    };
    msynth_prepare_render(256, 0, nullptr, 0, 0, net);
    calls.clear();
    msynth_render_all(net);
    // render_frames already holds the block length when BEFORE_RENDER arrives.
    EXPECT_EQ(seen_frames, 256);
    EXPECT_EQ(calls_of(x), (std::vector<std::string>{"15@0#0", "R0-256"}));
    // Nobody holds the module mutex afterwards: another thread can take it at once.
    int locked = -1;
    std::thread t([&] {
        kmutex* mx = msynth_get_module_mutex((uint32_t)x, net);
        locked = kmutex_trylock(mx);
        if (locked == 0) kmutex_unlock(mx);
    });
    t.join();
    EXPECT_EQ(locked, 0);

    how[x].on_event = nullptr;
    // The signal start is set to 256 first, so the 0 after the immediate RENDER shows that its
    // SIGNAL answer updated the start.
    mod(x)->out_start[0] = 256;
    calls.clear();
    EXPECT_EQ(msynth_do_command((uint32_t)x, MSYNTH_CMD_RENDER, net), MSYNTH_RENDER_SIGNAL);
    EXPECT_EQ(calls_of(x), std::vector<std::string>{"R0-256"});
    EXPECT_EQ(mod(x)->out_start[0], 0);
    // A slot past the modules answers 0 and reaches no handler.
    EXPECT_EQ(msynth_do_command(99, MSYNTH_CMD_RENDER, net), 0);
}

TEST_F(render, controller_events_store_when_the_handler_answers_0) {
    int x = add();
    struct row {
        bool     queued;  // in a block, or immediate
        int64_t  answer;
        uint16_t value;
        int32_t  stored;
    };
    // Immediate handling stores the value without counting a module change, and a queued one
    // counts one change. An answer of 1 keeps the old value, yet ctl_event_counter rises in all
    // four rows.
    const row rows[] = {
        {false, 0, 0x4000, 128}, {false, 1, 0x8000, 128},
        {true, 0, 0x8000, 256},  {true, 1, 0, 256},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "queued " << r.queued << " answer " << r.answer);
        how[x].other_answer = r.answer;
        uint32_t events = net->ctl_event_counter;
        uint16_t changes = mod(x)->change_counter;
        msynth_event e = make_event(MSYNTH_CMD_SET_GLOBAL_CTL, 10);
        e.ctl.num = 0;
        e.ctl.val = r.value;
        if (r.queued) {
            msynth_add_event((uint32_t)x, &e, net);
            block();
        } else {
            msynth_handle_event((uint32_t)x, &e, net);
        }
        EXPECT_EQ(level[x], r.stored);
        EXPECT_EQ(net->ctl_event_counter, events + 1);
        EXPECT_EQ((uint16_t)(mod(x)->change_counter - changes), r.queued ? 1 : 0);
    }
}

TEST_F(render, module_held_by_another_thread_renders_silence_and_drops_its_events) {
    int x = add(MSYNTH_FLAG_MUTEX | MSYNTH_FLAG_GENERATOR);
    link(x, 0);
    how[x].answer = MSYNTH_RENDER_SIGNAL;
    block();
    // One normal block first shows the module renders 1.0 while the mutex is free.
    ASSERT_EQ(out(x, 0, 0), 1.0f);

    std::atomic<int> step{0};
    std::thread editor([&] {
        kmutex* mx = msynth_get_module_mutex((uint32_t)x, net);
        kmutex_lock(mx);
        step = 1;
        while (step != 2) std::this_thread::yield();
        kmutex_unlock(mx);
    });
    while (step != 1) std::this_thread::yield();
    queue(x, MSYNTH_CMD_NOTE_ON, 0);
    calls.clear();
    // With the lock held elsewhere, x gets no call at all, not even its queued NOTE_ON, and its
    // outputs and Output's inputs are silent for the block.
    block();
    EXPECT_TRUE(calls_of(x).empty());
    EXPECT_EQ(mod(x)->out_start[0], 256);
    EXPECT_EQ(out(x, 0, 0), 0.0f);
    EXPECT_EQ(mod(0)->in_start[0], 256);
    step = 2;
    editor.join();
    // With the lock released, the next block renders x as before.
    block();
    EXPECT_EQ(out(x, 0, 0), 1.0f);
}

// [SECTION] The event heap

// A forwarder queues many events downstream while its own handler runs, so the heap moves
// under it; the downstream module must still get them all, in order, and the forwarder the
// rest of its own.
TEST_F(render, heap_growth_while_a_handler_runs) {
    int f = add(MSYNTH_FLAG_EVENT_FORWARDER);
    int g = add();
    link(f, g);
    link(g, 0);
    how[f].on_event = [&](int32_t, msynth_event* e, msynth_net* n) {
        // Only the first of f's three events forwards: 600 NOTE_ONs at offsets i % 256, added
        // while f's handler is still running.
        if (e->id != 0) return;
        for (int i = 0; i < 600; i++) {
            msynth_event fwd = make_event(MSYNTH_CMD_NOTE_ON, i % 256, i);
            msynth_add_event((uint32_t)g, &fwd, n);
        }
    };
    for (int i = 0; i < 3; i++) queue(f, MSYNTH_CMD_NOTE_ON, 10 * i, i);
    calls.clear();
    block();
    std::vector<std::string> f_events;
    for (const std::string& s : calls_of(f))
        if (s[0] != 'R') f_events.push_back(s);
    EXPECT_EQ(f_events, (std::vector<std::string>{"17@0#0", "17@10#1", "17@20#2"}));
    std::vector<int> ids;
    for (const std::string& s : calls_of(g))
        if (s[0] != 'R') ids.push_back(std::stoi(s.substr(s.find('#') + 1)));
    // Sorted by offset, stable: ids i, i + 256, i + 512 share an offset and keep their order.
    std::vector<int> expect;
    for (int off = 0; off < 256; off++)
        for (int i = off; i < 600; i += 256) expect.push_back(i);
    EXPECT_EQ(ids, expect);
    // Room for at least the three queued and the 600 forwarded events.
    EXPECT_GE(kmem_get_size(net->events) / sizeof(msynth_event), 603u);
}

TEST_F(render, failed_heap_growth_drops_the_event_and_keeps_rendering) {
    struct row {
        const char* name;
        int         before;  // events queued for the module before the limit
        int         other;   // events queued for another module
    };
    // Each row fills one store as its name says, so the 999 event needs new memory, which the
    // limit at current usage refuses.
    const row rows[] = {
        {"the heap is full", 100, 156},
        {"the module's list is full", 128, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        int x = add(), y = add();
        link(x, 0);
        for (int i = 0; i < r.before; i++) queue(x, MSYNTH_CMD_NOTE_ON, i, i);
        for (int i = 0; i < r.other; i++) queue(y, MSYNTH_CMD_NOTE_ON, i, i);
        uint32_t heap = net->events_num;
        kmem_set_test_limit(kmem_get_usage());
        msynth_event e = make_event(MSYNTH_CMD_NOTE_ON, 0, 999);
        EXPECT_EQ(msynth_add_event((uint32_t)x, &e, net), nullptr);
        kmem_set_test_limit(0);
        // Reset after the expected failure, so later checks start from no recorded error.
        kmem_alloc_error_size = 0;
        EXPECT_EQ(net->events_num, heap);
        EXPECT_EQ(mod(x)->events_num, (uint32_t)r.before);
        calls.clear();
        block();
        std::vector<std::string> got = calls_of(x);
        // Events sit at offsets 0 to before - 1. The log runs event 0, R0-1, event 1, R1-2 and so
        // on, ending with the last event and R(before-1)-256: two lines per event, with the
        // refused 999 event absent.
        EXPECT_EQ(got.size(), (size_t)(2 * r.before));  // each event and a range before it
        EXPECT_EQ(got.back(), "R" + std::to_string(r.before - 1) + "-256");
    }
}

// [SECTION] MIDI output

static msynth_module midi_module(uint8_t channel) {
    msynth_module m;
    memset(&m, 0, sizeof(m));
    // Every note slot starts free, marked by id -1.
    for (msynth_midi_out_note& n : m.midi_out_notes) n.id = -1;
    m.midi_out_ch = channel;
    return m;
}

static msynth_event note_on(int32_t id, int note, uint16_t velocity) {
    msynth_event e = make_event(MSYNTH_CMD_NOTE_ON, 0, id);
    // pitch falls by 256 per note from 30720, so note 60 gives 15360, which the byte table shows
    // as note 0x3C.
    e.note.pitch = 30720 - note * 256;
    e.note.velocity = velocity;
    return e;
}

static msynth_event ctl_event(uint16_t num, uint16_t val) {
    msynth_event e = make_event(MSYNTH_CMD_SET_GLOBAL_CTL, 0);
    e.ctl.num = num;
    e.ctl.val = val;
    return e;
}

static std::vector<int> midi_bytes(msynth_module* m, const msynth_event& e) {
    uint8_t out[MSYNTH_MIDI_OUT_EVENT_BYTES];
    int n = msynth_midi_out_event_bytes(m, &e, out);
    return std::vector<int>(out, out + n);
}

TEST(msynth_midi_out, bytes_of_single_events) {
    struct row {
        const char*      name;
        uint8_t          channel;
        msynth_event     evt;
        std::vector<int> bytes;
    };
    // Velocity 256 and 254 both give 0x7F and 100 gives 0x32. Controller num maps to MIDI
    // controller num - 127. A 14-bit one sends its high part to n and its low part to n + 32, so
    // 0x40FE gives 0x40 then 0x7F, while controller 74 goes out as a single 7-bit message. A
    // module controller such as 3, numbers past 127 + 127, pitch changes and note-offs of unknown
    // ids send nothing.
    const row rows[] = {
        {"note 60, full velocity", 0, note_on(1, 60, 256), {0x90, 0x3C, 0x7F}},
        {"velocity 100", 0, note_on(1, 60, 100), {0x90, 0x3C, 0x32}},
        {"channel 3", 3, note_on(1, 60, 254), {0x93, 0x3C, 0x7F}},
        {"pitch above the range stays at 127", 0, note_on(1, 200, 256), {0x90, 0x7F, 0x7F}},
        {"pitch below the range stays at 0", 0, note_on(1, -5, 256), {0x90, 0x00, 0x7F}},
        {"14-bit controller", 0, ctl_event(127 + 7, 0x8000), {0xB0, 0x07, 0x7F, 0xB0, 0x27, 0x00}},
        {"14-bit controller, low byte", 5, ctl_event(127 + 1, 0x40FE), {0xB5, 0x01, 0x40, 0xB5, 0x21, 0x7F}},
        {"7-bit controller", 0, ctl_event(127 + 74, 0x8000), {0xB0, 0x4A, 0x7F}},
        {"module controller: nothing", 0, ctl_event(3, 0x8000), {}},
        {"beyond MIDI controllers: nothing", 0, ctl_event(127 + 128, 0x8000), {}},
        {"note-off of an unknown id: nothing", 0, make_event(MSYNTH_CMD_NOTE_OFF, 0, 4), {}},
        {"clean: all sound off", 2, make_event(MSYNTH_CMD_CLEAN, 0), {0xB2, 0x78, 0x00}},
        {"pitch change: nothing", 0, make_event(MSYNTH_CMD_SET_PITCH, 0, 1), {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        msynth_module m = midi_module(r.channel);
        EXPECT_EQ(midi_bytes(&m, r.evt), r.bytes);
    }
}

TEST(msynth_midi_out, note_slots) {
    msynth_module m = midi_module(1);
    // MSYNTH_MIDI_OUT_NOTES distinct ids take every slot.
    for (int i = 0; i < MSYNTH_MIDI_OUT_NOTES; i++)
        EXPECT_EQ(midi_bytes(&m, note_on(i, 40 + i, 256)).size(), 3u);
    EXPECT_TRUE(midi_bytes(&m, note_on(100, 80, 256)).empty()) << "a 17th note sends nothing";
    // The same id again ends its old note first.
    EXPECT_EQ(midi_bytes(&m, note_on(3, 70, 256)),
              (std::vector<int>{0x81, 43, 0x7F, 0x91, 70, 0x7F}));
    // Note-off of id 3 sends the off for its current note, 70, and frees the slot, which id 100
    // then takes.
    EXPECT_EQ(midi_bytes(&m, make_event(MSYNTH_CMD_NOTE_OFF, 0, 3)),
              (std::vector<int>{0x81, 70, 0x7F}));
    EXPECT_EQ(midi_bytes(&m, note_on(100, 80, 256)), (std::vector<int>{0x91, 80, 0x7F}));
    std::vector<int> all = midi_bytes(&m, make_event(MSYNTH_CMD_ALL_NOTES_OFF, 0));
    ASSERT_EQ(all.size(), 3u * MSYNTH_MIDI_OUT_NOTES);
    // Three bytes per held slot; bytes 9-11 belong to slot 3, now holding id 100's note 80.
    EXPECT_EQ((std::vector<int>(all.begin() + 9, all.begin() + 12)), (std::vector<int>{0x81, 80, 0x7F}));
    // The previous call freed every slot, so a second all-notes-off sends nothing.
    EXPECT_TRUE(midi_bytes(&m, make_event(MSYNTH_CMD_ALL_NOTES_OFF, 0)).empty());
}

// The render hands a module's events to its MIDI output in frame order, before delivering.
TEST_F(render, midi_output_follows_sorted_events) {
    TearDown();
    // A net with MIDI, unlike SetUp's, so the module can have a MIDI output port.
    make_net(0);
    int x = add();
    mod(x)->midi_out_port = 0;  // no device here; the note slots show what went out
    msynth_event late = note_on(2, 62, 256);
    late.offset = 50;
    msynth_event early = note_on(1, 61, 256);
    early.offset = 10;
    // late is queued first, but the render sorts by offset, so id 1 takes slot 0.
    msynth_add_event((uint32_t)x, &late, net);
    msynth_add_event((uint32_t)x, &early, net);
    block();
    EXPECT_EQ(mod(x)->midi_out_notes[0].id, 1);
    EXPECT_EQ(mod(x)->midi_out_notes[0].note, 61);
    EXPECT_EQ(mod(x)->midi_out_notes[1].id, 2);
    // Turning the notes off frees both slots.
    msynth_midi_out_notes_off((uint32_t)x, 0, net);
    EXPECT_EQ(mod(x)->midi_out_notes[0].id, -1);
    EXPECT_EQ(mod(x)->midi_out_notes[1].id, -1);
    mod(x)->midi_out_port = -1;
}

// [SECTION] Scopes, spectrum and CPU meters

TEST_F(render, scopes_copy_channels_that_start_at_frame_0_only) {
    int x = add();
    link(x, 0);
    msynth_module* m = mod(x);
    // Channel 1's scope is pre-filled with 5.0 to show which frames the fill writes.
    std::fill(m->scopes[1], m->scopes[1] + MSYNTH_SCOPE_SIZE, 5.0f);
    for (int c = 0; c < 2; c++) {
        for (int f = 0; f < 256; f++) m->outputs[c][f] = f < 10 * c ? 0.0f : 1.0f;
        m->out_start[c] = 10 * c;  // channel 1 starts at frame 10
    }
    int32_t pos = net->scope_pos;
    msynth_prepare_render(256, 0, nullptr, 0, 0, net);
    msynth_fill_scope_buffers(256, net);
    // Channel 0 starts at frame 0 and is copied; channel 1 starts at 10, so its 256 frames are
    // written as zeros, and pos + 256, past the block, keeps 5.0.
    EXPECT_EQ(m->scopes[0][pos + 100], 1.0f);
    EXPECT_EQ(m->scopes[1][pos + 100], 0.0f);
    EXPECT_EQ(m->scopes[1][pos + 256], 5.0f);
    EXPECT_EQ(net->scope_pos, (pos + 256) & (MSYNTH_SCOPE_SIZE - 1));
    // Writes wrap at the ring end.
    net->scope_pos = MSYNTH_SCOPE_SIZE - 6;
    // From SIZE - 6, six frames go to the ring end and 250 to its start, leaving the position at
    // 250.
    msynth_fill_scope_buffers(256, net);
    EXPECT_EQ(m->scopes[0][MSYNTH_SCOPE_SIZE - 1], 1.0f);
    EXPECT_EQ(m->scopes[0][249], 1.0f);
    EXPECT_EQ(net->scope_pos, 250);
    // A silent channel keeps writing zeros until the ring holds nothing else.
    m->out_start[0] = 256;
    // SIZE / 256 blocks of 256 frames cover the whole ring once.
    for (int i = 0; i < MSYNTH_SCOPE_SIZE / 256; i++) msynth_fill_scope_buffers(256, net);
    EXPECT_EQ(std::count(m->scopes[0], m->scopes[0] + MSYNTH_SCOPE_SIZE, 0.0f), MSYNTH_SCOPE_SIZE);
}

TEST_F(render, scope_position_from_the_timing_ring) {
    int x = add();
    link(x, 0);
    int32_t pos, size;
    // Starting at 0 makes the expected positions below plain frame counts.
    net->scope_pos = 0;
    // Before any request: the current write position.
    ASSERT_NE(msynth_get_scope_buffer(0, &pos, &size, (uint32_t)x, 12345, net), nullptr);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(size, MSYNTH_SCOPE_SIZE);
    // One period from tick 10000 with four 441-frame blocks (1764 frames), then one from 20000
    // with a single block.
    msynth_render_begin(10000, net);
    for (int i = 0; i < 4; i++) block(441);
    msynth_render_end(net);
    msynth_render_begin(20000, net);
    block(441);
    msynth_render_end(net);
    // 10000 maps to the first period's start and 10500 to 441 frames in. 19999 is 9999 ticks in,
    // and 9999 * 44100 / 50000 = 8819 frames in integer maths. 20500 is 500 ticks after the second
    // period's first frame: 1764 + 441 = 2205.
    struct row {
        ktime_ticks time;
        int32_t     pos;
    };
    // 500 ticks are 441 frames at 44100 Hz.
    for (row r : {row{10000, 0}, row{10500, 441}, row{19999, (9999 * 44100 / 50000)},
                  row{20500, 4 * 441 + 441}}) {
        SCOPED_TRACE(r.time);
        EXPECT_EQ(msynth_get_scope_buffer(1, &pos, &size, (uint32_t)x, r.time, net), mod(x)->scopes[1]);
        EXPECT_EQ(pos, r.pos & (MSYNTH_SCOPE_SIZE - 1));
    }
    // Output's scope shows its inputs; channels without a buffer have none.
    EXPECT_EQ(msynth_get_scope_buffer(0, &pos, &size, 0, 10000, net), mod(0)->scopes[0]);
    EXPECT_EQ(msynth_get_scope_buffer(2, &pos, &size, (uint32_t)x, 10000, net), nullptr);
    // With one output left, channel 1 has no scope buffer either.
    msynth_set_number_of_outputs(1, (uint32_t)x, net);
    EXPECT_EQ(msynth_get_scope_buffer(1, &pos, &size, (uint32_t)x, 10000, net), nullptr);
}

TEST_F(render, spectrum_capture_fills_until_the_reader_releases_it) {
    int x = add();
    link(x, 0);
    how[x].answer = MSYNTH_RENDER_SIGNAL;
    how[x].value[0] = 1.0f;
    how[x].value[1] = 0.5f;
    msynth_set_fft_module(x, net);
    // One capture takes fft_size frames, so one block short of that leaves it empty.
    int blocks = net->fft_size / 256;
    for (int i = 0; i < blocks - 1; i++) block();
    EXPECT_EQ(msynth_get_fft_capture(net), nullptr);
    block();
    const float* fft = msynth_get_fft_capture(net);
    ASSERT_NE(fft, nullptr);
    // The capture holds the mean of both channels: (1.0 + 0.5) / 2 = 0.75.
    EXPECT_EQ(std::count(fft, fft + net->fft_size, 0.75f), net->fft_size);
    how[x].value[0] = 2.0f;
    block();
    EXPECT_EQ(fft[0], 0.75f) << "full: left to the reader";
    msynth_release_fft_capture(net);
    block();
    // After release the capture refills from its start: (2.0 + 0.5) / 2 = 1.25 for the first
    // block, while frame 256 on still holds the old 0.75.
    EXPECT_EQ(fft[0], 1.25f);
    EXPECT_EQ(fft[256], 0.75f);
}

TEST_F(render, cpu_meter_holds_the_highest_load_until_read) {
    int x = add();
    int idle = add();
    link(x, 0);
    how[x].spin_us = 4000;  // of a 20 ms block
    block(882);
    // Ending a render with metering off leaves every load at 0.
    msynth_render_end(net);
    EXPECT_EQ(msynth_get_cpu_load(x, 0, net), 0.0f) << "metering off";
    // 882 frames at 44100 Hz is 20 ms, so 4 ms of spin is about 20% of the block; the bounds leave
    // room for slow machines.
    msynth_set_cpu_metering(1, net);
    msynth_render_begin(1000, net);
    block(882);
    msynth_render_end(net);
    float load = msynth_get_cpu_load(x, 0, net);
    EXPECT_GT(load, 10.0f);
    EXPECT_LE(load, 100.0f);
    EXPECT_LT(msynth_get_cpu_load(idle, 0, net), load);
    // -1 reads the whole net's load, which includes x's.
    EXPECT_GE(msynth_get_cpu_load(-1, 0, net), load);
    EXPECT_EQ(mod(x)->cpu_frames, 882);
    // Passing 1 returns the held load and resets it; passing 0 only reads, so the next read with 0
    // gives 0.
    EXPECT_EQ(msynth_get_cpu_load(x, 1, net), load);
    EXPECT_EQ(msynth_get_cpu_load(x, 0, net), 0.0f);
}

// The views read scopes, loads and the spectrum while the audio thread renders.
TEST_F(render, views_read_while_the_render_runs) {
    int src = add(MSYNTH_FLAG_GENERATOR);
    int x = add(MSYNTH_FLAG_EFFECT);
    link(src, x);
    link(x, 0);
    how[src].answer = MSYNTH_RENDER_SIGNAL;
    how[src].value[0] = how[src].value[1] = 0.5f;
    how[x].pass = true;
    msynth_set_fft_module(x, net);
    std::atomic<bool> done{false};
    std::atomic<int> odd_values{0}, captures{0};
    std::thread view([&] {
        std::vector<float> copy(512);
        while (!done) {
            // The view thread turns metering on every pass, while the render reads and writes the
            // meters.
            msynth_set_cpu_metering(1, net);
            for (uint32_t m : {0u, (uint32_t)x}) {
                int32_t pos, size;
                float* ring = msynth_get_scope_buffer(0, &pos, &size, m, ktime_get_ticks(), net);
                if (!ring) continue;
                // Copies the 512 frames before the current position. Any value but 0, x's 0.5 or
                // Output's 0.5 * 0.3125 counts as odd.
                msynth_copy_scope(copy.data(), ring, pos - 512, 512);
                for (float v : copy)
                    if (v != 0.0f && v != 0.5f && v != 0.5f * 0.3125f) odd_values++;
            }
            msynth_get_cpu_load(x, 1, net);
            msynth_get_cpu_load(-1, 1, net);
            if (const float* fft = msynth_get_fft_capture(net)) {
                // Both channels carry 0.5, so their mean in the capture is 0.5 everywhere.
                for (int i = 0; i < net->fft_size; i++)
                    if (fft[i] != 0.5f) odd_values++;
                captures++;
                msynth_release_fft_capture(net);
            }
            // An atomic read of the change counter while the render may update it.
            std::atomic_ref<uint16_t>(mod(x)->change_counter).load();
        }
    });
    // 400 blocks at least, and on a loaded machine on until the view thread had its turn.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; i < 400 || (captures == 0 && std::chrono::steady_clock::now() < give_up); i++) {
        msynth_render_begin(ktime_get_ticks(), net);
        block(441);
        msynth_render_end(net);
        // A short sleep every 50 blocks gives the view thread a chance to run.
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
    view.join();
    EXPECT_EQ(odd_values, 0);
    EXPECT_GT(captures, 0);
}

// [SECTION] Mixing a voice

TEST(msynth_mix_mono, gains_from_volume_and_panning) {
    struct row {
        int32_t volume;
        int32_t panning;
        float   left, right;
    };
    // Volume 0x8000 with centre panning 0x8000 gives 1.0 on both sides. Panning lowers only the
    // opposite side, linearly, and is clamped below 0 and above 0x10000. So volume 0x4000 at
    // panning 0xC000 gives 0.5 x 0.5 = 0.25 left and 0.5 right.
    const row rows[] = {
        {0x8000, 0x8000, 1.0f, 1.0f},     {0x8000, 0x10000, 0.0f, 1.0f},
        {0x8000, 0, 1.0f, 0.0f},          {0x4000, 0xC000, 0.25f, 0.5f},
        {0x8000, -5, 1.0f, 0.0f},         {0x8000, 0x20000, 0.0f, 1.0f},
        {0x10000, 0x7FFF, 2.0f, 0xFFFE / 32768.0f},  // volume x panning passes 2^31
    };
    const float src[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.volume << " " << r.panning);
        float l[8], rr[8];
        std::fill(l, l + 8, 9.0f);
        std::fill(rr, rr + 8, 9.0f);
        float* outs[2] = {l, rr};
        // With first argument 1 the call writes from frame 2: the four source frames fill 2-5 and
        // the rest up to frame 7 is zeroed. The second call, with 0, adds on top, doubling frame 3
        // while the zeroed tail stays 0.
        msynth_mix_mono_to_outputs(1, outs, 2, 2, 6, src, 4, r.volume, r.panning);
        EXPECT_EQ(l[1], 9.0f);  // before the offset
        EXPECT_FLOAT_EQ(l[2], r.left);
        EXPECT_FLOAT_EQ(rr[5], r.right);
        EXPECT_EQ(l[6], 0.0f);  // past the source, up to the frames: zeroed
        EXPECT_EQ(rr[7], 0.0f);
        msynth_mix_mono_to_outputs(0, outs, 2, 2, 6, src, 4, r.volume, r.panning);
        EXPECT_FLOAT_EQ(l[3], 2 * r.left);
        EXPECT_EQ(l[6], 0.0f);
    }
}
