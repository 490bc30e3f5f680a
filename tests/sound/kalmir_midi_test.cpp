// tests/sound/kalmir_midi_test.cpp: the MIDI client: open failures, the 64-slot port table,
// the input ring (byte wrap, never overwriting queued bytes, 2047 events), the audio
// thread's fetch under a busy client mutex, the ALSA input thread's wait on its wake-up
// pipe, and the ALSA sequencer end to end where one can be opened. Threads: std::thread.
#include <poll.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/klog.h"
#include "base/kmem.h"
#include "base/kprofile.h"
#include "sound/kalmir_midi.h"
#include "sound/kalmir_sound.h"
#include "test_support.h"

namespace {

class midi_env : public test_log_env {
public:
    midi_env() : test_log_env("1:/kalmir_midi_test_log.txt") {}
    void SetUp() override {
        test_log_env::SetUp();
        kalmir_sound_global_init();
        kalmir_midi_global_init();
    }
    void TearDown() override {
        kalmir_midi_global_deinit();
        kalmir_sound_global_deinit();
        test_log_env::TearDown();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new midi_env);

// Lines logged since the object was made.
struct log_since {
    size_t start = test_log_text().size();
    std::string text() const { return test_log_text().substr(start); }
};

std::string bytes_of(const kalmir_midi_event* e) {
    return std::string((const char*)e->data, (size_t)e->size);
}

// [SECTION] A driver standing in for ALSA or JACK: input ports keep a kalmir_midi_ring the
// test writes into as the driver's thread would; sends are recorded.

struct fake_port {
    kalmir_midi_ring ring{};
};

struct fake_driver_log {
    std::vector<std::string> sent;
    int closes = 0;
} fake;

int fake_port_open(kalmir_midi_client* c, int slot, const char*, const char* device, uint32_t flags) {
    if (strcmp(device, "missing") == 0) return -1;
    fake_port* fp = new fake_port;
    if ((flags & KALMIR_MIDI_PORT_READ) && kalmir_midi_ring_init(&fp->ring) != 0) {
        delete fp;
        return -1;
    }
    c->ports[slot]->port_data = fp;
    return 0;
}

int fake_port_close(kalmir_midi_client* c, int slot) {
    fake_port* fp = (fake_port*)c->ports[slot]->port_data;
    kalmir_midi_ring_free(&fp->ring);
    delete fp;
    c->ports[slot]->port_data = nullptr;
    fake.closes++;
    return 0;
}

kalmir_midi_event* fake_get_event(kalmir_midi_client* c, int slot) {
    return kalmir_midi_ring_get(&((fake_port*)c->ports[slot]->port_data)->ring);
}

int fake_next_event(kalmir_midi_client* c, int slot) {
    kalmir_midi_ring_next(&((fake_port*)c->ports[slot]->port_data)->ring);
    return 0;
}

int fake_send_event(kalmir_midi_client*, int, kalmir_midi_event* evt) {
    fake.sent.emplace_back((const char*)evt->data, (size_t)evt->size);
    return 0;
}

uint32_t fake_take_drops(kalmir_midi_client* c, int slot) {
    return kalmir_midi_ring_take_drops(&((fake_port*)c->ports[slot]->port_data)->ring);
}

const kalmir_midi_driver fake_ops = {fake_port_open,  fake_port_close, fake_get_event,
                                     fake_next_event, fake_send_event, fake_take_drops};

// An open client (JACK route over a stream without device) whose ports use the fake driver.
class midi_client_test : public ::testing::Test {
protected:
    kalmir_sound stream{};
    kalmir_midi_client c{};
    uint64_t usage_before = 0;

    void SetUp() override {
        fake = fake_driver_log{};
        ASSERT_EQ(kalmir_sound_init(&stream, nullptr, KALMIR_SOUND_FLOAT32, 48000, 2,
                                    KALMIR_SOUND_NO_DEVICE), 0);
        kprofile_set_str_value("mididriver", "jack", nullptr);
        usage_before = kmem_get_usage();
        ASSERT_EQ(kalmir_midi_client_open(&c, &stream, "Brenix", KALMIR_MIDI_CLIENT_MUTEX), 0);
        ASSERT_EQ(c.driver, KALMIR_MIDI_DRIVER_JACK);
        c.ops = &fake_ops;
    }
    void TearDown() override {
        EXPECT_EQ(kalmir_midi_client_close(&c), 0);
        EXPECT_EQ(c.flags & KALMIR_MIDI_CLIENT_OPEN, 0u);
        EXPECT_EQ(kmem_get_usage(), usage_before);  // slot records, names and rings all freed
        kalmir_sound_deinit(&stream);
        kprofile_remove_key("mididriver", nullptr);
    }

    kalmir_midi_ring* ring(int slot) {
        return &((fake_port*)c.ports[slot]->port_data)->ring;
    }
};

// [SECTION] Client open and closed clients

TEST(kalmir_midi_client, jack_without_stream_fails_cleanly) {
    kprofile_set_str_value("mididriver", "jack", nullptr);
    uint64_t before = kmem_get_usage();
    log_since log;
    kalmir_midi_client c;
    memset(&c, 0xAB, sizeof(c));  // open zeroes whatever the owner left there
    EXPECT_EQ(kalmir_midi_client_open(&c, nullptr, "Brenix", KALMIR_MIDI_CLIENT_MUTEX), -1);
    EXPECT_EQ(c.flags & KALMIR_MIDI_CLIENT_OPEN, 0u);
    EXPECT_EQ(c.name, nullptr);
    EXPECT_EQ(kmem_get_usage(), before);
    std::string text = log.text();
    EXPECT_NE(text.find("JACK: MIDI client can not be opened if the sound stream is not "
                        "specified / not initialized.\n"), std::string::npos);
    EXPECT_NE(text.find("kalmir_midi_client_open() error -1"), std::string::npos);

    // Every call on the failed client answers as for a closed one, without touching the
    // destroyed mutex.
    kalmir_midi_event evt = {0, 3, (uint8_t*)"\x90\x3c\x40"};
    char** list = (char**)&c;
    EXPECT_EQ(kalmir_midi_client_open_port(&c, "Out", "dev", KALMIR_MIDI_PORT_WRITE), -1);
    EXPECT_EQ(kalmir_midi_client_close_port(&c, 0), -1);
    EXPECT_EQ(kalmir_midi_client_get_event(&c, 0), nullptr);
    EXPECT_EQ(kalmir_midi_client_next_event(&c, 0), -1);
    EXPECT_EQ(kalmir_midi_client_send_event(&c, 0, &evt), -1);
    EXPECT_EQ(kalmir_midi_client_get_devices(&c, &list, 3), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(kalmir_midi_client_close(&c), 0);
    EXPECT_EQ(kalmir_midi_client_close(nullptr), 0);
    kprofile_remove_key("mididriver", nullptr);
}

// [SECTION] Port table

TEST_F(midi_client_test, sixty_fifth_port_is_refused_and_a_closed_slot_is_reused) {
    for (int i = 0; i < KALMIR_MIDI_PORTS; i++)
        ASSERT_EQ(kalmir_midi_client_open_port(&c, "Out", "dev", KALMIR_MIDI_PORT_WRITE), i);
    EXPECT_EQ(c.used_ports, 64u);
    log_since log;
    EXPECT_EQ(kalmir_midi_client_open_port(&c, "Out", "dev", KALMIR_MIDI_PORT_WRITE), -1);
    EXPECT_EQ(test_count_of(log.text(), "Not enough free slots for the new MIDI port.\n"), 1);

    EXPECT_EQ(kalmir_midi_client_close_port(&c, 17), 0);
    EXPECT_EQ(kalmir_midi_client_open_port(&c, "Again", "dev2", KALMIR_MIDI_PORT_READ), 17);
    EXPECT_STREQ(c.ports[17]->name, "Again");
    EXPECT_STREQ(c.ports[17]->device, "dev2");
    EXPECT_EQ(c.ports[17]->flags, KALMIR_MIDI_PORT_READ);
}

TEST_F(midi_client_test, used_ports_follows_the_last_active_slot) {
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(kalmir_midi_client_open_port(&c, "P", "dev", KALMIR_MIDI_PORT_WRITE), i);
    struct step { int close; uint32_t used; };
    const step steps[] = {{2, 2}, {0, 2}, {1, 0}};
    for (const step& s : steps) {
        SCOPED_TRACE(s.close);
        EXPECT_EQ(kalmir_midi_client_close_port(&c, s.close), 0);
        EXPECT_EQ(c.used_ports, s.used);
        EXPECT_EQ(kalmir_midi_client_close_port(&c, s.close), -1);  // no longer active
    }
    EXPECT_NE(c.ports[0], nullptr);  // records stay for reuse until the client closes
}

TEST_F(midi_client_test, bad_arguments_are_refused) {
    ASSERT_EQ(kalmir_midi_client_open_port(&c, "In", "dev", KALMIR_MIDI_PORT_READ), 0);
    EXPECT_EQ(kalmir_midi_client_open_port(&c, nullptr, "dev", 1), -1);
    EXPECT_EQ(kalmir_midi_client_open_port(&c, "In", nullptr, 1), -1);
    EXPECT_EQ(kalmir_midi_client_open_port(nullptr, "In", "dev", 1), -1);
    uint8_t note[3] = {0x90, 60, 100};
    kalmir_midi_event good = {0, 3, note}, empty = {0, 0, note}, no_data = {0, 3, nullptr};
    struct row { const char* what; int slot; kalmir_midi_event* evt; };
    const row rows[] = {{"slot -1", -1, &good},   {"slot 64", 64, &good},
                        {"never opened", 5, &good}, {"null event", 0, nullptr},
                        {"size 0", 0, &empty},       {"no data", 0, &no_data}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(kalmir_midi_client_send_event(&c, r.slot, r.evt), -1);
    }
    for (int slot : {-1, 64, 5}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(kalmir_midi_client_get_event(&c, slot), nullptr);
        EXPECT_EQ(kalmir_midi_client_next_event(&c, slot), -1);
        EXPECT_EQ(kalmir_midi_client_close_port(&c, slot), -1);
    }
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_EQ(kalmir_midi_client_send_event(&c, 0, &good), 0);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0], std::string("\x90\x3c\x64", 3));
}

TEST_F(midi_client_test, failed_device_keeps_its_slot_and_does_nothing) {
    ASSERT_EQ(kalmir_midi_client_open_port(&c, "Bad", "missing", KALMIR_MIDI_PORT_READ), 0);
    kalmir_midi_port* p = c.ports[0];
    EXPECT_EQ(p->active, 1);
    EXPECT_EQ(p->flags, KALMIR_MIDI_PORT_READ | KALMIR_MIDI_PORT_FAILED);
    EXPECT_EQ(p->port_data, nullptr);
    EXPECT_EQ(c.used_ports, 1u);
    uint8_t note[3] = {0x90, 60, 100};
    kalmir_midi_event evt = {0, 3, note};
    EXPECT_EQ(kalmir_midi_client_send_event(&c, 0, &evt), 0);
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_EQ(kalmir_midi_client_get_event(&c, 0), nullptr);
    EXPECT_EQ(kalmir_midi_client_next_event(&c, 0), 0);
    EXPECT_EQ(kalmir_midi_client_close_port(&c, 0), 0);
    EXPECT_EQ(fake.closes, 0);  // there was no device side to close

    // Reopened on a good device, the same slot loses the FAILED mark.
    ASSERT_EQ(kalmir_midi_client_open_port(&c, "Good", "dev", KALMIR_MIDI_PORT_READ), 0);
    EXPECT_EQ(c.ports[0]->flags, KALMIR_MIDI_PORT_READ);
    EXPECT_NE(c.ports[0]->port_data, nullptr);
}

// [SECTION] Input ring

class midi_ring_test : public ::testing::Test {
protected:
    kalmir_midi_ring r{};
    void SetUp() override { ASSERT_EQ(kalmir_midi_ring_init(&r), 0); }
    void TearDown() override { kalmir_midi_ring_free(&r); }

    int put(const std::string& bytes, ktime_ticks t = 1) {
        return kalmir_midi_ring_put(&r, (const uint8_t*)bytes.data(), (uint32_t)bytes.size(), t);
    }
    std::string take() {
        kalmir_midi_event* e = kalmir_midi_ring_get(&r);
        if (!e) return "<none>";
        std::string s = bytes_of(e);
        kalmir_midi_ring_next(&r);
        return s;
    }
};

// Moves both byte positions to `at` through stored and consumed messages.
void advance_empty_ring(kalmir_midi_ring* r, uint32_t at) {
    std::string chunk(254, '\x7f');
    while (r->bytes_write != at) {
        uint32_t n = std::min<uint32_t>(254, at - r->bytes_write);
        ASSERT_EQ(kalmir_midi_ring_put(r, (const uint8_t*)chunk.data(), n, 0), 0);
        kalmir_midi_ring_next(r);
    }
    ASSERT_EQ(r->bytes_read, at);
}

TEST_F(midi_ring_test, message_at_the_end_goes_to_the_start_and_the_tail_counts_as_used) {
    advance_empty_ring(&r, 32766);
    ASSERT_EQ(put("\x90\x3c\x40"), 0);
    kalmir_midi_event* e = kalmir_midi_ring_get(&r);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data, r.bytes);  // never split across the end
    EXPECT_EQ(r.bytes_write, 3u);
    // With the 2 skipped bytes and the free byte, exactly 32762 more fit, not 32763.
    EXPECT_EQ(put(std::string(32763, 'a')), -1);
    EXPECT_EQ(put(std::string(32762, 'b')), 0);
    EXPECT_EQ(put("x"), -1);
    EXPECT_EQ(take(), "\x90\x3c\x40");
    EXPECT_EQ(take(), std::string(32762, 'b'));
    EXPECT_EQ(take(), "<none>");
    EXPECT_EQ(r.bytes_read, r.bytes_write);
}

TEST_F(midi_ring_test, queued_bytes_are_never_overwritten) {
    // A at 0..1, B at 2..32765; once A is consumed only bytes 32766, 32767 and 0..1 are
    // free, minus the byte that keeps full apart from empty.
    const std::string a = "\xf8\xf8", b(32764, 'B');
    ASSERT_EQ(put(a), 0);
    ASSERT_EQ(put(b), 0);
    EXPECT_EQ(take(), a);
    log_since log;
    EXPECT_EQ(put("\x90\x3c\x40"), -1);  // at 0 it would run over B's first byte
    EXPECT_EQ(put("\xfe"), 0);           // fits before the end
    EXPECT_EQ(put("\xfa\xfb"), -1);      // at 0 it would make the full ring look empty
    EXPECT_EQ(put(std::string(40000, 'z')), -1);
    EXPECT_EQ(kalmir_midi_ring_take_drops(&r), 3u);  // counted, not logged by the writer
    EXPECT_EQ(kalmir_midi_ring_take_drops(&r), 0u);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(take(), b);
    EXPECT_EQ(take(), "\xfe");
    EXPECT_EQ(take(), "<none>");
    EXPECT_EQ(put("\x90\x3c\x40"), 0);
    EXPECT_EQ(put(std::string(1, '\xf8'), 7), 0);
    EXPECT_EQ(take(), "\x90\x3c\x40");
    EXPECT_EQ(put("\xf8"), 0);
    EXPECT_EQ(put(""), -1);  // nothing to store, nothing dropped
    for (int i = 0; i < 3000; i++) put("\xf8");
    EXPECT_EQ(kalmir_midi_ring_take_drops(&r), 3000u - (2047u - 2u));  // two were queued
}

TEST_F(midi_client_test, event_ring_holds_2047_and_drops_the_2048th) {
    ASSERT_EQ(kalmir_midi_client_open_port(&c, "In", "dev", KALMIR_MIDI_PORT_READ), 0);
    for (uint32_t i = 0; i < 2047; i++) {
        uint8_t clock = 0xF8;
        ASSERT_EQ(kalmir_midi_ring_put(ring(0), &clock, 1, i + 1), 0) << i;
    }
    uint8_t late = 0xFA;
    EXPECT_EQ(kalmir_midi_ring_put(ring(0), &late, 1, 9999), -1);
    for (uint32_t i = 0; i < 2047; i++) {
        kalmir_midi_event* e = kalmir_midi_client_get_event(&c, 0);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->time, i + 1);
        EXPECT_EQ(kalmir_midi_client_next_event(&c, 0), 0);
        if (i == 0) {
            EXPECT_EQ(kalmir_midi_ring_put(ring(0), &late, 1, 5000), 0);  // room again
        }
    }
    kalmir_midi_event* e = kalmir_midi_client_get_event(&c, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->time, 5000u);
    EXPECT_EQ(kalmir_midi_client_next_event(&c, 0), 0);
    EXPECT_EQ(kalmir_midi_client_get_event(&c, 0), nullptr);
    EXPECT_EQ(kalmir_midi_client_next_event(&c, 0), 0);  // empty: nothing to drop
}

// Sum of the counts in the drop lines of a log text for a port.
uint32_t logged_drops(const std::string& text, const std::string& port) {
    uint32_t sum = 0;
    const std::string head = "MIDI: input ring full, ";
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        unsigned n = 0;
        char name[64] = {};
        EXPECT_EQ(sscanf(text.c_str() + at + head.size(), "%u messages dropped on port %63[^\n]", &n, name), 2);
        EXPECT_EQ(name, port);
        sum += n;
    }
    return sum;
}

// Regression: a full input ring logged on the writer's thread, which under JACK is the
// real-time thread (the log takes a mutex and writes a file: a dropout on a busy disk).
// Drops are counted there and logged from ordinary threads: reports and the port's close.
TEST_F(midi_client_test, ring_drops_are_counted_by_the_writer_and_logged_by_reports) {
    ASSERT_EQ(kalmir_midi_client_open_port(&c, "Keys", "dev", KALMIR_MIDI_PORT_READ), 0);
    kalmir_midi_ring* rg = ring(0);
    log_since log;
    uint8_t clock = 0xF8;
    // The driver's thread fills the ring with nobody reading: 2047 fit.
    std::thread filler([&] {
        for (int i = 0; i < 5000; i++) kalmir_midi_ring_put(rg, &clock, 1, 0);
    });
    filler.join();
    EXPECT_EQ(log.text(), "") << "the writer's thread logged";
    kalmir_midi_client_report_drops(&c);
    EXPECT_EQ(log.text(), "MIDI: input ring full, 2953 messages dropped on port Keys\n");
    kalmir_midi_client_report_drops(&c);  // nothing new: nothing logged
    EXPECT_EQ(logged_drops(log.text(), "Keys"), 2953u);

    // The writer keeps putting while this thread reads and reports, as the audio thread and
    // the user interface would: every message is read or reported, none twice.
    constexpr uint32_t N = 200000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint32_t i = 0; i < N; i++) kalmir_midi_ring_put(rg, &clock, 1, 0);
        done = true;
    });
    uint32_t read = 0;
    for (bool last = false; !last;) {
        last = done.load();
        for (int k = 0; k < 64 && kalmir_midi_client_get_event(&c, 0); k++, read++)
            kalmir_midi_client_next_event(&c, 0);
        kalmir_midi_client_report_drops(&c);
    }
    writer.join();
    while (kalmir_midi_client_get_event(&c, 0)) {
        kalmir_midi_client_next_event(&c, 0);
        read++;
    }
    kalmir_midi_client_report_drops(&c);
    EXPECT_EQ(read + logged_drops(log.text(), "Keys"), 2047u + 2953u + N);

    // Drops not reported yet are logged when the port closes.
    for (int i = 0; i < 2047 + 5; i++) kalmir_midi_ring_put(rg, &clock, 1, 0);
    log_since at_close;
    EXPECT_EQ(kalmir_midi_client_close_port(&c, 0), 0);
    EXPECT_EQ(at_close.text(), "MIDI: input ring full, 5 messages dropped on port Keys\n");
}

// [SECTION] The audio thread's fetch under a busy client mutex

// Holds the client mutex on another thread (the user interface opening a port) until told.
struct lock_holder {
    std::atomic<int> state{0};  // 1 = holding, 2 = release
    std::thread th;
    explicit lock_holder(kalmir_midi_client* c) {
        th = std::thread([this, c] {
            kmutex_lock(&c->mutex);
            state = 1;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (state != 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            kmutex_unlock(&c->mutex);
        });
        while (state != 1) std::this_thread::yield();
    }
    void release() {
        state = 2;
        th.join();
    }
};

// The fetch once reported a drop under a busy lock without doing it, so the reader took
// the same event again in the next block: a doubled note.
TEST_F(midi_client_test, busy_lock_never_hands_out_an_event_twice) {
    ASSERT_EQ(kalmir_midi_client_open_port(&c, "In", "dev", KALMIR_MIDI_PORT_READ), 0);
    ASSERT_EQ(kalmir_midi_ring_put(ring(0), (const uint8_t*)"\x90\x3c\x40", 3, 10), 0);
    ASSERT_EQ(kalmir_midi_ring_put(ring(0), (const uint8_t*)"\x80\x3c\x00", 3, 20), 0);

    kalmir_midi_event* first = kalmir_midi_client_get_event(&c, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->time, 10u);

    auto t0 = std::chrono::steady_clock::now();
    lock_holder ui(&c);
    EXPECT_EQ(kalmir_midi_client_next_event(&c, 0), 0);          // drop noted, not waited for
    EXPECT_EQ(kalmir_midi_client_get_event(&c, 0), nullptr);     // busy: no event
    EXPECT_EQ(kalmir_midi_client_get_event(&c, 0), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));  // never waited
    ui.release();

    kalmir_midi_event* second = kalmir_midi_client_get_event(&c, 0);  // the next block
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->time, 20u);  // the note-on is not taken twice
    EXPECT_EQ(kalmir_midi_client_next_event(&c, 0), 0);
    EXPECT_EQ(kalmir_midi_client_get_event(&c, 0), nullptr);

    // An event that arrives while the lock is busy waits for the call after the unlock.
    ASSERT_EQ(kalmir_midi_ring_put(ring(0), (const uint8_t*)"\xb0\x07\x7f", 3, 30), 0);
    lock_holder ui2(&c);
    EXPECT_EQ(kalmir_midi_client_get_event(&c, 0), nullptr);
    ui2.release();
    kalmir_midi_event* third = kalmir_midi_client_get_event(&c, 0);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->time, 30u);
}

// Writer = the driver's thread, reader = the audio thread through the client, and a third
// thread opening and closing ports keeps the client mutex busy: every message arrives once,
// in order and intact.
TEST_F(midi_client_test, driver_thread_reader_and_ui_thread_together) {
    ASSERT_EQ(kalmir_midi_client_open_port(&c, "In", "dev", KALMIR_MIDI_PORT_READ), 0);
    kalmir_midi_ring* rg = ring(0);
    constexpr uint32_t N = 60000;
    std::atomic<uint32_t> consumed{0};
    std::atomic<bool> done{false};

    auto message = [](uint32_t i, uint8_t* out) {
        uint32_t n = 1 + (i * 7) % 40;
        for (uint32_t k = 0; k < n; k++) out[k] = (uint8_t)(i + k);
        return n;
    };
    std::thread writer([&] {
        uint8_t buf[64];
        for (uint32_t i = 0; i < N;) {
            uint32_t n = message(i, buf);
            if (kalmir_midi_ring_put(rg, buf, n, i) == 0) {
                i++;
                continue;
            }
            while (consumed.load() < i) std::this_thread::yield();  // full: let it drain
        }
    });
    std::thread ui([&] {
        while (!done) {
            int slot = kalmir_midi_client_open_port(&c, "Tmp", "dev", KALMIR_MIDI_PORT_WRITE);
            if (slot >= 0) kalmir_midi_client_close_port(&c, slot);
        }
    });
    uint8_t want[64];
    uint32_t next = 0, doubled = 0, wrong = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (next < N && std::chrono::steady_clock::now() < until) {
        kalmir_midi_event* e = kalmir_midi_client_get_event(&c, 0);
        if (!e) {
            std::this_thread::yield();
            continue;
        }
        if (e->time < next) doubled++;
        else if (e->time != next || e->size != message(next, want) || memcmp(e->data, want, e->size))
            wrong++;
        next = e->time + 1;
        ASSERT_EQ(kalmir_midi_client_next_event(&c, 0), 0);
        consumed.store(next);
    }
    done = true;
    writer.join();
    ui.join();
    EXPECT_EQ(next, N);
    EXPECT_EQ(doubled, 0u);
    EXPECT_EQ(wrong, 0u);
}

// [SECTION] ALSA input thread: the wake-up pipe

struct wake_pipe {
    int fd[2] = {-1, -1};
    wake_pipe() { EXPECT_EQ(pipe2(fd, O_CLOEXEC | O_NONBLOCK), 0); }
    ~wake_pipe() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    void send(uint8_t b) { EXPECT_EQ(write(fd[1], &b, 1), 1); }
};

int elapsed_ms(std::chrono::steady_clock::time_point since) {
    return (int)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - since).count();
}

// The pipe was read only after a MIDI event: a wake-up alone left it readable and the
// thread's poll returned at once, for ever.
TEST(midi_alsa_wait, wake_up_without_midi_is_drained) {
    wake_pipe seq_in, wake;  // seq_in stands in for the sequencer's descriptor
    pollfd fds[2] = {{seq_in.fd[0], POLLIN, 0}, {wake.fd[0], POLLIN, 0}};
    wake.send(1);
    wake.send(1);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(midi_alsa_wait(fds, 2, 1000), MIDI_ALSA_WAIT_REBUILD);
    EXPECT_LT(elapsed_ms(t0), 500);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(midi_alsa_wait(fds, 2, 150), 0);  // emptied: the next wait sleeps out its time
    EXPECT_GE(elapsed_ms(t0), 100);

    struct row { const char* what; bool midi; int wake_byte; int bits; };
    const row rows[] = {
        {"midi only", true, -1, MIDI_ALSA_WAIT_INPUT},
        {"midi and ports changed", true, 1, MIDI_ALSA_WAIT_INPUT | MIDI_ALSA_WAIT_REBUILD},
        {"close", false, 0, MIDI_ALSA_WAIT_EXIT},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.midi) seq_in.send(0x90);
        if (r.wake_byte >= 0) wake.send((uint8_t)r.wake_byte);
        EXPECT_EQ(midi_alsa_wait(fds, 2, 1000), r.bits);
        uint8_t b;
        if (r.midi) {
            EXPECT_EQ(read(seq_in.fd[0], &b, 1), 1);  // the sequencer's own read
        }
        EXPECT_EQ(read(wake.fd[0], &b, 1), -1);               // nothing left in the pipe
    }
    close(wake.fd[1]);
    wake.fd[1] = -1;
    EXPECT_EQ(midi_alsa_wait(fds, 2, 1000), MIDI_ALSA_WAIT_EXIT);  // write end gone
}

TEST(midi_alsa_wait, thread_sleeps_between_wake_ups) {
    wake_pipe wake;
    std::atomic<int> turns{0}, rebuilds{0};
    std::thread th([&] {
        pollfd fds[1] = {{wake.fd[0], POLLIN, 0}};
        for (;;) {
            int bits = midi_alsa_wait(fds, 1, 1000);
            turns++;
            if (bits & MIDI_ALSA_WAIT_REBUILD) rebuilds++;
            if (bits & MIDI_ALSA_WAIT_EXIT) break;
        }
    });
    wake.send(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t0 = std::chrono::steady_clock::now();
    wake.send(0);
    th.join();
    EXPECT_LT(elapsed_ms(t0), 500);  // the close wakes it at once
    EXPECT_EQ(rebuilds, 1);
    EXPECT_LE(turns, 3);  // a spinning poll would turn thousands of times
}

// [SECTION] ALSA sequencer end to end (needs /dev/snd/seq)

class midi_alsa_test : public ::testing::Test {
protected:
    kalmir_midi_client c{};
    bool opened = false;
    void SetUp() override {
        kprofile_set_str_value("mididriver", "alsa", nullptr);
        uint64_t before = kmem_get_usage();
        log_since log;
        int r = kalmir_midi_client_open(&c, nullptr, "brx_midi_test", KALMIR_MIDI_CLIENT_MUTEX);
        if (r != 0) {
            // The failure itself must be clean and logged.
            EXPECT_NE(log.text().find("snd_seq_open() error"), std::string::npos);
            EXPECT_NE(log.text().find("kalmir_midi_client_open() error -1"), std::string::npos);
            EXPECT_EQ(kmem_get_usage(), before);
            GTEST_SKIP() << "the ALSA sequencer cannot be opened here (no /dev/snd/seq)";
        }
        opened = true;
        EXPECT_EQ(c.driver, KALMIR_MIDI_DRIVER_ALSA);
    }
    void TearDown() override {
        if (opened) {
            EXPECT_EQ(kalmir_midi_client_close(&c), 0);
        }
        kprofile_remove_key("mididriver", nullptr);
    }

    // Waits up to 3 s for the next received event of slot.
    std::string receive(int slot, ktime_ticks* time = nullptr) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < until) {
            kalmir_midi_event* e = kalmir_midi_client_get_event(&c, slot);
            if (e) {
                std::string s = bytes_of(e);
                if (time) *time = e->time;
                kalmir_midi_client_next_event(&c, slot);
                return s;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return "<none>";
    }
};

TEST_F(midi_alsa_test, loopback_through_own_ports) {
    int in = kalmir_midi_client_open_port(&c, "In", "no such device", KALMIR_MIDI_PORT_READ);
    ASSERT_EQ(in, 0);
    EXPECT_EQ(c.ports[in]->flags, KALMIR_MIDI_PORT_READ);  // unconnected, not failed
    int out = kalmir_midi_client_open_port(&c, "Out", "brx_midi_test In", KALMIR_MIDI_PORT_WRITE);
    ASSERT_EQ(out, 1);
    EXPECT_EQ(c.ports[out]->flags, KALMIR_MIDI_PORT_WRITE);

    char** list = nullptr;
    int n = kalmir_midi_client_get_devices(&c, &list, KALMIR_MIDI_DEVICES_WRITABLE);
    bool listed = false;
    for (int i = 0; i < n; i++) {
        listed |= strcmp(list[i], "brx_midi_test In") == 0;
        kmem_free(list[i]);
    }
    kmem_free(list);
    EXPECT_TRUE(listed);

    uint8_t note[3] = {0x90, 60, 100};
    kalmir_midi_event evt = {ktime_get_ticks(), 3, note};
    ASSERT_EQ(kalmir_midi_client_send_event(&c, out, &evt), 0);
    EXPECT_NE(c.last_out_time, 0u);
    ktime_ticks t = 0;
    EXPECT_EQ(receive(in, &t), std::string("\x90\x3c\x64", 3));
    EXPECT_LT(std::abs(ktime_diff(t, evt.time)), 2500);
    EXPECT_NE(c.last_in_time, 0u);

    // Half a second ahead: delivered by the queue at that time.
    evt.time = ktime_get_ticks() + 25000;
    ASSERT_EQ(kalmir_midi_client_send_event(&c, out, &evt), 0);
    EXPECT_EQ(receive(in, &t), std::string("\x90\x3c\x64", 3));
    EXPECT_LT(std::abs(ktime_diff(t, evt.time)), 2500);
    EXPECT_GE(ktime_diff(ktime_get_ticks(), evt.time), -2500);

    // A SysEx longer than the coder's buffer travels in several sequencer events.
    std::string sysex = "\xf0";
    for (int i = 0; i < 598; i++) sysex += (char)(i & 0x7f);
    sysex += "\xf7";
    evt = {ktime_get_ticks(), sysex.size(), (uint8_t*)sysex.data()};
    ASSERT_EQ(kalmir_midi_client_send_event(&c, out, &evt), 0);
    std::string got;
    int parts = 0;
    while (got.size() < sysex.size()) {
        std::string part = receive(in);
        if (part == "<none>") break;
        got += part;
        parts++;
    }
    EXPECT_EQ(got, sysex);
    EXPECT_GT(parts, 1);

    EXPECT_EQ(kalmir_midi_client_close_port(&c, out), 0);
    EXPECT_EQ(kalmir_midi_client_close_port(&c, in), 0);
}

}  // namespace
