// tests/engine/brenix_midi_in_test.cpp: the MIDI keyboard places read by the render: byte
// streams decoded (running status, channel filter, NRPN/RPN, bend) as the learn capture and
// the controller bindings see them; notes played as live keys with octave offset, velocity
// and shortcut notes, and posted to the interface; MIDI and host sync moving the transport;
// MIDI clock at 24 per beat driving the ticks; the order and due time of the places.
// The net's MIDI client runs on a driver of the test's own that hands out queued messages.
#include <deque>
#include <string>
#include <vector>

#include "base/klog.h"
#include "base/kring_buf.h"
#include "engine/brenix_midi_in.h"
#include "engine/brenix_player.h"
#include "engine/brenix_shared.h"
#include "sound/kalmir_midi.h"
#include "test_support.h"
#include "wm/wm.h"
#include "wm/wm_keymap.h"
#include "wm/wm_window.h"
#include "engine/brenix_probe.h"

namespace {

class midi_env : public test_base_env {
public:
    void SetUp() override {
        test_base_env::SetUp();
        klog_global_init("1:/brenix_midi_in_test_log.txt");
    }
    void TearDown() override {
        test_close_log();
        test_base_env::TearDown();
    }
};
// Registered once for the whole test binary, so every test runs inside midi_env: its SetUp opens
// this test's log file and its TearDown closes it again.
const auto* env = ::testing::AddGlobalTestEnvironment(new midi_env);

using bytes = std::vector<uint8_t>;

// [SECTION] A MIDI driver of the test's own

struct fake_port {
    // Messages not yet handed out, each with the time it is due. fake_get only ever looks at the
    // front, so a message that is not yet due holds back everything queued behind it on the same
    // port.
    std::deque<std::pair<ktime_ticks, bytes>> queue;
    bytes             current;
    kalmir_midi_event event;
};
// Indexed by the client's port slot, which is the same number the engine keeps in midi_kbd->port.
// The array is global, so it outlives each engine; fake_open therefore empties a slot's leftovers
// when the slot is opened again.
fake_port fake[KALMIR_MIDI_PORTS];

// Ties the client's port to its slot in the array and empties that slot, so bytes queued for an
// earlier engine are never delivered to this one.
int fake_open(kalmir_midi_client* c, int slot, const char*, const char*, uint32_t) {
    c->ports[slot]->port_data = &fake[slot];
    fake[slot].queue.clear();
    return 0;
}
int fake_close(kalmir_midi_client*, int slot) {
    fake[slot].queue.clear();
    return 0;
}
// Hands out the front message without removing it, and returns nullptr when the port has nothing
// waiting. Two calls without fake_next in between return the same message.
kalmir_midi_event* fake_get(kalmir_midi_client*, int slot) {
    fake_port& p = fake[slot];
    if (p.queue.empty()) return nullptr;
    // The bytes are copied into current and the event points into that copy, so the event's data
    // stays readable after fake_next pops the queue entry.
    p.current = p.queue.front().second;
    p.event = {p.queue.front().first, p.current.size(), p.current.data()};
    return &p.event;
}
// Removes the message fake_get last handed out. On an empty queue it does nothing.
int fake_next(kalmir_midi_client*, int slot) {
    if (!fake[slot].queue.empty()) fake[slot].queue.pop_front();
    return 0;
}
int fake_send(kalmir_midi_client*, int, kalmir_midi_event*) { return 0; }
uint32_t fake_take_drops(kalmir_midi_client*, int) { return 0; }
// The entries are in the field order of kalmir_midi_driver, since this is aggregate
// initialisation. Sends are swallowed and no drops are ever reported, so only the read side is
// exercised.
const kalmir_midi_driver fake_ops = {fake_open, fake_close, fake_get, fake_next, fake_send,
                                     fake_take_drops};

// An engine with MIDI keyboards (all five places open on the test driver) and a window.
struct midi_song : test_song {
    wm_window win{};
    // Builds the engine, then swaps its MIDI client for one served by fake_ops. The engine's own
    // client is closed first, so nothing it opened stays open, and is then zeroed and refilled by
    // hand.
    void init_midi(uint32_t flags = 0) {
        usage = kmem_get_usage();
        memset(&e, 0, sizeof(e));
        brenix_engine_init(flags | BRENIX_ENGINE_NO_UNDO, 44100, &win, nullptr, nullptr, nullptr, &e);
        e.net->global_volume = 256;
        probe_clear();
        kalmir_midi_client* c = e.net->midi_client;
        kalmir_midi_client_close(c);
        memset(c, 0, sizeof(*c));
        c->flags = KALMIR_MIDI_CLIENT_OPEN;
        c->driver = KALMIR_MIDI_DRIVER_JACK;  // no ALSA side to close
        c->ops = &fake_ops;
        c->name = kmem_strdup("test");
        // Opens one read port per place. The slot each call returns is kept in port[place], and
        // send and waiting use it to find that place's queue in fake.
        for (int place = 0; place < BRENIX_MIDI_KBD_PLACES; place++)
            e.midi_kbd->port[place] = kalmir_midi_client_open_port(c, "Keyboard", "test", KALMIR_MIDI_PORT_READ);
    }
    // Queues raw bytes on the place's port with due time t. With the default of 0 the message is
    // due at once, which the timing test sets against a time half a second ahead.
    void send(int place, const bytes& b, ktime_ticks t = 0) { fake[e.midi_kbd->port[place]].queue.push_back({t, b}); }
    size_t waiting(int place) { return fake[e.midi_kbd->port[place]].queue.size(); }
};

// A window key event as posted to the interface. The tests show that x carries the note or
// controller number, y the 0-based channel, and pressure the scaled velocity.
struct ui_key {
    uint16_t type;
    int16_t  x, y;
    uint16_t key, pressure;
    bool operator==(const ui_key& o) const {
        return type == o.type && x == o.x && y == o.y && key == o.key && pressure == o.pressure;
    }
};
void PrintTo(const ui_key& k, std::ostream* os) {
    *os << "{" << k.type << " " << k.x << " " << k.y << " " << k.key << " " << k.pressure << "}";
}

// The window-event records waiting in the UI ring, taken out (key echoes dropped).
std::vector<ui_key> ui_keys(brenix_engine* e) {
    std::vector<ui_key> out;
    brenix_ui_event u;
    // Drains the ring completely, so a call also clears whatever earlier renders posted. Records
    // of other kinds are read and thrown away.
    while (kring_buf_read(e->ui_events, &u, sizeof(u)) == sizeof(u)) {
        kring_buf_next(e->ui_events, sizeof(u));
        if (u.kind == BRENIX_UI_WINDOW_EVENT) out.push_back({u.win.type, u.win.x, u.win.y, u.win.key, u.win.pressure});
    }
    return out;
}

// One message as the learn capture recorded it: its type, its number (a note, a controller, an
// NRPN/RPN number or the bend value) and its 0-based channel.
struct learned {
    int32_t type, num, channel;
    bool operator==(const learned& o) const { return type == o.type && num == o.num && channel == o.channel; }
};
void PrintTo(const learned& l, std::ostream* os) { *os << "{" << l.type << " " << l.num << " " << l.channel << "}"; }

// Every test starts with a fresh engine. It holds one probe module, set as the current module
// through lgen, and one pattern, so played notes land on the probe where probe_events can see
// them.
class midi_in : public ::testing::Test {
protected:
    midi_song s;
    int       a = 0;  // the current module, a probe
    void SetUp() override {
        s.init_midi();
        a = s.add_probe();
        s.e.lgen = a;
        s.pattern(64, 4, 0);
    }
    void TearDown() override { s.deinit(); }
    // Returns the note numbers of the note-on events the probe recorded for module mod, in the
    // order they arrived.
    std::vector<int> notes_on(int mod = -1) {
        std::vector<int> n;
        for (const probe_event& p : probe_events(MSYNTH_CMD_NOTE_ON, mod)) n.push_back(p.evt.note.note);
        return n;
    }
    // Feeds one byte stream to place 0 with learn switched on for a single 64-frame render, then
    // switches learn off and returns what was captured. learn_count is zeroed first so that each
    // call starts an empty capture.
    std::vector<learned> learn(const bytes& b) {
        brenix_midi_kbd* k = s.e.midi_kbd;
        k->learn_count = 0;
        k->learn = 4;
        s.send(0, b);
        s.render(64);
        k->learn = 0;
        std::vector<learned> out;
        // learn_count keeps counting past the capture's size, so it is capped at
        // BRENIX_MIDI_LEARN_EVENTS before it is used to index learn_events.
        for (uint32_t i = 0; i < std::min<uint32_t>(k->learn_count, BRENIX_MIDI_LEARN_EVENTS); i++)
            out.push_back({k->learn_events[i].type, k->learn_events[i].num, k->learn_events[i].channel});
        return out;
    }
};

// A channel filter value that lets every channel through, as the "any channel" row shows.
constexpr uint8_t ANY = 0xFF;

// [SECTION] Decoding

TEST_F(midi_in, byte_streams_decode_into_channel_messages) {
    struct row {
        const char*          name;
        uint8_t              channel;  // the place's filter
        bytes                in;
        std::vector<learned> out;      // the first four decoded messages
    };
    // Worked numbers. NRPN 130 comes from CC 99 = 1 and CC 98 = 2, as 1 * 128 + 2. Bend data comes
    // LSB first, so 0x00 0x40 is 0x40 << 7 = 0x2000, reported with 0x8000 added as 0xA000;
    // likewise 0x7F 0x7F gives 0x3FFF + 0x8000 = 0xBFFF. The rows give type 1 for notes on and
    // off, 3 for CC, 4 NRPN, 5 RPN, 6 program, 7 channel pressure and 8 bend.
    const row rows[] = {
        {"running status plays two notes", 0, {0x90, 0x3C, 0x40, 0x3E, 0x40}, {{1, 60, 0}, {1, 62, 0}}},
        {"channel 2 is filtered by the default channel 1", 0, {0x91, 0x3C, 0x40}, {}},
        {"a filter of any channel takes channel 2", ANY, {0x91, 0x3C, 0x40}, {{1, 60, 1}}},
        {"channel 16", 15, {0x8F, 0x3C, 0x40, 0x80, 0x3C, 0x40}, {{1, 60, 15}}},
        {"data bytes before any status are dropped", ANY, {0x3C, 0x40}, {}},
        {"note off and key pressure", ANY, {0x80, 0x3C, 0x00, 0xA2, 0x3C, 0x22}, {{1, 60, 0}, {2, 60, 2}}},
        {"NRPN 130, then a plain data entry", 0, {0xB0, 99, 1, 98, 2, 6, 100, 6, 10},
         {{3, 99, 0}, {3, 98, 0}, {4, 130, 0}, {3, 6, 0}}},
        {"NRPN LSB without MSB stays a control change", 0, {0xB0, 98, 2, 6, 100}, {{3, 98, 0}, {3, 6, 0}}},
        {"RPN 1", 0, {0xB0, 101, 0, 100, 1, 6, 2}, {{3, 101, 0}, {3, 100, 0}, {5, 1, 0}}},
        {"a note between NRPN and data entry ends it", 0, {0xB0, 99, 0, 98, 5, 0x90, 0x3C, 0x40, 0xB0, 6, 1},
         {{3, 99, 0}, {3, 98, 0}, {1, 60, 0}, {3, 6, 0}}},
        {"program and channel pressure", 0, {0xC0, 5, 7, 0xD0, 0x30}, {{6, 5, 0}, {6, 7, 0}, {7, 48, 0}}},
        {"pitch bend centre", 0, {0xE0, 0x00, 0x40}, {{8, 0xA000, 0}}},
        {"pitch bend ends", 0, {0xE0, 0x7F, 0x7F, 0x00, 0x00}, {{8, 0xBFFF, 0}, {8, 0x8000, 0}}},
        {"a system status ends the running status", 0, {0x90, 0x3C, 0x40, 0xF8, 0x3E, 0x40}, {{1, 60, 0}}},
    };
    // Each row sets its own channel filter and clears the running status and controller state the
    // previous row left. Without this, status 0x90 from an earlier row would turn the leading data
    // bytes of the "no status" row into a note.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        s.e.midi_kbd->channel[0] = r.channel;
        s.e.midi_kbd->status[0] = 0;
        s.e.midi_kbd->last_ctl[0] = 0xFF;
        EXPECT_EQ(learn(r.in), r.out);
    }
}

// Six notes are sent under one running status. Only four are kept in learn_events, but learn_count
// goes on to 6. The second half checks that with learn back at 0 the count stays at the 0 it was
// set to.
TEST_F(midi_in, learn_capture_keeps_the_first_four_and_counts_on) {
    brenix_midi_kbd* k = s.e.midi_kbd;
    // A single 0x90 status followed by six note/velocity pairs.
    bytes six = {0x90, 1, 9, 2, 9, 3, 9, 4, 9, 5, 9, 6, 9};
    EXPECT_EQ(learn(six), (std::vector<learned>{{1, 1, 0}, {1, 2, 0}, {1, 3, 0}, {1, 4, 0}}));
    EXPECT_EQ(k->learn_count, 6u);
    k->learn_count = 0;
    s.send(0, {0x90, 7, 9});
    s.render(64);
    EXPECT_EQ(k->learn_count, 0u) << "nothing is captured while learn is off";
}

// The bindings get the decoded messages with their values; the probe's controller is a
// selector 0..10 bound with a range of 0..100 %.
TEST_F(midi_in, bound_controllers_move_from_raw_bytes) {
    struct row {
        const char* name;
        uint32_t    kind, channel, number;
        bytes       in;
        int         value;  // the controller event, -1 none
    };
    // Every row is read as the 0..10 selector. The full value 127 gives 10; NRPN data 100 of 127
    // gives 7; the bend centre 0x2000 of 0x3FFF gives 5. The note row takes its velocity, 127, and
    // a program change with the bound number gives 10.
    const row rows[] = {
        {"CC 7 at 127", MSYNTH_MIDI_CONTROL_CHANGE, 0, 7, {0xB0, 7, 127}, 10},
        {"CC 7 on channel 2 is filtered", MSYNTH_MIDI_CONTROL_CHANGE, 1, 7, {0xB1, 7, 127}, -1},
        {"NRPN 130 = 100", MSYNTH_MIDI_NRPN, 0, 130, {0xB0, 99, 1, 98, 2, 6, 100}, 7},
        {"RPN 0 = 127", MSYNTH_MIDI_RPN, 0, 0, {0xB0, 101, 0, 100, 0, 6, 127}, 10},
        {"pitch bend centre, 14 bits", MSYNTH_MIDI_PITCH_BEND, 0, 0, {0xE0, 0x00, 0x40}, 5},
        {"note 60 velocity 127", MSYNTH_MIDI_NOTE, 0, 60, {0x90, 60, 127}, 10},
        {"program 3", MSYNTH_MIDI_PROGRAM_CHANGE, 0, 3, {0xC0, 3}, 10},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Binds controller 0 of module a to the row's message kind, channel and number, with pars
        // 0 and 200. The last call in the loop clears the binding again, so bindings from earlier
        // rows don't add up.
        ASSERT_EQ(msynth_set_ctl_midi_in((uint32_t)a, 0, msynth_midi_binding(r.kind, r.channel, 0),
                                         msynth_midi_pars(r.number, 0, 200), s.e.net), 0);
        // Clears the controller state left by the previous row, so the NRPN and RPN rows start
        // their parameter pairs fresh.
        s.e.midi_kbd->last_ctl[0] = 0xFF;
        probe_clear();
        s.send(0, r.in);
        s.render(64);
        std::vector<probe_event> ctl = probe_events(MSYNTH_CMD_SET_GLOBAL_CTL, a);
        // A message filtered out by its channel must produce no controller event at all.
        if (r.value < 0) {
            EXPECT_TRUE(ctl.empty());
        } else {
            ASSERT_EQ(ctl.size(), 1u);
            EXPECT_EQ(ctl[0].evt.ctl.val, r.value);
        }
        msynth_set_ctl_midi_in((uint32_t)a, 0, 0, 0, s.e.net);
    }
}

// [SECTION] Notes and shortcut keys

TEST_F(midi_in, notes_play_the_current_module_and_reach_the_interface) {
    constexpr uint16_t DOWN = WM_EVT_KEY_DOWN, UP = WM_EVT_KEY_UP;
    int b = s.add_probe();
    wm_keymap* km = keymap_new(nullptr);
    ASSERT_NE(km, nullptr);
    ASSERT_EQ(keymap_add_section(km, "Main", "main", 0, nullptr), 0);
    ASSERT_EQ(keymap_add_action(km, 0, "Play", "play", 0, nullptr), 0);
    struct row {
        const char*         name;
        int                 octave;
        uint8_t             no_velocity;
        bool                shortcut;  // note 60 bound to an action
        bool                extra;     // module b takes MIDI input too
        std::vector<bytes>  in;
        std::vector<int>    on;        // notes the current module plays
        int                 offs;
        std::vector<ui_key> ui;
        std::vector<int>    velocities;
    };
    // Velocity shows up in two places. The UI pressure turns 64 into 512, 127 into 1024 and 1 into
    // 8, while the note-on velocity turns 127 into 256 and 1 into 2, and with no_velocity every
    // note plays at 256. In these rows the UI gets the raw note even when the octave offset moves
    // 120 to an out-of-range 132, or when a shortcut takes the note.
    const row rows[] = {
        {"running status", 0, 0, false, false, {{0x90, 60, 64, 62, 127}}, {60, 62}, 0,
         {{DOWN, 60, 0, KEY_MIDI_NOTE, 512}, {DOWN, 62, 0, KEY_MIDI_NOTE, 1024}}, {}},
        {"octave offset", 1, 0, false, false, {{0x90, 60, 64}}, {72}, 0, {{DOWN, 60, 0, KEY_MIDI_NOTE, 512}}, {}},
        {"note 120 an octave up leaves the range", 1, 0, false, false, {{0x90, 120, 64}}, {}, 0,
         {{DOWN, 120, 0, KEY_MIDI_NOTE, 512}}, {}},
        {"velocity 0 releases", 0, 0, false, false, {{0x90, 60, 64}, {0x90, 60, 0}}, {60}, 1,
         {{DOWN, 60, 0, KEY_MIDI_NOTE, 512}, {UP, 60, 0, KEY_MIDI_NOTE, 0}}, {}},
        {"note off", 0, 0, false, false, {{0x90, 60, 64}, {0x80, 60, 64}}, {60}, 1,
         {{DOWN, 60, 0, KEY_MIDI_NOTE, 512}, {UP, 60, 0, KEY_MIDI_NOTE, 1024}}, {}},
        {"velocity is scaled", 0, 0, false, false, {{0x90, 60, 127}, {0x90, 61, 1}}, {60, 61}, 0,
         {{DOWN, 60, 0, KEY_MIDI_NOTE, 1024}, {DOWN, 61, 0, KEY_MIDI_NOTE, 8}}, {256, 2}},
        {"no velocity plays at full", 0, 1, false, false, {{0x90, 60, 1}}, {60}, 0,
         {{DOWN, 60, 0, KEY_MIDI_NOTE, 8}}, {256}},
        {"a shortcut note does not play", 0, 0, true, false, {{0x90, 60, 64}}, {}, 0,
         {{DOWN, 60, 0, KEY_MIDI_NOTE, 512}}, {}},
        {"a further MIDI-in module gets a copy", 0, 0, false, true, {{0x90, 60, 64}, {0x80, 60, 0}}, {60}, 1,
         {{DOWN, 60, 0, KEY_MIDI_NOTE, 512}, {UP, 60, 0, KEY_MIDI_NOTE, 1024}}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        brenix_midi_kbd* k = s.e.midi_kbd;
        k->octave_offset = r.octave;
        k->no_velocity = r.no_velocity;
        wm_global.keymap = km;
        uint32_t note60 = 60;
        // Every row writes the binding of action 0 afresh; only the shortcut rows give it
        // KEY_MIDI_NOTE with note 60.
        keymap_bind_key_with_params(km, 0, r.shortcut ? KEY_MIDI_NOTE : 0, 0, r.shortcut ? note60 : 0, 0, 0, 0,
                                    KEYMAP_BIND_RELEASE, nullptr);
        // The flag is set first, and then msynth_handle_midi_in_flags is called so the net acts on
        // the change before any bytes arrive.
        s.e.net->mods[b].midi_in_flags = r.extra ? MSYNTH_MODULE_INPUT_MIDI : 0;
        msynth_handle_midi_in_flags((uint32_t)b, s.e.net);
        // Empties the UI ring so that only this row's posts are compared below.
        ui_keys(&s.e);
        probe_clear();
        for (const bytes& in : r.in) s.send(0, in);
        s.render(64);
        EXPECT_EQ(notes_on(a), r.on);
        EXPECT_EQ((int)probe_events(MSYNTH_CMD_NOTE_OFF, a).size(), r.offs);
        EXPECT_EQ(notes_on(b), r.extra ? r.on : std::vector<int>{});
        EXPECT_EQ((int)probe_events(MSYNTH_CMD_NOTE_OFF, b).size(), r.extra ? r.offs : 0);
        EXPECT_EQ(ui_keys(&s.e), r.ui);
        std::vector<probe_event> on = probe_events(MSYNTH_CMD_NOTE_ON, a);
        // Only rows that list velocities check them. The bound on on.size() keeps a missing note
        // from indexing past the events; the note list check above already fails in that case.
        for (size_t i = 0; i < r.velocities.size() && i < on.size(); i++)
            EXPECT_EQ(on[i].evt.note.velocity, r.velocities[i]) << i;
        // Takes module b off MIDI input again and releases held notes before the next row, so a
        // note left sounding by one row cannot appear as an off event in the next.
        s.e.net->mods[b].midi_in_flags = 0;
        msynth_handle_midi_in_flags((uint32_t)b, s.e.net);
        s.command(BRENIX_CMD_CLEAN);  // the held notes go
        s.render(64);
    }
    wm_global.keymap = nullptr;
    keymap_remove(km, nullptr);
}

// A control change, NRPN or RPN at value 127, and a program change, are each posted as a key down
// followed at once by a key up, both with pressure 1024; value 126 posts nothing. x is the number
// (130 for the NRPN, from 1 * 128 + 2) and y is the channel.
TEST_F(midi_in, controllers_and_programs_at_127_are_shortcut_key_presses) {
    constexpr uint16_t DOWN = WM_EVT_KEY_DOWN, UP = WM_EVT_KEY_UP;
    struct row {
        const char*         name;
        bytes               in;
        std::vector<ui_key> ui;
    };
    const row rows[] = {
        {"CC 20 at 127", {0xB2, 20, 127}, {{DOWN, 20, 2, KEY_MIDI_CTL, 1024}, {UP, 20, 2, KEY_MIDI_CTL, 1024}}},
        {"CC 20 at 126", {0xB2, 20, 126}, {}},
        {"NRPN 130", {0xB0, 99, 1, 98, 2, 6, 127},
         {{DOWN, 130, 0, KEY_MIDI_NRPN, 1024}, {UP, 130, 0, KEY_MIDI_NRPN, 1024}}},
        {"RPN 2", {0xB0, 101, 0, 100, 2, 6, 127},
         {{DOWN, 2, 0, KEY_MIDI_RPN, 1024}, {UP, 2, 0, KEY_MIDI_RPN, 1024}}},
        {"program 9", {0xC3, 9}, {{DOWN, 9, 3, KEY_MIDI_PROG, 1024}, {UP, 9, 3, KEY_MIDI_PROG, 1024}}},
    };
    // Opens the channel filter so the rows on channels 3 and 4, posted with y 2 and 3, are read at
    // all.
    s.e.midi_kbd->channel[0] = ANY;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ui_keys(&s.e);
        s.send(0, r.in);
        s.render(64);
        EXPECT_EQ(ui_keys(&s.e), r.ui);
    }
    // Without a window nothing is posted.
    s.e.win = nullptr;
    // With s.e.win cleared, the same kind of program change that posted before now posts nothing.
    s.send(0, {0xC0, 9});
    s.render(64);
    EXPECT_TRUE(ui_keys(&s.e).empty());
}

// [SECTION] Sync

TEST_F(midi_in, sync_messages_steer_the_transport) {
    struct row {
        const char* name;
        uint32_t    sfgs;
        int32_t     source;   // sync source
        int         place;    // where the bytes come in
        bool        playing;  // before
        int         line;     // before
        bytes       in;
        bool        playing_after;
        int         line_after;
        int         bpm_after;
    };
    constexpr uint32_t MSS = BRENIX_SFGS_MIDI_START_STOP, MPOS = BRENIX_SFGS_MIDI_POSITION;
    constexpr uint32_t HSS = BRENIX_SFGS_HOST_START_STOP, HT = BRENIX_SFGS_HOST_TEMPO, HPOS = BRENIX_SFGS_HOST_POSITION;
    const row rows[] = {
        {"start", MSS, -1, 0, false, 5, {0xFA}, true, 0, 125},
        {"continue", MSS, -1, 0, false, 8, {0xFB}, true, 8, 125},
        {"stop", MSS, -1, 0, true, 0, {0xFC}, false, 0, 125},
        {"start without the flag", HSS, -1, 0, false, 5, {0xFA}, false, 5, 125},
        {"start from the chosen place", MSS, 2, 2, false, 5, {0xFA}, true, 0, 125},
        {"start from another place", MSS, 2, 1, false, 5, {0xFA}, false, 5, 125},
        {"no sync source", MSS, 256, 0, false, 5, {0xFA}, false, 5, 125},
        {"song position 16 at TPL 6", MPOS, -1, 0, false, 0, {0xF2, 16, 0}, false, 16, 125},
        {"song position while playing", MPOS, -1, 0, true, 0, {0xF2, 16, 0}, true, 16, 125},
        {"song position without the flag", MSS, -1, 0, false, 0, {0xF2, 16, 0}, false, 0, 125},
        {"host position 8 beats", HPOS, 256, 0, false, 0, {0xF0, 0x6E, 0x6D, 4, 0, 0, 0, 0, 8, 0xF7}, false, 32, 125},
        {"host position without the flag", HSS, -1, 0, false, 0, {0xF0, 0x6E, 0x6D, 4, 0, 0, 0, 0, 8, 0xF7}, false, 0, 125},
        {"host tempo 140", HT, -1, 0, false, 0, {0xF0, 0x6E, 0x6D, 0, 0, 0, 0, 1, 12, 0xF7}, false, 0, 140},
        {"host tempo 0 is no tempo", HT, -1, 0, false, 0, {0xF0, 0x6E, 0x6D, 0, 0, 0, 0, 0, 0, 0xF7}, false, 0, 125},
        {"host start with tempo", HSS | HT, -1, 0, false, 4, {0xF0, 0x6E, 0x6D, 1, 0, 0, 0, 1, 22, 0xF7}, true, 0, 150},
        {"host continue", HSS, -1, 0, false, 4, {0xF0, 0x6E, 0x6D, 2, 0, 0, 0, 1, 22, 0xF7}, true, 4, 125},
        {"host stop", HSS, -1, 0, true, 0, {0xF0, 0x6E, 0x6D, 3, 0, 0, 0, 0, 0, 0xF7}, false, 0, 125},
        {"a SysEx of 7 bytes", HPOS, -1, 0, false, 0, {0xF0, 0x6E, 0x6D, 4, 0, 0, 0, 8, 0xF7}, false, 0, 125},
        {"a SysEx of another maker", HPOS, -1, 0, false, 0, {0xF0, 0x6E, 0x6E, 4, 0, 0, 0, 0, 8, 0xF7}, false, 0, 125},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Every row starts from the same state: stopped, 125 BPM, TPL 6, the row's line, and
        // playing only when the row asks for it. The render lets the queued play take effect
        // before the assert.
        if (s.e.playing) s.stop();
        s.e.bpm = 125;
        s.e.tpl = 6;
        brenix_set_line(r.line, &s.e);
        if (r.playing) s.queue_play(r.line);
        s.render(64);
        ASSERT_EQ(s.e.playing, r.playing ? 1 : 0);
        // The flags and the source are set only after the setup render, so the setup cannot be
        // steered by the row's sync settings.
        s.e.sync_flags = r.sfgs;
        s.e.midi_kbd->sync_source = r.source;
        s.send(r.place, r.in);
        s.render(64);
        EXPECT_EQ(s.e.playing, r.playing_after ? 1 : 0);
        EXPECT_EQ(s.e.line, r.line_after);
        EXPECT_EQ(s.e.bpm, r.bpm_after);
    }
}

// MIDI clocks are 24 per beat like the engine's ticks: each one is a tick, and without them
// the song waits.
TEST_F(midi_in, midi_clock_drives_the_ticks) {
    // With both MIDI start/stop and MIDI tempo set, a start hands the ticks to the external clock.
    s.e.sync_flags = BRENIX_SFGS_MIDI_START_STOP | BRENIX_SFGS_MIDI_TEMPO;
    s.e.tpl = 6;
    s.send(0, {0xFA});
    // A long render with no clock leaves the song waiting before its first tick.
    s.render(4096);
    EXPECT_EQ(s.e.ext_clock, 1);
    EXPECT_EQ(s.e.playing, 1);
    EXPECT_EQ(s.e.line, -1) << "the first clock is the first tick";
    for (int i = 0; i < 24; i++) s.send(0, {0xF8});
    s.render(64);
    EXPECT_EQ(s.e.line, 3);
    EXPECT_EQ(s.e.tick, 5);
    s.send(0, {0xF8});
    s.render(4096);
    EXPECT_EQ(s.e.line, 4) << "a beat of 4 lines at TPL 6 takes 24 clocks";
    EXPECT_EQ(s.e.tick, 0);
    for (int i = 0; i < 12; i++) s.send(1, {0xF8}, 0);  // any place is the source
    s.render(64);
    EXPECT_EQ(s.e.line, 6);

    // A MIDI stop ends playing and switches the external clock off.
    s.send(0, {0xFC});
    s.render(64);
    EXPECT_EQ(s.e.ext_clock, 0);
    EXPECT_EQ(s.e.playing, 0);

    // Clocks without the tempo flag leave the internal clock alone; clearing the flag while
    // the external clock runs turns it off at the next sub-piece.
    s.e.sync_flags = BRENIX_SFGS_MIDI_START_STOP;
    // Without the tempo flag a clock does not switch the external clock on. Once the flag is set
    // again, the next clock does; clearing every flag then turns it off on a render that gets no
    // clock at all.
    s.send(0, {0xF8});
    s.render(64);
    EXPECT_EQ(s.e.ext_clock, 0);
    s.e.sync_flags |= BRENIX_SFGS_MIDI_TEMPO;
    s.send(0, {0xF8});
    s.render(64);
    EXPECT_EQ(s.e.ext_clock, 1);
    s.e.sync_flags = 0;
    s.render(64);
    EXPECT_EQ(s.e.ext_clock, 0);
}

// [SECTION] Places

TEST_F(midi_in, places_are_read_from_the_last_and_only_when_due) {
    // Every place takes any channel, so only the reading order decides the order of the notes.
    for (int p = 0; p < BRENIX_MIDI_KBD_PLACES; p++) s.e.midi_kbd->channel[p] = ANY;
    s.send(1, {0x90, 61, 64});
    s.send(3, {0x90, 63, 64});
    s.send(3, {0x90, 64, 64});
    s.send(4, {0x90, 65, 64});
    s.render(64);
    // The places are read from the last to the first (4, 3, 1), and within a place in queue order,
    // which is why 63 comes before 64.
    EXPECT_EQ(notes_on(a), (std::vector<int>{65, 63, 64, 61}));

    probe_clear();
    // By the existing comment, 25000 here is half a second, so the message falls due 0.5 s after
    // the next render's start.
    ktime_ticks later = s.next_time() + 25000;  // half a second into the future
    s.send(2, {0x90, 70, 64}, later);
    // This message is due at once but sits behind the late one on the same port. fake_get shows
    // only the front, so both stay waiting.
    s.send(2, {0x90, 71, 64});  // behind the late one: waits with it
    // 2048 frames at 44100 Hz is about 46 ms, so the late note is not yet due.
    s.render(2048);
    EXPECT_TRUE(notes_on(a).empty());
    EXPECT_EQ(s.waiting(2), 2u);
    // Twelve more renders add 24576 frames, about 0.56 s, which is past the due time; both notes
    // then play in queue order.
    for (int i = 0; i < 12; i++) s.render(2048);  // more than half a second of frames
    EXPECT_EQ(notes_on(a), (std::vector<int>{70, 71}));

    // A place without a port yields nothing.
    probe_clear();
    s.send(0, {0x90, 60, 64});
    int port = s.e.midi_kbd->port[0];
    // A port of -1 gives the place no port. The queued note stays in its queue and plays as soon
    // as the port number is put back.
    s.e.midi_kbd->port[0] = -1;
    s.render(64);
    EXPECT_TRUE(notes_on(a).empty());
    s.e.midi_kbd->port[0] = port;
    s.render(64);
    EXPECT_EQ(notes_on(a), (std::vector<int>{60}));
}

}  // namespace
