// tests/app/windows/props_jack_test.cpp: the application in process on jackd's dummy backend with a
// MIDI source of the test's own: the MIDI page reopens "Keyboard1".."Keyboard4" and their
// connections come back (jack_lsp), and the controller properties learn a control change,
// an NRPN (four messages, the first a plain control change) and a pitch bend sent into
// "Keyboard1", storing the binding as an undoable action (messages that JACK dropped with a
// missed cycle are sent again).
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/windows/app_prefs.h"
#include "app/windows/ctl_props.h"
#include "app/windows/midi_selector.h"
#include "app/app_run_support.h"
#include "base/ktime.h"
#include "jack_support.h"
#include "modules/effects/amplifier.h"
#include "sound/jack_loader.h"
#include "wm/wm_event.h"

namespace {

const auto* env = ::testing::AddGlobalTestEnvironment(
    new jack_engine_env("1:/props_jack_test_log.txt", "brenix_props_test"));

// The test's MIDI source under a name of its own; a group of messages is queued at once.
struct midi_source : jack_midi_source {
    std::string name = "props_midi_src_" + std::to_string(getpid());
    bool open() { return jack_midi_source::open(name); }
    void send(const std::vector<std::vector<uint8_t>>& msgs) {
        std::lock_guard<std::mutex> g(lock);
        queue.insert(queue.end(), msgs.begin(), msgs.end());
    }
    std::string out() const { return name + ":out"; }
};

// jack_lsp -c: whether port lists peer among its connections.
bool connected(const std::string& port, const std::string& peer) {
    std::string out = jack_lsp("-c " + shq(port));
    return out.find("   " + peer) != std::string::npos;
}

// The source's cycles after a send by which the engine's client has its messages or has lost them.
constexpr uint32_t SETTLE_CYCLES = 3;

const char* const PROFILE = "nowin 1\naudiodriver jack\nmidi_kbd_ch 0\nwidth 800\nheight 600\n";

TEST(props_jack, midi_page_reopens_the_keyboards_and_learning_takes_nrpn_and_bend) {
    app_run_one app({}, PROFILE);
    ASSERT_EQ(app.app_result, 0);
    window_manager* wm = app.get();
    brenix_engine* e = app.engine();
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->midi_kbd, nullptr);
    ASSERT_NE(e->net->midi_client, nullptr);
    EXPECT_EQ(e->net->midi_client->driver, KALMIR_MIDI_DRIVER_JACK);
    EXPECT_FALSE(has_port(own_port("Keyboard1"))) << "no device chosen yet";
    midi_source src;
    ASSERT_TRUE(src.open());

    // The MIDI page: choosing the JACK device opens each keyboard's port; connected in JACK,
    // a port reopened by the page gets its connection back.
    wm_window* page = new_window("Section", 0, 0, 600, 500, wm->color1, wm->root, app.main_win(), prefs_midi_handler, wm);
    ASSERT_NE(page, nullptr);
    app_prefs_page* p = (app_prefs_page*)page->data;
    auto choose = [&](int n, const char* device) {
        midi_selector_set_port_name(p->kbd[n], device);
        midi_selector_set_channel(p->kbd[n], -1);
        return prefs_midi_port_changed(p, p->kbd[n], wm);
    };
    for (int n = 0; n < PREFS_MIDI_KBDS; n++) {
        std::string kbd = own_port("Keyboard" + std::to_string(n + 1));
        SCOPED_TRACE(kbd);
        ASSERT_EQ(choose(n, "JACK"), 0);
        EXPECT_GE(e->midi_kbd->port[n], 0);
        EXPECT_EQ(e->midi_kbd->channel[n], 0xFF);
        EXPECT_TRUE(has_port(kbd)) << jack_lsp();
        int st = -1;
        std::string out = jack_tool("jack_connect " + shq(src.out()) + " " + shq(kbd), &st);
        ASSERT_EQ(st, 0) << out;
    }
    for (int n = 0; n < PREFS_MIDI_KBDS; n++) {
        std::string kbd = own_port("Keyboard" + std::to_string(n + 1));
        SCOPED_TRACE(kbd);
        ASSERT_EQ(choose(n, "JACK"), 0);
        EXPECT_TRUE(connected(kbd, src.out())) << jack_lsp("-c");
    }
    EXPECT_STREQ(kprofile_get_str_value("midi_kbd3", "", nullptr), "JACK");
    EXPECT_EQ(kprofile_get_int_value("midi_kbd3_ch", -1, nullptr), 0);
    // "None" takes the port away; the device again brings it back with its connection.
    ASSERT_EQ(choose(3, nullptr), 0);
    EXPECT_EQ(e->midi_kbd->port[3], -1);
    EXPECT_FALSE(has_port(own_port("Keyboard4")));
    ASSERT_EQ(choose(3, "JACK"), 0);
    EXPECT_TRUE(connected(own_port("Keyboard4"), src.out())) << jack_lsp("-c");
    remove_window(page, wm);

    // Learning, through the reopened "Keyboard1" (any channel).
    int amp = msynth_add_module(-1, msynth_amplifier, nullptr, 0, 0, 0, 0, e->bpm, e->tpl, e->net);
    ASSERT_GT(amp, 0);
    show_ctl_props(amp, 0, app.main_win(), 0);
    ctl_props_data* d = get_ctl_props_data(app.main_win());
    ASSERT_NE(d, nullptr);
    midi_evt_selector_data* sel = (midi_evt_selector_data*)d->midi_in->data;
    msynth_ctl& ctl = app.engine()->net->mods[amp].ctls[0];
    struct row {
        const char* name;
        std::vector<std::vector<uint8_t>> msgs;
        int type, num, channel;
        const char* caption;
    } rows[] = {
        {"control change", {{0xB2, 74, 100}}, MSYNTH_MIDI_CONTROL_CHANGE, 74, 2, "3:CC74"},
        {"NRPN after a plain control change",
         {{0xB5, 99, 1}, {0xB5, 98, 5}, {0xB5, 6, 64}, {0xB5, 38, 0}}, MSYNTH_MIDI_NRPN, 133, 5, "6:NRPN133"},
        {"pitch bend", {{0xE0, 0x10, 0x50}}, MSYNTH_MIDI_PITCH_BEND, 0, 0, "1:Pitch"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        uint64_t level = e->undo.level;
        midi_evt_sel_learn_handler(sel, sel->midi, wm);
        ASSERT_GE(sel->learn_timer, 0);
        EXPECT_EQ(e->midi_kbd->learn, 4);
        // JACK drops the MIDI of a cycle that a client misses: messages that went out and were
        // never captured are sent again, for 20 s at most; learning that never captures fails.
        bool learnt = false;
        for (int attempt = 0; attempt < 10 && !learnt; attempt++) {
            if (attempt == 0 || (src.settled(SETTLE_CYCLES) &&
                                 std::atomic_ref<uint32_t>(e->midi_kbd->learn_count).load() == 0))
                src.send(r.msgs);
            learnt = turn_until(wm, [&] { return sel->learn_timer < 0; }, 2000);
        }
        ASSERT_TRUE(learnt) << "nothing learnt";
        // A copy sent again lands now, while nothing learns, not in the next row's learning.
        ASSERT_TRUE(turn_until(wm, [&] { return src.settled(SETTLE_CYCLES); }));
        EXPECT_EQ(e->midi_kbd->learn, 0);
        EXPECT_EQ(sel->event.type, r.type);
        EXPECT_EQ(sel->event.num, r.num);
        EXPECT_EQ(sel->event.channel, r.channel);
        EXPECT_STREQ(sel->caption, r.caption);
        // The binding action's words: kind | channel << 8 | curve << 16; number | Min x 2 << 16 | Max x 2 << 24.
        EXPECT_EQ(ctl.midi_binding, (uint32_t)r.type | (uint32_t)r.channel << 8);
        EXPECT_EQ(ctl.midi_pars, (uint32_t)r.num | 200u << 24);
        EXPECT_EQ(e->undo.level, level + 1) << "one undo step";
    }
    execute_undo(&e->undo);
    EXPECT_EQ(ctl.midi_binding, (uint32_t)MSYNTH_MIDI_NRPN | 5u << 8) << "undo brings the NRPN back";
}

}  // namespace
